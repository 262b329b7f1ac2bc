#!/usr/bin/env bash
# The Windows build of Tiklor, made on Debian 12: cross-compiles with MinGW-w64 against the
# prebuilt Qt for Windows, runs the unit tests under Wine, packs the folder users unzip, and runs
# the end-to-end check of that folder under Wine.
#
#   tools/windows.sh [step...]
#
# The prebuilt Qt and its toolchain file are in the folder that the environment variable
# TIKLOR_WINDOWS_DIR names (the Linux test build sets it to its CMake cache variable of that
# name), by default in the folder that tools/windows-qt.cmake names.
#
# Steps, in this order (default: all of them):
#   packages   install what tools/packages-{build,xsession,windows}.txt list, if missing
#   qt         unpack the prebuilt Qt (once)
#   configure  configure build-win with the "windows" preset of CMakePresets.json
#   build      build tiklor.exe and the test programs (build preset "windows")
#   test       run the unit tests under Wine (test preset "windows"), one at a time: they share
#              one X server and one Wine prefix, and a test window that takes the focus from
#              another breaks its hints
#   deploy     put tiklor.exe, the Qt and MinGW runtime DLLs and the plugins in one folder, zip it
#   e2e        run the deployed program under Wine in a private X server
#              (tests/e2e/windows/e2e_windows.py)
#
# The test command (tools/dev.sh test) installs the packages once and runs the steps qt configure
# build (the CTest test windows_build) and deploy (windows_deploy); it runs each unit test and
# each part of the end-to-end check as a CTest test of its own, side by side, each with an X
# server and a Wine prefix of its own (tests/wine_test.py, docs/TESTING.md). Without the prebuilt
# Qt (a clone on its own) the script exits with 77, which CTest reports as skipped.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The folder of the prebuilt Qt, asked of CMake once it is there (the packages step installs it).
windows_dir=${TIKLOR_WINDOWS_DIR:-}
find_windows_dir() {
    [[ -n $windows_dir ]] || windows_dir=$(cmake -P "$repo_root/tools/windows-qt.cmake")
}
# These three match the "windows" presets.
build_dir=$repo_root/build-win
qt_parent=$repo_root/build-win-qt
qt_dir=$qt_parent/qt6-mingw
deploy_dir=$build_dir/deploy/tiklor
zip_file=$build_dir/tiklor-1.0-win64.zip

cxx=x86_64-w64-mingw32-g++-posix
strip_tool=x86_64-w64-mingw32-strip

# Wine keeps its own C: drive here; the tests and the end-to-end run share it.
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
export WINEDEBUG=-all
# Keeps Wine from offering to install Mono and Gecko, which nothing here needs.
export WINEDLLOVERRIDES="mscoree,mshtml="

say() { printf '\n== %s\n' "$*"; }
die() { printf 'windows.sh: %s\n' "$*" >&2; exit 1; }

step_packages() {
    say "packages"
    # shellcheck source=tools/packages.sh
    source "$repo_root/tools/packages.sh"
    install_packages "$repo_root/tools/packages-build.txt" "$repo_root/tools/packages-xsession.txt" \
        "$repo_root/tools/packages-windows.txt"
}

step_qt() {
    say "qt"
    find_windows_dir
    if [[ -f $qt_dir/lib/cmake/Qt6/Qt6Config.cmake ]]; then
        echo "Qt is unpacked in $qt_dir"
        return
    fi
    local tarball=$windows_dir/qt6.4.2-mingw-w64-x86_64.tar.xz
    [[ -f $tarball ]] || die "no prebuilt Qt at $tarball"
    mkdir -p "$qt_parent"
    tar -C "$qt_parent" -xJf "$tarball"
    echo "unpacked to $qt_dir"
}

step_configure() {
    say "configure"
    find_windows_dir
    [[ -f $windows_dir/mingw-w64-x86_64.cmake ]] || die "no toolchain file in $windows_dir"
    (cd "$repo_root" && cmake --preset windows -DTIKLOR_WINDOWS_DIR:PATH="$windows_dir")
}

step_build() {
    say "build"
    (cd "$repo_root" && cmake --build --preset windows)
}

wine_prefix_ready() {
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        echo "creating the Wine prefix $WINEPREFIX"
        wine wineboot --init >/dev/null 2>&1 || true
        wineserver -w
    fi
}

step_test() {
    say "test"
    wine_prefix_ready
    # In a private X server with a small window manager, which xsession.py starts and ends.
    # The preset finds Qt and the MinGW runtime through WINEPATH instead of copies.
    (cd "$repo_root" && python3 tests/e2e/windows/xsession.py ctest --preset windows)
}

step_deploy() {
    say "deploy"
    # qt_standard_project_setup() puts Windows programs beside their DLLs in the top directory.
    local exe=$build_dir/tiklor.exe
    [[ -f $exe ]] || die "no $exe: run the build step first"
    rm -rf "$deploy_dir" "$zip_file"
    mkdir -p "$deploy_dir/platforms" "$deploy_dir/styles" "$deploy_dir/imageformats"
    cp "$exe" "$deploy_dir/"
    cp "$qt_dir"/bin/Qt6{Core,Gui,Widgets}.dll "$deploy_dir/"
    cp "$qt_dir/plugins/platforms/qwindows.dll" "$deploy_dir/platforms/"
    cp "$qt_dir/plugins/styles/qwindowsvistastyle.dll" "$deploy_dir/styles/"
    # The window icon is read from the program's .ico resource; BMP is built into Qt, ICO not.
    cp "$qt_dir/plugins/imageformats/qico.dll" "$deploy_dir/imageformats/"
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        cp "$("$cxx" -print-file-name="$dll")" "$deploy_dir/"
    done
    # Debian's libstdc++-6.dll carries its debug symbols: 23.7 MB, stripped 2 MB.
    "$strip_tool" --strip-unneeded "$deploy_dir/libstdc++-6.dll" "$deploy_dir/tiklor.exe"
    # Every Qt and MinGW DLL that the program and its plugins import must be in the folder.
    local missing
    missing=$(check_imports "$deploy_dir") || true
    [[ -z $missing ]] || die "the folder lacks: $missing"
    (cd "$deploy_dir/.." && cmake -E tar cf "$zip_file" --format=zip tiklor)
    du -sh "$deploy_dir"
    ls -l "$zip_file"
}

# Prints the non-system DLLs that the folder's programs and plugins import but do not hold.
check_imports() {
    local dir=$1
    find "$dir" -iname '*.exe' -o -iname '*.dll' | while read -r binary; do
        x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p'
    done | sort -uf | while read -r dll; do
        case ${dll,,} in
            qt6*.dll | lib*.dll)
                [[ -f $dir/$dll ]] || printf '%s ' "$dll"
                ;;
        esac
    done
}

step_e2e() {
    say "e2e"
    [[ -f $deploy_dir/tiklor.exe ]] || die "no deployed program: run the deploy step first"
    wine_prefix_ready
    python3 "$repo_root/tests/e2e/windows/e2e_windows.py" "$deploy_dir" "$build_dir/e2e"
}

all_steps=(packages qt configure build test deploy e2e)
steps=("$@")
((${#steps[@]})) || steps=("${all_steps[@]}")
for step in "${steps[@]}"; do
    [[ " ${all_steps[*]} " == *" $step "* ]] || die "unknown step '$step' (steps: ${all_steps[*]})"
done

# On a machine without CMake yet, the packages step installs it and the qt step looks.
if command -v cmake >/dev/null; then
    find_windows_dir
fi
if [[ -n $windows_dir && ! -f $qt_dir/lib/cmake/Qt6/Qt6Config.cmake &&
      ! -f $windows_dir/qt6.4.2-mingw-w64-x86_64.tar.xz ]]
then
    echo "windows.sh: skipped: no prebuilt Qt for Windows in $windows_dir (see docs/WINDOWS.md)"
    exit 77
fi

status=0
for step in "${steps[@]}"; do
    start=$SECONDS
    # A subshell of its own that turns errexit back on, so that a failing command ends the step
    # and its failure is seen here (the outer errexit is off while the status is collected).
    set +e
    (set -e; "step_$step")
    rc=$?
    set -e
    printf -- '-- %s: %s after %d s\n' "$step" "$( ((rc == 0)) && echo ok || echo FAILED)" \
        $((SECONDS - start))
    if ((rc != 0)); then
        status=1
        # A failed unit test still leaves a program worth packing and checking end to end.
        [[ $step == test ]] || break
    fi
done
# Wine's server lingers a few seconds after its last program; end it now.
wineserver -k 2>/dev/null || true
exit $status
