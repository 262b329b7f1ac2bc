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
    ctest --output-on-failure --timeout 1800
    ;;
*)
    echo "usage: bash tools/dev.sh run|test" >&2
    exit 2
    ;;
esac
