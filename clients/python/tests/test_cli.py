# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""The command-line tool, run as a user runs it, against the real host."""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

import qtarvel

CLI = [sys.executable, "-m", "qtarvel"]


def qtarvel_cli(*args, timeout=20, **options):
    return subprocess.run(CLI + [str(arg) for arg in args], capture_output=True, text=True, timeout=timeout,
                          **options)


def test_the_installed_command_lists_the_objects(ws_host):
    command = Path(sys.executable).parent / "qtarvel"
    if not command.exists():
        pytest.skip("the package is not installed next to this interpreter")
    listed = subprocess.run([str(command), "ls", ws_host.address], capture_output=True, text=True, timeout=20)
    assert listed.returncode == 0, listed.stderr
    assert listed.stdout.split("\n")[:2] == ["calc  (Calculator)", "diag  (Diagnostics)"]


def test_list_describe_call_get_and_set(ws_host):
    url = ws_host.address
    listed = qtarvel_cli("--json", "ls", url)
    assert json.loads(listed.stdout) == [{"id": "calc", "class": "Calculator", "wrapped": False},
                                         {"id": "diag", "class": "Diagnostics", "wrapped": False}]

    assert qtarvel_cli("ls", url, "--json").stdout == listed.stdout

    described = qtarvel_cli("describe", url, "calc")
    assert described.returncode == 0
    assert "add(int a, int b) -> int" in described.stdout
    assert "count = 0  [int, notify countChanged]" in described.stdout
    assert "Mode: Fast=0 Exact=1 Careful=4" in described.stdout
    as_json = json.loads(qtarvel_cli("--json", "describe", url, "calc").stdout)
    assert as_json["class"] == "Calculator"
    assert {"name": "count", "value": 0, "type": "int"}.items() <= next(
        item for item in as_json["properties"] if item["name"] == "count").items()

    assert qtarvel_cli("call", url, "calc.add", "2", "3").stdout == "5\n"
    # Arguments are JSON, and words that are not JSON are text.
    assert qtarvel_cli("call", url, "calc.add", "two", '"three"').stdout == '"twothree"\n'
    task = json.loads(qtarvel_cli("--json", "call", url, "calc.createTask", "dig").stdout)
    assert task["__QObject*__"] is True and task["class"] == "Task"

    assert qtarvel_cli("set", url, "calc.count", "7").returncode == 0
    assert qtarvel_cli("get", url, "calc.count").stdout == "7\n"
    assert json.loads(qtarvel_cli("--json", "get", url, "calc.peer").stdout)["id"] == "diag"


def test_watch_prints_a_line_per_change_until_it_has_enough(ws_host):
    url = ws_host.address
    watch = subprocess.Popen(CLI + ["--json", "watch", url, "calc", "--count", "2"], stdout=subprocess.PIPE,
                             text=True)
    try:
        with qtarvel.connect_sync(url) as channel:
            calc = channel.objects.calc
            deadline = time.monotonic() + 10
            # The watch subscribes once it is connected: keep the host busy until it heard two.
            while watch.poll() is None and time.monotonic() < deadline:
                calc.announce(1, "ping")
                time.sleep(0.05)
        lines = [json.loads(line) for line in watch.communicate(timeout=10)[0].splitlines()]
    finally:
        watch.kill()
    assert watch.returncode == 0
    assert lines == [{"object": "calc", "signal": "announced", "args": [1, "ping"]}] * 2


def test_watch_of_a_property_prints_its_values(ws_host):
    url = ws_host.address
    watch = subprocess.Popen(CLI + ["watch", url, "calc.count", "--count", "1"], stdout=subprocess.PIPE, text=True)
    try:
        with qtarvel.connect_sync(url) as channel:
            deadline = time.monotonic() + 10
            while watch.poll() is None and time.monotonic() < deadline:
                channel.objects.calc.increment()
                time.sleep(0.05)
        output = watch.communicate(timeout=10)[0]
    finally:
        watch.kill()
    assert watch.returncode == 0
    assert output.startswith("calc.count = ") and int(output.split("= ")[1]) >= 1


EXIT_CODES = [
    ("a refused call", ["call", "{url}", "calc.add", "1"], 1, "noMatchingOverload"),
    ("a refused write", ["set", "{url}", "calc.peer", "null"], 1, "readOnlyProperty"),
    ("an unknown object", ["call", "{url}", "nobody.add"], 2, "unknownObject"),
    ("an unknown member", ["get", "{url}", "calc.nothing"], 2, "no member"),
    ("a method where a property belongs", ["get", "{url}", "calc.add"], 2, "not a property"),
    ("a target without a member", ["call", "{url}", "calc"], 2, "OBJECT.MEMBER"),
    ("no command", [], 2, "usage"),
    ("an unreachable host", ["ls", "ws://127.0.0.1:9/"], 3, "unreachable"),
    ("an address of no kind", ["ls", "ftp://127.0.0.1/"], 2, "badAddress"),
]


@pytest.mark.parametrize("args, code, text", [row[1:] for row in EXIT_CODES], ids=[row[0] for row in EXIT_CODES])
def test_exit_codes_tell_failures_apart(ws_host, args, code, text):
    result = qtarvel_cli(*[arg.format(url=ws_host.address) for arg in args])
    assert result.returncode == code, result.stderr
    assert text in result.stderr


def test_a_refusal_in_json_carries_the_hosts_details(ws_host):
    result = qtarvel_cli("--json", "call", ws_host.address, "calc.add", "1")
    assert result.returncode == 1
    error = json.loads(result.stderr)["error"]
    assert error["code"] == "noMatchingOverload" and isinstance(error["message"], str)
    assert error["candidates"] == ["add(int,int)", "add(QString,QString)"]


def test_a_host_that_stops_answering_exits_with_the_timeout_code(ws_host):
    try:
        result = qtarvel_cli("--timeout", "0.5", "call", ws_host.address, "calc.hang")
        assert result.returncode == 4
        assert "timeout" in result.stderr
    finally:
        ws_host.process.kill()


def test_the_shell_completes_names_and_runs_commands(ws_host):
    script = "describe calc\ncall calc.add 2 3\nset calc.count 4\nget calc.count\ncall calc.add 1\nquit\n"
    env = dict(os.environ, TERM="dumb")
    result = subprocess.run(CLI + ["shell", ws_host.address], input=script, capture_output=True, text=True,
                            timeout=20, env=env)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split("qtarvel> ")
    assert "add(int a, int b) -> int" in lines[1]
    assert lines[2].strip() == "5" and lines[4].strip() == "4"
    assert "noMatchingOverload" in lines[5]

    from qtarvel.shell import Shell

    with qtarvel.connect_sync(ws_host.address) as channel:
        shell = Shell(channel)
        assert shell.completedefault("ca", "call ca", 5, 7) == ["calc."]
        assert shell.completedefault("calc.ad", "call calc.ad", 5, 12) == [
            "calc.add", "calc.add(QString,QString)", "calc.add(int,int)", "calc.addLater", "calc.addLater(int,int,int)"]
        assert shell.completedefault("", "call calc.add ", 14, 14) == []


def test_a_local_socket_host_by_name(local_host):
    name = "local:" + Path(local_host.address).name
    assert qtarvel_cli("call", name, "counter.add", "2", "3").stdout == "5\n"
    assert qtarvel_cli("call", local_host.address, "counter.bump").returncode == 0
    assert qtarvel_cli("get", name, "counter.count").stdout == "1\n"


def test_the_tool_lists_calls_sets_and_watches_the_demo(demo_host):
    url = demo_host.address
    assert qtarvel_cli("ls", url).stdout.split("\n")[:5] == [
        "board  (Board)", "calculator  (Calculator)", "catalogue  (Catalogue)", "sensor  (Sensor)",
        "tasks  (TaskList)"]
    assert qtarvel_cli("call", url, "calculator.add", "[1, 2, 3.5]").stdout == "6.5\n"
    watch = subprocess.Popen(CLI + ["watch", url, "sensor.threshold", "--count", "1"], stdout=subprocess.PIPE,
                             text=True)
    try:
        deadline = time.monotonic() + 10
        value = 20
        while watch.poll() is None and time.monotonic() < deadline:
            value += 1
            assert qtarvel_cli("set", url, "sensor.threshold", value).returncode == 0
        output = watch.communicate(timeout=10)[0]
    finally:
        watch.kill()
    assert watch.returncode == 0
    assert re.fullmatch(r"sensor\.threshold = (\d+)\n", output) and 20 < int(output.split("= ")[1]) <= value
    assert qtarvel_cli("get", url, "sensor.threshold").stdout == f"{value}\n"
