# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""Hosts of the Qt build that the tests talk to, and a scripted host of their own for
the faults a real one does not make. The qtarvel pytest plugin (loaded from the
installed package) starts and stops the programs."""

from __future__ import annotations

import asyncio
import contextlib
import json
import os
import uuid
from pathlib import Path
from typing import Any, AsyncIterator, Awaitable, Callable

import pytest

REPOSITORY = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("TARVEL_BUILD_DIR", REPOSITORY / "build"))

WS_HOST = "tests/e2e/host/tarvel_e2e_host"
LOCAL_HOST = "tests/e2e/localsocket/tarvel_e2e_localsocket_host"
DEMO = "examples/tarvel/greenhouse/tarveldemo"


def program(relative: str) -> str:
    path = BUILD / relative
    if not path.exists():
        if "TARVEL_BUILD_DIR" in os.environ:
            pytest.fail(f"{path} is missing: build the Qt tree first")
        pytest.skip(f"{path} is missing: build the Qt tree first, or set TARVEL_BUILD_DIR")
    return str(path)


def run(coroutine: Awaitable[Any], timeout: float = 30) -> Any:
    """Runs one test's coroutine; a test that hangs fails instead."""
    return asyncio.run(asyncio.wait_for(coroutine, timeout))


@pytest.fixture
def ws_host(tarvel_start: Any) -> Any:
    return tarvel_start([program(WS_HOST)])


@pytest.fixture
def local_host(tarvel_start: Any) -> Any:
    return tarvel_start([program(LOCAL_HOST), "--name", f"qtarvel-pytest-{uuid.uuid4().hex[:12]}"])


@pytest.fixture
def demo_host(tarvel_start: Any) -> Any:
    return tarvel_start([program(DEMO), "--port", "0"])


Script = Callable[[Any, dict], Awaitable[None]]


@contextlib.asynccontextmanager
async def scripted_host(descriptions: Any, script: Script | None = None,
                        confirm: dict | None = None, **serve_options: Any) -> AsyncIterator[str]:
    """A WebSocket host that answers init with `descriptions` (confirming `confirm`,
    by default what was asked) and hands every later message to `script`."""
    import websockets

    async def handler(socket: Any, *_: Any) -> None:
        try:
            async for text in socket:
                message = json.loads(text)
                if message.get("type") == 3:
                    answer = {"type": 10, "id": message["id"], "data": descriptions}
                    if "extensions" in message:
                        answer["extensions"] = confirm if confirm is not None else message["extensions"]
                    await socket.send(json.dumps(answer))
                elif script is not None:
                    await script(socket, message)
        except websockets.exceptions.ConnectionClosed:
            pass

    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None, **serve_options) as server:
        port = server.sockets[0].getsockname()[1]
        yield f"ws://127.0.0.1:{port}"


def description(methods: list | None = None, properties: list | None = None,
                signals: list | None = None, enums: dict | None = None) -> dict:
    result: dict[str, Any] = {"methods": methods or [], "properties": properties or [],
                              "signals": signals or [["destroyed", 0], ["destroyed(QObject*)", 0]]}
    if enums is not None:
        result["enums"] = enums
    return result
