# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""qtarvel shell ADDRESS: the command-line tool's commands at a prompt, over one
connection, with completion of object and member names (Tab)."""

from __future__ import annotations

import cmd
import queue
import shlex
import sys
from typing import Any

from . import TarvelError, connect_sync
from ._proxy import Signal, state_of
from .cli import describe_text, parse_value, split_target, text_of
from .introspect import describe
from .sync import SyncChannel, _unwrap


class Shell(cmd.Cmd):
    intro = "Commands: ls, describe OBJECT, call OBJECT.METHOD ARGS..., get OBJECT.PROPERTY, " \
            "set OBJECT.PROPERTY VALUE, watch OBJECT[.MEMBER] (Ctrl-C ends it), quit. Tab completes."
    prompt = "qtarvel> "

    def __init__(self, channel: SyncChannel) -> None:
        super().__init__()
        self.channel = channel

    # ---- completion ----

    def _object_ids(self) -> list[str]:
        return sorted(self.channel.objects)

    def _complete_target(self, text: str) -> list[str]:
        if "." not in text:
            ids = [object_id for object_id in self._object_ids() if object_id.startswith(text)]
            return [object_id + "." for object_id in ids] if len(ids) == 1 else ids
        object_id, prefix = text.rsplit(".", 1)
        if object_id not in self.channel.objects:
            return []
        proxy = _unwrap(self.channel.objects[object_id])
        names = self.channel._loop.call(lambda: list(state_of(proxy).members))
        return sorted(f"{object_id}.{name}" for name in names if name.startswith(prefix))

    def completenames(self, text: str, *ignored: Any) -> list[str]:
        return [name for name in super().completenames(text, *ignored) if name != "EOF"]

    def completedefault(self, *arguments: Any) -> list[str]:
        text, line, begidx = arguments[0], arguments[1], arguments[2]
        if len(line[:begidx].split()) == 1:
            return self._complete_target(text)
        return []

    # ---- commands ----

    def onecmd(self, line: str) -> bool:
        try:
            return super().onecmd(line)
        except TarvelError as error:
            print(f"error: {error.message} ({error.code})")
        except (ValueError, AttributeError) as error:
            print(f"error: {error}")
        return False

    def emptyline(self) -> bool:
        return False

    def _proxy(self, object_id: str) -> Any:
        if object_id not in self.channel.objects:
            raise TarvelError("unknownObject", f"No object {object_id!r}.")
        return _unwrap(self.channel.objects[object_id])

    def do_ls(self, argument: str) -> None:
        """ls: the published objects"""
        for object_id in self._object_ids():
            class_name = state_of(self._proxy(object_id)).class_name
            print(object_id + (f"  ({class_name})" if class_name else ""))

    def do_describe(self, argument: str) -> None:
        """describe OBJECT: its members and property values"""
        proxy = self._proxy(argument.strip())
        print(describe_text(self.channel._loop.call(describe, proxy)))

    def do_call(self, argument: str) -> None:
        """call OBJECT.METHOD ARG...: each argument JSON, or else a plain string"""
        words = shlex.split(argument)
        if not words:
            raise ValueError("call OBJECT.METHOD ARG...")
        object_id, name = split_target(words[0], True)
        method = self.channel.objects[object_id][str(name)]
        print(text_of(_unwrap(method(*[parse_value(word) for word in words[1:]]))))

    def do_get(self, argument: str) -> None:
        """get OBJECT.PROPERTY"""
        object_id, name = split_target(argument.strip(), True)
        print(text_of(_unwrap(self.channel.objects[object_id][str(name)])))

    def do_set(self, argument: str) -> None:
        """set OBJECT.PROPERTY VALUE: the value JSON, or else a plain string"""
        words = shlex.split(argument)
        if len(words) != 2:
            raise ValueError("set OBJECT.PROPERTY VALUE")
        object_id, name = split_target(words[0], True)
        self.channel.objects[object_id][str(name)] = parse_value(words[1])

    def do_watch(self, argument: str) -> None:
        """watch OBJECT[.MEMBER]: signals and property changes until Ctrl-C"""
        object_id, name = split_target(argument.strip(), False)
        proxy = self._proxy(object_id)
        state = state_of(proxy)
        connected: list[tuple[Signal, Any]] = []
        lines: queue.Queue = queue.Queue(10000)

        def connect(signal: Signal, callback: Any) -> None:
            signal.connect(callback)
            connected.append((signal, callback))

        def watch() -> None:
            heard: set[int] = set()
            for member_name, member in state.members.items():
                if name is not None and member_name != name:
                    continue
                if isinstance(member, tuple) and member[0] == "signal" and (not member[3] or name):
                    if member[2] in heard:
                        continue
                    heard.add(member[2])
                    label = member_name
                    connect(Signal(state, member[1], member[2], member[3]),
                            lambda *a, label=label: lines.put_nowait(f"{label}({', '.join(map(text_of, a))})"))
                elif hasattr(member, "notify_index") and member.notify_index is not None:
                    label, index = member_name, member.index
                    connect(Signal(state, member.notify_name, member.notify_index, True),
                            lambda *a, label=label, index=index: lines.put_nowait(
                                f"{label} = {text_of(state.cache.get(index))}"))
        self.channel._loop.call(watch)
        try:
            while True:
                print(lines.get())
        except KeyboardInterrupt:
            print()
        finally:
            def disconnect() -> None:
                for signal, callback in connected:
                    signal.disconnect(callback)
            self.channel._loop.call(disconnect)

    def do_quit(self, argument: str) -> bool:
        """quit: leave the shell"""
        return True

    do_exit = do_quit

    def do_EOF(self, argument: str) -> bool:
        print()
        return True


def run_shell(address: str, timeout: float) -> int:
    try:
        import readline  # noqa: F401  (completion and history)
    except ImportError:
        pass
    try:
        channel = connect_sync(address, types=True, timeout=timeout, reconnect=False)
    except TarvelError as error:
        from .cli import exit_code

        print(f"qtarvel: {error.message} ({error.code})", file=sys.stderr)
        return exit_code(error)
    try:
        Shell(channel).cmdloop()
    except KeyboardInterrupt:
        print()
    finally:
        channel.close()
    return 0
