#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only
#
# ./run.sh test    install what is missing, build against Qt 5 and Qt 6, run every test on
#                  each build, then again under ASan+UBSan, the fuzz targets and a short
#                  load test, as separate jobs; a summary table of the jobs ends the run
#                  (its last line "N passed, N failed[, N skipped]"), and the status fails
#                  if any job did not pass
# ./run.sh test <job or group>...  only those jobs and the jobs they need, e.g.
#                  ./run.sh test qt6 asan-qt5, ./run.sh test qt5-ctest
# ./run.sh test --list  the jobs, what each needs, and the groups
# ./run.sh bench   build in release mode and run the benchmarks
# ./run.sh demo    build and start the demo host (options after "demo" go to the demo)
# ./run.sh build   install what is missing and build the debug tree only
# ./run.sh docs    build the API reference: build/docs/html and build/docs/qttarvel.qch
# ./run.sh format  check the C++ sources against .clang-format
# ./run.sh fuzz [seconds]  run every fuzz target for that long (default 60 s each)
# ./run.sh load    the full load test: 200 WebSocket clients for a minute, 10,000 reconnections,
#                  100 clients that each send most of a large message and stop
# ./run.sh package Debian packages of both majors in build-deb/, checked with lintian
# ./run.sh abi-baseline  at a release: the ABI of release builds of both majors to abi/
#
# TARVEL_PARALLEL=<n> limits how many compilers and tests run at once (default: nproc).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
PARALLEL="${TARVEL_PARALLEL:-$(nproc 2>/dev/null || echo 2)}"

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
# The Python client: Debian's interpreter and the packages it installs and tests with.
PYTHON_PACKAGES=(
    python3 python3-venv python3-pip python3-setuptools python3-wheel python3-websockets
    python3-pytest python3-mypy
)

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
    ninja -C "$dir" -j "$PARALLEL" ${BUILD_TARGETS:-}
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

# The jobs of ./run.sh test, in the order they run. Each job is a function job_<name> (with
# "-" as "_") run in a subshell of its own under `set -e`: its first failing command ends it
# and the run goes on with the next job. A job whose needs did not pass is skipped.
# Every job needs setup, which installs the Debian and npm packages of the jobs chosen.
JOB_ORDER=()
declare -A JOB_NEEDS=() JOB_PACKAGES=() JOB_ABOUT=() JOB_NODE=()
declare -A JOB_RESULT=() JOB_TIME=() JOB_SKIPPED_FOR=()
define_job() { # <name> <jobs it needs> <Debian packages> <node: yes or no> <what it does>
    JOB_ORDER+=("$1")
    JOB_NEEDS[$1]="$2"
    JOB_PACKAGES[$1]="$3"
    JOB_NODE[$1]="$4"
    JOB_ABOUT[$1]="$5"
}
# The debug trees are configured for a Debian /usr install with its multiarch libdir, the
# sanitizer trees for /usr/local: tst_install stages and uses both layouts.
define_job setup "" "" no "install the Debian and npm packages of the jobs chosen"
define_job format setup "clang-format" no "check the C++ sources against .clang-format"
define_job qt5-build setup "${DEBIAN_PACKAGES[*]}" no "Qt 5 debug build (build/)"
define_job docs qt5-build "${DOC_PACKAGES[*]}" no "Qt 5 API reference (a qdoc warning fails it)"
define_job qt5-ctest qt5-build "" no "Qt 5 ctest units"
define_job qt5-node qt5-build "${BROWSER_PACKAGES[*]}" yes "Qt 5 Node.js suites"
define_job qt6-build setup "${DEBIAN_PACKAGES[*]} ${QT6_PACKAGES[*]}" no "Qt 6 debug build (build-qt6/)"
define_job qt6-ctest qt6-build "" no "Qt 6 ctest units"
define_job qt6-node qt6-build "${BROWSER_PACKAGES[*]}" yes "Qt 6 Node.js suites"
define_job python qt5-build "${PYTHON_PACKAGES[*]}" no \
    "Python client, command-line tool and pytest plugin against the Qt 5 hosts"
define_job python-qt6 qt6-build "${PYTHON_PACKAGES[*]}" no "the same against the Qt 6 hosts"
define_job majors "qt5-build qt6-build" "" yes "both majors: one transcript, and one install prefix"
define_job conformance "qt5-build qt6-build" "" yes \
    "conformance kit: its cases against both majors' fixture hosts, the script and the Python client"
define_job asan-qt5-build setup "${DEBIAN_PACKAGES[*]}" no "Qt 5 ASan+UBSan build (build-asan/)"
define_job asan-qt5-ctest asan-qt5-build "" no "Qt 5 ctest units under the sanitizers"
define_job asan-qt5-node asan-qt5-build "${BROWSER_PACKAGES[*]}" yes \
    "Qt 5 Node.js suites against the sanitizer build"
define_job asan-qt6-build setup "${DEBIAN_PACKAGES[*]} ${QT6_PACKAGES[*]}" no \
    "Qt 6 ASan+UBSan build (build-qt6-asan/)"
define_job asan-qt6-ctest asan-qt6-build "" no "Qt 6 ctest units under the sanitizers"
define_job asan-qt6-node asan-qt6-build "${BROWSER_PACKAGES[*]}" yes \
    "Qt 6 Node.js suites against the sanitizer build"
define_job fuzz setup "${DEBIAN_PACKAGES[*]} ${FUZZ_PACKAGES[*]}" yes \
    "fuzz targets (build-fuzz/), 6 s each, and the script client's generator"
define_job load qt5-build "" yes "load test, short form"

# Release checks: the libraries' ABI against the last release's, static libraries, and the
# Debian packages.
ABI_PACKAGES=(abigail-tools)
# Debian's packaging tools; the build dependencies are the Qt 5 and Qt 6 packages above.
PACKAGING_PACKAGES=(debhelper dpkg-dev fakeroot lintian)
define_job abi "qt5-build qt6-build" "${ABI_PACKAGES[*]}" no \
    "both majors' libraries against the ABI baseline in abi/ (abidiff)"
define_job static setup "${DEBIAN_PACKAGES[*]}" no \
    "Qt 5 static libraries (build-static/), installed and used as the shared ones are"
define_job package setup \
    "${DEBIAN_PACKAGES[*]} ${QT6_PACKAGES[*]} ${DOC_PACKAGES[*]} ${PACKAGING_PACKAGES[*]}" no \
    "Debian packages (build-deb/): built, lintian, installed, used, removed"

# Names that stand for several jobs.
declare -A JOB_GROUPS=(
    [qt5]="qt5-build docs qt5-ctest qt5-node"
    [qt6]="qt6-build qt6-ctest qt6-node"
    [asan-qt5]="asan-qt5-build asan-qt5-ctest asan-qt5-node"
    [asan-qt6]="asan-qt6-build asan-qt6-ctest asan-qt6-node"
)

job_setup() {
    local packages=() node=no name
    for name in "${JOB_ORDER[@]}"; do
        [ -n "${JOB_CHOSEN[$name]:-}" ] || continue
        # shellcheck disable=SC2206
        packages+=(${JOB_PACKAGES[$name]})
        [ "${JOB_NODE[$name]}" = no ] || node=yes
    done
    [ ${#packages[@]} -eq 0 ] || install_debian_packages "${packages[@]}"
    [ "$node" = no ] || install_node
}

job_format() { check_format; }

job_qt5_build() {
    log "Qt 5: debug build"
    configure_and_build build -DCMAKE_BUILD_TYPE=Debug -DQTTARVEL_BUILD_BENCHMARKS=ON \
        -DCMAKE_INSTALL_PREFIX=/usr
}
job_docs() {
    log "Qt 5: API reference (a warning fails it)"
    BUILD_TARGETS=docs configure_and_build build
}
job_qt5_ctest() {
    log "Qt 5: tests"
    (cd build && ctest --output-on-failure -j "$PARALLEL")
}
job_qt5_node() {
    log "Qt 5: Node.js suites"
    run_node_suites build
}

job_qt6_build() {
    log "Qt 6: debug build"
    configure_and_build build-qt6 -DCMAKE_BUILD_TYPE=Debug -DQTTARVEL_QT_MAJOR=6 \
        -DQTTARVEL_BUILD_BENCHMARKS=ON -DCMAKE_INSTALL_PREFIX=/usr
}
job_qt6_ctest() {
    log "Qt 6: tests"
    (cd build-qt6 && ctest --output-on-failure -j "$PARALLEL")
}
job_qt6_node() {
    log "Qt 6: Node.js suites"
    run_node_suites build-qt6
}

# Installs clients/python into a virtual environment of the build tree, as a user would
# (offline, with Debian's setuptools and websockets), and runs its tests against the
# tree's hosts with Debian's pytest.
run_python_suite() { # <build dir>
    local dir="$ROOT/$1" venv="$ROOT/$1/python-venv"
    [ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
    # Built from a copy, so that the build leaves nothing in the source tree.
    rm -rf "$dir/python-package"
    cp -r "$ROOT/clients/python" "$dir/python-package"
    rm -rf "$dir/python-package/build" "$dir/python-package"/src/*.egg-info
    "$venv/bin/python" -m pip install --quiet --no-index --no-build-isolation --no-cache-dir \
        "$dir/python-package"
    (cd "$ROOT/clients/python" && TARVEL_BUILD_DIR="$dir" "$venv/bin/python" -m pytest -q \
        -p no:cacheprovider tests)
}
job_python() {
    log "Python client against the Qt 5 build"
    run_python_suite build
}
job_python_qt6() {
    log "Python client against the Qt 6 build"
    run_python_suite build-qt6
}

job_majors() {
    log "Both majors: one transcript, and one install prefix"
    TARVEL_BUILD_DIR="$ROOT/build" TARVEL_OTHER_BUILD_DIR="$ROOT/build-qt6" \
        node --test tests/e2e/majors/*.test.js
    cmake -DBUILD_DIRS="$ROOT/build;$ROOT/build-qt6" -DWORK_DIR="$ROOT/build/side-by-side" \
        -P tests/auto/install/side_by_side.cmake
}

# The kit's host cases against each major's fixture host over its three transports, its
# client cases against the script client and the Python client (the source tree's, with
# Debian's python3), then its self-test; the HTML reports are left in build*/conformance/.
job_conformance() {
    local dir major
    for dir in build build-qt6; do
        major=5
        [ "$dir" = build ] || major=6
        log "Conformance: Qt $major fixture host"
        node conformance/run.js host --command "$ROOT/$dir/conformance/fixture/tarvel_conformance_fixture" \
            --transports stdio,local,websocket --jobs "$PARALLEL" --title "Qt $major fixture host" \
            --report "$dir/conformance/host.html"
    done
    log "Conformance: the script client"
    node conformance/run.js client --adapter "node $ROOT/conformance/adapters/js/adapter.js" \
        --jobs "$PARALLEL" --title "Script client" --report build/conformance/client.html
    log "Conformance: the Python client"
    node conformance/run.js client \
        --adapter "/usr/bin/python3 $ROOT/conformance/adapters/python/adapter.py $ROOT/clients/python/src" \
        --jobs "$PARALLEL" --title "Python client" --report build/conformance/client-python.html
    log "Conformance: the kit's self-test"
    TARVEL_CONFORMANCE_HOST="$ROOT/build/conformance/fixture/tarvel_conformance_fixture" \
        node --test conformance/selftest/
}

job_asan_qt5_build() {
    log "Qt 5: AddressSanitizer + UndefinedBehaviorSanitizer build"
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQTTARVEL_SANITIZE=ON \
        -DQTTARVEL_BUILD_BENCHMARKS=OFF
}
job_asan_qt5_ctest() {
    use_sanitizer_options
    log "Qt 5: tests under the sanitizers"
    (cd build-asan && ctest --output-on-failure -j "$PARALLEL")
}
job_asan_qt5_node() {
    use_sanitizer_options
    log "Qt 5: Node.js end-to-end suites against the sanitizer build"
    TARVEL_SANITIZED=1 run_node_suites build-asan
}

job_asan_qt6_build() {
    log "Qt 6: AddressSanitizer + UndefinedBehaviorSanitizer build"
    configure_and_build build-qt6-asan -DCMAKE_BUILD_TYPE=Debug -DQTTARVEL_QT_MAJOR=6 \
        -DQTTARVEL_SANITIZE=ON -DQTTARVEL_BUILD_BENCHMARKS=OFF
}
job_asan_qt6_ctest() {
    use_sanitizer_options
    log "Qt 6: tests under the sanitizers"
    (cd build-qt6-asan && ctest --output-on-failure -j "$PARALLEL")
}
job_asan_qt6_node() {
    use_sanitizer_options
    log "Qt 6: Node.js end-to-end suites against the sanitizer build"
    TARVEL_SANITIZED=1 run_node_suites build-qt6-asan
}

job_fuzz() { run_fuzzers 6; }

job_load() {
    log "Load test (short form)"
    TARVEL_BUILD_DIR="$ROOT/build" node tests/load/load.js --short
}

job_abi() { check_abi; }

job_static() {
    log "Qt 5: static libraries, installed and used"
    BUILD_TARGETS="Tarvel TarvelWebSockets TarvelLocalSocket TarvelClient declarative_tarvel declarative_tarvelclient" \
        configure_and_build build-static -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=OFF \
        -DQTTARVEL_BUILD_EXAMPLES=OFF -DQTTARVEL_BUILD_BENCHMARKS=OFF
    (cd build-static && ctest --output-on-failure -R '^tst_install$')
}

job_package() {
    build_debian_packages
    test_debian_packages
}

list_jobs() {
    local name
    printf '%-16s %-26s %s\n' job needs "what it does"
    for name in "${JOB_ORDER[@]}"; do
        printf '%-16s %-26s %s\n' "$name" "${JOB_NEEDS[$name]:--}" "${JOB_ABOUT[$name]}"
    done
    printf '\ngroups:\n'
    for name in qt5 qt6 asan-qt5 asan-qt6; do
        printf '  %-14s %s\n' "$name" "${JOB_GROUPS[$name]}"
    done
}

declare -A JOB_CHOSEN=()
choose_job() { # <name>: it and, before it, what it needs
    local need
    [ -n "${JOB_CHOSEN[$1]:-}" ] && return 0
    JOB_CHOSEN[$1]=yes
    for need in ${JOB_NEEDS[$1]}; do
        choose_job "$need"
    done
}

format_duration() { # <seconds>
    printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

print_summary() {
    local name passed=0 failed=0 skipped=0 note
    log "Summary"
    printf '%-16s %-8s %7s\n' job result time
    for name in "${JOB_ORDER[@]}"; do
        [ -n "${JOB_RESULT[$name]:-}" ] || continue
        note=""
        case "${JOB_RESULT[$name]}" in
            passed) passed=$((passed + 1)) ;;
            failed) failed=$((failed + 1)) ;;
            skipped) skipped=$((skipped + 1)); note="  (${JOB_SKIPPED_FOR[$name]} did not pass)" ;;
        esac
        if [ "${JOB_RESULT[$name]}" = skipped ]; then
            printf '%-16s %-8s %7s%s\n' "$name" skipped - "$note"
        else
            printf '%-16s %-8s %7s\n' "$name" "${JOB_RESULT[$name]}" \
                "$(format_duration "${JOB_TIME[$name]}")"
        fi
    done
    if [ "$skipped" -gt 0 ]; then
        printf '%d passed, %d failed, %d skipped\n' "$passed" "$failed" "$skipped"
    else
        printf '%d passed, %d failed\n' "$passed" "$failed"
    fi
    [ "$failed" -eq 0 ] && [ "$skipped" -eq 0 ]
}

# ./run.sh test [--list] [job or group...]: no names runs every job.
cmd_test() {
    local name need
    if [ "${1:-}" = --list ]; then
        list_jobs
        return 0
    fi
    if [ $# -eq 0 ]; then
        set -- "${JOB_ORDER[@]}"
    fi
    for name in "$@"; do
        if [ -n "${JOB_GROUPS[$name]:-}" ]; then
            for need in ${JOB_GROUPS[$name]}; do
                choose_job "$need"
            done
        elif [ -n "${JOB_ABOUT[$name]:-}" ]; then
            choose_job "$name"
        else
            echo "unknown job: $name (./run.sh test --list shows them)" >&2
            return 2
        fi
    done

    local started status
    for name in "${JOB_ORDER[@]}"; do
        [ -n "${JOB_CHOSEN[$name]:-}" ] || continue
        for need in ${JOB_NEEDS[$name]}; do
            if [ "${JOB_RESULT[$need]}" != passed ]; then
                JOB_RESULT[$name]=skipped
                JOB_SKIPPED_FOR[$name]=$need
                printf '\n--- %s: skipped, since %s did not pass\n' "$name" "$need"
                continue 2
            fi
        done
        started=$SECONDS
        # A subshell of its own, outside any condition, so that `set -e` holds inside it.
        set +e
        (
            set -e
            "job_${name//-/_}"
        )
        status=$?
        set -e
        JOB_TIME[$name]=$((SECONDS - started))
        if [ "$status" -eq 0 ]; then
            JOB_RESULT[$name]=passed
        else
            JOB_RESULT[$name]=failed
        fi
        printf '\n--- %s: %s (%s)\n' "$name" "${JOB_RESULT[$name]}" \
            "$(format_duration "${JOB_TIME[$name]}")"
    done
    print_summary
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
    ninja -C build-fuzz -j "$PARALLEL"
    local target
    # FUZZ_TARGETS="policy writer" ./run.sh fuzz 60 runs only those.
    for target in ${FUZZ_TARGETS:-host websocket policy writer localsocket reader types qml client}; do
        mkdir -p "build-fuzz/corpus-$target" "build-fuzz/findings-$target"
        # The QML engine keeps what it caches in a heap of its own that the leak checker
        # does not scan, so every object only that heap refers to would read as a leak.
        local leaks=1
        [ "$target" = qml ] && leaks=0
        ASAN_OPTIONS="detect_leaks=$leaks" ./build-fuzz/fuzz_$target -entropic=0 -max_len=4096 \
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
        # With --instructions a program counts under callgrind, then measures wall time
        # itself and prints both on each line (bench_localsocket: wall time only).
        for bench in "$dir"/benchmarks/bin/bench_*; do
            [ -x "$bench" ] || continue
            log "Qt $major: $(basename "$bench"), instructions (callgrind) and wall time"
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

# The ABI of the libraries: abidw reads, from the debug info of a build's installed
# libraries, the types and functions that their public headers declare; abidiff compares
# that with abi/<soname>.abi, which ./run.sh abi-baseline writes from release builds at a
# release. Additions pass; a removed or changed function or type fails the check.
ABI_DIR="$ROOT/abi"
ABI_SUPPRESSIONS="$ABI_DIR/private-api.suppr"

# Writes <out dir>/<soname>.abi for each library that a build tree installs.
dump_abi() { # <build dir> <out dir>
    local build="$1" out="$2"
    local work="$build/abi"
    rm -rf "$work/stage" "$work/headers"
    DESTDIR="$ROOT/$work/stage" cmake --install "$build" >/dev/null
    mkdir -p "$out"
    local core_headers header_dir
    core_headers=$(find "$work/stage" -type d -path '*/include/*QtTarvel' | head -n 1)
    # Each library's public headers alone, without the private/ folder beside them.
    for header_dir in "$(dirname "$core_headers")"/QtTarvel*; do
        mkdir -p "$work/headers/$(basename "$header_dir")"
        cp "$header_dir"/*.h "$work/headers/$(basename "$header_dir")/"
    done
    local library soname module header_args pids=() pid
    while IFS= read -r library; do
        soname=$(basename "$library")
        module=${soname#libQt?}
        module=${module%.so.*}
        header_args=(--headers-dir "$work/headers/QtTarvel")
        [ "$module" = Tarvel ] || header_args+=(--headers-dir "$work/headers/Qt$module")
        abidw "${header_args[@]}" --drop-private-types --suppressions "$ABI_SUPPRESSIONS" \
            --exported-interfaces-only --no-corpus-path --no-comp-dir-path --short-locs \
            --no-elf-needed --type-id-style hash --out-file "$out/$soname.abi" "$library" &
        pids+=($!)
    done < <(find "$work/stage" -name 'libQt?Tarvel*.so.?' | sort)
    [ ${#pids[@]} -gt 0 ] || { echo "no library installed by $build" >&2; return 1; }
    for pid in "${pids[@]}"; do
        wait "$pid"
    done
}

# Succeeds if <current> keeps everything of <baseline>; prints what changed otherwise.
abi_compatible() { # <baseline .abi> <current .abi>
    abidiff --no-added-syms --suppressions "$ABI_SUPPRESSIONS" "$1" "$2"
}

# The check itself must catch a break: copies of the current ABI of each core library,
# with a function removed or the channel class grown, must fail it, and one with a
# function added must pass.
abi_self_test() { # <baseline .abi> <current .abi>
    local baseline="$1" current="$2" work
    work="$(dirname "$current")/self-test"
    mkdir -p "$work"
    local symbol
    symbol=$(grep -o "<elf-symbol name='_ZN7QTarvel[^']*' version='Qt_[0-9]' [^>]*type='func-type'" \
        "$baseline" | head -n 1 | sed "s/<elf-symbol name='\([^']*\)'.*/\1/")
    [ -n "$symbol" ] || { echo "FAIL: $baseline holds no public function of QTarvel" >&2; return 1; }
    grep -v "<elf-symbol name='$symbol' " "$current" > "$work/removed.abi"
    perl -pe "s/(<class-decl name='QTarvel' size-in-bits=')(\d+)/\$1.(\$2 + 64)/e" \
        "$current" > "$work/grown.abi"
    grep -v "<elf-symbol name='$symbol' " "$baseline" > "$work/older-baseline.abi"
    if abi_compatible "$baseline" "$work/removed.abi" > "$work/removed.diff"; then
        echo "FAIL: the check passes a library without $symbol" >&2
        return 1
    fi
    if abi_compatible "$baseline" "$work/grown.abi" > "$work/grown.diff"; then
        echo "FAIL: the check passes a larger QTarvel" >&2
        return 1
    fi
    if ! abi_compatible "$work/older-baseline.abi" "$current" > "$work/added.diff"; then
        cat "$work/added.diff"
        echo "FAIL: the check refuses a function added since the baseline" >&2
        return 1
    fi
    echo "$(basename "$current" .abi): the check fails a removed function and a grown class, passes an addition"
}

check_abi() {
    log "ABI of both majors' libraries against abi/"
    # The baseline holds the layout of one architecture.
    if [ "$(uname -m)" != x86_64 ]; then
        echo "The ABI baseline is of x86_64, this machine is $(uname -m): nothing compared"
        return 0
    fi
    local tree name baseline current status=0
    for tree in build build-qt6; do
        dump_abi "$tree" "$tree/abi/current"
    done
    for baseline in "$ABI_DIR"/*.abi; do
        name=$(basename "$baseline" .abi)
        current=""
        for tree in build build-qt6; do
            [ -f "$tree/abi/current/$name.abi" ] && current="$tree/abi/current/$name.abi"
        done
        if [ -z "$current" ]; then
            echo "FAIL: $name is in the baseline but no longer built"
            status=1
        elif abi_compatible "$baseline" "$current" > "$current.diff"; then
            echo "$name: keeps the ABI of the baseline"
        else
            cat "$current.diff"
            echo "FAIL: $name breaks the ABI of the baseline (above)"
            status=1
        fi
    done
    for current in build/abi/current/*.abi build-qt6/abi/current/*.abi; do
        [ -f "$ABI_DIR/$(basename "$current")" ] \
            || echo "$(basename "$current" .abi): no baseline yet, ./run.sh abi-baseline writes it at the release"
    done
    for tree in build build-qt6; do
        name=$(basename "$tree"/abi/current/libQt?Tarvel.so.?.abi)
        abi_self_test "$ABI_DIR/$name" "$tree/abi/current/$name" || status=1
    done
    return $status
}

# ./run.sh abi-baseline: the ABI of release builds with debug info, written to abi/.
cmd_abi_baseline() {
    install_debian_packages "${DEBIAN_PACKAGES[@]}" "${QT6_PACKAGES[@]}" "${ABI_PACKAGES[@]}"
    local major
    rm -f "$ABI_DIR"/*.abi
    for major in 5 6; do
        log "Qt $major: release build with debug info (build-abi-qt$major/), its ABI to abi/"
        configure_and_build "build-abi-qt$major" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DQTTARVEL_QT_MAJOR="$major" -DQTTARVEL_BUILD_TESTS=OFF -DQTTARVEL_BUILD_EXAMPLES=OFF \
            -DCMAKE_INSTALL_PREFIX=/usr
        dump_abi "build-abi-qt$major" "$ABI_DIR"
    done
    git status --short -- abi
}

# Debian packages of both majors from packaging/debian/, built by dpkg-buildpackage in
# build-deb/ from a copy of the tracked files, and checked with lintian.
PACKAGE_DIR=build-deb

build_debian_packages() {
    log "Debian packages (build-deb/)"
    local version changelog_version
    version=$(sed -n 's/^project(QtTarvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
    if [ "$changelog_version" != "$version" ]; then
        echo "packaging/debian/changelog is at $changelog_version, the project at $version:" \
            "add an entry for $version" >&2
        return 1
    fi
    rm -rf "$PACKAGE_DIR"
    local source="$PACKAGE_DIR/qttarvel-$version"
    mkdir -p "$source"
    # What is tracked, as the work tree has it (a file deleted there is left out).
    git ls-files -z | tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$source"
    rm -rf "$source/packaging"
    cp -r packaging/debian "$source/debian"
    if ! (cd "$source" && DEB_BUILD_OPTIONS="parallel=$PARALLEL" dpkg-buildpackage -b -us -uc) \
        > "$PACKAGE_DIR/build.log" 2>&1; then
        tail -n 60 "$PACKAGE_DIR/build.log"
        echo "dpkg-buildpackage failed: $PACKAGE_DIR/build.log" >&2
        return 1
    fi
    (cd "$PACKAGE_DIR" && ls -1 ./*.deb)
    log "lintian (an error or a warning fails)"
    lintian --fail-on error,warning --display-info "$PACKAGE_DIR"/*.changes
}

# Installs the packages with apt-get, builds the consumer projects of tests/auto against
# /usr with CMake, qmake and pkg-config, runs them, and removes the packages again.
test_debian_packages() {
    log "Debian packages: installed, used from /usr, removed"
    local debs=("$ROOT/$PACKAGE_DIR"/*.deb) names=() deb
    for deb in "${debs[@]}"; do
        names+=("$(dpkg-deb -f "$deb" Package)")
    done
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # The system is left as it was, also when a step fails.
    # shellcheck disable=SC2064
    trap "DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq ${names[*]} >/dev/null" EXIT
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends "${debs[@]}" >/dev/null
    local major work qmake
    for major in 5 6; do
        work="$PACKAGE_DIR/consumers-qt$major"
        qmake="/usr/lib/qt$major/bin/qmake"
        run_consumer "$work/cmake" tests/auto/install/consumer consumer "consumer: ok" \
            -DQT_VERSION_MAJOR="$major"
        run_consumer "$work/cmake-websockets" tests/auto/websockettransport/consumer consumer \
            "consumer: ok" -DQT_VERSION_MAJOR="$major"
        # Only Qt's own import path can hold the module: the folder given is empty.
        mkdir -p "$work/no-imports"
        run_consumer "$work/cmake-qml" tests/auto/install/qmlconsumer qmlconsumer "qml consumer: ok" \
            -DQT_VERSION_MAJOR="$major" -- "$ROOT/$work/no-imports"
        mkdir -p "$work/qmake"
        (cd "$work/qmake" && "$qmake" "$ROOT/tests/auto/install/qmakeconsumer/consumer.pro" >/dev/null \
            && make -s >/dev/null)
        "$work/qmake/consumer" | grep -qx "consumer: ok"
        pkg-config --exists "Qt${major}Tarvel" "Qt${major}TarvelWebSockets" "Qt${major}TarvelLocalSocket"
        echo "Qt $major: the CMake, QML, qmake and pkg-config consumers work against /usr"
    done
    [ -f /usr/share/qt5/doc/qttarvel.qch ] && [ -f /usr/share/qt5/doc/qttarvel/qttarvel-index.html ]
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "${names[@]}" >/dev/null
    trap - EXIT
    if dpkg-query -W -f='${Status}\n' "${names[@]}" 2>/dev/null | grep -q 'install ok installed'; then
        echo "FAIL: packages are still installed" >&2
        return 1
    fi
    [ ! -e /usr/include/QtTarvel ] || { echo "FAIL: /usr/include/QtTarvel outlived the packages" >&2; return 1; }
    echo "${#names[@]} packages installed, used and removed"
}

# Configures and builds a consumer project against the system, and runs its program, which
# must print the given line.
run_consumer() { # <build dir> <source dir> <program> <line> [cmake options...] [-- program arguments...]
    local build="$1" source="$2" program="$3" expected="$4"
    shift 4
    local options=() arguments=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    [ $# -eq 0 ] || { shift; arguments=("$@"); }
    cmake -S "$source" -B "$build" -G Ninja "${options[@]}" >/dev/null
    ninja -C "$build" >/dev/null
    local output
    output=$("$build/$program" "${arguments[@]}")
    if ! grep -qx "$expected" <<<"$output"; then
        echo "FAIL: $source printed: $output" >&2
        return 1
    fi
}

cmd_package() {
    install_debian_packages "${DEBIAN_PACKAGES[@]}" "${QT6_PACKAGES[@]}" "${DOC_PACKAGES[@]}" \
        "${PACKAGING_PACKAGES[@]}"
    build_debian_packages
}

check_format() {
    log "Formatting (clang-format, .clang-format)"
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

cmd_format() {
    install_debian_packages clang-format
    check_format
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
    abi-baseline) shift; cmd_abi_baseline ;;
    package) shift; cmd_package ;;
    *) echo "usage: $0 {test|bench|demo|build|docs|format|fuzz|load|abi-baseline|package}" >&2; exit 2 ;;
esac
