# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""The blocking facade, as a script or a test uses it."""

from __future__ import annotations

import threading

import pytest

import qtarvel
from qtarvel import TarvelError
from qtarvel.sync import SyncProxy


def test_calls_block_and_writes_wait_for_the_host(ws_host):
    with qtarvel.connect_sync(ws_host.address) as channel:
        calc = channel.objects.calc
        assert calc.add(2, 3) == 5
        assert channel.objects["calc"] is calc
        calc.count = 3
        assert calc.count == 3
        with pytest.raises(TarvelError) as raised:
            calc.count = "many"
        assert raised.value.code == "valueNotConvertible"
        assert calc.count == 3
        with pytest.raises(TarvelError) as raised:
            calc.add(1)
        assert raised.value.code == "noMatchingOverload"
        assert calc.add.with_options(timeout=5)(1, 1) == 2
        assert calc.Mode.Exact == 1


def test_returned_objects_are_blocking_proxies_too(ws_host):
    with qtarvel.connect_sync(ws_host.address) as channel:
        calc = channel.objects.calc
        task = calc.createTask("prune")
        assert isinstance(task, SyncProxy)
        assert calc.lastTask() is task
        assert calc.nameOf(task) == "prune"
        assert calc.tasksByName() == {"prune": task}
        assert calc.peer is channel.objects.diag
        task.name = "prune roses"
        assert calc.nameOf(task) == "prune roses"


def test_signals_and_changes_from_a_blocking_script(ws_host):
    with qtarvel.connect_sync(ws_host.address) as channel:
        calc = channel.objects.calc
        heard = []
        done = threading.Event()

        def callback(value, text):
            heard.append((value, text, threading.current_thread() is not threading.main_thread()))
            done.set()
        calc.announced.connect(callback)
        with calc.announced.events(timeout=5) as announcements:
            calc.announce(1, "one")
            assert next(iter(announcements)) == (1, "one")
        assert done.wait(5) and heard == [(1, "one", True)]
        calc.announced.disconnect(callback)

        with channel.changes(calc, "count", timeout=5) as counts:
            calc.increment()
            assert next(iter(counts)) == 1
        task = calc.createTask("t")
        with calc.taskAnnounced.events(timeout=5) as announced:
            calc.announceTask(task)
            assert next(iter(announced)) == (task,)
        # wait() gives up with "timeout" when nothing comes.
        with pytest.raises(TarvelError) as raised:
            calc.announced.wait(timeout=0.1)
        assert raised.value.code == "timeout"


def test_an_unreachable_host_raises_at_once():
    with pytest.raises(TarvelError) as raised:
        qtarvel.connect_sync("ws://127.0.0.1:9/", timeout=2)
    assert raised.value.code == "unreachable"
