#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""The conformance adapter of the Python client (the package ``qtarvel``).

The runner plays the host, this program plays the client's application. It speaks the
adapter protocol of the kit's README on its standard input and output, one JSON object a
line:
  in:  {"wire": message}  a message from the host, handed to the client's transport
       {"do": action}     something the application does (start, call, write, read,
                          subscribe, unsubscribe, release)
  out: {"wire": message}  a message the client sent
       {"seen": event}    what the application saw (ready, result, error, value, signal,
                          failed; unsupported for a case that the client cannot
                          play: an extension it does not speak)

    python3 adapter.py [folder that holds the qtarvel package]

By default it uses the installed package, or else the one in this source tree
(clients/python/src). Only the standard library and the package itself are needed.
"""

from __future__ import annotations

import asyncio
import json
import os
import sys
import threading
from typing import Any

HERE = os.path.dirname(os.path.abspath(__file__))
TREE_PACKAGE = os.path.normpath(os.path.join(HERE, "..", "..", "..", "clients", "python", "src"))

if len(sys.argv) > 1:
    sys.path.insert(0, os.path.abspath(sys.argv[1]))
try:
    import qtarvel
except ImportError:
    sys.path.insert(0, TREE_PACKAGE)
    import qtarvel

from qtarvel import Enumeration, Proxy, TarvelError, TransportClosed

# Standard output carries the protocol: whatever else is printed goes to standard error.
PROTOCOL = sys.stdout
sys.stdout = sys.stderr


def write(value: Any) -> None:
    PROTOCOL.write(json.dumps(value, ensure_ascii=False, separators=(",", ":")) + "\n")
    PROTOCOL.flush()


def seen(event: str, **members: Any) -> None:
    write({"seen": {"event": event, **members}})


def plain(value: Any) -> Any:
    """What the application sees of a value: a proxy as {"proxy": id}, also once its
    object is gone; an enumeration as its keys; the rest as it is."""
    if isinstance(value, Proxy):
        return {"proxy": qtarvel.object_id(value)}
    if isinstance(value, Enumeration):
        return dict(value)
    if isinstance(value, (list, tuple)):
        return [plain(element) for element in value]
    if isinstance(value, dict):
        return {key: plain(element) for key, element in value.items()}
    return value


class AdapterTransport:
    """The client's transport: what it sends goes out as {"wire": ...} lines, what the
    runner sends as {"wire": ...} is what it receives.

    ``settled()`` waits until the channel has handled every message handed to it (its
    reader asks for the next one), so that an action that follows a message in the
    input finds the client as the message left it."""

    def __init__(self) -> None:
        self._incoming: asyncio.Queue[str | None] = asyncio.Queue()
        self._waiting = asyncio.Event()
        self.closed = False

    def deliver(self, text: str | None) -> None:
        self._waiting.clear()
        self._incoming.put_nowait(text)

    async def settled(self) -> None:
        while not self.closed and not (self._waiting.is_set() and self._incoming.empty()):
            self._waiting.clear()
            await self._waiting.wait()

    async def send(self, text: str) -> None:
        if self.closed:
            raise TransportClosed("The adapter's transport is closed.")
        write({"wire": json.loads(text)})

    async def receive(self) -> str:
        if self._incoming.empty():
            self._waiting.set()
        text = await self._incoming.get()
        if text is None or self.closed:
            self.closed = True
            self._waiting.set()
            raise TransportClosed("The runner ended the connection.")
        return text

    async def close(self) -> None:
        self.closed = True
        self._waiting.set()


class Application:
    def __init__(self) -> None:
        self.transport: AdapterTransport | None = None
        self.channel: qtarvel.Channel | None = None
        self.subscriptions: dict[Any, tuple[Any, Any]] = {}
        self.tasks: set[asyncio.Task] = set()

    def proxy(self, object_id: str) -> Any:
        objects = self.channel.objects if self.channel is not None else {}
        if object_id not in objects:
            raise LookupError(f'the application has no proxy "{object_id}"')
        return objects[object_id]

    def spawn(self, coroutine: Any) -> None:
        task = asyncio.ensure_future(coroutine)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    # ---- the actions ----

    def start(self, options: dict[str, Any] | None = None, **_: Any) -> None:
        options = options or {}
        unknown = sorted(set(options) - {"errors", "types", "liveness", "models"})
        if unknown:
            # An extension that the client does not speak: the case does not apply to it.
            seen("unsupported", action="start",
                 reason=f"the Python client does not speak {', '.join(repr(name) for name in unknown)}")
            return
        liveness = options.get("liveness") or False
        if isinstance(liveness, dict):  # milliseconds in the kit, seconds in the client
            liveness = {key: value / 1000 for key, value in liveness.items()}
        self.transport = AdapterTransport()
        transport = self.transport
        # The transport carries one connection: the runner plays no reconnection.
        self.channel = channel = qtarvel.Channel(
            lambda: transport, errors=bool(options.get("errors")), types=bool(options.get("types")),
            liveness=liveness, models=bool(options.get("models")), reconnect=False, timeout=None,
        )

        async def started() -> None:
            try:
                await channel.start()
            except TarvelError as error:
                seen("failed", action="start", reason=str(error))
                return
            seen("ready", objects=sorted(channel.objects))
        self.spawn(started())

    def call(self, object: str, method: str, args: list | None = None, tag: Any = None, **_: Any) -> None:
        answer = self.proxy(object)[method](*(args or []))

        async def answered() -> None:
            try:
                value = await answer
            except TarvelError as error:
                seen("error", tag=tag, code=error.code)
                return
            seen("result", tag=tag, value=plain(value))
        self.spawn(answered())

    def write(self, object: str, property: str, value: Any = None, **_: Any) -> None:
        self.proxy(object)[property] = value

    def read(self, object: str, property: str, tag: Any = None, **_: Any) -> None:
        seen("value", tag=tag, value=plain(self.proxy(object)[property]))

    def subscribe(self, object: str, signal: str, tag: Any = None, **_: Any) -> None:
        def callback(*args: Any) -> None:
            seen("signal", tag=tag, args=plain(list(args)))
        member = self.proxy(object)[signal]
        member.connect(callback)
        self.subscriptions[tag] = (member, callback)

    def unsubscribe(self, tag: Any = None, **_: Any) -> None:
        member, callback = self.subscriptions.pop(tag)
        member.disconnect(callback)

    def release(self, object: str, **_: Any) -> None:
        answer = self.proxy(object).deleteLater()

        async def released() -> None:
            try:
                await answer
            except TarvelError:
                pass
        self.spawn(released())

    # The models extension: the model proxy of an object, a live window of it (each
    # change seen as "rows" again), and an edit.

    def model_of(self, object: str) -> Any:
        return self.channel.open_model(object)

    def rows_seen(self, tag: Any, window: Any) -> None:
        seen("rows", tag=tag, first=window.first, rows=window.row_count,
             data=plain([dict(row) for row in window.rows]))

    def openModel(self, object: str, tag: Any = None, **_: Any) -> None:
        async def opened() -> None:
            try:
                model = await self.model_of(object)
            except TarvelError as error:
                seen("error", tag=tag, code=error.code)
                return
            seen("model", tag=tag, rows=model.row_count, roles=sorted(model.role_names))
        self.spawn(opened())

    def window(self, object: str, first: int, count: int, roles: list | None = None,
               tag: Any = None, **_: Any) -> None:
        async def shown() -> None:
            try:
                model = await self.model_of(object)
                window = await model.window(first, count, **({"roles": roles} if roles else {}))
            except TarvelError as error:
                seen("error", tag=tag, code=error.code)
                return
            window.on_change = lambda changed: self.rows_seen(tag, changed)
            self.rows_seen(tag, window)
        self.spawn(shown())

    def setData(self, object: str, row: int, value: Any = None, role: str | None = None,
                tag: Any = None, **_: Any) -> None:
        async def edited() -> None:
            try:
                model = await self.model_of(object)
                result = await model.set_data(row, value, **({"role": role} if role else {}))
            except TarvelError as error:
                seen("error", tag=tag, code=error.code)
                return
            seen("result", tag=tag, value=plain(result))
        self.spawn(edited())

    # ---- the input ----

    async def handle(self, line: str) -> None:
        if not line.strip():
            return
        entry = json.loads(line)
        if "wire" in entry:
            if self.transport is not None and not self.transport.closed:
                self.transport.deliver(json.dumps(entry["wire"], ensure_ascii=False))
                try:
                    await asyncio.wait_for(self.transport.settled(), 5)
                except TimeoutError:
                    pass  # a channel that stopped reading: the case tells what went wrong
            return
        action = entry.get("do") or {}
        name = action.get("action")
        members = {key: value for key, value in action.items() if key != "action"}
        perform = getattr(self, str(name), None) if name in ACTIONS else None
        try:
            if perform is None:
                raise ValueError(f"no such action: {name!r}")
            perform(**members)
        except Exception as error:  # what the application could not do is reported
            seen("failed", action=name, reason=f"{type(error).__name__}: {error}")


ACTIONS = {"start", "call", "write", "read", "subscribe", "unsubscribe", "release", "openModel", "window",
           "setData"}


async def main() -> None:
    loop = asyncio.get_running_loop()
    lines: asyncio.Queue[str | None] = asyncio.Queue()

    def read_input() -> None:
        for line in sys.stdin:
            loop.call_soon_threadsafe(lines.put_nowait, line)
        loop.call_soon_threadsafe(lines.put_nowait, None)

    threading.Thread(target=read_input, daemon=True).start()
    application = Application()
    while True:
        line = await lines.get()
        if line is None:
            break
        await application.handle(line)
    if application.transport is not None:
        application.transport.deliver(None)
    if application.channel is not None:
        await application.channel.close()


if __name__ == "__main__":
    asyncio.run(main())
    # Leaves at once, whatever callbacks and tasks are left.
    sys.stdout.flush()
    os._exit(0)
