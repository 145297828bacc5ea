# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""The asyncio client against the real test hosts, over WebSocket and local socket."""

from __future__ import annotations

import asyncio
import os

import pytest

import qtarvel
from qtarvel import TarvelError

from conftest import run


async def _next(iterator, timeout=5):
    return await asyncio.wait_for(iterator.__anext__(), timeout)


def test_calls_reach_the_host_over_a_local_socket(local_host):
    async def body():
        async with await qtarvel.connect(local_host.address) as channel:
            counter = channel.objects.counter
            assert await counter.add(2, 3) == 5
            assert await counter.echo("grüße ✓") == "grüße ✓"
            async with qtarvel.changes(counter, "count") as values:
                await counter.bump()
                assert await _next(values) == 1
            assert counter.count == 1
            bumps = counter.bumped.stream()
            await counter.bump()
            assert await _next(bumps) == (2,)
            await bumps.aclose()
    run(body())


def test_a_local_socket_served_by_another_user_is_refused(local_host):
    async def body():
        with pytest.raises(TarvelError) as raised:
            await qtarvel.connect(local_host.address, local_socket_owner=os.geteuid() + 4321)
        assert raised.value.code == "untrustedPeer"
        async with await qtarvel.connect(local_host.address, local_socket_owner=os.geteuid()) as channel:
            assert await channel.objects.counter.add(1, 1) == 2
    run(body())


def test_calls_by_name_and_by_signature(ws_host):
    async def body():
        async with await qtarvel.connect(ws_host.address) as channel:
            calc = channel.objects.calc
            # By name the host picks the overload; a signature names one by index.
            assert await calc.add(2, 3) == 5
            assert await calc.add("a", "b") == "ab"
            assert await calc["add(int,int)"](2, 3) == 5
            assert await calc["add(QString,QString)"]("2", "3") == "23"
            assert await calc.modeName(calc.Mode.Careful) == "Careful"
            assert await calc.digits(907) == [9, 0, 7]
            # Several calls in flight at once are each answered with their own result.
            results = await asyncio.gather(calc.addLater(1, 1, 60), calc.add(2, 2), calc.addLater(3, 3, 10))
            assert results == [2, 4, 6]
    run(body())


REFUSALS = [
    # what the client does, the code, what the details hold
    ("too few arguments", lambda calc: calc.add(1), "noMatchingOverload",
     {"candidates": ["add(int,int)", "add(QString,QString)"]}),
    ("an argument that does not convert", lambda calc: calc["add(int,int)"]("twelve", 1),
     "argumentNotConvertible", {"argument": 0}),
    ("a code of the host's own", lambda calc: calc.refuseLater(5), "busy", {}),
    ("deleteLater on a registered object", lambda calc: calc.deleteLater(), "accessDenied", {}),
    ("a read-only property", lambda calc: qtarvel.write(calc, "peer", None), "readOnlyProperty", {}),
    ("a value that does not convert", lambda calc: qtarvel.write(calc, "count", "many"),
     "valueNotConvertible", {}),
    ("a method the proxy does not have", lambda calc: calc["nosuch"](), None, {}),
]


@pytest.mark.parametrize("action, code, details", [row[1:] for row in REFUSALS], ids=[row[0] for row in REFUSALS])
def test_refusals_raise_with_the_hosts_reason(ws_host, action, code, details):
    async def body():
        async with await qtarvel.connect(ws_host.address) as channel:
            calc = channel.objects.calc
            if code is None:
                with pytest.raises(AttributeError):
                    await action(calc)
                return
            with pytest.raises(TarvelError) as raised:
                await action(calc)
            assert raised.value.code == code
            assert raised.value.message
            for key, value in details.items():
                assert raised.value.details[key] == value
            # The channel goes on.
            assert await calc.add(1, 1) == 2
            assert calc.count == 0
    run(body())


def test_without_the_errors_extension_a_refused_call_gives_none(ws_host):
    async def body():
        async with await qtarvel.connect(ws_host.address, errors=False) as channel:
            assert channel.extensions == {}
            assert await channel.objects.calc.add(1) is None
    run(body())


def test_properties_come_from_the_cache_and_writes_wait_for_the_host(ws_host):
    async def body():
        async with await qtarvel.connect(ws_host.address) as channel:
            calc = channel.objects.calc
            heard = []
            calc.countChanged.connect(lambda *args: heard.append(calc.count))
            async with qtarvel.changes(calc, "count") as counts:
                await qtarvel.write(calc, "count", 4)
                assert calc.count == 4
                assert await _next(counts) == 4
                await calc.increment()
                assert await _next(counts) == 5
                # An assignment writes without waiting; the cache has the value at once.
                calc.count = 9
                assert calc.count == 9
                assert await _next(counts) == 9
            assert heard == [4, 5, 9]
            # A refused write rolls the cache back to the host's value.
            with pytest.raises(TarvelError):
                await qtarvel.write(calc, "count", "many")
            assert calc.count == 9
            with pytest.raises(AttributeError):
                calc.add = 3
    run(body())


def test_signals_reach_callbacks_and_iterators_until_disconnected(ws_host):
    async def body():
        async with await qtarvel.connect(ws_host.address) as channel:
            calc = channel.objects.calc
            heard = []

            def callback(value, text):
                heard.append((value, text))

            async def coroutine_callback(value, text):
                heard.append(("async", value))

            calc.announced.connect(callback)
            calc.announced.connect(coroutine_callback)
            async with calc.announced.stream() as announcements:
                await calc.announce(1, "one")
                assert await _next(announcements) == (1, "one")
            calc.announced.disconnect(coroutine_callback)
            await calc.announce(2, "two")
            # The answer to a later call comes after the signal: the callbacks have run.
            await calc.add(0, 0)
            assert heard == [(1, "one"), ("async", 1), (2, "two")]
            calc.announced.disconnect(callback)
            await calc.announce(3, "three")
            await calc.add(0, 0)
            assert heard == [(1, "one"), ("async", 1), (2, "two")]
            with pytest.raises(ValueError):
                calc.announced.disconnect(callback)
            with pytest.raises(TypeError):
                calc.announced.connect("not callable")
    run(body())


def test_returned_objects_are_proxies_that_die_with_their_object(ws_host):
    async def body():
        async with await qtarvel.connect(ws_host.address, types=True) as channel:
            calc, diag = channel.objects.calc, channel.objects.diag
            task = await calc.createTask("water")
            assert isinstance(task, qtarvel.Proxy)
            assert qtarvel.class_name(task) == "Task"
            assert qtarvel.object_id(task) in channel.objects
            assert task.name == "water"
            # The same object is the same proxy, a registered one included.
            assert await calc.lastTask() is task
            assert await calc.registeredPeer() is diag
            assert calc.peer is diag
            # A proxy passed back names its object.
            assert await calc.nameOf(task) == "water"
            async with qtarvel.changes(task, "progress") as progress:
                assert await task.advance(3) == 3
                assert await _next(progress) == 3

            tasks = await calc.tasksByName()
            assert tasks == {"water": task}
            gone = []
            task.destroyed.connect(lambda *args: gone.append(qtarvel.is_alive(task)))
            assert await calc.dropTasks() == 1
            await calc.add(0, 0)
            assert gone == [False]
            assert not qtarvel.is_alive(task)
            assert qtarvel.object_id(task) not in channel.objects
            with pytest.raises(TarvelError) as raised:
                await task.advance(1)
            assert raised.value.code == "objectDestroyed"
            with pytest.raises(TarvelError):
                task.name
            assert await diag.wrappedObjectCount() == 0
    run(body())


def test_a_signal_argument_that_is_an_object_arrives_as_its_proxy(ws_host):
    async def body():
        async with await qtarvel.connect(ws_host.address) as channel:
            calc = channel.objects.calc
            task = await calc.createTask("sow")
            async with calc.taskAnnounced.stream() as announced:
                await calc.announceTask(task)
                assert (await _next(announced))[0] is task
                await calc.announceTask(None)
                assert await _next(announced) == (None,)
    run(body())


def test_types_describe_members_and_the_classes_they_point_to(ws_host):
    async def body():
        async with await qtarvel.connect(ws_host.address, types=True) as channel:
            assert channel.extensions == {"errors": 1, "types": 1}
            assert qtarvel.class_name(channel.objects.calc) == "Calculator"
            assert {"Task", "Oddity"} <= set(channel.classes)
            members = qtarvel.members(channel.objects.calc)
            assert members["add"] == "method" and members["count"] == "property"
            assert members["announced"] == "signal" and members["Mode"] == "enum"
        async with await qtarvel.connect(ws_host.address) as channel:
            assert qtarvel.class_name(channel.objects.calc) is None
            assert channel.classes == {}
    run(body())
