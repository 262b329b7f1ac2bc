#!/bin/sh
# Installs the built program into a fresh prefix and checks what a desktop finds there:
# the executable, a valid desktop entry, the icon in the hicolor theme and valid AppStream
# metadata that point at each other.
#
#   install_check.sh BUILD_DIR
#
# Exits 77 (skipped) when the validators are not installed (tools/packages-test.txt).
set -u

build=${1:?usage: install_check.sh BUILD_DIR}
id=org.example.Tiklor
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

for tool in desktop-file-validate appstreamcli; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (see tools/packages-test.txt)"
        exit 77
    fi
done

prefix=$(mktemp -d "${TMPDIR:-/tmp}/tiklor-install.XXXXXX") || exit 1
trap 'rm -rf "$prefix"' EXIT INT TERM

if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
    cat "$prefix.log" >&2
    rm -f "$prefix.log"
    echo "FAIL: cmake --install did not succeed" >&2
    exit 1
fi
rm -f "$prefix.log"

[ -x "$prefix/bin/tiklor" ] || fail "bin/tiklor is missing or not executable"

desktop=$prefix/share/applications/$id.desktop
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $id.desktop"
    exec_line=$(sed -n 's/^Exec=//p' "$desktop")
    [ -x "$prefix/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not an installed program"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
else
    fail "share/applications/$id.desktop is missing"
    icon=tiklor
fi

# PNG: the width and height are the big-endian words at bytes 16 and 20.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" \
                                              $5*16777216 + $6*65536 + $7*256 + $8 }'
}
for size in 16 32 64 128; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
    if [ ! -f "$png" ]; then
        fail "icon $icon is missing at ${size}x${size}"
    elif [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
        fail "$png is not a PNG"
    elif [ "$(png_size "$png")" != "${size}x${size}" ]; then
        fail "$png is $(png_size "$png"), not ${size}x${size}"
    fi
done

metainfo=$prefix/share/metainfo/$id.metainfo.xml
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $id.metainfo.xml"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
        || fail "the metadata does not launch $id.desktop"
else
    fail "share/metainfo/$id.metainfo.xml is missing"
fi

# The whole tree as a software centre reads it: metadata, desktop entry and icon together.
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree rejects the tree"

if [ "$failures" -ne 0 ]; then
    echo "$failures install check(s) failed" >&2
    exit 1
fi
echo "installed tree in $prefix is complete and valid"
