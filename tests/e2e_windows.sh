#!/usr/bin/env bash
# End-to-end check of the Windows program under Wine, in a private X server with a small window
# manager. The program is driven with real X input and observed from the X side (Wine programs
# are not on the accessibility bus): window titles and sizes, X bell events (Wine sounds
# MessageBeep as an X bell) and the settings file; win_window.exe looks at and works the windows
# from the Windows side, as the taskbar does.
#
#   tests/e2e_windows.sh <folder with tiklor.exe and its DLLs> <scratch directory>
#
# Needs: wine, Xvfb, evilwm, openbox, xdotool, xwininfo, xprop, a C compiler with libX11 (for
# the bell listener) and the MinGW C compiler (for win_window.exe).
# Screenshots are taken when ImageMagick's import is there. Exit code 0 when every check passed.
set -euo pipefail

deployed=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
title='Tiklor v.1.0'
title_pattern='^Tiklor v\.1\.0$'
# The window that holds the taskbar button is titled with the application title.
app_title=tiklor

rm -rf "$work"
mkdir -p "$work/shots"
work=$(cd "$work" && pwd)
export WINEPREFIX=${WINEPREFIX:-$work/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The folder must run on its own: no Qt or MinGW directories from the build machine.
unset WINEPATH WINEQT_PLUGIN_PATH WINEQT_QPA_PLATFORM

failures=0
pass() { printf 'PASS  %s\n' "$*"; }
fail() {
    printf 'FAIL  %s\n' "$*"
    failures=$((failures + 1))
}
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
now() { date +%s.%N; }
since() { awk -v t="$1" -v n="$(now)" 'BEGIN { printf "%.2f", n - t }'; }
plus() { awk -v t="$1" -v d="$2" 'BEGIN { printf "%.3f", t + d }'; }

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

cc -O2 -o "$work/xbell_listen" "$here/xbell_listen.c" -lX11
x86_64-w64-mingw32-gcc-posix -O2 -Wall -municode -o "$work/win_window.exe" "$here/win_window.c"

if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wine wineboot --init >/dev/null 2>&1 || true
    wineserver -w
fi

# The X server, the window manager and the bell listener live for the whole run.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
export DISPLAY=:$(head -n1 "$work/display")
evilwm -fn fixed >"$work/evilwm.log" 2>&1 &
wm_pid=$!
pids+=($wm_pid)
"$work/xbell_listen" >"$work/bells.txt" &
pids+=($!)
for _ in $(seq 100); do
    grep -q '^ready' "$work/bells.txt" && break
    sleep 0.1
done

shot() {
    # Plain import rings the X bell three times, which would spoil the bell count.
    if command -v import >/dev/null; then
        import -silent -window root "$work/shots/$1.png" || true
    fi
}

# Bell times after $1 and up to $2 (seconds since the epoch), as offsets from $1.
bells_between() {
    awk -v from="$1" -v to="$2" \
        '$1 == "bell" && $2 > from && $2 <= to { printf "%.2f\n", $2 - from }' "$work/bells.txt"
}

# Starts the program in the folder $1 from another directory, so that only the program's own
# path can lead it to its settings. Further arguments are wine start options (/min, /max):
# start hands that show state to the new process the way a shortcut would.
app_pid=
launch() {
    local dir=$1
    shift
    if (($#)); then
        (cd "$work" && exec wine start /wait "$@" /unix "$dir/tiklor.exe") >"$work/wine.log" 2>&1 &
    else
        (cd "$work" && exec wine "$dir/tiklor.exe") >"$work/wine.log" 2>&1 &
    fi
    app_pid=$!
}

# Asks win_window.exe about a window of the program or has it make a request:
# windows_side <command> <window title> [other title]
windows_side() { wine "$work/win_window.exe" "$@" >/dev/null 2>&1; }
windows_info() { wine "$work/win_window.exe" info "$1" 2>/dev/null | tr -d '\r'; }

# The program is minimised: its taskbar button's window is minimised and the main window hidden.
minimised() { windows_side iconic "$app_title" && ! windows_side visible "$title"; }
restored() { ! windows_side iconic "$app_title" && windows_side visible "$title"; }

# Prints the visible X windows whose title matches $1. xdotool gives up on an X error, such as
# a window that went away while it looked (Wine's and the window manager's windows come and go),
# so it looks again then. $2 (seconds) makes it wait that long for a window to show up.
find_visible() {
    local deadline=$((SECONDS + ${2:-2})) found
    while :; do
        found=$(timeout $((deadline - SECONDS + 1)) xdotool search --onlyvisible \
            ${2:+--sync} --name "$1" 2>"$work/xdotool.err") || true
        grep -q 'X Error' "$work/xdotool.err" && ((SECONDS <= deadline)) || break
        sleep 0.1
    done
    [[ -n $found ]] && printf '%s\n' "$found"
}

window=
wait_for_window() {
    window=$(find_visible "$title_pattern" 30 | head -n1) || true
    if [[ -z $window ]]; then
        shot "no-window-$(date +%s)"
        xwininfo -root -tree | grep -i tiklor || true
    fi
    [[ -n $window ]]
}

client_size() {
    xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}
client_origin() {
    xwininfo -id "$window" | awk '/Absolute upper-left X:/ { x = $4 }
                                  /Absolute upper-left Y:/ { y = $4 } END { print x "," y }'
}

click() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
    sleep 0.3
}

# Types text into the field whose centre is at $1,$2 (client coordinates), replacing its text.
type_into() {
    click "$1" "$2"
    xdotool key --clearmodifiers ctrl+a
    # Through a file, so that text such as "--" is not taken for an option.
    printf '%s' "$3" | xdotool type --delay 50 --file -
    sleep 0.2
}

# Waits for the program to end by itself and checks its exit code.
wait_for_exit() {
    local status=0
    timeout 20 tail --pid="$app_pid" -f /dev/null || true
    # A program that is still running fails the check rather than holding up the run.
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" || status=$?
    [[ $status == 0 ]]
}

close_window() {
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    xdotool key --clearmodifiers alt+F4
}

file_lines() { tr -d '\r' <"$1"; }

# Client coordinates of the controls (the panel sits at 120,2).
edit1=(144 20)
edit2=(144 52)
save=(144 77)
start=(84 120)
beep=(144 155)

echo "== a fresh folder: no settings file"
run1=$work/run1/tiklor
mkdir -p "$run1"
cp -r "$deployed/." "$run1/"
launched=$(now)
launch "$run1"
check "the window \"$title\" appears" wait_for_window
if [[ -z $window ]]; then
    echo "no window; giving up"
    exit 1
fi
printf 'INFO  window visible %s s after wine started\n' "$(since "$launched")"
sleep 1
size=$(client_size)
check "client area is 171x169 (saw $size)" test "$size" = 171x169
icon_sizes=$(xprop -id "$window" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' \
    | sort -u | tr '\n' ' ')
check "the window carries the program icon ($icon_sizes)" grep -q '32 x 32' <<<"$icon_sizes"
shot 1-start
check "loading creates no settings file" test ! -e "$run1/tiklor.ini"

type_into "${edit1[@]}" 3
type_into "${edit2[@]}" 2
before_start=$(now)
click "${start[@]}"
started=$(now)
sleep 8.4
shot 2-clicking
mapfile -t offsets < <(bells_between "$before_start" "$(plus "$started" 8.4)" | sort -n)
printf 'INFO  bells after Start at: %s s\n' "${offsets[*]:-none}"
near() { awk -v t="$1" -v want="$2" 'BEGIN { d = t - want; exit !(d > -0.7 && d < 0.7) }'; }
check "three bells in 8.4 s after Start (saw ${#offsets[@]})" test "${#offsets[@]}" = 3
check "bells at about 3, 5 and 7 s" \
    eval 'near "${offsets[0]:-99}" 3 && near "${offsets[1]:-99}" 5 && near "${offsets[2]:-99}" 7'

click "${save[@]}"
for _ in $(seq 30); do
    [[ -e $run1/tiklor.ini ]] && break
    sleep 0.1
done
check "Save settings writes tiklor.ini beside the program" test -f "$run1/tiklor.ini"
if [[ -f $run1/tiklor.ini ]]; then
    saved=$(file_lines "$run1/tiklor.ini" | tr '\n' '|')
    check "tiklor.ini holds [main], countdown=3, clickevery=2 (saw $saved)" \
        test "$saved" = '[main]|countdown=3|clickevery=2|'
fi

type_into "${edit1[@]}" --
box_asked=$(now)
click "${start[@]}"
error_window=$(find_visible '^Error$' 10 | head -n1) || true
check "\"--\" and Start raise the \"Error\" box" test -n "$error_window"
shot 3-error
if [[ -n $error_window ]]; then
    xdotool windowactivate --sync "$error_window" 2>/dev/null || true
    xdotool key --clearmodifiers Return
    gone=no
    for _ in $(seq 50); do
        if ! find_visible '^Error$' >/dev/null; then
            gone=yes
            break
        fi
        sleep 0.1
    done
    check "Enter closes the Error box" test "$gone" = yes
fi
# The failed Start stopped the clicks: the window stays silent from now on.
sleep 2.6
quiet=$(bells_between "$box_asked" "$(now)" | wc -l)
check "no bell with the box up and after it, the clicks stopped (saw $quiet)" test "$quiet" = 0

asked=$(now)
click "${beep[@]}"
sleep 1.2
beeps=$(bells_between "$asked" "$(now)" | wc -l)
check "Beep test sounds one bell (saw $beeps)" test "$beeps" = 1

close_window
check "Alt+F4 ends the program with exit code 0" wait_for_exit

echo "== saved settings, started minimised: they load only when it is first restored"
run2=$work/run2/tiklor
mkdir -p "$run2"
cp -r "$deployed/." "$run2/"
printf '[main]\r\ncountdown=4\r\nclickevery=6\r\n' >"$run2/tiklor.ini"
launch "$run2" /min
sleep 3
check "started minimised, the program is minimised and its window not shown" minimised
# Changed while minimised: what the fields show after restoring tells when they were loaded.
printf '[main]\r\ncountdown=7\r\nclickevery=9\r\n' >"$run2/tiklor.ini"
check "the restore request to the taskbar button's window is delivered" \
    windows_side restore "$app_title"
check "restored, the window appears" wait_for_window
check "and the program is no longer minimised" restored
shot 4-restored
if [[ -n $window ]]; then
    size=$(client_size)
    check "restored client area is 171x169 (saw $size)" test "$size" = 171x169
    click "${save[@]}"
    sleep 1
    saved=$(file_lines "$run2/tiklor.ini" | tr '\n' '|')
    check "the fields hold what the file said when restored (saw $saved)" \
        test "$saved" = '[main]|countdown=7|clickevery=9|'
    close_window
    check "exit code 0" wait_for_exit
fi

echo "== started maximised"
run3=$work/run3/tiklor
mkdir -p "$run3"
cp -r "$deployed/." "$run3/"
launch "$run3" /max
check "the window appears" wait_for_window
if [[ -n $window ]]; then
    sleep 1
    check "the window is maximised" windows_side zoomed "$title"
    state=$(xprop -id "$window" _NET_WM_STATE 2>/dev/null || true)
    printf 'INFO  maximised start: client %s at %s; %s\n' "$(client_size)" "$(client_origin)" \
        "$state"
    shot 5-maximised
    close_window
    check "exit code 0" wait_for_exit
fi

echo "== a folder whose path is longer than 260 characters"
deep=$work/run4
while ((${#deep} < 280)); do
    deep+=/a-directory-with-a-long-name
done
run4=$deep/tiklor
mkdir -p "$run4"
cp -r "$deployed/." "$run4/"
printf 'INFO  program path: %d characters\n' "$((${#run4} + 13))"
launch "$run4"
check "the window appears" wait_for_window
if [[ -n $window ]]; then
    click "${save[@]}"
    sleep 1
    check "Save settings writes tiklor.ini in that folder" test -f "$run4/tiklor.ini"
    if [[ -f $run4/tiklor.ini ]]; then
        saved=$(file_lines "$run4/tiklor.ini" | tr '\n' '|')
        check "with the defaults (saw $saved)" test "$saved" = '[main]|countdown=15|clickevery=300|'
    fi
    close_window
    check "exit code 0" wait_for_exit
fi

echo "== the taskbar button's window: minimised and restored, the settings are not read again"
# evilwm cannot minimise a window: Wine asks the window manager to, and takes the window back
# when nothing happens. openbox minimises and restores as a desktop's window manager does.
kill "$wm_pid" 2>/dev/null || true
wait "$wm_pid" 2>/dev/null || true
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_named() {
    local check
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ { print $NF }')
    [[ -n $check ]] && xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q "\"$1\""
}
# Polls a condition for up to 5 s.
eventually() {
    for _ in $(seq 25); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
check "openbox manages the screen" eventually wm_named Openbox
run5=$work/run5/tiklor
mkdir -p "$run5"
cp -r "$deployed/." "$run5/"
printf '[main]\r\ncountdown=4\r\nclickevery=6\r\n' >"$run5/tiklor.ini"
launch "$run5"
check "the window appears" wait_for_window
if [[ -n $window ]]; then
    sleep 1
    app_info=$(windows_info "$app_title")
    printf 'INFO  taskbar button window: %s\n' "$app_info"
    printf 'INFO  main window: %s\n' "$(windows_info "$title")"
    check "the taskbar button's window is titled \"$app_title\"" \
        grep -q "^title \"$app_title\", class TiklorApplication," <<<"$app_info"
    check "it owns the main window" windows_side owned-by "$title" "$app_title"
    check "it has a minimise box" windows_side minimize-box "$app_title"
    check "it has no size" windows_side no-size "$app_title"
    check "the main window has no minimise box" eval '! windows_side minimize-box "$title"'
    # What a Linux desktop's taskbar sees of the arrangement under Wine.
    app_x=
    for _ in 1 2 3 4 5; do
        app_x=$(xdotool search --name "^$app_title\$" 2>/dev/null | head -n1) || true
        [[ -z $app_x ]] || break
        sleep 0.2
    done
    main_state=$(xprop -id "$window" _NET_WM_STATE 2>/dev/null || true)
    app_state=$(xprop -id "$app_x" _NET_WM_STATE 2>/dev/null || true)
    app_icons=$(xprop -id "$app_x" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' \
        | sort -u | tr '\n' ' ')
    # Under Wine another process cannot read a window's class icons, so the icon is compared
    # on the X side, pixel values as numbers: the button's icon, loaded from the executable's
    # resource, against the main window's, which the first run found to be the program icon.
    icon_pixels() { xprop -id "$1" -notype -f _NET_WM_ICON 32c _NET_WM_ICON 2>/dev/null; }
    printf 'INFO  X: main window %s; button window %s %s, %s\n' "$main_state" "$app_x" \
        "$(xwininfo -id "$app_x" 2>/dev/null | awk '/geometry/ { print $2 }')" "$app_state"
    check "on X the main window is kept off the taskbar" \
        grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$main_state"
    check "and the button's window is on it" \
        eval '[[ -n $app_x && $app_state != *SKIP_TASKBAR* ]]'
    same_icon() { [[ $(icon_pixels "$app_x") == "$(icon_pixels "$window")" ]]; }
    check "with the program icon, pixel for pixel ($app_icons)" \
        eval '[[ $app_icons == *"32 x 32"* ]] && same_icon'
    shot 6-taskbar-start

    # The clicks go on while the program is minimised: one every second from now on.
    type_into "${edit1[@]}" 1
    type_into "${edit2[@]}" 1
    click "${start[@]}"
    minimise_by_command() { windows_side minimize "$app_title"; }
    restore_by_command() { windows_side restore "$app_title"; }
    minimise_directly() { windows_side show-minimized "$app_title"; }
    restore_directly() { windows_side show-restored "$app_title"; }
    minimise_on_x() { xdotool windowminimize "$app_x"; }
    restore_on_x() { xdotool windowactivate "$app_x"; }
    minimise_window_on_x() { xdotool windowminimize "$window"; }
    # how it is minimised | how it is restored | what does that
    ways=(
        "by_command|by_command|the taskbar button (a click, its menu's Minimize and Restore)"
        "directly|directly|ShowWindowAsync, without a system command"
        "on_x|on_x|a Linux taskbar under Wine (iconify, activate the button's X window)"
        "window_on_x|by_command|the window manager's minimise of the main window"
    )
    row=0
    for way in "${ways[@]}"; do
        IFS='|' read -r down up what <<<"$way"
        row=$((row + 1))
        echo "-- through $what"
        went=$(now)
        "minimise_$down" || true
        check "minimised: the button's window is minimised, the main window hidden" \
            eventually minimised
        check "the main window is off the X screen" \
            eval '! find_visible "$title_pattern" >/dev/null'
        ((row > 1)) || shot 7-minimised
        # Changed while minimised: a restore that read the file again would show these.
        printf '[main]\r\ncountdown=%d\r\nclickevery=%d\r\n' $((10 + row)) $((20 + row)) \
            >"$run5/tiklor.ini"
        sleep 1
        "restore_$up" || true
        check "restored: the window \"$title\" is shown again" wait_for_window
        back=$(now)
        check "the program is no longer minimised" restored
        ticks=$(bells_between "$went" "$back" | wc -l)
        check "the clicks went on while it was minimised (saw $ticks bells)" test "$ticks" -ge 1
        check "the main window has the focus again" eventually windows_side foreground "$title"
        ((row > 1)) || shot 8-restored
        click "${save[@]}"
        sleep 1
        saved=$(file_lines "$run5/tiklor.ini" | tr '\n' '|')
        check "the fields kept their values, the file was not read again (saw $saved)" \
            test "$saved" = '[main]|countdown=1|clickevery=1|'
    done

    # A box the window shows goes away with the window and comes back with it.
    type_into "${edit1[@]}" --
    click "${start[@]}"
    check "\"--\" and Start raise the \"Error\" box" eventually windows_side visible Error
    minimise_by_command
    check "minimised with the box up: the program is minimised" eventually minimised
    check "and the box is hidden with the window" eval '! windows_side visible Error'
    restore_by_command
    check "restored: the window is shown again" wait_for_window
    check "and so is the box" eventually windows_side visible Error
    check "the box has the focus" eventually windows_side foreground Error
    shot 9-box-restored
    error_window=$(find_visible '^Error$' | head -n1) || true
    if [[ -n $error_window ]]; then
        xdotool windowactivate --sync "$error_window" 2>/dev/null || true
    fi
    xdotool key --clearmodifiers Return
    check "Enter closes the box" eventually eval '! windows_side visible Error'

    minimise_by_command
    check "minimised once more" eventually minimised
    windows_side close "$app_title" || true
    check "Close in the button's menu ends the minimised program with exit code 0" wait_for_exit
fi

echo
if ((failures)); then
    echo "e2e_windows: $failures check(s) failed"
    exit 1
fi
echo "e2e_windows: all checks passed"
