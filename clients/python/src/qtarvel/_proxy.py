# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""Proxies: one per published object the client knows, built from its description.

A proxy's attributes are the host object's members and nothing else: methods, property
values from the cache, signals and enumerations. What the library itself offers on a
proxy lives in module functions (qtarvel.write, qtarvel.object_id, ...), so that no
member name of a host class is taken. Names that Python keeps for itself (dunder names,
keywords such as "class") are reached by item access: proxy["class"].
"""

from __future__ import annotations

import asyncio
import collections
import inspect
import keyword
import logging
from collections.abc import Mapping
from typing import TYPE_CHECKING, Any, Callable, Iterator

from ._errors import TarvelError

if TYPE_CHECKING:
    from ._channel import Channel

log = logging.getLogger("qtarvel")

DESTROYED_SIGNALS = ("destroyed", "destroyed()", "destroyed(QObject*)")

# What a signal stream keeps of emissions that its reader has not taken yet; older ones
# are dropped beyond it and counted.
DEFAULT_STREAM_SIZE = 1000


def _entries(listing: Any) -> Iterator[list]:
    if isinstance(listing, list):
        for entry in listing:
            if isinstance(entry, list):
                yield entry


def _is_index(value: Any) -> bool:
    return type(value) is int


def run_callback(callback: Callable[..., Any], args: tuple | list, what: str) -> None:
    """Runs user code from the channel's reading: what it raises is logged, never lets
    the channel stop; a coroutine function runs as a task of its own."""
    try:
        result = callback(*args)
        if inspect.isawaitable(result):
            task = asyncio.ensure_future(result)
            task.add_done_callback(_log_task_failure)
    except Exception:
        log.exception("Exception in a callback of %s", what)


def _log_task_failure(task: asyncio.Future) -> None:
    if not task.cancelled() and task.exception() is not None:
        log.error("Exception in a callback task", exc_info=task.exception())


class Method:
    """A method of a proxy: calling it returns a coroutine that gives the result."""

    __slots__ = ("_state", "_name", "_timeout")

    def __init__(self, state: "ProxyState", name: str, timeout: Any = ...) -> None:
        self._state = state
        self._name = name
        self._timeout = timeout

    @property
    def name(self) -> str:
        return self._name

    def __call__(self, *args: Any) -> Any:
        return self._state.channel._call(self._state, self._name, args, self._timeout)

    def with_options(self, *, timeout: float | None = ...) -> "Method":  # type: ignore[assignment]
        """The same method with its own timeout in seconds (None: wait for ever)."""
        return Method(self._state, self._name, timeout)

    def __repr__(self) -> str:
        return f"<qtarvel.Method {self._state.id}.{self._name}>"


class Signal:
    """A signal of a proxy. connect(callback) and disconnect(callback) add and remove
    callbacks, which get the signal's arguments; ``async for args in signal`` (or
    ``async with signal.stream() as events``) reads emissions as tuples."""

    __slots__ = ("_state", "_name", "_index", "_notify")

    def __init__(self, state: "ProxyState", name: str, index: int, notify: bool) -> None:
        self._state = state
        self._name = name
        self._index = index
        self._notify = notify

    @property
    def name(self) -> str:
        return self._name

    @property
    def index(self) -> int:
        return self._index

    @property
    def is_notify(self) -> bool:
        return self._notify

    def connect(self, callback: Callable[..., Any]) -> None:
        if not callable(callback):
            raise TypeError(f"Bad callback given to connect to signal {self._name}")
        self._state.connect(self._index, self._name, self._notify, callback)

    def disconnect(self, callback: Callable[..., Any]) -> None:
        if not callable(callback):
            raise TypeError(f"Bad callback given to disconnect from signal {self._name}")
        self._state.disconnect(self._index, self._name, self._notify, callback)

    def stream(self, maxsize: int = DEFAULT_STREAM_SIZE) -> "SignalStream":
        return SignalStream(self, maxsize)

    def __aiter__(self) -> "SignalStream":
        return self.stream()

    def __repr__(self) -> str:
        return f"<qtarvel.Signal {self._state.id}.{self._name}>"


class SignalStream:
    """Emissions of one signal, as an async iterator and an async context manager. It
    ends when the channel closes for good or when the object is destroyed."""

    def __init__(self, signal: Signal, maxsize: int, transform: Callable[..., Any] | None = None) -> None:
        if maxsize < 1:
            raise ValueError("maxsize must be at least 1")
        self._signal = signal
        self._queue: collections.deque = collections.deque(maxlen=maxsize)
        self._event = asyncio.Event()
        self._transform = transform
        self._ended = False
        self.dropped = 0
        self._connected = True
        signal.connect(self._push)
        signal._state.streams.add(self)

    def _push(self, *args: Any) -> None:
        if len(self._queue) == self._queue.maxlen:
            self.dropped += 1
        self._queue.append(self._transform(*args) if self._transform else args)
        self._event.set()

    def end(self) -> None:
        self._ended = True
        self._event.set()

    def __aiter__(self) -> "SignalStream":
        return self

    async def __anext__(self) -> Any:
        while not self._queue:
            if self._ended:
                await self.aclose()
                raise StopAsyncIteration
            self._event.clear()
            await self._event.wait()
        return self._queue.popleft()

    async def aclose(self) -> None:
        self._ended = True
        if self._connected:
            self._connected = False
            self._signal._state.streams.discard(self)
            try:
                self._signal.disconnect(self._push)
            except (TarvelError, ValueError):
                pass

    async def __aenter__(self) -> "SignalStream":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        await self.aclose()


class Enumeration(Mapping):
    """An enumeration of a proxy's class: key to number, by item or by attribute."""

    def __init__(self, name: str, keys: dict[str, Any]) -> None:
        self._name = name
        self._keys = {key: value for key, value in keys.items() if isinstance(key, str)}

    def __getitem__(self, key: str) -> Any:
        return self._keys[key]

    def __iter__(self) -> Iterator[str]:
        return iter(self._keys)

    def __len__(self) -> int:
        return len(self._keys)

    def __getattr__(self, key: str) -> Any:
        if key.startswith("__") and key.endswith("__") or key.startswith("_"):
            raise AttributeError(key)
        try:
            return self._keys[key]
        except KeyError:
            raise AttributeError(f"Enumeration {self._name} has no key {key!r}") from None

    def __repr__(self) -> str:
        return f"<qtarvel.Enumeration {self._name} {self._keys!r}>"


class PropertyInfo:
    __slots__ = ("index", "name", "notify_name", "notify_index")

    def __init__(self, index: int, name: str, notify_name: str | None, notify_index: int | None) -> None:
        self.index = index
        self.name = name
        self.notify_name = notify_name
        self.notify_index = notify_index


class ProxyState:
    """Everything a proxy keeps, out of its attributes."""

    def __init__(self, channel: "Channel", object_id: str, wrapped: bool) -> None:
        self.channel = channel
        self.id = object_id
        self.wrapped = wrapped
        self.alive = True
        self.proxy: Proxy = Proxy(self)
        self.description: dict[str, Any] = {}
        # name -> Method name, PropertyInfo, (signal name, index, notify) or Enumeration
        self.members: dict[str, Any] = {}
        self.properties: dict[int, PropertyInfo] = {}
        self.cache: dict[int, Any] = {}
        self.host_values: dict[int, Any] = {}
        self.writes: dict[int, int] = {}
        self.callbacks: dict[int, list[Callable[..., Any]]] = {}
        self.destroyed_indices: set[int] = set()
        self.previous_values: dict[int, Any] | None = None
        self.streams: set[SignalStream] = set()
        self.sync_proxy: Any = None
        self.sync_wrappers: dict[Any, Callable[..., Any]] = {}

    # ---- description ----

    def describe(self, data: Any) -> None:
        description = data if isinstance(data, dict) else {}
        self.description = description
        members: dict[str, Any] = {}
        for entry in _entries(description.get("methods")):
            if len(entry) >= 2 and isinstance(entry[0], str) and _is_index(entry[1]):
                members[entry[0]] = ("method", entry[0], entry[1])
        for entry in _entries(description.get("properties")):
            if len(entry) < 3 or not _is_index(entry[0]) or not isinstance(entry[1], str):
                continue
            index, name, notify = entry[0], entry[1], entry[2]
            notify_name = notify_index = None
            if isinstance(notify, list) and len(notify) >= 2 and _is_index(notify[1]):
                notify_name = name + "Changed" if notify[0] == 1 and type(notify[0]) is int else notify[0]
                if isinstance(notify_name, str):
                    notify_index = notify[1]
                    members[notify_name] = ("signal", notify_name, notify_index, True)
                else:
                    notify_name = None
            info = PropertyInfo(index, name, notify_name, notify_index)
            self.properties[index] = info
            self.cache[index] = entry[3] if len(entry) > 3 else None
            self.host_values[index] = self.cache[index]
            members[name] = info
        for entry in _entries(description.get("signals")):
            if len(entry) >= 2 and isinstance(entry[0], str) and _is_index(entry[1]):
                members[entry[0]] = ("signal", entry[0], entry[1], False)
                if entry[0] in DESTROYED_SIGNALS:
                    self.destroyed_indices.add(entry[1])
        enums = description.get("enums")
        if isinstance(enums, dict):
            for name, keys in enums.items():
                if isinstance(keys, dict):
                    members[name] = Enumeration(name, keys)
        self.members = members

    def redescribe(self, data: Any) -> None:
        self.previous_values = dict(self.cache)
        self.members = {}
        self.properties = {}
        self.cache = {}
        self.host_values = {}
        self.writes = {}
        self.destroyed_indices = set()
        self.describe(data)

    def unwrap_properties(self) -> None:
        for index in list(self.cache):
            value = self.channel._unwrap(self.cache[index])
            self.cache[index] = value
            self.host_values[index] = value

    @property
    def class_name(self) -> str | None:
        types = self.description.get("types")
        if isinstance(types, dict) and isinstance(types.get("class"), str):
            return types["class"]
        return None

    # ---- members ----

    def member(self, name: str) -> Any:
        member = self.members.get(name)
        if member is None:
            raise AttributeError(f"Object {self.id} has no member {name!r}")
        if isinstance(member, PropertyInfo):
            if not self.alive:
                raise TarvelError("objectDestroyed", f"Cannot read {name}: object {self.id} is gone.")
            return self.cache.get(member.index)
        if isinstance(member, tuple):
            if member[0] == "method":
                return Method(self, name)
            return Signal(self, member[1], member[2], member[3])
        return member

    def property_info(self, name: str) -> PropertyInfo:
        member = self.members.get(name)
        if not isinstance(member, PropertyInfo):
            if member is None:
                raise TarvelError("unknownProperty", f"Object {self.id} has no property {name!r}.")
            raise TarvelError("unknownProperty", f"{name!r} of object {self.id} is not a property.")
        return member

    # ---- signals ----

    def connect(self, index: int, name: str, notify: bool, callback: Callable[..., Any]) -> None:
        callbacks = self.callbacks.setdefault(index, [])
        callbacks.append(callback)
        if notify or name in DESTROYED_SIGNALS or len(callbacks) != 1:
            return
        self.channel._subscribe(self, index, True)

    def disconnect(self, index: int, name: str, notify: bool, callback: Callable[..., Any]) -> None:
        callbacks = self.callbacks.get(index, [])
        try:
            callbacks.remove(callback)
        except ValueError:
            raise ValueError(f"Cannot find connection of signal {name} to {callback!r}") from None
        if notify or name in DESTROYED_SIGNALS or callbacks:
            return
        self.channel._subscribe(self, index, False)

    def subscribed_indices(self) -> list[int]:
        """Signals that have callbacks and that the client subscribes to on the host."""
        indices = []
        for member in self.members.values():
            if isinstance(member, tuple) and member[0] == "signal" and not member[3]:
                if member[1] not in DESTROYED_SIGNALS and self.callbacks.get(member[2]):
                    if member[2] not in indices:
                        indices.append(member[2])
        return indices

    def run_callbacks(self, index: int, args: list | tuple) -> None:
        for callback in list(self.callbacks.get(index, ())):
            run_callback(callback, args, f"{self.id}")

    def signal_emitted(self, index: int, args: list) -> None:
        if index in self.destroyed_indices and self.wrapped:
            self.channel._forget(self)
        self.run_callbacks(index, args)
        if index in self.destroyed_indices:
            self.end_streams()

    def property_update(self, signals: Any, properties: Any) -> None:
        if isinstance(properties, dict):
            for key, value in properties.items():
                index = _decimal(key)
                if index is None:
                    continue
                value = self.channel._unwrap(value)
                self.cache[index] = value
                self.host_values[index] = value
        if isinstance(signals, dict):
            for key, args in signals.items():
                index = _decimal(key)
                if index is not None:
                    self.run_callbacks(index, self.channel._unwrap(args) if isinstance(args, list) else [])

    def notify_changes(self) -> None:
        previous = self.previous_values or {}
        self.previous_values = None
        notified = set()
        for index, value in self.cache.items():
            info = self.properties.get(index)
            if info is None or info.notify_index is None or info.notify_index in notified:
                continue
            if index in previous and _same(previous[index], value):
                continue
            notified.add(info.notify_index)
            self.run_callbacks(info.notify_index, [value])

    def report_gone(self) -> None:
        try:
            for index in sorted(self.destroyed_indices):
                self.run_callbacks(index, [])
        finally:
            self.channel._forget(self)
            self.end_streams()

    def end_streams(self) -> None:
        for stream in list(self.streams):
            stream.end()

    # ---- writes ----

    def cache_write(self, index: int, value: Any) -> int:
        self.cache[index] = value
        write = self.writes.get(index, 0) + 1
        self.writes[index] = write
        return write

    def roll_back(self, index: int, write: int) -> None:
        if self.writes.get(index) == write and self.alive:
            value = self.host_values.get(index)
            self.cache[index] = value
            info = self.properties.get(index)
            if info is not None and info.notify_index is not None:
                self.run_callbacks(info.notify_index, [value])


def _decimal(key: Any) -> int | None:
    if isinstance(key, str) and key.isdigit() and key.isascii():
        return int(key)
    return None


def _same(a: Any, b: Any) -> bool:
    if a is b:
        return True
    if isinstance(a, Proxy) or isinstance(b, Proxy):
        return False
    try:
        return bool(a == b) and type(a) is type(b)
    except Exception:
        return False


def state_of(proxy: "Proxy") -> ProxyState:
    if not isinstance(proxy, Proxy):
        raise TypeError(f"expected a qtarvel proxy, got {type(proxy).__name__}")
    return object.__getattribute__(proxy, "_Proxy__state")


class Proxy:
    """A published object of the host, as the client sees it."""

    __slots__ = ("__state", "__weakref__")

    def __init__(self, state: ProxyState) -> None:
        object.__setattr__(self, "_Proxy__state", state)

    def __getattr__(self, name: str) -> Any:
        if name.startswith("__") and name.endswith("__"):
            raise AttributeError(name)
        return object.__getattribute__(self, "_Proxy__state").member(name)

    def __getitem__(self, name: str) -> Any:
        return object.__getattribute__(self, "_Proxy__state").member(name)

    def __setattr__(self, name: str, value: Any) -> None:
        state = object.__getattribute__(self, "_Proxy__state")
        if not isinstance(state.members.get(name), PropertyInfo):
            raise AttributeError(f"Object {state.id} has no property {name!r} to write")
        state.channel._write_soon(state, name, value)

    def __setitem__(self, name: str, value: Any) -> None:
        self.__setattr__(name, value)

    def __dir__(self) -> list[str]:
        state = object.__getattribute__(self, "_Proxy__state")
        return sorted(name for name in state.members if name.isidentifier() and not keyword.iskeyword(name))

    def __repr__(self) -> str:
        state = object.__getattribute__(self, "_Proxy__state")
        class_name = state.class_name
        gone = "" if state.alive else " (destroyed)"
        return f"<qtarvel.Proxy {state.id}{' ' + class_name if class_name else ''}{gone}>"

    def __contains__(self, name: object) -> bool:
        return name in object.__getattribute__(self, "_Proxy__state").members

    # Item access would otherwise make Python iterate a proxy with the keys 0, 1, ...
    def __iter__(self) -> Iterator[Any]:
        raise TypeError("a proxy is not iterable; dir(proxy) lists its members")
