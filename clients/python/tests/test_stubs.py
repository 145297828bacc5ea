# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""Type stubs written from a live host, checked with mypy as a user's program would be."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from qtarvel.stubgen import generate

GOOD = '''
    from typing import cast

    import qtarvel
    from hoststubs import Objects, Task


    async def main() -> None:
        channel = await qtarvel.connect("ws://127.0.0.1:1/", types=True)
        objects = cast(Objects, channel.objects)
        total: int = await objects.calc.add(2, 3)
        text: str = await objects.calc.add("a", "b")
        task = await objects.calc.createTask("sow")
        if task is not None:
            step: int = await task.advance(1)
            name: str = task.name
            task.name = "reap"
            await qtarvel.write(task, "name", "reap")
            print(await objects.calc.nameOf(task), step, name)
        count: int = objects.calc.count
        objects.calc.count = count + 1
        mode: int = objects.calc.Mode.Careful
        objects.calc.announced.connect(print)
        digits: list[int] = await objects.calc.digits(12)
        tasks = await objects.calc.tasksByName()
        megabytes: float = await objects.diag.residentMegabytes()
        odd = await objects.calc.createOddity()
        if odd is not None:
            odd_text: str = odd.toString
        print(total, text, mode, digits, tasks, megabytes, objects["calc"])
'''

# Each line that mypy must refuse, with what it must say.
BAD = [
    ("await objects.calc.add(2)", "No overload variant"),
    ("objects.calc.nothing", 'has no attribute "nothing"'),
    ("wrong: str = objects.calc.count", "Incompatible types in assignment"),
    ("objects.calc.peer = None", "read-only"),
    ("await objects.calc.createTask(3)", "incompatible type"),
    ("misnamed: Task = await objects.calc.createTask('x')", "Incompatible types in assignment"),
]


def _mypy(directory: Path, *files: str) -> subprocess.CompletedProcess:
    source = Path(__file__).resolve().parents[1] / "src"
    env = dict(os.environ, MYPYPATH=os.pathsep.join([str(directory), str(source)]))
    # The program is checked strictly; the library, found on MYPYPATH when it is not
    # installed, is checked by its own suite.
    (directory / "mypy.ini").write_text("[mypy]\nstrict = True\n[mypy-qtarvel.*]\nignore_errors = True\n")
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", "mypy.ini", "--no-error-summary", "--show-error-codes",
         "--cache-dir", str(directory / ".mypy_cache"), *files],
        cwd=directory, capture_output=True, text=True, env=env, timeout=120)


def test_stubs_of_a_live_host_type_its_objects(ws_host, tmp_path):
    pytest.importorskip("mypy")
    written = subprocess.run([sys.executable, "-m", "qtarvel", "stubs", ws_host.address, "-o",
                              str(tmp_path / "hoststubs.pyi")], capture_output=True, text=True, timeout=20)
    assert written.returncode == 0, written.stderr
    stub = (tmp_path / "hoststubs.pyi").read_text()
    assert "class Calculator:" in stub and "class Task:" in stub

    (tmp_path / "good.py").write_text(textwrap.dedent(GOOD))
    bad = textwrap.dedent(GOOD).split("\n    print(total")[0] + "".join(f"\n    {line}" for line, _ in BAD) + "\n"
    (tmp_path / "bad.py").write_text(bad)
    result = _mypy(tmp_path, "good.py", "bad.py")
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert not [line for line in errors if line.startswith("good.py")], result.stdout
    bad_lines = bad.split("\n")
    for line, message in BAD:
        number = next(i for i, text in enumerate(bad_lines, 1) if text.strip() == line)
        assert any(e.startswith(f"bad.py:{number}:") and message in e for e in errors), \
            f"{line!r} was not refused with {message!r}:\n{result.stdout}"


def test_the_package_itself_type_checks(tmp_path):
    pytest.importorskip("mypy")
    package = Path(__file__).resolve().parents[1] / "src" / "qtarvel"
    result = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path), str(package)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout


def test_names_that_python_cannot_declare_are_left_to_item_access():
    description = {
        "methods": [["class", 5], ["ok", 6], ["ok(int)", 6], ["__init__", 7]],
        "properties": [[1, "async", [], 1], [2, "fine", [1, 8], 2]],
        "signals": [["destroyed", 0], ["destroyed(QObject*)", 0]],
        "enums": {"Kind": {"None": 0, "Some": 1}},
        "types": {
            "class": "Odd",
            "methods": {"5": {"name": "class", "parameters": [], "returns": {"type": "void"}},
                        "6": {"name": "ok", "parameters": [{"name": "", "type": "int"}],
                              "returns": {"type": "QVariantMap"}}},
            "properties": {"1": {"type": "int", "writable": True, "constant": False},
                           "2": {"type": "Unknown::Thing", "writable": False, "constant": False}},
        },
    }
    stub = generate({"odd": description, "not an identifier": description, "class": description}, {})
    assert "async def ok(self, arg0: int, /) -> dict[str, Any]: ..." in stub
    assert "def fine(self) -> Any: ..." in stub and "fineChanged: qtarvel.Signal" in stub
    assert "        Some: int" in stub and "None:" not in stub
    assert re.search(r"# By item access only: '__init__', 'async', 'class'", stub)
    assert "    odd: Odd" in stub and "not an identifier" not in stub and "    class:" not in stub
    compile(stub, "odd.pyi", "exec")
