#!/usr/bin/env bash
# Sets up a Debian 12 machine for Tiklor and builds it.
#   bash tools/dev.sh run    installs what is missing, builds a release build and starts Tiklor
#   bash tools/dev.sh test   installs what is missing, builds with sanitizers (the benchmarks too,
#                            so that they keep compiling) and runs every test, the Windows build
#                            under Wine included
# Both are safe to run again: packages already installed and up-to-date builds are skipped.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-}

# shellcheck source=tools/packages.sh
source "$root/tools/packages.sh"

# Where the time went: the whole command's wall time and the slowest tests of the last CTest run
# (from CTest's own log).
report_times() {
    echo
    echo "Slowest tests (seconds):"
    # LastTest.log.tmp is the log of a run that was ended before its end.
    local log
    log=$(ls Testing/Temporary/LastTest.log Testing/Temporary/LastTest.log.tmp 2>/dev/null |
        head -n 1) || true
    [[ -z $log ]] ||
        awk '/^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0 }
             /^Test time = / { printf "%9.1f  %s\n", $4, name }' "$log" | sort -rn | head -n 15 ||
        true
    echo "Wall time of the test command: $((SECONDS / 60)) min $((SECONDS % 60)) s"
}

case "$mode" in
run)
    install_packages "$root/tools/packages-build.txt" "$root/tools/packages-run.txt"
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    cmake --build "$root/build"
    exec "$root/build/app/tiklor"
    ;;
test)
    install_packages "$root/tools/packages-build.txt" "$root/tools/packages-run.txt" \
        "$root/tools/packages-test.txt" "$root/tools/packages-xsession.txt" \
        "$root/tools/packages-windows.txt"
    cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DTIKLOR_STRICT=ON -DTIKLOR_SANITIZE=ON -DBUILD_TESTING=ON -DTIKLOR_BUILD_BENCHMARKS=ON
    cmake --build "$root/build-test"
    cd "$root/build-test"
    # Side by side, in two kinds (tests/CMakeLists.txt): foreground tests, which check times,
    # one more than the machine has cores; background tests, at the lowest priority, two more:
    # once the Windows build is done, the kill test's two rows under Wine (the longest chain)
    # start at once beside the ThreadSanitizer and fuzzer builds. The busy tests in the
    # foreground each also take one of the resource "cores", one fewer than the machine has, so
    # that they leave a core to the timing checks; the sound checks take the one "sound" slot,
    # one at a time.
    cores=$(nproc)
    foreground=$((cores + 1))
    background=$((cores + 2))
    printf '{"version": {"major": 1, "minor": 0},
 "local": [{"foreground": [{"id": "0", "slots": %d}], "background": [{"id": "0", "slots": %d}],
            "cores": [{"id": "0", "slots": %d}], "sound": [{"id": "0", "slots": 1}]}]}\n' \
        "$foreground" "$background" "$((cores > 1 ? cores - 1 : 1))" >test-resources.json
    status=0
    ctest --output-on-failure --timeout 1800 -j "$((foreground + background))" \
        --resource-spec-file test-resources.json || status=$?
    report_times
    exit "$status"
    ;;
*)
    echo "usage: bash tools/dev.sh run|test" >&2
    exit 2
    ;;
esac
