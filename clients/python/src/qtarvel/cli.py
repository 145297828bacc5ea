# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""qtarvel: list, describe, call, read, write and watch a host's objects from a shell.

Exit codes: 0 done; 1 the host refused the request (its reason is printed); 2 usage
errors (a bad argument, an object or member the host does not have); 3 the host cannot
be reached or the connection dropped; 4 no answer in time.
"""

from __future__ import annotations

import argparse
import asyncio
import json
import sys
from typing import Any

from . import TarvelError, connect, write
from ._proxy import Enumeration, Method, Proxy, Signal, state_of
from .introspect import describe

EXIT_REFUSED, EXIT_USAGE, EXIT_UNREACHABLE, EXIT_TIMEOUT = 1, 2, 3, 4

# Codes that say the command named something the host does not have.
_USAGE_CODES = {"unknownObject", "unknownMethod", "unknownProperty", "unknownSignal", "badAddress",
                "noNotifySignal"}


class UsageError(Exception):
    pass


def exit_code(error: TarvelError) -> int:
    if error.code in ("unreachable", "closed", "untrustedPeer"):
        return EXIT_UNREACHABLE
    if error.code == "timeout":
        return EXIT_TIMEOUT
    if error.code in _USAGE_CODES:
        return EXIT_USAGE
    return EXIT_REFUSED


def to_json(value: Any) -> Any:
    if isinstance(value, Proxy):
        state = state_of(value)
        reference: dict[str, Any] = {"__QObject*__": True, "id": state.id}
        if state.class_name:
            reference["class"] = state.class_name
        return reference
    if isinstance(value, list):
        return [to_json(element) for element in value]
    if isinstance(value, dict):
        return {key: to_json(element) for key, element in value.items()}
    return value


def text_of(value: Any) -> str:
    if isinstance(value, Proxy):
        return repr(value)
    return json.dumps(to_json(value), ensure_ascii=False)


def parse_value(text: str) -> Any:
    """A JSON value, or the text itself when it is not one (so that words need no quotes)."""
    try:
        return json.loads(text)
    except ValueError:
        return text


def split_target(target: str, need_member: bool) -> tuple[str, str | None]:
    # Object ids may hold dots (and braces, for wrapped ones): the member is after the last one.
    if "." not in target:
        if need_member:
            raise UsageError(f"{target!r}: give OBJECT.MEMBER")
        return target, None
    object_id, member = target.rsplit(".", 1)
    if not object_id or not member:
        raise UsageError(f"{target!r}: give OBJECT.MEMBER")
    return object_id, member


def find_object(channel: Any, object_id: str) -> Proxy:
    try:
        return channel.objects[object_id]
    except KeyError:
        known = ", ".join(sorted(channel.objects)) or "none"
        raise TarvelError("unknownObject", f"The host publishes no object {object_id!r} (objects: {known}).") from None


def find_member(proxy: Proxy, name: str) -> Any:
    try:
        return proxy[name]
    except AttributeError:
        known = ", ".join(sorted(name for name in state_of(proxy).members if not name.endswith(")")))
        raise TarvelError("unknownProperty", f"{state_of(proxy).id} has no member {name!r} (members: {known}).") \
            from None


def signature_text(item: dict) -> str:
    name = item["signature"] or item["name"] + "(...)"
    if item["parameters"] is not None:
        parameters = ", ".join(f"{p.get('type', '?')} {p.get('name') or ''}".strip() for p in item["parameters"])
        name = f"{item['name']}({parameters})"
    if item.get("returns"):
        name += f" -> {item['returns']}"
    return name


def describe_text(info: dict) -> str:
    lines = [f"{info['id']}" + (f"  ({info['class']})" if info["class"] else "")]
    if info["properties"]:
        lines.append("  properties:")
        for item in info["properties"]:
            flags = []
            if item.get("type"):
                flags.append(item["type"])
            if item.get("writable") is False or item.get("constant"):
                flags.append("read-only")
            if item["notify"]:
                flags.append(f"notify {item['notify']}")
            extra = f"  [{', '.join(flags)}]" if flags else ""
            lines.append(f"    {item['name']} = {text_of(item.get('value'))}{extra}")
    for kind in ("methods", "signals"):
        if info[kind]:
            lines.append(f"  {kind}:")
            lines += [f"    {signature_text(item)}" for item in info[kind]]
    if info["enums"]:
        lines.append("  enums:")
        for name, keys in info["enums"].items():
            ordered = sorted(keys.items(), key=lambda item: (not isinstance(item[1], int), str(item[1])
                                                             if not isinstance(item[1], int) else item[1]))
            lines.append(f"    {name}: " + " ".join(f"{key}={value}" for key, value in ordered))
    return "\n".join(lines)


class Output:
    def __init__(self, as_json: bool) -> None:
        self.as_json = as_json

    def emit(self, data: Any, text: str) -> None:
        if self.as_json:
            print(json.dumps(to_json(data), ensure_ascii=False), flush=True)
        else:
            print(text, flush=True)


async def command_ls(channel: Any, args: argparse.Namespace, out: Output) -> int:
    listing = []
    for object_id, proxy in sorted(channel.objects.items()):
        state = state_of(proxy)
        listing.append({"id": object_id, "class": state.class_name, "wrapped": state.wrapped})
    out.emit(listing, "\n".join(f"{item['id']}" + (f"  ({item['class']})" if item["class"] else "")
                                for item in listing))
    return 0


async def command_describe(channel: Any, args: argparse.Namespace, out: Output) -> int:
    info = describe(find_object(channel, args.object))
    out.emit(info, describe_text(info))
    return 0


async def command_call(channel: Any, args: argparse.Namespace, out: Output) -> int:
    object_id, name = split_target(args.target, True)
    member = find_member(find_object(channel, object_id), name)  # type: ignore[arg-type]
    if not isinstance(member, Method):
        raise UsageError(f"{args.target} is not a method")
    result = await member(*[parse_value(value) for value in args.arguments])
    out.emit(result, text_of(result))
    return 0


async def command_get(channel: Any, args: argparse.Namespace, out: Output) -> int:
    object_id, name = split_target(args.target, True)
    proxy = find_object(channel, object_id)
    value = find_member(proxy, name)  # type: ignore[arg-type]
    if isinstance(value, (Method, Signal)):
        raise UsageError(f"{args.target} is a {'method' if isinstance(value, Method) else 'signal'}, not a property")
    if isinstance(value, Enumeration):
        value = dict(value)
    out.emit(value, text_of(value))
    return 0


async def command_set(channel: Any, args: argparse.Namespace, out: Output) -> int:
    object_id, name = split_target(args.target, True)
    proxy = find_object(channel, object_id)
    value = parse_value(args.value)
    await write(proxy, name, value)  # type: ignore[arg-type]
    return 0


async def command_watch(channel: Any, args: argparse.Namespace, out: Output) -> int:
    object_id, name = split_target(args.target, False)
    proxy = find_object(channel, object_id)
    state = state_of(proxy)
    events: asyncio.Queue = asyncio.Queue(maxsize=10000)
    count = 0

    def listener(label: str, property_index: int | None = None) -> Any:
        def heard(*signal_args: Any) -> None:
            if property_index is not None:
                data = {"object": state.id, "property": label, "value": state.cache.get(property_index)}
                text = f"{state.id}.{label} = {text_of(data['value'])}"
            else:
                data = {"object": state.id, "signal": label, "args": list(signal_args)}
                text = f"{state.id}.{label}(" + ", ".join(text_of(a) for a in signal_args) + ")"
            try:
                events.put_nowait((data, text))
            except asyncio.QueueFull:
                pass
        return heard

    watched = 0
    signals_watched: set[int] = set()
    for member_name, member in list(state.members.items()):
        if name is not None and member_name != name:
            continue
        kind = member if isinstance(member, tuple) else None
        if kind is not None and kind[0] == "signal" and (not kind[3] or name is not None):
            # A signal is listed under its name and its signature: heard once.
            if kind[2] in signals_watched:
                continue
            signals_watched.add(kind[2])
            Signal(state, kind[1], kind[2], kind[3]).connect(listener(member_name))
            watched += 1
        elif hasattr(member, "notify_index"):
            if member.notify_index is None:
                if name is not None:
                    raise TarvelError("noNotifySignal", f"{args.target} has no notify signal to watch.")
                continue
            Signal(state, member.notify_name, member.notify_index, True).connect(
                listener(member_name, member.index))
            watched += 1
    if watched == 0:
        raise TarvelError("unknownSignal", f"{args.target}: nothing to watch (no such signal or property).")
    closed = asyncio.ensure_future(channel.wait_closed())
    while args.count is None or count < args.count:
        getter = asyncio.ensure_future(events.get())
        done, _ = await asyncio.wait({getter, closed}, timeout=args.duration,
                                     return_when=asyncio.FIRST_COMPLETED)
        if getter not in done:
            getter.cancel()
            if closed in done:
                raise channel.last_error or TarvelError("closed", "The connection closed.")
            return 0
        data, text = getter.result()
        out.emit(data, text)
        count += 1
    closed.cancel()
    return 0


async def command_stubs(channel: Any, args: argparse.Namespace, out: Output) -> int:
    from .stubgen import stubs_of

    if "types" not in channel.extensions:
        raise TarvelError("unsupported", "The host does not give the types of its members (no types extension).")
    text = await stubs_of(channel)
    if args.output and args.output != "-":
        with open(args.output, "w", encoding="utf-8") as stream:
            stream.write(text)
    else:
        sys.stdout.write(text)
    return 0


COMMANDS = {
    "ls": command_ls, "describe": command_describe, "call": command_call, "get": command_get,
    "set": command_set, "watch": command_watch, "stubs": command_stubs,
}


def parser() -> argparse.ArgumentParser:
    main = argparse.ArgumentParser(
        prog="qtarvel",
        description="Talk to the objects of a QtTarvel host. ADDRESS is a WebSocket URL "
                    "(ws://127.0.0.1:8470/) or a local socket (local:NAME or a path).",
        epilog="Exit codes: 0 done, 1 the host refused, 2 usage error, 3 host unreachable or gone, 4 timeout.",
    )
    main.add_argument("--json", action="store_true", help="print JSON (one document per line for watch)")
    main.add_argument("--timeout", type=float, default=10.0, metavar="SECONDS",
                      help="for the connection and each request (default 10)")
    commands = main.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def add(name: str, help_text: str) -> argparse.ArgumentParser:
        command = commands.add_parser(name, help=help_text, description=help_text)
        command.add_argument("address", metavar="ADDRESS")
        # Also after the command; given there, they win over the ones before it.
        command.add_argument("--json", action="store_true", default=argparse.SUPPRESS, help=argparse.SUPPRESS)
        command.add_argument("--timeout", type=float, default=argparse.SUPPRESS, help=argparse.SUPPRESS)
        return command

    add("ls", "list the published objects and their classes")
    add("describe", "the members of one object, with property values").add_argument("object", metavar="OBJECT")
    call = add("call", "call a method; each argument is JSON, or else a plain string")
    call.add_argument("target", metavar="OBJECT.METHOD")
    call.add_argument("arguments", nargs="*", metavar="ARG")
    add("get", "read a property").add_argument("target", metavar="OBJECT.PROPERTY")
    write_command = add("set", "write a property (the value is JSON, or else a plain string)")
    write_command.add_argument("target", metavar="OBJECT.PROPERTY")
    write_command.add_argument("value", metavar="VALUE")
    watch = add("watch", "print signals and property changes as they happen, until interrupted")
    watch.add_argument("target", metavar="OBJECT[.SIGNAL|.PROPERTY]")
    watch.add_argument("--count", type=int, metavar="N", help="stop after N events")
    watch.add_argument("--duration", type=float, metavar="SECONDS", help="stop after SECONDS without an event")
    stubs = add("stubs", "write Python type stubs (.pyi) of the host's classes")
    stubs.add_argument("-o", "--output", metavar="FILE", help="the file to write (default: standard output)")
    add("shell", "an interactive shell with completion of object and member names")
    return main


async def run(args: argparse.Namespace) -> int:
    out = Output(args.json)
    channel = await connect(args.address, types=True,
                            timeout=args.timeout, reconnect=False)
    try:
        return await COMMANDS[args.command](channel, args, out)
    finally:
        await channel.close()


def main(argv: list[str] | None = None) -> int:
    arguments = parser().parse_args(argv)
    if arguments.command == "shell":
        from .shell import run_shell

        return run_shell(arguments.address, arguments.timeout)
    try:
        return asyncio.run(run(arguments))
    except KeyboardInterrupt:
        # Interrupting a watch is its normal end.
        return 0 if arguments.command == "watch" else 130
    except UsageError as error:
        print(f"qtarvel: {error}", file=sys.stderr)
        return EXIT_USAGE
    except TarvelError as error:
        if arguments.json:
            print(json.dumps({"error": {"code": error.code, "message": error.message, **to_json(error.details)}},
                             ensure_ascii=False), file=sys.stderr)
        else:
            print(f"qtarvel: {error.message} ({error.code})", file=sys.stderr)
            if error.details.get("candidates"):
                print("  candidates: " + ", ".join(map(str, error.details["candidates"])), file=sys.stderr)
        return exit_code(error)


if __name__ == "__main__":
    sys.exit(main())
