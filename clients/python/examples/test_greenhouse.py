# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""A test suite that drives the greenhouse demo through the qtarvel pytest plugin.

    pytest examples/test_greenhouse.py --tarvel-host "build/examples/tarvel/greenhouse/tarveldemo --port 0"

The plugin starts the demo for each test, connects once it has printed its address,
hands the test a connected channel (tarvel_channel) and stops the demo afterwards.
"""

import pytest

from qtarvel import TarvelError


def test_the_calculator_adds(tarvel_channel):
    calculator = tarvel_channel.objects.calculator
    assert calculator.add(2, 3) == 5
    assert calculator.add("green", "house") == "greenhouse"
    assert calculator.add([1.5, 2.5, 3]) == 7


def test_a_new_task_is_an_object_of_its_own(tarvel_channel):
    tasks = tarvel_channel.objects.tasks
    before = tasks.count
    with tarvel_channel.changes(tasks, "count", timeout=5) as counts:
        task = tasks.addTask("Harvest the beans", tasks.Priority.High)
        assert next(iter(counts)) == before + 1
    assert task.title == "Harvest the beans" and task.done is False
    task.done = True
    assert tasks.find("Harvest the beans") is task


def test_the_sensor_refuses_what_it_cannot_take(tarvel_channel):
    sensor = tarvel_channel.objects.sensor
    with pytest.raises(TarvelError) as refused:
        sensor.threshold = "warm"
    assert refused.value.code == "valueNotConvertible"
    with pytest.raises(TarvelError) as refused:
        sensor.temperature = 30
    assert refused.value.code == "readOnlyProperty"
