#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only
#
# ./run.sh test    install what is missing, build against Qt 5 and Qt 6, run every test on
#                  each build, then again under ASan+UBSan
# ./run.sh bench   build in release mode and run the benchmarks
# ./run.sh demo    build and start the demo host (options after "demo" go to the demo)
# ./run.sh build   install what is missing and build the debug tree only
# ./run.sh docs    build the API reference: build/docs/html and build/docs/qttarvel.qch
# ./run.sh format  check the C++ sources against .clang-format
# ./run.sh fuzz [seconds]  run every fuzz target for that long (default 60 s each)
# ./run.sh load    the full load test: 200 WebSocket clients for a minute, 10,000 reconnections
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
JOBS="$(nproc 2>/dev/null || echo 2)"

DEBIAN_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qtbase5-dev qtbase5-private-dev qtdeclarative5-dev qtdeclarative5-private-dev
    qml-module-qtqml libqt5websockets5-dev qtdeclarative5-dev-tools
)
# Qt 6 for the second build; the QML modules are what `import QtQml` needs at run time,
# as qml-module-qtqml is for Qt 5.
QT6_PACKAGES=(
    qt6-base-dev qt6-base-private-dev qt6-declarative-dev qt6-declarative-private-dev
    qt6-websockets-dev qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
)
BROWSER_PACKAGES=(chromium fonts-liberation)
# qdoc, the Qt help generator, and Qt's index files that the reference links into.
DOC_PACKAGES=(qdoc-qt5 qhelpgenerator-qt5 qtbase5-doc-html)
FUZZ_PACKAGES=(clang libclang-rt-dev)

log() { printf '\n=== %s\n' "$*"; }

install_debian_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "Installing Debian packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
}

install_node() {
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
        install_debian_packages nodejs npm
    fi
    local stamp="node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
        log "Installing npm packages (npm ci)"
        npm ci --no-audit --no-fund --loglevel=error
    fi
}

configure_and_build() { # <build dir> [cmake options...]; $BUILD_TARGETS limits what is built
    local dir="$1"; shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
    else
        cmake "$dir" "$@" >/dev/null
    fi
    # shellcheck disable=SC2086
    ninja -C "$dir" -j "$JOBS" ${BUILD_TARGETS:-}
}

# Node.js suites that talk to programs of a build tree.
run_node_suites() { # <build dir>
    local dir="$1"
    local suites=()
    for suite in tests/client/unit tests/client/package tests/e2e/node tests/e2e/qml tests/browser tests/docs; do
        [ -d "$suite" ] && compgen -G "$suite/*.test.js" >/dev/null && suites+=("$suite"/*.test.js)
    done
    [ ${#suites[@]} -eq 0 ] && return 0
    TARVEL_BUILD_DIR="$ROOT/$dir" TARVEL_ARTIFACTS_DIR="$ROOT/$dir/test-artifacts" \
        node --test --test-concurrency=1 "${suites[@]}"
}

use_sanitizer_options() {
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/tests/sanitizers/ubsan.supp"
}

cmd_test() {
    install_debian_packages "${DEBIAN_PACKAGES[@]}" "${QT6_PACKAGES[@]}" "${BROWSER_PACKAGES[@]}" \
        "${DOC_PACKAGES[@]}"
    install_node
    cmd_format

    # The debug trees are configured for a Debian /usr install with its multiarch libdir,
    # the sanitizer trees for /usr/local: tst_install stages and uses both layouts.
    log "Qt 5: debug build"
    configure_and_build build -DCMAKE_BUILD_TYPE=Debug -DQTTARVEL_BUILD_BENCHMARKS=ON \
        -DCMAKE_INSTALL_PREFIX=/usr
    log "Qt 5: API reference (a warning fails it)"
    BUILD_TARGETS=docs configure_and_build build
    log "Qt 5: tests"
    (cd build && ctest --output-on-failure -j "$JOBS")
    log "Qt 5: Node.js suites"
    run_node_suites build

    log "Qt 6: debug build"
    configure_and_build build-qt6 -DCMAKE_BUILD_TYPE=Debug -DQTTARVEL_QT_MAJOR=6 \
        -DQTTARVEL_BUILD_BENCHMARKS=ON -DCMAKE_INSTALL_PREFIX=/usr
    log "Qt 6: tests"
    (cd build-qt6 && ctest --output-on-failure -j "$JOBS")
    log "Qt 6: Node.js suites"
    run_node_suites build-qt6

    log "Both majors: one transcript, and one install prefix"
    TARVEL_BUILD_DIR="$ROOT/build" TARVEL_OTHER_BUILD_DIR="$ROOT/build-qt6" \
        node --test tests/e2e/majors/*.test.js
    cmake -DBUILD_DIRS="$ROOT/build;$ROOT/build-qt6" -DWORK_DIR="$ROOT/build/side-by-side" \
        -P tests/auto/install/side_by_side.cmake

    use_sanitizer_options
    log "Qt 5: AddressSanitizer + UndefinedBehaviorSanitizer build"
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQTTARVEL_SANITIZE=ON \
        -DQTTARVEL_BUILD_BENCHMARKS=OFF
    log "Qt 5: tests under the sanitizers"
    (cd build-asan && ctest --output-on-failure -j "$JOBS")
    log "Qt 5: Node.js end-to-end suites against the sanitizer build"
    TARVEL_SANITIZED=1 run_node_suites build-asan

    log "Qt 6: AddressSanitizer + UndefinedBehaviorSanitizer build"
    configure_and_build build-qt6-asan -DCMAKE_BUILD_TYPE=Debug -DQTTARVEL_QT_MAJOR=6 \
        -DQTTARVEL_SANITIZE=ON -DQTTARVEL_BUILD_BENCHMARKS=OFF
    log "Qt 6: tests under the sanitizers"
    (cd build-qt6-asan && ctest --output-on-failure -j "$JOBS")
    log "Qt 6: Node.js end-to-end suites against the sanitizer build"
    TARVEL_SANITIZED=1 run_node_suites build-qt6-asan

    run_fuzzers 6
    log "Load test (short form)"
    TARVEL_BUILD_DIR="$ROOT/build" node tests/load/load.js --short
    log "All tests passed"
}

# The benchmarks count instructions with callgrind (the package brings valgrind/callgrind.h)
# and compare the local socket transport with Qt Remote Objects, a peer for the benchmark
# only: ./run.sh test never needs either.
BENCH_PACKAGES=(valgrind libqt5remoteobjects5-dev)

# Builds the libFuzzer targets (clang) and runs each for the given seconds on a copy of
# its committed corpus, so that what a run finds stays in build-fuzz, then the script
# client's generator under node.
run_fuzzers() { # <seconds per target>
    local seconds="$1"
    install_debian_packages "${FUZZ_PACKAGES[@]}"
    log "Fuzz targets, ${seconds} s each"
    if [ ! -f build-fuzz/build.ninja ]; then
        cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    fi
    ninja -C build-fuzz -j "$JOBS"
    local target
    for target in host websocket; do
        mkdir -p "build-fuzz/corpus-$target" "build-fuzz/findings-$target"
        ASAN_OPTIONS="detect_leaks=1" ./build-fuzz/fuzz_$target -entropic=0 -max_len=4096 \
            -dict="tests/fuzz/$target.dict" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="build-fuzz/findings-$target/" \
            "build-fuzz/corpus-$target" "tests/fuzz/corpus/$target" \
            > "build-fuzz/fuzz_$target.log" 2>&1 \
            || { tail -n 40 "build-fuzz/fuzz_$target.log"; echo "fuzz_$target found a fault" >&2; return 1; }
        echo "fuzz_$target: $(grep -o 'number_of_executed_units: [0-9]*' "build-fuzz/fuzz_$target.log" | grep -o '[0-9]*') executions, no finding"
    done
    node tests/fuzz/client.js "$seconds"
}

cmd_fuzz() {
    install_node
    run_fuzzers "${1:-60}"
}

cmd_load() {
    install_debian_packages "${DEBIAN_PACKAGES[@]}"
    install_node
    BUILD_TARGETS=tarvel_e2e_host configure_and_build build -DCMAKE_BUILD_TYPE=Debug
    TARVEL_BUILD_DIR="$ROOT/build" node tests/load/load.js
}

cmd_bench() {
    install_debian_packages "${DEBIAN_PACKAGES[@]}" "${QT6_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    install_node
    local status=0
    local major dir
    for major in 5 6; do
        dir=build-release
        [ "$major" = 5 ] || dir="build-release-qt$major"
        configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Release -DQTTARVEL_BUILD_TESTS=ON \
            -DQTTARVEL_BUILD_BENCHMARKS=ON -DQTTARVEL_QT_MAJOR="$major"
        for bench in "$dir"/benchmarks/bin/bench_*; do
            [ -x "$bench" ] || continue
            log "Qt $major: $(basename "$bench"), wall time"
            "$bench" || status=1
            log "Qt $major: $(basename "$bench"), instructions (callgrind)"
            "$bench" --instructions || status=1
        done
        for script in benchmarks/*/bench.js; do
            [ -f "$script" ] || continue
            log "Qt $major: $script"
            TARVEL_BUILD_DIR="$ROOT/$dir" node "$script" || status=1
        done
    done
    return $status
}

cmd_demo() {
    install_debian_packages "${DEBIAN_PACKAGES[@]}"
    BUILD_TARGETS=tarveldemo configure_and_build build -DCMAKE_BUILD_TYPE=Debug
    exec build/examples/tarvel/greenhouse/tarveldemo "$@"
}

cmd_format() {
    install_debian_packages clang-format
    log "Formatting (clang-format, .clang-format)"
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

cmd_docs() {
    install_debian_packages "${DEBIAN_PACKAGES[@]}" "${DOC_PACKAGES[@]}"
    BUILD_TARGETS=docs configure_and_build build -DCMAKE_BUILD_TYPE=Debug
}

case "${1:-}" in
    test) shift; cmd_test "$@" ;;
    bench) shift; cmd_bench "$@" ;;
    demo) shift; cmd_demo "$@" ;;
    docs) shift; cmd_docs ;;
    format) shift; cmd_format ;;
    build)
        shift
        install_debian_packages "${DEBIAN_PACKAGES[@]}"
        configure_and_build build -DCMAKE_BUILD_TYPE=Debug ;;
    fuzz) shift; cmd_fuzz "$@" ;;
    load) shift; cmd_load ;;
    *) echo "usage: $0 {test|bench|demo|build|docs|format|fuzz|load}" >&2; exit 2 ;;
esac
