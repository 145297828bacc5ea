# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""A blocking facade over the asyncio client, for scripts and tests.

The channel runs in an event loop of its own, on a background thread; every call from
the caller's thread waits for its answer there. Callbacks connected to signals run on
that background thread.
"""

from __future__ import annotations

import asyncio
import queue
import threading
from collections.abc import Mapping
from typing import Any, Callable, Iterator

from ._channel import Channel
from ._errors import TarvelError
from ._proxy import Enumeration, Method, PropertyInfo, Proxy, Signal, state_of


class _Loop:
    def __init__(self) -> None:
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self._run, name="qtarvel", daemon=True)
        self.thread.start()

    def _run(self) -> None:
        asyncio.set_event_loop(self.loop)
        self.loop.run_forever()

    def run(self, coroutine: Any) -> Any:
        if threading.current_thread() is self.thread:
            raise RuntimeError("a blocking qtarvel call cannot be made from a signal callback; "
                               "use the asyncio interface there")
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result()

    def call(self, function: Callable[..., Any], *args: Any) -> Any:
        async def run() -> Any:
            return function(*args)
        return self.run(run())

    def stop(self) -> None:
        self.loop.call_soon_threadsafe(self.loop.stop)
        if threading.current_thread() is not self.thread:
            self.thread.join(5)


# Values are wrapped on the caller's thread and, for callbacks, on the channel's: one
# blocking proxy per proxy all the same.
_wrapping = threading.Lock()


def _wrap(loop: _Loop, value: Any) -> Any:
    if isinstance(value, Proxy):
        state = state_of(value)
        with _wrapping:
            if state.sync_proxy is None:
                state.sync_proxy = SyncProxy(loop, value)
            return state.sync_proxy
    if isinstance(value, list):
        return [_wrap(loop, element) for element in value]
    if isinstance(value, dict):
        return {key: _wrap(loop, element) for key, element in value.items()}
    return value


def _unwrap(value: Any) -> Any:
    if isinstance(value, SyncProxy):
        return object.__getattribute__(value, "_proxy")
    if isinstance(value, (list, tuple)):
        return [_unwrap(element) for element in value]
    if isinstance(value, dict):
        return {key: _unwrap(element) for key, element in value.items()}
    return value


class SyncMethod:
    def __init__(self, loop: _Loop, method: Method) -> None:
        self._loop = loop
        self._method = method

    def __call__(self, *args: Any) -> Any:
        arguments = [_unwrap(arg) for arg in args]

        async def call() -> Any:
            return await self._method(*arguments)
        return _wrap(self._loop, self._loop.run(call()))

    def with_options(self, *, timeout: float | None) -> "SyncMethod":
        return SyncMethod(self._loop, self._method.with_options(timeout=timeout))

    def __repr__(self) -> str:
        return repr(self._method)


class SyncSignal:
    """connect(callback) runs the callback on the channel's thread; events() and
    wait() read emissions on the caller's thread."""

    def __init__(self, loop: _Loop, signal: Signal) -> None:
        self._loop = loop
        self._signal = signal

    def _wrappers(self) -> dict[Any, Callable[..., Any]]:
        return self._signal._state.sync_wrappers

    def connect(self, callback: Callable[..., Any]) -> None:
        if not callable(callback):
            raise TypeError(f"Bad callback given to connect to signal {self._signal.name}")

        def wrapper(*args: Any) -> Any:
            return callback(*_wrap(self._loop, list(args)))

        def connect() -> None:
            self._wrappers()[(self._signal.index, callback)] = wrapper
            self._signal.connect(wrapper)
        self._loop.call(connect)

    def disconnect(self, callback: Callable[..., Any]) -> None:
        def disconnect() -> None:
            wrapper = self._wrappers().pop((self._signal.index, callback), None)
            if wrapper is None:
                raise ValueError(f"Cannot find connection of signal {self._signal.name} to {callback!r}")
            self._signal.disconnect(wrapper)
        self._loop.call(disconnect)

    def events(self, timeout: float | None = None, maxsize: int = 1000) -> "SyncEvents":
        """Emissions from now on, as tuples of arguments. Iterating ends after timeout
        seconds without one (None: never); close() or a with block stops listening."""
        return SyncEvents(self._loop, self._signal, timeout, maxsize)

    def wait(self, timeout: float | None = None) -> tuple:
        """The arguments of the next emission; TarvelError "timeout" after timeout s."""
        with self.events(timeout) as events:
            for args in events:
                return args
        raise TarvelError("timeout", f"Signal {self._signal.name} was not emitted within {timeout} s.")

    def __repr__(self) -> str:
        return repr(self._signal)


class SyncEvents:
    _end = object()

    def __init__(self, loop: _Loop, signal: Signal, timeout: float | None, maxsize: int,
                 transform: Callable[..., Any] | None = None) -> None:
        self._loop = loop
        self._signal = signal
        self._timeout = timeout
        self._queue: queue.Queue = queue.Queue(maxsize)
        self.dropped = 0
        self._transform = transform

        def push(*args: Any) -> None:
            value = self._transform(*args) if self._transform else tuple(_wrap(loop, list(args)))
            try:
                self._queue.put_nowait(value)
            except queue.Full:
                self.dropped += 1
        self._push = push
        loop.call(signal.connect, push)
        self._connected = True

    def __iter__(self) -> Iterator[Any]:
        while self._connected:
            try:
                yield self._queue.get(timeout=self._timeout)
            except queue.Empty:
                return

    def close(self) -> None:
        if self._connected:
            self._connected = False
            try:
                self._loop.call(self._signal.disconnect, self._push)
            except (ValueError, RuntimeError):
                pass

    def __enter__(self) -> "SyncEvents":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


class SyncProxy:
    """A proxy whose method calls block and whose property writes wait for the host."""

    __slots__ = ("_loop", "_proxy")

    def __init__(self, loop: _Loop, proxy: Proxy) -> None:
        object.__setattr__(self, "_loop", loop)
        object.__setattr__(self, "_proxy", proxy)

    def _member(self, name: str) -> Any:
        loop = object.__getattribute__(self, "_loop")
        proxy = object.__getattribute__(self, "_proxy")
        member = loop.call(lambda: proxy[name])
        if isinstance(member, Method):
            return SyncMethod(loop, member)
        if isinstance(member, Signal):
            return SyncSignal(loop, member)
        if isinstance(member, Enumeration):
            return member
        return _wrap(loop, member)

    def __getattr__(self, name: str) -> Any:
        if name.startswith("__") and name.endswith("__"):
            raise AttributeError(name)
        return self._member(name)

    def __getitem__(self, name: str) -> Any:
        return self._member(name)

    def __setattr__(self, name: str, value: Any) -> None:
        loop = object.__getattribute__(self, "_loop")
        proxy = object.__getattribute__(self, "_proxy")
        loop.run(state_of(proxy).channel.write(proxy, name, _unwrap(value)))

    __setitem__ = __setattr__

    def __contains__(self, name: object) -> bool:
        return name in object.__getattribute__(self, "_proxy")

    def __iter__(self) -> Iterator[Any]:
        raise TypeError("a proxy is not iterable; dir(proxy) lists its members")

    def __dir__(self) -> list[str]:
        return dir(object.__getattribute__(self, "_proxy"))

    def __repr__(self) -> str:
        return repr(object.__getattribute__(self, "_proxy"))


class SyncObjects(Mapping):
    def __init__(self, channel: "SyncChannel") -> None:
        self._channel = channel

    def __getitem__(self, object_id: str) -> SyncProxy:
        channel = self._channel
        return _wrap(channel._loop, channel._loop.call(lambda: channel.channel.objects[object_id]))

    def __iter__(self) -> Iterator[str]:
        return iter(self._channel._loop.call(lambda: list(self._channel.channel.objects)))

    def __len__(self) -> int:
        return len(list(iter(self)))

    def __getattr__(self, object_id: str) -> SyncProxy:
        if object_id.startswith("_"):
            raise AttributeError(object_id)
        channel = self._channel
        return _wrap(channel._loop, channel._loop.call(lambda: getattr(channel.channel.objects, object_id)))

    def __dir__(self) -> list[str]:
        return [name for name in self if name.isidentifier()]


class SyncChannel:
    """A channel whose calls block. Made by ``qtarvel.connect_sync(address, ...)``,
    with the options of ``qtarvel.connect``; a with block closes it."""

    def __init__(self, loop: _Loop, channel: Channel) -> None:
        self._loop = loop
        self.channel = channel
        self.objects = SyncObjects(self)

    @classmethod
    def connect(cls, address: str, **options: Any) -> "SyncChannel":
        from . import connect

        loop = _Loop()
        try:
            channel = loop.run(connect(address, **options))
        except BaseException:
            loop.stop()
            raise
        return cls(loop, channel)

    @property
    def state(self) -> str:
        return self.channel.state

    @property
    def extensions(self) -> dict[str, int]:
        return dict(self.channel.extensions)

    @property
    def classes(self) -> dict[str, Any]:
        return self.channel.classes

    def write(self, proxy: SyncProxy, name: str, value: Any) -> None:
        target = _unwrap(proxy)
        self._loop.run(self.channel.write(target, name, _unwrap(value)))

    def changes(self, proxy: SyncProxy, name: str, timeout: float | None = None,
                maxsize: int = 1000) -> SyncEvents:
        """The values a property takes from now on (see SyncSignal.events)."""
        target: Proxy = _unwrap(proxy)

        def signal() -> Signal:
            state = state_of(target)
            info: PropertyInfo = state.property_info(name)
            if info.notify_index is None or info.notify_name is None:
                raise TarvelError("noNotifySignal", f"Property {name} of {state.id} has no notify signal.")
            return Signal(state, info.notify_name, info.notify_index, True)
        notify = self._loop.call(signal)
        state = state_of(target)
        index = state.property_info(name).index
        return SyncEvents(self._loop, notify, timeout, maxsize,
                          lambda *args: _wrap(self._loop, state.cache.get(index)))

    def debug(self, text: str) -> None:
        self._loop.call(self.channel.debug, text)

    def close(self) -> None:
        try:
            self._loop.run(self.channel.close())
        finally:
            self._loop.stop()

    def __enter__(self) -> "SyncChannel":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()
