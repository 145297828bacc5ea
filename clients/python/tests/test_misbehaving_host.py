# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""Hosts that send what a Qt host never does: the client reports it, goes on, and holds
no more than it allows."""

from __future__ import annotations

import asyncio
import json
import logging
import struct

import pytest

import qtarvel
from qtarvel import TarvelError

from conftest import description, run, scripted_host


def answer(message, data):
    return json.dumps({"type": 10, "id": message["id"], "data": data})


ODD = {
    "odd": description(
        methods=[["class", 5], ["async", 6], ["__init__", 7], ["keys", 8], ["__class__", 9], ["then", 10]],
        properties=[[1, "__dict__", [], 1], [2, "import", [1, 11], 2], [3, "items", [], [3]]],
        enums={"None": {"True": 1}, "Mode": {"from": 2}},
    ),
    "keys": description(),
}


def test_member_names_that_python_keeps_are_reached_by_item_access():
    async def script(socket, message):
        if message["type"] == 6:
            await socket.send(answer(message, message["method"]))

    async def body():
        async with scripted_host(ODD, script) as url:
            async with await qtarvel.connect(url) as channel:
                odd = channel.objects.odd
                for name in ("class", "async", "__init__", "__class__", "keys", "then"):
                    assert await odd[name]() == name
                assert await odd.keys() == "keys"
                assert await odd.then() == "then"
                # Python's own attributes stay Python's.
                assert type(odd) is qtarvel.Proxy and odd.__class__ is qtarvel.Proxy
                assert odd["__dict__"] == 1 and getattr(odd, "import") == 2 and odd.items == [3]
                assert odd["None"]["True"] == 1 and odd.Mode["from"] == 2
                assert "class" in odd and "class" not in dir(odd) and "keys" in dir(odd)
                assert "odd" in repr(odd)
                assert channel.objects["keys"] is not odd
                assert sorted(channel.objects) == ["keys", "odd"]
                # An await of a proxy is no call of its "then".
                with pytest.raises(TypeError):
                    await odd
                with pytest.raises(TypeError):
                    list(odd)
    run(body())


BAD_MESSAGES = [
    ("text that is not JSON", "{not json"),
    ("a JSON array", "[1, 2]"),
    ("a type given as text", '{"type": "10", "id": 1, "data": 0}'),
    ("a type of the client's", '{"type": 3, "id": 1}'),
    ("a response without an id", '{"type": 10, "data": 0}'),
    ("a response whose id is a list", '{"type": 10, "id": [1], "data": 0}'),
    ("a response to nothing asked", '{"type": 10, "id": 12345, "data": 0}'),
    ("a signal of an unknown object", '{"type": 1, "object": "nobody", "signal": 5, "args": []}'),
    ("a signal without an index", '{"type": 1, "object": "odd"}'),
    ("a property update that is no list", '{"type": 2, "data": "nothing"}'),
    ("a property update of odd entries", '{"type": 2, "data": [1, {"object": 5}, {"object": "odd", "properties": '
                                         '{"x": 1, "-1": 2}, "signals": {"11": "not a list"}}]}'),
    ("a reference without data", '{"type": 1, "object": "odd", "signal": 0, "args": [{"__QObject*__": true, "id": "x"}]}'),
    ("a reference whose id is a number", '{"type": 1, "object": "odd", "signal": 0, '
                                         '"args": [{"__QObject*__": true, "id": 5, "data": {}}]}'),
    ("nesting deeper than Python's stack", "[" * 100_000 + "]" * 100_000),
]


@pytest.mark.parametrize("text", [row[1] for row in BAD_MESSAGES], ids=[row[0] for row in BAD_MESSAGES])
def test_a_malformed_message_is_reported_and_the_channel_goes_on(text, caplog):
    idles = []

    async def script(socket, message):
        if message["type"] == 4:
            idles.append(message)
        if message["type"] == 6:
            await socket.send(text)
            await socket.send(answer(message, "still here"))

    async def body():
        async with scripted_host(ODD, script) as url:
            async with await qtarvel.connect(url) as channel:
                odd = channel.objects.odd
                assert await odd.keys() == "still here"
                assert channel.state == "open" and qtarvel.is_alive(odd)
                assert odd.items == [3]
    with caplog.at_level(logging.DEBUG, logger="qtarvel"):
        run(body())
    assert caplog.records, "the client said nothing of it"
    # Every property update is acknowledged, whatever it held.
    if text.startswith('{"type": 2'):
        assert len(idles) == 2


@pytest.mark.parametrize("answer_text", [
    '{{"type": 10, "id": {id}}}',
    # JSON that Python reads, but too deep to turn into values.
    '{{"type": 10, "id": {id}, "data": ' + "[" * 900 + "]" * 900 + "}}",
], ids=["without data", "nesting as deep as the reader goes"])
def test_an_answer_that_cannot_be_read_fails_the_call(answer_text):
    async def script(socket, message):
        if message["type"] == 6:
            await socket.send(answer_text.format(id=message["id"]))

    async def body():
        async with scripted_host(ODD, script) as url:
            async with await qtarvel.connect(url, timeout=None) as channel:
                with pytest.raises(TarvelError) as raised:
                    await channel.objects.odd.keys()
                assert raised.value.code == "invalidResponse"
    run(body())


def test_an_error_is_read_only_when_the_host_confirmed_errors():
    async def script(socket, message):
        if message["type"] == 6:
            await socket.send(json.dumps({"type": 10, "id": message["id"], "data": 7,
                                          "error": {"code": "unknownMethod", "message": "no"}}))

    async def body():
        async with scripted_host(ODD, script, confirm={}) as url:
            async with await qtarvel.connect(url) as channel:
                assert channel.extensions == {}
                assert await channel.objects.odd.keys() == 7
        async with scripted_host(ODD, script) as url:
            async with await qtarvel.connect(url) as channel:
                with pytest.raises(TarvelError) as raised:
                    await channel.objects.odd.keys()
                assert raised.value.code == "unknownMethod"
    run(body())


def test_a_message_larger_than_allowed_closes_the_connection():
    async def script(socket, message):
        if message["type"] == 6:
            await socket.send(answer(message, "x" * 200_000))

    async def body():
        async with scripted_host(ODD, script) as url:
            channel = await qtarvel.connect(url, max_message_size=64 * 1024, reconnect=False)
            with pytest.raises(TarvelError) as raised:
                await channel.objects.odd.keys()
            assert raised.value.code == "closed"
            assert "larger than allowed" in raised.value.message
            assert channel.state == "closed"
        # A description past the limit: the connection fails, saying why.
        huge = {"big": description(methods=[[f"method{i}", i] for i in range(20_000)])}
        async with scripted_host(huge) as url:
            with pytest.raises(TarvelError) as raised:
                await qtarvel.connect(url, max_message_size=64 * 1024)
            assert raised.value.code == "closed" and "larger than allowed" in raised.value.message
            # Within the limit, it is served whole.
            async with await qtarvel.connect(url) as channel:
                assert isinstance(channel.objects.big.method19999, qtarvel.Method)
                assert len(qtarvel.members(channel.objects.big)) == 20_002
    run(body())


def test_a_local_socket_frame_larger_than_allowed_closes_the_connection(tmp_path):
    path = str(tmp_path / "host")

    async def serve(reader, writer):
        header = await reader.readexactly(4)
        init = json.loads(await reader.readexactly(struct.unpack(">I", header)[0]))
        data = json.dumps({"type": 10, "id": init["id"], "data": ODD}).encode()
        writer.write(struct.pack(">I", len(data)) + data)
        # Then a frame that announces 4 GiB, and never sends it.
        writer.write(struct.pack(">I", 0xFFFFFFF0) + b"{")
        await writer.drain()
        await reader.read()

    async def body():
        server = await asyncio.start_unix_server(serve, path)
        async with server:
            closed = []
            channel = await qtarvel.connect(path, reconnect=False, on_close=closed.append)
            await asyncio.wait_for(channel.wait_closed(), 5)
            assert "more than the" in closed[0].message
    run(body())


def test_a_wrapped_object_that_dies_only_empties_its_own_proxy():
    task = {"__QObject*__": True, "id": "{t}", "data": description(
        methods=[["run", 20]], properties=[[1, "owner", [], {"__QObject*__": True, "id": "odd"}]])}

    async def script(socket, message):
        if message["type"] == 6 and message["method"] == "keys":
            await socket.send(answer(message, [task, task]))
        elif message["type"] == 6:
            await socket.send(json.dumps({"type": 1, "object": message["object"], "signal": 0}))
            await socket.send(answer(message, None))

    async def body():
        async with scripted_host(ODD, script) as url:
            async with await qtarvel.connect(url) as channel:
                odd = channel.objects.odd
                first, second = await odd.keys()
                assert first is second and first.owner is odd
                await first.run()
                assert not qtarvel.is_alive(first) and "{t}" not in channel.objects
                # A registered object's destroyed signal leaves its proxy in place.
                await odd["class"]()
                assert channel.objects.odd is odd
    run(body())
