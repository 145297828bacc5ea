# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""The pytest plugin and the README's first scripts, against the demo."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import pytest

from qtarvel.pytest_plugin import Host, address_in

from conftest import DEMO, program

PACKAGE = Path(__file__).resolve().parents[1]


@pytest.mark.parametrize("line, address", [
    ("ws://127.0.0.1:4000", "ws://127.0.0.1:4000"),
    ("QtTarvel demo: http://127.0.0.1:8470/", "ws://127.0.0.1:8470/"),
    ("listening on wss://[::1]:443/tarvel.", "wss://[::1]:443/tarvel."),
    ("Starting up...", None),
    ("/definitely/not/a/socket", None),
])
def test_the_address_a_host_announces(line, address):
    assert address_in(line) == address


def test_a_host_that_fails_before_its_address_is_reported():
    with pytest.raises(RuntimeError, match="exit code 3"):
        Host(["sh", "-c", "echo starting; exit 3"])
    with pytest.raises(RuntimeError, match="no address within"):
        Host(["sh", "-c", "echo starting; exec sleep 30"], timeout=0.3)


def test_the_shipped_example_drives_the_demo():
    demo = program(DEMO)
    # Installed, pytest finds the plugin by its entry point; from the source tree it is named.
    plugin = [] if _installed() else ["-p", "qtarvel.pytest_plugin"]
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *plugin,
         str(PACKAGE / "examples" / "test_greenhouse.py"), "--tarvel-host", f"{demo} --port 0"],
        capture_output=True, text=True, timeout=60)
    assert re.search(r"\b3 passed\b", result.stdout), result.stdout + result.stderr


def test_the_readme_scripts_answer_against_the_demo(demo_host):
    readme = (PACKAGE / "README.md").read_text()
    scripts = re.findall(r"```python\n(.*?)```", readme, re.S)[:2]
    assert len(scripts) == 2
    for script in scripts:
        assert "ws://127.0.0.1:8470/" in script
        result = subprocess.run([sys.executable, "-c", script.replace("ws://127.0.0.1:8470/", demo_host.address)],
                                capture_output=True, text=True, timeout=20)
        assert result.returncode == 0, result.stderr
        assert result.stdout == "5\n"


def _installed() -> bool:
    from importlib.metadata import entry_points

    return any(point.module == "qtarvel.pytest_plugin" for point in entry_points(group="pytest11"))
