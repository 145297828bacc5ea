# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""Python client of QtTarvel hosts.

    channel = await qtarvel.connect("ws://127.0.0.1:8470/")
    print(await channel.objects.calculator.add(2, 3))

See the package's README for the whole interface.
"""

from __future__ import annotations

from typing import Any, AsyncIterator, Callable

from ._channel import DEFAULT_TIMEOUT, SUPPORTED_EXTENSIONS, Channel, Objects
from ._errors import TarvelError
from ._models import Model, ModelWindow, Row
from ._proxy import Enumeration, Method, Proxy, PropertyInfo, Signal, SignalStream, state_of
from ._transport import DEFAULT_MAX_MESSAGE_SIZE, Transport, TransportClosed

__all__ = [
    "Channel", "Enumeration", "Method", "Model", "ModelWindow", "Objects", "Row", "Proxy", "Signal", "SignalStream", "TarvelError",
    "Transport", "TransportClosed",
    "changes", "channel_of", "class_name", "connect", "connect_sync", "description", "is_alive",
    "members", "object_id", "write",
]


async def connect(
    address: str | Callable[[], Any],
    *,
    errors: bool = True,
    types: bool = False,
    timeout: float | None = DEFAULT_TIMEOUT,
    reconnect: bool | dict[str, Any] = True,
    queue_while_reconnecting: bool | int = False,
    max_message_size: int = DEFAULT_MAX_MESSAGE_SIZE,
    local_socket_owner: int | None = None,
    liveness: bool | dict[str, float] = False,
    models: bool = False,
    on_ready: Any = None,
    on_error: Any = None,
    on_state_change: Any = None,
    on_close: Any = None,
) -> Channel:
    """Connects to a host and returns the channel once every proxy exists.

    address: a WebSocket URL ("ws://127.0.0.1:8470/"), or a local socket as
    "local:NAME", "local:/path" or an absolute path; or a function (a coroutine function
    too) that opens a transport of the application's own for each connection: an object
    with ``async send(text)``, ``async receive() -> text`` that raises TransportClosed at
    its end, and ``async close()``.
    errors, types: the protocol extensions to ask for (reasons for refused requests;
    the Qt types of members). timeout: seconds for the connection, the init and each
    call (None: no limit). reconnect: False, True or a dict of initial_delay,
    max_delay, factor, jitter and max_attempts; a channel that was open reconnects
    after a drop and keeps its proxies. queue_while_reconnecting: True (up to 1000) or
    a number keeps calls and writes made while it reconnects, and sends them in order
    once the proxies are refreshed. local_socket_owner: the user id the host runs as (by
    default this process's); a local socket served by another user is refused before
    anything is sent ("untrustedPeer"). liveness: True or a dict of interval (5 s) and
    timeout (10 s) asks for heartbeats; a host that sends nothing for timeout after one
    is taken for stuck, and the connection is dropped (and reconnected). models: asks for
    the models extension, for channel.open_model(). Raises TarvelError ("unreachable", "timeout",
    "closed") when the first connection fails.
    """
    channel = Channel(
        address, errors=errors, types=types, timeout=timeout, reconnect=reconnect,
        queue_while_reconnecting=queue_while_reconnecting, max_message_size=max_message_size,
        local_socket_owner=local_socket_owner, liveness=liveness, models=models, on_ready=on_ready, on_error=on_error,
        on_state_change=on_state_change, on_close=on_close,
    )
    return await channel.start()


def connect_sync(address: str, **options: Any) -> "SyncChannel":
    """The same as connect(), for code without asyncio: calls block until answered."""
    from .sync import SyncChannel

    return SyncChannel.connect(address, **options)


async def write(proxy: Any, name: str, value: Any) -> None:
    """Writes a property and waits until the host took it (with the errors extension:
    raises TarvelError when it refused, and the cache rolls back)."""
    await state_of(proxy).channel.write(proxy, name, value)


def object_id(proxy: Any) -> str:
    return state_of(proxy).id


def channel_of(proxy: Any) -> Channel:
    return state_of(proxy).channel


def is_alive(proxy: Any) -> bool:
    """False once the host reported the object destroyed (or gone after a reconnection)."""
    return state_of(proxy).alive


def description(proxy: Any) -> dict[str, Any]:
    """The object's description as the host sent it."""
    return state_of(proxy).description


def class_name(proxy: Any) -> str | None:
    """The host class of the object, where the host confirmed the types extension."""
    return state_of(proxy).class_name


def members(proxy: Any) -> dict[str, str]:
    """Every member name of the proxy, with its kind: "method", "property", "signal"
    or "enum"."""
    kinds = {}
    for name, member in state_of(proxy).members.items():
        if isinstance(member, PropertyInfo):
            kinds[name] = "property"
        elif isinstance(member, Enumeration):
            kinds[name] = "enum"
        else:
            kinds[name] = member[0]
    return kinds


def changes(proxy: Any, name: str, maxsize: int = 1000) -> SignalStream:
    """The values a property takes, as an async iterator (and async context manager),
    one per change the host reports; it needs a notify signal."""
    state = state_of(proxy)
    info = state.property_info(name)
    if info.notify_index is None or info.notify_name is None:
        raise TarvelError("noNotifySignal", f"Property {name} of {state.id} has no notify signal.")
    signal = Signal(state, info.notify_name, info.notify_index, True)
    return SignalStream(signal, maxsize, lambda *args: state.cache.get(info.index))


from .sync import SyncChannel  # noqa: E402
