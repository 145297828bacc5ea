# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""A channel over a transport that the application brings: opened anew for every
connection, so that a dropped one is reconnected as a WebSocket is."""

from __future__ import annotations

import asyncio
import json

import qtarvel
from qtarvel import TransportClosed

from conftest import description, run

OBJECTS = {"calc": description(methods=[["add", 5]])}


class PipeHost:
    """One connection to a host in this process: it answers init and adds numbers."""

    def __init__(self) -> None:
        self.incoming: asyncio.Queue[str | None] = asyncio.Queue()
        self.sent: list[dict] = []

    async def send(self, text: str) -> None:
        message = json.loads(text)
        self.sent.append(message)
        if message["type"] == 3:
            self.incoming.put_nowait(json.dumps({"type": 10, "id": message["id"], "data": OBJECTS}))
        elif message["type"] == 6:
            self.incoming.put_nowait(json.dumps({"type": 10, "id": message["id"], "data": sum(message["args"])}))

    async def receive(self) -> str:
        text = await self.incoming.get()
        if text is None:
            raise TransportClosed("dropped")
        return text

    async def close(self) -> None:
        pass

    def drop(self) -> None:
        self.incoming.put_nowait(None)


def test_a_channel_runs_over_a_transport_of_the_applications_own_and_reopens_it():
    async def body():
        opened: list[PipeHost] = []

        async def open_pipe() -> PipeHost:
            opened.append(PipeHost())
            return opened[-1]

        ready = asyncio.Event()
        channel = await qtarvel.connect(open_pipe, errors=False, on_ready=lambda channel: ready.set(),
                                        reconnect={"initial_delay": 0.01})
        async with channel:
            assert await channel.objects.calc.add(2, 3) == 5
            assert [message["type"] for message in opened[0].sent] == [3, 4, 6]
            ready.clear()
            opened[0].drop()
            await asyncio.wait_for(ready.wait(), 5)
            assert len(opened) == 2
            assert await channel.objects.calc.add(4, 5) == 9
    run(body())
