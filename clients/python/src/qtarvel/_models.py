# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""The models extension: a published QAbstractItemModel opened as a model, read by
windows of rows that the host keeps up to date, and edited.

    model = await channel.open_model(channel.objects.tasks)
    visible = await model.window(0, 50, roles=["display", "done"])
    visible.on_change = lambda window: render(window.rows)
    await model.set_data(3, True, role="done")
"""

from __future__ import annotations

import logging
from typing import TYPE_CHECKING, Any, AsyncIterator, Callable

from ._errors import TarvelError
from ._proxy import run_callback

if TYPE_CHECKING:
    from ._channel import Channel

log = logging.getLogger("qtarvel")

MODEL_OPEN, MODEL_FETCH, MODEL_SET_DATA, MODEL_CLOSE, MODEL_CHANGED = 20, 21, 22, 23, 24

# The kinds of change that model.on() takes, besides "change" for every message.
CHANGE_KINDS = ("rowsInserted", "rowsRemoved", "rowsMoved", "dataChanged", "layoutChanged", "modelReset",
                "columnsChanged", "headerDataChanged", "change")


class Row(dict):
    """A row of a window: its first column's roles (role name to value, as a dict), with
    ``cells`` holding every column's; when the window asked for them, ``flags`` (the
    Qt::ItemFlags of each column) and ``has_children`` (else None)."""

    __slots__ = ("cells", "flags", "has_children")

    def __init__(self, cells: list[dict[str, Any]], flags: Any = None, has_children: Any = None) -> None:
        super().__init__(cells[0] if cells else {})
        self.cells = cells
        self.flags = flags
        self.has_children = has_children

    def __repr__(self) -> str:
        return f"Row({dict.__repr__(self)})"


def _list(value: Any) -> list:
    return value if isinstance(value, list) else []


def _cells(value: Any, unwrap: Callable[[Any], Any]) -> list[dict[str, Any]]:
    if not isinstance(value, list):
        return []
    return [{key: unwrap(role_value) for key, role_value in cell.items()} if isinstance(cell, dict) else {}
            for cell in value]


class ModelWindow:
    """A live window of rows: ``rows`` from ``first`` (which follows rows inserted or
    removed above it), ``count`` asked for, ``row_count`` and ``column_count`` of its
    parent. ``on_change`` (a callable, or None) hears each change with the window."""

    def __init__(self, model: "Model", name: str, options: dict[str, Any]) -> None:
        self.model = model
        self.name = name
        self.parent: list[int] = list(options.get("parent") or [])
        self.options = options
        self.first = 0
        self.count = 0
        self.row_count = 0
        self.column_count = 0
        self.rows: list[Row] = []
        self.closed = False
        self.on_change: Callable[["ModelWindow"], Any] | None = None

    def _take(self, entry: dict[str, Any]) -> None:
        if type(entry.get("rows")) is int:
            self.row_count = entry["rows"]
        if type(entry.get("columns")) is int:
            self.column_count = entry["columns"]
        if type(entry.get("first")) is int:
            self.first = entry["first"]
        unwrap = self.model.channel._unwrap
        if isinstance(entry.get("data"), list):
            flags = _list(entry.get("flags"))
            children = _list(entry.get("children"))
            self.rows = [Row(_cells(cells, unwrap), flags[i] if i < len(flags) else None,
                             children[i] if i < len(children) else None)
                         for i, cells in enumerate(entry["data"])]
        for cell in _list(entry.get("cells")):
            if not (isinstance(cell, list) and len(cell) >= 3 and type(cell[0]) is int and type(cell[1]) is int
                    and isinstance(cell[2], dict)):
                continue
            offset, column = cell[0] - self.first, cell[1]
            if not 0 <= offset < len(self.rows) or column < 0:
                continue
            row = self.rows[offset]
            while len(row.cells) <= column:
                row.cells.append({})
            values = row.cells[column]
            for role, value in cell[2].items():
                # A role whose value went is null.
                if value is None:
                    values.pop(role, None)
                else:
                    values[role] = unwrap(value)
            if column == 0:
                row.clear()
                row.update(values)

    def _changed(self) -> None:
        if self.on_change is not None:
            run_callback(self.on_change, (self,), f"a window of model {self.model.id}")

    async def move_to(self, first: int, count: int | None = None) -> "ModelWindow":
        """Shows count (by default as many as now) rows from first instead."""
        options = self.options
        return await self.model.window(first, self.count if count is None else count, name=self.name,
                                       parent=options.get("parent"), roles=options.get("roles"),
                                       flags=bool(options.get("flags")), children=bool(options.get("children")))

    def close(self) -> None:
        """The host forgets the window; its rows stay as they were."""
        if self.closed:
            return
        self.closed = True
        if self.model.windows.get(self.name) is self:
            del self.model.windows[self.name]
        self.model._send({"type": MODEL_CLOSE, "object": self.model.id, "window": self.name})

    def __repr__(self) -> str:
        state = " closed" if self.closed else ""
        return f"<qtarvel.ModelWindow {self.model.id}/{self.name} rows {self.first}+{len(self.rows)} of {self.row_count}{state}>"


class Model:
    """A published item model, opened by ``await channel.open_model(proxy or id)``.

    ``roles`` (role name to number), ``role_names``, ``row_count``, ``column_count`` and
    ``headers`` are the root's, kept up to date. ``async for row in model`` reads every
    row of the root, page by page."""

    def __init__(self, channel: "Channel", object_id: str, answer: dict[str, Any]) -> None:
        self.channel = channel
        self.id = object_id
        roles = answer.get("roles")
        self.roles: dict[str, int] = dict(roles) if isinstance(roles, dict) else {}
        self.role_names = list(self.roles)
        self.row_count = answer["rows"] if type(answer.get("rows")) is int else 0
        self.column_count = answer["columns"] if type(answer.get("columns")) is int else 0
        self.headers: list[Any] = list(answer["headers"]) if isinstance(answer.get("headers"), list) else []
        self.windows: dict[str, ModelWindow] = {}
        self.closed = False
        self._listeners: dict[str, list[Callable[..., Any]]] = {}
        self._next_window = 0

    # ---- requests ----

    def _send(self, message: dict[str, Any]) -> None:
        if not self.closed and self.channel.state == "open":
            self.channel._send(message)

    async def _request(self, message: dict[str, Any], answered: Callable[[Any], Any] | None = None) -> Any:
        if self.closed:
            raise TarvelError("closed", f"The model {self.id} was closed: open_model() opens it again.")
        return await self.channel._model_request(message, answered)

    async def window(self, first: int, count: int, *, parent: list[int] | None = None,
                     roles: list[str] | None = None, flags: bool = False, children: bool = False,
                     name: str | None = None) -> ModelWindow:
        """A live window of count rows from first (under parent, a path of rows from the
        root), with the roles named (default every role); flags and children add each
        row's Qt::ItemFlags and whether it has children. A name that a window of this
        model has moves or replaces that window."""
        if not name:
            self._next_window += 1
        window_name = name or f"w{self._next_window}"
        message: dict[str, Any] = {"type": MODEL_FETCH, "object": self.id, "window": window_name,
                                   "first": first, "count": count}
        if parent:
            message["parent"] = list(parent)
        if roles is not None:
            message["roles"] = list(roles)
        if flags:
            message["flags"] = True
        if children:
            message["children"] = True
        options = {"parent": parent, "roles": roles, "flags": flags, "children": children}

        # Taken as the answer is read, so that the change messages after it find the window.
        def answered(content: Any) -> ModelWindow:
            if not isinstance(content, dict):
                raise TarvelError("invalidResponse", "The host's answer to a fetch is no window.")
            window = self.windows.get(window_name)
            if window is None or window.closed:
                window = ModelWindow(self, window_name, {})
                if not self.closed:
                    self.windows[window_name] = window
            window.options = options
            window.parent = list(parent or [])
            window.count = count
            window._take(content)
            return window
        return await self._request(message, answered)

    async def fetch(self, first: int, count: int, **options: Any) -> list[Row]:
        """The rows once, as they are now (the options of window())."""
        options.pop("name", None)
        self._next_window += 1
        window = await self.window(first, count, name=f"fetch{self._next_window}", **options)
        window.close()
        return window.rows

    async def set_data(self, row: int, value: Any, *, column: int | None = None, role: str | None = None,
                       parent: list[int] | None = None) -> bool:
        """Edits a cell (by default column 0, the edit role); True once the host took it.
        Refusals raise TarvelError: "notEditable", "accessDenied", "outOfRange",
        "unknownRole", "valueNotConvertible"."""
        message: dict[str, Any] = {"type": MODEL_SET_DATA, "object": self.id, "row": row, "value": value}
        if parent:
            message["parent"] = list(parent)
        if column is not None:
            message["column"] = column
        if role is not None:
            message["role"] = role
        return await self._request(message)

    async def rows(self, page_size: int = 100, *, parent: list[int] | None = None,
                   roles: list[str] | None = None) -> AsyncIterator[Row]:
        """Every row under parent, read page_size rows at a time."""
        if page_size < 1:
            raise ValueError("page_size must be at least 1")
        first = 0
        while True:
            page = await self.fetch(first, page_size, parent=parent, roles=roles)
            for row in page:
                yield row
            first += len(page)
            if len(page) < page_size:
                return

    def __aiter__(self) -> AsyncIterator[Row]:
        return self.rows()

    # ---- changes ----

    def on(self, kind: str, callback: Callable[[dict[str, Any]], Any]) -> None:
        """callback hears each change of that kind ("rowsInserted", "rowsRemoved",
        "rowsMoved", "dataChanged", "layoutChanged", "modelReset", "columnsChanged",
        "headerDataChanged") with the host's entry; "change" hears every message with
        {"windows": the windows it changed, "cut": bool, "reset": bool}."""
        if kind not in CHANGE_KINDS:
            raise ValueError(f"no kind of change {kind!r}: one of {', '.join(CHANGE_KINDS)}")
        if not callable(callback):
            raise TypeError("the callback must be callable")
        self._listeners.setdefault(kind, []).append(callback)

    def off(self, kind: str, callback: Callable[[dict[str, Any]], Any]) -> None:
        listeners = self._listeners.get(kind, [])
        if callback in listeners:
            listeners.remove(callback)

    def _emit(self, kind: str, detail: dict[str, Any]) -> None:
        for callback in list(self._listeners.get(kind, ())):
            run_callback(callback, (detail,), f"model {self.id}")

    def _changed(self, message: dict[str, Any]) -> None:
        changed: list[ModelWindow] = []
        for entry in _list(message.get("windows")):
            if not isinstance(entry, dict):
                continue
            if "window" not in entry:
                if type(entry.get("rows")) is int:
                    self.row_count = entry["rows"]
                continue
            window = self.windows.get(entry["window"]) if isinstance(entry["window"], str) else None
            if window is not None:
                window._take(entry)
                changed.append(window)
        for name in _list(message.get("closed")):
            window = self.windows.pop(name, None) if isinstance(name, str) else None
            if window is not None:
                window.closed = True
                changed.append(window)
        if isinstance(message.get("headers"), list):
            self.headers = list(message["headers"])
        if type(message.get("columns")) is int:
            self.column_count = message["columns"]
        for window in changed:
            window._changed()
        for change in _list(message.get("changes")):
            if isinstance(change, dict) and isinstance(change.get("op"), str):
                self._emit(change["op"], change)
        self._emit("change", {"windows": changed, "cut": message.get("cut") is True,
                              "reset": message.get("reset") is True})

    def _forget(self) -> None:
        """The host forgot the model (closed, or the connection went)."""
        self.closed = True
        for window in self.windows.values():
            window.closed = True
        self.windows = {}

    def close(self) -> None:
        """The host forgets the model and its windows; open_model() opens it anew."""
        if self.closed:
            return
        was_open = self.channel.state == "open"
        if self.channel._models.get(self.id) is self:
            del self.channel._models[self.id]
        self._forget()
        if was_open:
            self.channel._send({"type": MODEL_CLOSE, "object": self.id})

    def __repr__(self) -> str:
        return f"<qtarvel.Model {self.id} {self.row_count}×{self.column_count}{' closed' if self.closed else ''}>"
