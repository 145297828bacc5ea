# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""A pytest plugin that drives a host program: installed with the package, it is
loaded by pytest on its own.

    # pytest.ini (or pyproject.toml's [tool.pytest.ini_options])
    [pytest]
    tarvel_host = ./build/examples/tarvel/greenhouse/tarveldemo --port 0

    def test_adds(tarvel_channel):
        assert tarvel_channel.objects.calculator.add(2, 3) == 5

The host command comes from the option --tarvel-host or the ini value tarvel_host. The
host must print its address on its standard output, as a line holding a ws:// or
http:// URL or the path of a local socket; the fixtures wait for it, connect, and stop
the host afterwards (closing its standard input, then SIGTERM, then SIGKILL).

Fixtures: tarvel_host (the running Host, started anew for each test), tarvel_channel
(a connected blocking channel, closed after the test) and tarvel_start (a factory:
tarvel_start([program, args...]) gives a Host, stopped after the test).
"""

from __future__ import annotations

import os
import queue
import re
import shlex
import signal
import stat
import subprocess
import threading
import time
from typing import Any, Iterator, Sequence

import pytest

from . import connect_sync
from .sync import SyncChannel

_URL = re.compile(r"\b((?:wss?|https?)://[^\s\"'<>]+)")
_PATH = re.compile(r"(?:^|\s)(/[^\s\"'<>]+)")


def address_in(line: str) -> str | None:
    """The address that a host's line announces, or None."""
    url = _URL.search(line)
    if url:
        address = url.group(1)
        return "ws" + address[4:] if address.startswith("http") else address
    for match in _PATH.finditer(line):
        try:
            if stat.S_ISSOCK(os.stat(match.group(1)).st_mode):
                return match.group(1)
        except OSError:
            continue
    return None


class Host:
    """A host program started for a test: its process, its address and what it printed."""

    def __init__(self, command: Sequence[str], timeout: float = 20.0, env: dict[str, str] | None = None,
                 cwd: str | None = None) -> None:
        self.command = list(command)
        self.output: list[str] = []
        self.process = subprocess.Popen(
            self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=None, text=True,
            env=env, cwd=cwd, start_new_session=True,
        )
        lines: queue.Queue = queue.Queue()
        self._reader = threading.Thread(target=self._read, args=(lines,), daemon=True)
        self._reader.start()
        deadline = time.monotonic() + timeout
        self.address = ""
        while not self.address:
            remaining = deadline - time.monotonic()
            try:
                line = lines.get(timeout=max(remaining, 0))
            except queue.Empty:
                self.stop()
                raise RuntimeError(f"{self.command[0]} printed no address within {timeout} s") from None
            if line is None:
                code = self.process.wait()
                raise RuntimeError(f"{self.command[0]} ended (exit code {code}) before it printed an address")
            self.address = address_in(line) or ""

    def _read(self, lines: queue.Queue) -> None:
        # Read to the end, so that a host that keeps printing never blocks on a full pipe;
        # the last lines are kept for failure reports.
        assert self.process.stdout is not None
        for line in self.process.stdout:
            self.output = (self.output + [line.rstrip("\n")])[-200:]
            lines.put(line)
        lines.put(None)

    def connect(self, **options: Any) -> SyncChannel:
        return connect_sync(self.address, **options)

    def stop(self, timeout: float = 5.0) -> int | None:
        if self.process.poll() is None:
            try:
                if self.process.stdin:
                    self.process.stdin.close()
                self.process.wait(timeout=0.5)
            except (OSError, subprocess.TimeoutExpired):
                pass
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def __enter__(self) -> "Host":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.stop()


def pytest_addoption(parser: Any) -> None:
    group = parser.getgroup("qtarvel")
    group.addoption("--tarvel-host", dest="tarvel_host", default=None,
                    help="command line of the host program that the tarvel_host fixture starts")
    parser.addini("tarvel_host", "command line of the host program that the tarvel_host fixture starts")


@pytest.fixture
def tarvel_start() -> Iterator[Any]:
    started: list[Host] = []

    def start(command: Sequence[str] | str, timeout: float = 20.0, **options: Any) -> Host:
        host = Host(shlex.split(command) if isinstance(command, str) else command, timeout, **options)
        started.append(host)
        return host

    yield start
    for host in reversed(started):
        host.stop()


@pytest.fixture
def tarvel_host_command(request: Any) -> list[str]:
    command = request.config.getoption("tarvel_host") or request.config.getini("tarvel_host")
    if not command:
        pytest.fail("no host to start: give --tarvel-host or the ini value tarvel_host")
    return shlex.split(command)


@pytest.fixture
def tarvel_host(tarvel_start: Any, tarvel_host_command: list[str]) -> Host:
    return tarvel_start(tarvel_host_command)


@pytest.fixture
def tarvel_channel(tarvel_host: Host) -> Iterator[SyncChannel]:
    channel = tarvel_host.connect(types=True, reconnect=False)
    try:
        yield channel
    finally:
        channel.close()
