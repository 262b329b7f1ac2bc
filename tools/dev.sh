#!/usr/bin/env bash
# Sets up a Debian 12 machine for Tiklor and builds it.
#   bash tools/dev.sh run    installs what is missing, builds a release build and starts Tiklor
#   bash tools/dev.sh test   installs what is missing, builds with sanitizers and runs every test,
#                            the Windows build under Wine included
# Both are safe to run again: packages already installed and up-to-date builds are skipped.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs the packages named in the given lists that are not installed yet.
install_packages() {
    local wanted missing=()
    wanted=$(cat "$@" | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
    for pkg in $wanted; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}"
    fi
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
        "$root/tools/packages-test.txt" "$root/tools/packages-windows.txt"
    cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DTIKLOR_STRICT=ON -DTIKLOR_SANITIZE=ON -DBUILD_TESTING=ON
    cmake --build "$root/build-test"
    cd "$root/build-test"
    ctest --output-on-failure --timeout 1800
    ;;
*)
    echo "usage: bash tools/dev.sh run|test" >&2
    exit 2
    ;;
esac
