#!/usr/bin/env bash
# Runs one Windows test program under Wine for CTest (the emulator of the "windows" preset):
#   bash tests/wine_start.sh PROGRAM.exe ARGS...
# On a busy machine Wine now and then fails to start a program at all: wine ends at once with an
# error status, and the program has printed nothing, not even its first line. Such a start is
# made again, twice at most, and said so. A program that printed anything has run, and its
# status stands; one that keeps failing before its first line still fails.
set -uo pipefail

output=$(mktemp)
trap 'rm -f "$output"' EXIT
for attempt in 1 2 3; do
    # Shown as it comes, so that a program CTest ends for its time still shows how far it got.
    wine "$@" 2>&1 | tee "$output"
    status=${PIPESTATUS[0]}
    if ((status == 0)) || [[ -s $output ]] || ((attempt == 3)); then
        exit "$status"
    fi
    echo "wine_start.sh: wine ended with status $status before $1 printed anything;" \
        "starting it again" >&2
done
