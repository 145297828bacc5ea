# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""The two media a channel talks over: a WebSocket and a local socket.

Each carries one JSON text document per message. A transport knows nothing of the
protocol: it sends text, receives text, and tells of its end by raising
TransportClosed from receive().
"""

from __future__ import annotations

import asyncio
import os
import socket
import struct
import stat
from typing import Any, Protocol
from urllib.parse import urlsplit

from ._errors import TarvelError

# What one message from the host may hold, by default. Descriptions of large hosts are
# the biggest messages; past this the connection is closed with a clear error rather
# than read into memory.
DEFAULT_MAX_MESSAGE_SIZE = 64 * 1024 * 1024


class TransportClosed(Exception):
    """The medium closed; the text says why."""


class Transport(Protocol):
    async def send(self, text: str) -> None: ...

    async def receive(self) -> str: ...

    async def close(self) -> None: ...


def is_websocket_url(address: str) -> bool:
    return address.startswith(("ws://", "wss://"))


def local_socket_path(address: str) -> str:
    """The path of a local socket address: "local:NAME", "local:/path" or "/path".

    A name is found where the host's local server makes it: in $XDG_RUNTIME_DIR when
    that is this user's own with mode 0700, otherwise in qttarvel-<uid> in the
    temporary folder ($TMPDIR, or /tmp).
    """
    name = address[len("local:"):] if address.startswith("local:") else address
    if not name:
        raise TarvelError("badAddress", f"No local socket name in {address!r}.")
    if name.startswith("/"):
        return name
    uid = os.geteuid()
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/"):
        try:
            info = os.stat(runtime)
            if stat.S_ISDIR(info.st_mode) and info.st_uid == uid and stat.S_IMODE(info.st_mode) == 0o700:
                return os.path.join(os.path.normpath(runtime), name)
        except OSError:
            pass
    return os.path.join(os.path.abspath(os.environ.get("TMPDIR") or "/tmp"), f"qttarvel-{uid}", name)


def check_address(address: str) -> None:
    if is_websocket_url(address):
        try:
            parts = urlsplit(address)
            parts.port  # raises for a port out of range
        except ValueError as error:
            raise TarvelError("badAddress", f"Cannot connect to {address!r}: {error}.") from None
        if not parts.hostname:
            raise TarvelError("badAddress", f"Cannot connect to {address!r}: it names no host.")
        return
    if address.startswith(("local:", "/")):
        return
    raise TarvelError(
        "badAddress",
        f"Cannot connect to {address!r}: give a ws:// or wss:// URL, local:NAME or a socket path.",
    )


class WebSocketTransport:
    def __init__(self, socket: Any) -> None:
        self._socket = socket

    @classmethod
    async def open(cls, url: str, max_message_size: int) -> "WebSocketTransport":
        from websockets.client import connect
        from websockets.exceptions import WebSocketException

        try:
            socket = await connect(
                url,
                max_size=max_message_size,
                # The reader takes messages as they come: at most this many wait, each within max_size.
                max_queue=2,
                open_timeout=None,
                compression=None,
                close_timeout=1,
            )
        except (OSError, WebSocketException, asyncio.TimeoutError, ValueError) as error:
            # ValueError: a URL that names no port or host that can be reached.
            raise TransportClosed(f"Cannot connect to {url}: {error}") from error
        return cls(socket)

    async def send(self, text: str) -> None:
        from websockets.exceptions import ConnectionClosed

        try:
            await self._socket.send(text)
        except ConnectionClosed as error:
            raise TransportClosed(f"The connection closed: {error}") from error

    async def receive(self) -> str:
        from websockets.exceptions import ConnectionClosed

        try:
            message = await self._socket.recv()
        except ConnectionClosed as error:
            if error.rcvd is not None and error.rcvd.code == 1009 or (
                error.sent is not None and error.sent.code == 1009
            ):
                raise TransportClosed("A message of the host was larger than allowed.") from error
            raise TransportClosed(f"The connection closed: {error}") from error
        if isinstance(message, bytes):
            try:
                return message.decode("utf-8")
            except UnicodeDecodeError as error:
                raise TransportClosed("The host sent a binary message that is not UTF-8 text.") from error
        return message

    async def close(self) -> None:
        try:
            await asyncio.wait_for(self._socket.close(), 1)
        except Exception:
            pass


class LocalSocketTransport:
    """A local (Unix domain) socket: each message is one frame, its length as a 32-bit
    big-endian unsigned integer followed by that many bytes of UTF-8 JSON text."""

    _header = struct.Struct(">I")

    def __init__(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter, max_message_size: int) -> None:
        self._reader = reader
        self._writer = writer
        self._max = max_message_size

    @classmethod
    async def open(cls, address: str, max_message_size: int, owner: int | None = None) -> "LocalSocketTransport":
        path = local_socket_path(address)
        try:
            reader, writer = await asyncio.open_unix_connection(path, limit=1024 * 1024)
        except OSError as error:
            raise TransportClosed(f"Cannot connect to the local socket {path}: {error.strerror or error}") from error
        # Another local user may have taken the name first: the kernel tells who listens,
        # and nothing is sent to anyone but the host's user.
        expected = os.geteuid() if owner is None else owner
        peer = _peer_user(writer)
        if peer is not None and peer != expected:
            writer.close()
            raise TarvelError("untrustedPeer", f"Refused to talk to the local socket {path}: its server runs as "
                                               f"user {peer}, not {expected}.")
        return cls(reader, writer, max_message_size)

    async def send(self, text: str) -> None:
        data = text.encode("utf-8")
        try:
            self._writer.write(self._header.pack(len(data)) + data)
            await self._writer.drain()
        except (OSError, RuntimeError) as error:
            raise TransportClosed(f"The connection closed: {error}") from error

    async def receive(self) -> str:
        try:
            header = await self._reader.readexactly(self._header.size)
            (length,) = self._header.unpack(header)
            if length > self._max:
                raise TransportClosed(
                    f"The host announced a message of {length} bytes, more than the {self._max} allowed."
                )
            data = await self._reader.readexactly(length)
        except asyncio.IncompleteReadError as error:
            raise TransportClosed("The connection closed.") from error
        except OSError as error:
            raise TransportClosed(f"The connection closed: {error}") from error
        try:
            return data.decode("utf-8")
        except UnicodeDecodeError as error:
            raise TransportClosed("The host sent a frame that is not UTF-8 text.") from error

    async def close(self) -> None:
        try:
            self._writer.close()
            await asyncio.wait_for(self._writer.wait_closed(), 2)
        except Exception:
            pass


def _peer_user(writer: asyncio.StreamWriter) -> int | None:
    """The user id of the process at the other end of a local socket, where the system
    tells it (Linux: SO_PEERCRED)."""
    sock = writer.get_extra_info("socket")
    option = getattr(socket, "SO_PEERCRED", None)
    if sock is None or option is None:
        return None
    try:
        _pid, uid, _gid = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, option, struct.calcsize("3i")))
    except OSError:
        return None
    return int(uid)


async def open_transport(address: str, max_message_size: int = DEFAULT_MAX_MESSAGE_SIZE,
                         local_socket_owner: int | None = None) -> Transport:
    check_address(address)
    if is_websocket_url(address):
        return await WebSocketTransport.open(address, max_message_size)
    return await LocalSocketTransport.open(address, max_message_size, local_socket_owner)
