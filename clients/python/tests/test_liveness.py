# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""Heartbeats of the liveness extension: they keep quiet, live channels open and tell a
stuck host from one that only has nothing to say."""

from __future__ import annotations

import asyncio
import json

import pytest

import qtarvel
from qtarvel import TarvelError

from conftest import description, run, scripted_host


def test_a_host_stuck_in_a_call_is_noticed_by_its_silence_after_a_heartbeat(ws_host):
    async def body():
        closed = []
        channel = await qtarvel.connect(ws_host.address, liveness={"interval": 0.05, "timeout": 0.5},
                                        reconnect=False, timeout=None, on_close=closed.append)
        assert channel.extensions == {"errors": 1, "liveness": 1}
        calc = channel.objects.calc
        # Quiet for several timeouts: the host answers each heartbeat, the channel stays.
        await asyncio.sleep(1.2)
        assert channel.state == "open"
        assert await calc.add(2, 3) == 5
        # hang() never returns, and the host's loop with it: nothing answers any more.
        with pytest.raises(TarvelError) as raised:
            await asyncio.wait_for(calc.hang(), 5)
        assert raised.value.code == "closed"
        assert "heartbeat" in raised.value.message
        assert channel.state == "closed"
        assert [error.code for error in closed] == ["closed"]
    try:
        run(body())
    finally:
        ws_host.process.kill()  # stuck for good: it would not hear SIGTERM


@pytest.mark.parametrize("confirm, beats", [(None, True), ({}, False)], ids=["confirmed", "not-confirmed"])
def test_heartbeats_go_out_only_when_the_host_confirmed_liveness(confirm, beats):
    received = []

    async def script(socket, message):
        received.append(message)
        if message["type"] == 16 and "id" in message:
            await socket.send(json.dumps({"type": 10, "id": message["id"], "data": None}))

    async def body():
        async with scripted_host({"thing": description()}, script, confirm=confirm) as url:
            async with await qtarvel.connect(url, liveness={"interval": 0.05, "timeout": 2}) as channel:
                assert ("liveness" in channel.extensions) == beats
                await asyncio.sleep(0.4)
                assert channel.state == "open"
        heartbeats = [message for message in received if message["type"] == 16]
        assert (len(heartbeats) >= 3) == beats
        # Each with an id of its own, so that the host answers it.
        assert len({message.get("id") for message in heartbeats}) == len(heartbeats)
        assert all(type(message.get("id")) is int for message in heartbeats)
    run(body())
