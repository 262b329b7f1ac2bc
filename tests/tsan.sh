#!/usr/bin/env bash
# Builds the tests that run threads (tst_playbeep, concurrent_save) with ThreadSanitizer in a
# build tree of their own and runs them there; any report fails the run (tsan.supp lists the
# libraries whose reports are passed over).
#
# Usage: tests/tsan.sh SOURCE_DIR BUILD_DIR [build | run TEST]
# With no step it builds and runs both. CTest runs "build" as the fixture tsan_build while other
# tests run, then "run" for each test.
# A compiler launcher such as ccache is taken from CMAKE_CXX_COMPILER_LAUNCHER in the
# environment. TIKLOR_STRESS_SAVES (default 300 here) sets the saves per writer.
set -euo pipefail

usage() {
    echo "usage: $0 SOURCE_DIR BUILD_DIR [build | run TEST]" >&2
    exit 2
}
(($# >= 2)) || usage
source_dir=$1 build=$2
step=${3:-all}
targets=(tst_playbeep concurrent_save)
case $step in
all | build) (($# <= 3)) || usage ;;
run)
    (($# == 4)) && [[ " ${targets[*]} " == *" $4 "* ]] || usage
    targets=("$4")
    ;;
*) usage ;;
esac

if [[ $step != run ]]; then
    mkdir -p "$build"
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIKLOR_STRICT=ON \
        -DTIKLOR_TSAN=ON -DBUILD_TESTING=ON >"$build/configure.log" 2>&1 || {
        cat "$build/configure.log"
        exit 1
    }
    cmake --build "$build" --target "${targets[@]}"
fi
[[ $step != build ]] || exit 0

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# die_after_fork=0: QProcess starts a child with vfork semantics (the child shares the parent's
# memory until it runs exec), which the sanitizer takes for a fork of this process, after which
# it refuses every new thread in the parent too. atexit_sleep_ms=0: the sanitizer's own second
# of sleep at exit would count against the exit tests' limit.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 atexit_sleep_ms=0 suppressions=$here/tsan.supp ${TSAN_OPTIONS:-}"
# The writers meet on every save; a few hundred each give the sanitizer plenty to see.
export TIKLOR_STRESS_SAVES=${TIKLOR_STRESS_SAVES:-300}
ctest --test-dir "$build" --output-on-failure --timeout 600 \
    -R "^($(IFS='|'; echo "${targets[*]}"))\$"
