# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""Connections that drop, hosts that stop answering, and reconnection."""

from __future__ import annotations

import asyncio
from urllib.parse import urlsplit

import pytest

import qtarvel
from qtarvel import TarvelError

from conftest import WS_HOST, program, run


async def _until(condition, timeout=5.0):
    async with asyncio.timeout(timeout):
        while not condition():
            await asyncio.sleep(0.01)


def test_a_host_that_hangs_times_calls_out_and_closing_settles_the_rest(ws_host):
    async def body():
        channel = await qtarvel.connect(ws_host.address, reconnect=False)
        calc = channel.objects.calc
        stuck = asyncio.ensure_future(calc.hang.with_options(timeout=0.3)())
        waiting = asyncio.ensure_future(calc.add(1, 1))
        with pytest.raises(TarvelError) as raised:
            await stuck
        assert raised.value.code == "timeout"
        assert channel.state == "open" and not waiting.done()
        await channel.close()
        with pytest.raises(TarvelError) as raised:
            await waiting
        assert raised.value.code == "closed"
        # Later calls fail at once and send nothing.
        with pytest.raises(TarvelError) as raised:
            await calc.add(1, 1)
        assert raised.value.code == "closed"
    try:
        run(body())
    finally:
        ws_host.process.kill()


def test_a_host_that_dies_settles_every_call_with_closed(ws_host):
    async def body():
        closed = []
        channel = await qtarvel.connect(ws_host.address, reconnect=False, on_close=closed.append)
        calc = channel.objects.calc
        pending = asyncio.ensure_future(calc.addLater(1, 2, 10_000))
        async with calc.announced.stream() as announcements:
            await calc.add(0, 0)
            ws_host.process.kill()
            with pytest.raises(TarvelError) as raised:
                await pending
            assert raised.value.code == "closed"
            # A stream ends with the channel.
            assert [args async for args in announcements] == []
        assert channel.state == "closed" and [error.code for error in closed] == ["closed"]
        with pytest.raises(TarvelError) as raised:
            await qtarvel.write(calc, "count", 1)
        assert raised.value.code == "closed"
    run(body())


@pytest.mark.parametrize("address, code", [
    ("ws://127.0.0.1:9/", "unreachable"),
    ("local:qtarvel-pytest-nobody-listens", "unreachable"),
    ("http://127.0.0.1:9/", "badAddress"),
    ("ws://127.0.0.1:99999/", "badAddress"),
    ("ws:///path", "badAddress"),
])
def test_a_host_that_cannot_be_reached(address, code):
    async def body():
        with pytest.raises(TarvelError) as raised:
            await qtarvel.connect(address, timeout=2)
        assert raised.value.code == code
    run(body())


def test_a_host_that_never_describes_its_objects_times_out_the_connection():
    import websockets

    async def swallow(socket, *_):
        async for _text in socket:
            pass

    async def body():
        async with websockets.serve(swallow, "127.0.0.1", 0) as server:
            port = server.sockets[0].getsockname()[1]
            with pytest.raises(TarvelError) as raised:
                await qtarvel.connect(f"ws://127.0.0.1:{port}", timeout=0.3)
            assert raised.value.code == "timeout"
    run(body())


def test_a_dropped_connection_reconnects_and_refreshes_the_proxies(tarvel_start):
    first = tarvel_start([program(WS_HOST)])
    port = urlsplit(first.address).port

    async def body():
        states = []
        channel = await qtarvel.connect(first.address, reconnect={"initial_delay": 0.05, "max_delay": 0.2},
                                        on_state_change=states.append)
        calc = channel.objects.calc
        await qtarvel.write(calc, "count", 5)
        task = await calc.createTask("weed")
        events = []
        task.destroyed.connect(lambda *args: events.append("task destroyed"))
        calc.announced.connect(lambda value, text: events.append(("announced", value)))
        calc.countChanged.connect(lambda *args: events.append(("count", calc.count)))
        pending = asyncio.ensure_future(calc.addLater(1, 1, 10_000))
        await calc.add(0, 0)

        first.process.kill()
        with pytest.raises(TarvelError) as raised:
            await pending
        assert raised.value.code == "closed"
        await _until(lambda: channel.state == "reconnecting")
        # While the connection is down, calls fail at once rather than wait.
        with pytest.raises(TarvelError) as raised:
            await calc.add(1, 1)
        assert raised.value.code == "closed"

        tarvel_start([program(WS_HOST), "--port", str(port)])
        await _until(lambda: channel.state == "open")
        assert channel.objects.calc is calc
        assert await calc.add(2, 3) == 5
        # The new host's value reached the notify callback; the task of the old host is gone.
        assert calc.count == 0
        assert events == ["task destroyed", ("count", 0)]
        assert not qtarvel.is_alive(task)
        # The signal was subscribed again.
        await calc.announce(7, "again")
        await calc.add(0, 0)
        assert events[-1] == ("announced", 7)
        assert states[0] == "open" and "reconnecting" in states and states[-1] == "open"
        await channel.close()
        assert channel.state == "closed"
    run(body())


def test_reconnection_gives_up_after_its_attempts(ws_host):
    async def body():
        channel = await qtarvel.connect(ws_host.address, reconnect={"initial_delay": 0.01, "max_attempts": 2})
        ws_host.process.kill()
        await asyncio.wait_for(channel.wait_closed(), 5)
        assert channel.state == "closed"
        assert channel.last_error is not None and channel.last_error.code == "unreachable"
    run(body())


def test_calls_and_writes_can_wait_for_the_reconnection(tarvel_start):
    first = tarvel_start([program(WS_HOST)])
    port = urlsplit(first.address).port

    async def body():
        channel = await qtarvel.connect(first.address, queue_while_reconnecting=3,
                                        reconnect={"initial_delay": 0.05, "max_delay": 0.2})
        calc = channel.objects.calc
        task = await calc.createTask("mulch")
        first.process.kill()
        await _until(lambda: channel.state == "reconnecting")

        added = asyncio.ensure_future(calc.add(1, 2))
        calc.count = 7
        assert calc.count == 7
        of_the_old_host = asyncio.ensure_future(task.advance(1))
        # The queue holds three; the fourth is refused at once.
        with pytest.raises(TarvelError) as raised:
            await calc.add(2, 2)
        assert raised.value.code == "queueFull"
        await asyncio.sleep(0)
        assert not added.done()

        second = tarvel_start([program(WS_HOST), "--port", str(port)])
        assert await added == 3
        with pytest.raises(TarvelError) as raised:
            await of_the_old_host
        assert raised.value.code == "objectDestroyed"
        async with await qtarvel.connect(second.address) as other:
            assert other.objects.calc.count == 7

        # Closed for good while they wait: the call fails and the write rolls back.
        await _until(lambda: calc.count == 7 and channel.state == "open")
        second.process.kill()
        await _until(lambda: channel.state == "reconnecting")
        waiting = asyncio.ensure_future(calc.add(1, 1))
        calc.count = 8
        assert calc.count == 8
        await channel.close()
        with pytest.raises(TarvelError) as raised:
            await waiting
        assert raised.value.code == "closed"
        assert calc.count == 7
    run(body())
