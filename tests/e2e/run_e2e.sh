#!/usr/bin/env bash
# End-to-end checks of the built tiklor program, run as a user meets it.
#
#   run_e2e.sh [--session SESSION] [--checks NAME]
#              [--sound pulseaudio|pipewire] [--program-finds-server runtime-dir|pulse-server]
#              PATH/TO/tiklor
#
# Starts a private, throw-away desktop session: Xvfb at 96 DPI, a D-Bus
# session bus with the AT-SPI accessibility bus, and a sound server (PulseAudio,
# or PipeWire with pipewire-pulse; see sound_server.sh) whose null sink is the
# default output and whose monitor is recorded for the whole session. e2e.py then drives a copy
# of the program with real X input, reads the window through AT-SPI and finds the beeps in the
# recording.
#
# --session picks the display server and window manager:
#   bare            Xvfb alone (the default)
#   metacity        Xvfb + Metacity
#   mutter-x11      Xvfb + mutter, GNOME's window manager on X11
#   kwin-x11        Xvfb + KWin (kwin_x11) with its Breeze frame
#   weston          headless Weston, no X server at all (DISPLAY stays unset)
#   mutter-wayland  headless mutter with XWayland, announced as a GNOME Wayland session
#   kwin-wayland    KWin's virtual backend with XWayland, announced as a KDE Wayland session
# --checks picks the group of checks e2e.py runs (default desktop; see CHECKS in e2e.py).
# --sound picks the sound server (PulseAudio, or PipeWire with pipewire-pulse).
# --program-finds-server says how the program finds the sound server: named by PULSE_SERVER
# (the default), or only at $XDG_RUNTIME_DIR/pulse/native, as in a desktop session.
#
# Everything started here is torn down by process id on every way out.
# Set TIKLOR_E2E_KEEP=1 to keep the session's directory (logs, recording)
# after a passing run; after a failing run it is always kept.
set -euo pipefail

die() { echo "e2e: FAIL: $*" >&2; exit 1; }
log() { echo "e2e: $*"; }

usage() {
    echo "usage: $0 [--session bare|metacity|mutter-x11|kwin-x11|weston|mutter-wayland|kwin-wayland]" \
        "[--checks NAME] [--sound pulseaudio|pipewire]" \
        "[--program-finds-server runtime-dir|pulse-server] PATH/TO/tiklor" >&2
    exit 2
}
session=bare checks=desktop sound=pulseaudio finds_server=pulse-server
while [[ $# -gt 1 ]]; do
    case $1 in
    --session) session=$2 ;;
    --checks) checks=$2 ;;
    --sound) sound=$2 ;;
    --program-finds-server) finds_server=$2 ;;
    *) usage ;;
    esac
    shift 2 || usage
done
[[ $# -eq 1 ]] || usage
case $session in
bare | metacity | mutter-x11 | kwin-x11 | weston | mutter-wayland | kwin-wayland) ;;
*) usage ;;
esac
case $sound in
pulseaudio) sound_tools=(pulseaudio) ;;
pipewire) sound_tools=(pipewire wireplumber pipewire-pulse pw-cli wpctl) ;;
*) usage ;;
esac
case $finds_server in runtime-dir | pulse-server) ;; *) usage ;; esac
exe=$(realpath -e "$1") || die "no such program: $1"
[[ -x $exe ]] || die "not executable: $exe"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wait.sh
source "$here/wait.sh"
# shellcheck source=sound_server.sh
source "$here/sound_server.sh"

# Debian's pyatspi is built for the system interpreter, which need not be the
# first python3 on the PATH.
py=/usr/bin/python3
launcher=/usr/libexec/at-spi-bus-launcher
case $session in
bare) session_tools=(Xvfb xdotool xprop xwd) ;;
metacity) session_tools=(Xvfb xdotool xprop xwd metacity) ;;
mutter-x11) session_tools=(Xvfb xdotool xprop xwd mutter) ;;
kwin-x11) session_tools=(Xvfb xdotool xprop xwd kwin_x11) ;;
weston) session_tools=(weston) ;;
mutter-wayland) session_tools=(mutter Xwayland xdotool xprop xwd) ;;
kwin-wayland) session_tools=(kwin_wayland Xwayland) ;;
esac
for tool in "${session_tools[@]}" "${sound_tools[@]}" dbus-daemon dbus-send pactl parec "$py" "$launcher"; do
    command -v "$tool" >/dev/null || die "missing tool: $tool (see tools/packages-test.txt)"
done
"$py" -c 'import pyatspi' 2>/dev/null || die "$py cannot import pyatspi (package python3-pyatspi)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tiklor-e2e.XXXXXX")
pids=()

# All descendants of a process, deepest first, so that a parent never gets the
# chance to restart a child we are about to end.
descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        descendants "$child"
        echo "$child"
    done
}

teardown() {
    local rc=$? all=() pid i
    trap - EXIT INT TERM
    sound_server_teardown
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        mapfile -t -O "${#all[@]}" all < <(descendants "$pid")
        all+=("$pid")
    done
    if ((${#all[@]})); then
        kill -TERM "${all[@]}" 2>/dev/null || true
        for i in $(seq 30); do
            kill -0 "${all[@]}" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "${all[@]}" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    # 77: the checks were skipped; nothing to look at.
    if ((rc != 0 && rc != 77)) || [[ ${TIKLOR_E2E_KEEP:-0} == 1 ]]; then
        echo "e2e: session files kept in $work" >&2
    else
        rm -rf "$work"
    fi
    exit "$rc"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$work"/{app,home,run,run/pulse,xdg-config,xdg-cache,xdg-state}
chmod 700 "$work/run"
# The settings file lives beside the executable, so the program gets its own
# directory that starts empty.
cp "$exe" "$work/app/tiklor"

# A clean environment: nothing of the caller's desktop may leak in.
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
export XDG_CONFIG_HOME=$work/xdg-config XDG_CACHE_HOME=$work/xdg-cache
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS \
    PULSE_SERVER PULSE_SINK QT_QPA_PLATFORM QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
    QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI SESSION_MANAGER
# Which desktop the session is: the program's platform choice reads it.
unset XAUTHORITY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP
export LC_ALL=C.UTF-8

# --- X server or Wayland compositor ----------------------------------------------
# mutter and KWin as Wayland compositors need the session bus, so they start with the
# window managers below.
if [[ $session == *-wayland ]]; then
    :
elif [[ $session == weston ]]; then
    # Headless, and as a Wayland desktop session announces itself; no X server at
    # all, so a program that came up could only have come up as a Wayland client.
    weston --backend=headless-backend.so --socket=tiklor-e2e --idle-time=0 \
        --width=1280 --height=1024 --log="$work/weston.log" >/dev/null 2>&1 &
    pids+=($!)
    wait_for 15 test -S "$work/run/tiklor-e2e" || die "weston did not start (see $work/weston.log)"
    export WAYLAND_DISPLAY=tiklor-e2e XDG_SESSION_TYPE=wayland
    log "Wayland display $WAYLAND_DISPLAY (weston, headless), no X display"
else
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset \
        5>"$work/display" >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    wait_for 15 grep -q '[0-9]' "$work/display" || die "Xvfb did not start (see $work/xvfb.log)"
    display=:$(tr -dc 0-9 <"$work/display")
    export DISPLAY=$display
    log "X display $DISPLAY"
fi

# --- D-Bus session bus and the accessibility bus --------------------------------
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/run/bus" \
    >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/run/bus
session_ping() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetId
}
wait_for 10 session_ping || die "D-Bus session bus did not start (see $work/dbus.log)"

"$launcher" --launch-immediately --a11y=1 >"$work/at-spi-bus.log" 2>&1 &
pids+=($!)
# Asking org.a11y.Bus anything before the launcher owns the name would have
# the bus activate a second launcher.
a11y_owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus | grep -q 'boolean true'
}
wait_for 10 a11y_owned || die "AT-SPI bus launcher did not start (see $work/at-spi-bus.log)"
a11y_address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress | tr -d ' ')
[[ $a11y_address == unix:* ]] || die "no accessibility bus address (got '$a11y_address')"
log "accessibility bus $a11y_address"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# --- sound server with a recorded null sink ------------------------------------------
export E2E_WORK=$work E2E_SOUND=$sound
export PULSE_RUNTIME_PATH=$work/run/pulse PULSE_SERVER=unix:$work/run/pulse/native
# PipeWire and WirePlumber keep their state (the chosen default output) here.
export XDG_STATE_HOME=$work/xdg-state
# A client must never spawn a daemon of its own behind our back.
printf 'autospawn = no\n' >"$work/pulse-client.conf"
export PULSE_CLIENTCONFIG=$work/pulse-client.conf

rate=44100
if [[ $checks == sound-wake* ]]; then
    # The output sleeps when idle, as on a desktop; a recorder on its monitor would keep it
    # awake, so the checks read the sink's state from the server instead.
    export E2E_SINK_SLEEPS=1
    sound_server_start
    log "$sound: the default output suspends when idle; nothing recorded"
else
    # The recorder follows the default output across restarts of the server (record.py).
    "$py" "$here/record.py" --rate "$rate" --want "$work/record.want" \
        --out "$work/monitor.raw" --times "$work/monitor.times" 2>"$work/record.log" &
    pids+=($!)
    echo "$!" >"$work/record.pid"
    sound_server_start
    log "$sound: recording the monitor of the default output at $rate Hz"
fi

# --- window manager ---------------------------------------------------------------
if [[ $session == metacity ]]; then
    # After the D-Bus session bus: Metacity reads its settings through it.
    metacity --replace >"$work/wm.log" 2>&1 &
    pids+=($!)
    wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
    wait_for 15 wm_running || die "metacity did not start (see $work/wm.log)"
    log "window manager metacity"
fi
start_x11_window_manager() {
    local name=$1
    shift
    "$@" >"$work/wm.log" 2>&1 &
    pids+=($!)
    wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
    wait_for 30 wm_running || die "$name did not start (see $work/wm.log)"
    log "window manager $name"
}
case $session in
mutter-x11)
    # GNOME's window manager on X11, as GNOME's X11 session runs it.
    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=x11
    start_x11_window_manager mutter mutter --x11 --replace
    ;;
kwin-x11)
    # KWin draws its frames with the Breeze decoration (kwin-style-breeze); without it there
    # is no frame at all.
    export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=x11
    start_x11_window_manager kwin_x11 kwin_x11 --replace
    ;;
mutter-wayland)
    # GNOME's compositor with one virtual monitor and XWayland. It names its X display and
    # writes the X authority XWayland asks for into the runtime directory.
    mutter --wayland --headless --virtual-monitor 1280x1024 --wayland-display=tiklor-e2e \
        >"$work/wm.log" 2>&1 &
    pids+=($!)
    mutter_display() { grep -o 'Using public X11 display :[0-9]*' "$work/wm.log"; }
    wait_for 30 test -S "$work/run/tiklor-e2e" || die "mutter did not start (see $work/wm.log)"
    wait_for 30 mutter_display || die "mutter started no XWayland (see $work/wm.log)"
    display=$(mutter_display | grep -o ':[0-9]*$')
    xauthority=$(find "$work/run" -maxdepth 1 -name '.mutter-Xwaylandauth.*' -print -quit)
    [[ -n $xauthority ]] || die "mutter wrote no X authority (see $work/wm.log)"
    export WAYLAND_DISPLAY=tiklor-e2e DISPLAY=$display XAUTHORITY=$xauthority
    export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
    wait_for 30 xprop -root _NET_SUPPORTING_WM_CHECK || die "XWayland did not answer on $display"
    log "Wayland display $WAYLAND_DISPLAY (mutter, headless), XWayland $DISPLAY"
    ;;
kwin-wayland)
    # /usr/bin/kwin_wayland carries the file capability cap_sys_resource (to raise its own
    # scheduling limits). Where the bounding set lacks it, as in many containers, exec fails
    # with "Operation not permitted"; a copy has no capability and runs as well without it.
    cp /usr/bin/kwin_wayland "$work/kwin_wayland"
    # KWIN_COMPOSE=Q: KWin paints with QPainter rather than OpenGL, which here would be Mesa's
    # software renderer.
    KWIN_COMPOSE=Q "$work/kwin_wayland" --virtual --xwayland --width 1280 --height 1024 \
        --socket tiklor-e2e >"$work/wm.log" 2>&1 &
    pids+=($!)
    wait_for 30 test -S "$work/run/tiklor-e2e" || die "kwin_wayland did not start (see $work/wm.log)"
    kwin_scripting() {
        dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
            org.freedesktop.DBus.Introspectable.Introspect
    }
    wait_for 30 kwin_scripting || die "KWin offers no scripting (see $work/wm.log)"
    # The program must come up as a native Wayland client, so no X display is named.
    export WAYLAND_DISPLAY=tiklor-e2e XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
    unset DISPLAY
    log "Wayland display $WAYLAND_DISPLAY (kwin_wayland, virtual), no X display named"
    ;;
esac

"$py" "$here/e2e.py" --exe "$work/app/tiklor" --work "$work" \
    --recording "$work/monitor.raw" --recording-times "$work/monitor.times" --rate "$rate" \
    --checks "$checks" --sound "$sound" --program-finds-server "$finds_server"
