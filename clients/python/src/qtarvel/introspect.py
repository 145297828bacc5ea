# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""What a description says of an object, as plain data: for the command-line tool,
the shell and the stub generator."""

from __future__ import annotations

from typing import Any

from ._proxy import Proxy, state_of


def _entries(listing: Any) -> list[list]:
    return [entry for entry in listing if isinstance(entry, list) and len(entry) >= 2] \
        if isinstance(listing, list) else []


def _types(description: dict, kind: str) -> dict[str, Any]:
    types = description.get("types")
    table = types.get(kind) if isinstance(types, dict) else None
    return table if isinstance(table, dict) else {}


def _typed(entry: Any) -> dict[str, Any]:
    return entry if isinstance(entry, dict) else {}


def _callables(description: dict, kind: str) -> list[dict[str, Any]]:
    """Methods or signals, one per index: the names it is listed under, and its types."""
    by_index: dict[int, dict[str, Any]] = {}
    types = _types(description, kind)
    for name, index in ((entry[0], entry[1]) for entry in _entries(description.get(kind))):
        if not isinstance(name, str) or type(index) is not int:
            continue
        item = by_index.setdefault(index, {"index": index, "names": []})
        item["names"].append(name)
    result = []
    for index, item in sorted(by_index.items()):
        typed = _typed(types.get(str(index)))
        plain = [name for name in item["names"] if not name.endswith(")")]
        signature = [name for name in item["names"] if name.endswith(")")]
        item["name"] = typed.get("name") if isinstance(typed.get("name"), str) else \
            (plain[0] if plain else signature[0].split("(", 1)[0])
        item["signature"] = signature[0] if signature else None
        item["callable_as"] = plain[0] if plain else item["signature"]
        parameters = typed.get("parameters" if kind == "methods" else "arguments")
        item["parameters"] = [_typed(p) for p in parameters] if isinstance(parameters, list) else None
        returns = typed.get("returns")
        item["returns"] = returns.get("type") if isinstance(returns, dict) else None
        result.append(item)
    return result


def describe_description(description: dict, cache: dict[int, Any] | None = None) -> dict[str, Any]:
    types = description.get("types")
    info: dict[str, Any] = {
        "class": types.get("class") if isinstance(types, dict) else None,
        "properties": [],
        "methods": _callables(description, "methods"),
        "signals": _callables(description, "signals"),
        "enums": {},
    }
    property_types = _types(description, "properties")
    for entry in _entries(description.get("properties")):
        index, name = entry[0], entry[1]
        if type(index) is not int or not isinstance(name, str):
            continue
        notify = entry[2] if len(entry) > 2 and isinstance(entry[2], list) else []
        notify_name = None
        if len(notify) >= 2:
            notify_name = name + "Changed" if notify[0] == 1 else notify[0]
        typed = _typed(property_types.get(str(index)))
        item = {"index": index, "name": name, "notify": notify_name, "type": typed.get("type"),
                "writable": typed.get("writable"), "constant": typed.get("constant")}
        if isinstance(typed.get("enum"), dict):
            item["enum"] = typed["enum"].get("name")
        if cache is not None:
            item["value"] = cache.get(index)
        info["properties"].append(item)
    enums = description.get("enums")
    if isinstance(enums, dict):
        info["enums"] = {name: keys for name, keys in enums.items() if isinstance(keys, dict)}
    return info


def describe(proxy: Proxy) -> dict[str, Any]:
    """The members of a proxy's object with their types (where the host gave them) and
    the cached property values."""
    state = state_of(proxy)
    info = describe_description(state.description, state.cache)
    info["id"] = state.id
    return info
