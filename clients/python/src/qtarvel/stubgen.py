# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""Type stubs (.pyi) of a live host's classes, from the "types" extension.

    qtarvel stubs ws://127.0.0.1:8470/ -o greenhouse.pyi

The stub declares one class per host class and a class ``Objects`` with an attribute per
registered object; a program tells its type checker what it talks to with
``objects = typing.cast(greenhouse.Objects, channel.objects)``.
"""

from __future__ import annotations

import keyword
import re
from typing import Any

from .introspect import describe_description

_INTEGERS = {
    "int", "uint", "short", "ushort", "long", "ulong", "qint64", "quint64", "qlonglong", "qulonglong",
    "char", "uchar", "qint8", "quint8", "qint16", "quint16", "qint32", "quint32", "signed char",
    "unsigned char", "unsigned int", "unsigned short", "unsigned long", "long long", "unsigned long long",
    "qsizetype", "size_t",
}
_FLOATS = {"double", "float", "qreal"}
_TEXTS = {"QString", "QByteArray", "QUrl", "QChar", "QDate", "QTime", "QDateTime", "QUuid"}
_ANY = {"QVariant", "QJsonValue", "QJSValue"}
_MAPS = {"QVariantMap", "QVariantHash", "QJsonObject"}
_LISTS = {"QVariantList", "QJsonArray"}

_TEMPLATE = re.compile(r"^(?:const\s+)?([A-Za-z_:]+)\s*<(.*)>\s*&?$")


def _split_arguments(text: str) -> list[str]:
    parts, depth, current = [], 0, ""
    for char in text:
        if char == "<":
            depth += 1
        elif char == ">":
            depth -= 1
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += char
    if current.strip():
        parts.append(current.strip())
    return parts


class _Types:
    def __init__(self, classes: set[str]) -> None:
        self.classes = classes

    def python(self, entry: Any) -> str:
        if not isinstance(entry, dict):
            return "Any"
        if isinstance(entry.get("enum"), dict):
            return "int"
        return self.of(entry.get("type"))

    def of(self, name: Any) -> str:
        if not isinstance(name, str):
            return "Any"
        name = name.strip()
        if name.startswith("const "):
            name = name[6:].strip()
        name = name.rstrip("&").strip()
        if name == "void":
            return "None"
        if name in _INTEGERS:
            return "int"
        if name in _FLOATS:
            return "float"
        if name == "bool":
            return "bool"
        if name in _TEXTS:
            return "str"
        if name == "QStringList":
            return "list[str]"
        if name in _ANY:
            return "Any"
        if name in _MAPS:
            return "dict[str, Any]"
        if name in _LISTS:
            return "list[Any]"
        if name.endswith("*"):
            class_name = name[:-1].strip()
            if class_name in self.classes:
                return f"{class_name} | None"
            return "qtarvel.Proxy | None"
        template = _TEMPLATE.match(name)
        if template:
            outer, inner = template.group(1), _split_arguments(template.group(2))
            if outer in ("QList", "QVector", "std::vector", "QSet", "std::list") and len(inner) == 1:
                return f"list[{self.of(inner[0])}]"
            if outer in ("QMap", "QHash", "std::map") and len(inner) == 2:
                key = self.of(inner[0])
                return f"dict[{key if key in ('str', 'int') else 'str'}, {self.of(inner[1])}]"
            if outer == "QFuture" and len(inner) == 1:
                return self.of(inner[0])
            if outer in ("QPair", "std::pair") and len(inner) == 2:
                return f"list[{self.of(inner[0])} | {self.of(inner[1])}]"
        return "Any"


def _usable(name: Any) -> bool:
    return isinstance(name, str) and name.isidentifier() and not keyword.iskeyword(name) \
        and not (name.startswith("__") and name.endswith("__"))


def _identifier(name: Any, position: int, taken: set[str]) -> str:
    text = name if isinstance(name, str) and name.isidentifier() else f"arg{position}"
    if keyword.iskeyword(text) or text == "self":
        text += "_"
    while text in taken:
        text += "_"
    taken.add(text)
    return text


def _class_source(class_name: str, description: dict, types: _Types) -> list[str]:
    info = describe_description(description)
    lines = [f"class {class_name}:"]
    body: list[str] = []
    skipped: list[str] = []
    names = _member_names(description)
    for item in info["properties"]:
        name = item["name"]
        if names.get(name) != "property":
            continue
        if not _usable(name):
            skipped.append(name)
            continue
        python = types.python(_property_type(description, item["index"]))
        if item.get("writable") is False or item.get("constant"):
            body += ["    @property", f"    def {name}(self) -> {python}: ..."]
        else:
            body.append(f"    {name}: {python}")
    overloads: dict[str, list[dict]] = {}
    for item in info["methods"]:
        plain = item["callable_as"]
        if plain is None or plain.endswith(")"):
            continue
        overloads.setdefault(plain, [])
    for item in info["methods"]:
        if item["name"] in overloads:
            overloads[item["name"]].append(item)
    for name, items in overloads.items():
        if names.get(name) != "method":
            continue
        if not _usable(name):
            skipped.append(name)
            continue
        for item in items:
            if len(items) > 1:
                body.append("    @overload")
            taken: set[str] = set()
            parameters = item["parameters"]
            if parameters is None:
                arguments = "self, *args: Any"
            else:
                arguments = ", ".join(["self"] + [
                    f"{_identifier(p.get('name'), i, taken)}: {types.python(p)}" for i, p in enumerate(parameters)
                ] + (["/"] if parameters else []))
            returns = types.of(item["returns"]) if item["returns"] is not None else "Any"
            body.append(f"    async def {name}({arguments}) -> {returns}: ...")
    for name, kind in names.items():
        if kind != "signal":
            continue
        if _usable(name):
            body.append(f"    {name}: qtarvel.Signal")
        elif not name.endswith(")"):
            skipped.append(name)
    for name, keys in info["enums"].items():
        if names.get(name) != "enum":
            continue
        if not _usable(name):
            skipped.append(name)
            continue
        usable_keys = [key for key in keys if _usable(key)]
        body.append(f"    class {name}:")
        body += [f"        {key}: int" for key in usable_keys] or ["        pass"]
    if skipped:
        body.append(f"    # By item access only: {', '.join(repr(name) for name in sorted(set(skipped)))}")
    body.append("    def __getitem__(self, name: str) -> Any: ...")
    return lines + body


def _property_type(description: dict, index: int) -> Any:
    types = description.get("types")
    properties = types.get("properties") if isinstance(types, dict) else None
    return properties.get(str(index)) if isinstance(properties, dict) else None


def _member_names(description: dict) -> dict[str, str]:
    """Which kind of member each name gives on the proxy, as the proxy builds it."""
    from ._proxy import ProxyState

    # A proxy's table of members, built as for a proxy of no channel.
    state = ProxyState(None, "", wrapped=False)  # type: ignore[arg-type]
    state.describe(description)
    kinds = {}
    for name, member in state.members.items():
        if isinstance(member, tuple):
            kinds[name] = member[0]
        elif hasattr(member, "notify_index"):
            kinds[name] = "property"
        else:
            kinds[name] = "enum"
    return kinds


def generate(descriptions: dict[str, Any], classes: dict[str, Any], address: str = "") -> str:
    """The .pyi text for the init answer's descriptions and classes (types extension)."""
    by_class: dict[str, dict] = {}
    objects: dict[str, str] = {}
    for object_id, description in descriptions.items():
        if not isinstance(description, dict):
            continue
        types = description.get("types")
        class_name = types.get("class") if isinstance(types, dict) else None
        if not _usable(class_name):
            class_name = None
        if class_name is not None:
            by_class.setdefault(class_name, description)
        objects[object_id] = class_name or "qtarvel.Proxy"
    for class_name, description in classes.items():
        if _usable(class_name) and isinstance(description, dict):
            by_class.setdefault(class_name, description)
    types = _Types(set(by_class))
    lines = [
        f"# Generated by qtarvel stubs{' from ' + address if address else ''}: the classes a host publishes.",
        "from typing import Any, overload",
        "",
        "import qtarvel",
        "",
    ]
    for class_name, description in sorted(by_class.items()):
        lines += _class_source(class_name, description, types) + ["", ""]
    lines.append("class Objects:")
    usable = {object_id: class_name for object_id, class_name in objects.items() if _usable(object_id)}
    lines += [f"    {object_id}: {class_name}" for object_id, class_name in sorted(usable.items())]
    lines.append("    def __getitem__(self, object_id: str) -> Any: ...")
    return "\n".join(lines) + "\n"


async def stubs_of(channel: Any) -> str:
    """The stub of what a channel (connected with types=True) describes."""
    from ._proxy import state_of

    descriptions = {}
    for object_id, proxy in channel.objects.items():
        state = state_of(proxy)
        if not state.wrapped:
            descriptions[object_id] = state.description
    return generate(descriptions, channel.classes, channel.address)
