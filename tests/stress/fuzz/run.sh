#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/stress/fuzz/fuzz_*.cpp) with clang and runs each one for
# a bounded time, seeded from corpus/<name>/ and with <name>.dict when there is one.
#
# Usage: tests/stress/fuzz/run.sh [--build | --no-build] [seconds-per-target [target...]]
# (default: 60 s, every target). --build only builds; --no-build fuzzes what is built: CTest
# builds once (the fixture fuzz_build) and then fuzzes the targets side by side in that one
# build tree, which builds running at once would disturb.
# The build goes to $FUZZ_BUILD_DIR (default: build-fuzz at the top of the tree); inputs the
# fuzzer finds interesting collect in <build>/corpus/<name>/, crashes in <build>/findings/<name>/.
# Exits non-zero when a target crashes, leaks, hangs or reports a mismatch.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
step=all
case ${1:-} in
--build) step=build ;;
--no-build) step=fuzz ;;
esac
[ "$step" = all ] || shift
seconds=${1:-60}

targets=("${@:2}")
if [ ${#targets[@]} -eq 0 ]; then
    for source in "$here"/fuzz_*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi
if [ "$step" != fuzz ]; then
    mkdir -p "$build"
    CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja >"$build/configure.log" 2>&1 || {
        cat "$build/configure.log"
        exit 1
    }
    cmake --build "$build" -j2 --target "${targets[@]}"
fi
[ "$step" != build ] || exit 0

status=0
for name in "${targets[@]}"; do
    corpus=$build/corpus/$name
    findings=$build/findings/$name
    mkdir -p "$corpus" "$findings"
    extra=()
    if [ -d "$here/corpus/$name" ]; then
        # Read-only second corpus: new inputs go to the first directory only.
        extra+=("$here/corpus/$name")
    fi
    if [ -f "$here/$name.dict" ]; then
        extra=("-dict=$here/$name.dict" "${extra[@]}")
    fi
    before=$(find "$findings" -type f | wc -l)
    log=$build/$name.log
    echo "== $name: fuzzing for $seconds s (log: $log)"
    rc=0
    "$build/$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" "${extra[@]}" >"$log" 2>&1 || rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    found=$(($(find "$findings" -type f | wc -l) - before))
    echo "$name: ${runs:-?} executions (${speed:-?}/s), corpus $(find "$corpus" -type f | wc -l) inputs, exit code $rc, new findings $found"
    if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
        status=1
        grep -E 'MISMATCH|ERROR|SUMMARY|Test unit written|runtime error' "$log" | head -n 20 || true
        ls -1 "$findings"
    fi
done
exit $status
