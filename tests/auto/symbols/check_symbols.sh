#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only
#
# check_symbols.sh <library> <Qt major> <public classes, comma separated> [<private classes, comma separated>]
set -euo pipefail
library="$1"
major="$2"
IFS=, read -r -a public_classes <<<"$3"
IFS=, read -r -a private_classes <<<"${4:-}"
public_node="Qt_$major"
private_node="Qt_${major}_PRIVATE_API"

expected_soname="$(basename "$library" | sed 's/\.so.*//').so.$major"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "$expected_soname" ] || { echo "FAIL: SONAME is '$soname', expected $expected_soname"; exit 1; }

class_of() { # the class a demangled symbol belongs to
    local name="$1"
    name="${name#vtable for }"
    name="${name#typeinfo name for }"
    name="${name#typeinfo for }"
    printf '%s' "${name%%::*}"
}
in_list() { local item="$1"; shift; for x in "$@"; do [ "$x" = "$item" ] && return 0; done; return 1; }

failures=0
checked=0
public_seen=0
private_seen=0
while IFS= read -r line; do
    symbol="${line%@@*}"
    version="${line##*@@}"
    [ "$symbol" = "$version" ] && continue # the version definitions themselves
    checked=$((checked + 1))
    class=$(class_of "$symbol")
    expected=""
    # A public class's constructor that takes its private part is private API.
    if [[ "$symbol" =~ ^([A-Za-z]+)::([A-Za-z]+)\(([A-Za-z]+)Private\&,\ QObject\*\)$ ]] \
        && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ]; then
        expected=$private_node
    elif in_list "$class" "${public_classes[@]}"; then
        expected=$public_node
    elif in_list "$class" "${private_classes[@]}"; then
        expected=$private_node
    fi
    if [ -z "$expected" ]; then
        echo "FAIL: exported symbol of no published class: $symbol@@$version"
        failures=$((failures + 1))
    elif [ "$expected" != "$version" ]; then
        echo "FAIL: $symbol is under $version, expected $expected"
        failures=$((failures + 1))
    fi
    [ "$version" = "$public_node" ] && public_seen=$((public_seen + 1))
    [ "$version" = "$private_node" ] && private_seen=$((private_seen + 1))
done < <(readelf --dyn-syms --wide "$library" | awk '$7 != "UND" && $8 ~ /@@/ {print $8}' | c++filt)

# Every class must actually be there.
defined=$(readelf --dyn-syms --wide "$library" | awk '$7 != "UND" {print $8}' | c++filt)
for class in "${public_classes[@]}" "${private_classes[@]}"; do
    grep -q "^$class::" <<<"$defined" || { echo "FAIL: no exported symbol of $class"; failures=$((failures + 1)); }
done
[ "$public_seen" -gt 0 ] || { echo "FAIL: nothing under $public_node"; failures=$((failures + 1)); }
[ ${#private_classes[@]} -eq 0 ] || [ "$private_seen" -gt 0 ] \
    || { echo "FAIL: nothing under $private_node"; failures=$((failures + 1)); }

echo "checked $checked symbols: $public_seen under $public_node, $private_seen under $private_node"
[ "$failures" -eq 0 ]
