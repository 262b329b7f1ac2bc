#!/usr/bin/env bash
# The end-to-end session's sound server: PulseAudio, or PipeWire with its PulseAudio server
# (pipewire, wireplumber, pipewire-pulse), each with a null sink as the only, default output
# whose monitor record.py records.
#
# Sourced by run_e2e.sh for sound_server_start and sound_server_teardown; run as
#
#   bash sound_server.sh VERB
#
# by the sound checks (sound_checks.py) to stop, start, hang or change the server under the
# running program. Verbs: start, stop, core-stop, core-start (PipeWire's core: pipewire and
# wireplumber, while pipewire-pulse stays), pause, resume (SIGSTOP and SIGCONT to the process
# that serves the PulseAudio protocol), new-output (a new null sink made the default, the old
# one unloaded). Every verb that leaves a server running returns once the recorder records the
# default sink's monitor again.
#
# Needs E2E_WORK (the session directory), E2E_SOUND (pulseaudio or pipewire), XDG_RUNTIME_DIR,
# the session bus and PULSE_SERVER naming $XDG_RUNTIME_DIR/pulse/native for the tools. Every
# daemon's process id is kept in $E2E_WORK/sound.pids, so that the session's teardown ends
# exactly the daemons started here, however often they were restarted.

sound_log() { echo "e2e: sound: $*"; }
sound_die() {
    echo "e2e: FAIL: sound: $*" >&2
    exit 1
}

# shellcheck source=wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

# Starts a daemon in the background with its output appended to $E2E_WORK/NAME.log.
sound_spawn() {
    local name=$1
    shift
    "$@" >>"$E2E_WORK/$name.log" 2>&1 &
    echo "$! $name" >>"$E2E_WORK/sound.pids"
}

# Process ids of the running daemons started here, by name (all names if none given).
sound_pids() {
    local pid name
    [[ -f $E2E_WORK/sound.pids ]] || return 0
    while read -r pid name; do
        if (($# == 0)) || [[ " $* " == *" $name "* ]]; then
            # Only a live process that is still that daemon: never a reused id.
            [[ $(cat "/proc/$pid/comm" 2>/dev/null) == "${name:0:15}" ]] && echo "$pid"
        fi
    done <"$E2E_WORK/sound.pids"
}

# Ends the named daemons (all if none named) and waits until they are gone.
sound_end() {
    local pids i
    mapfile -t pids < <(sound_pids "$@")
    ((${#pids[@]})) || return 0
    kill -TERM "${pids[@]}" 2>/dev/null || true
    for i in $(seq 50); do
        kill -0 "${pids[@]}" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "${pids[@]}" 2>/dev/null || true
    sleep 0.2
}

# The process that serves the PulseAudio protocol.
sound_pulse_daemon() {
    case $E2E_SOUND in
    pulseaudio) echo pulseaudio ;;
    pipewire) echo pipewire-pulse ;;
    esac
}

# Like a desktop's server, each comes up with its output before it takes clients.
# With E2E_SINK_SLEEPS=1 the output is suspended after 5 s of idleness, as a desktop's server
# does (PulseAudio's module-suspend-on-idle, WirePlumber's own suspension); otherwise it never
# sleeps, since the recording of its monitor would stop with it.
sound_start_pulseaudio() {
    local suspend=()
    [[ ${E2E_SINK_SLEEPS:-0} == 1 ]] && suspend=(-L "module-suspend-on-idle timeout=5")
    sound_spawn pulseaudio pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=no \
        --use-pid-file=no --realtime=no --high-priority=no --disallow-module-loading=no \
        -L "module-null-sink sink_name=e2e rate=44100 channels=2" \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native" \
        "${suspend[@]}"
}

sound_start_pipewire_core() {
    # PipeWire keeps its socket (pipewire-0) and WirePlumber its state (the chosen default
    # output) under the session's private directories; no systemd user manager is needed.
    # The graph runs at the recording's rate in short cycles of 256 frames (5.8 ms): a
    # cycle's audio reaches the recorder at its start, so with the default 1024 to 2048 frames
    # the recording would be put on the clock up to 45 ms early. WirePlumber would suspend
    # a null sink that goes idle for 5 s, and a suspended sink stops the recording.
    local never_suspend='session.suspend-timeout-seconds = 0'
    [[ ${E2E_SINK_SLEEPS:-0} == 1 ]] && never_suspend=''
    mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
    cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/e2e.conf" <<CONF
context.properties = {
    default.clock.rate        = 44100
    default.clock.quantum     = 256
    default.clock.min-quantum = 256
    default.clock.max-quantum = 256
}
context.objects = [
    { factory = adapter
      args = {
          factory.name     = support.null-audio-sink
          node.name        = e2e
          media.class      = Audio/Sink
          audio.rate       = 44100
          audio.position   = [ FL FR ]
          monitor.channel-volumes = true
          $never_suspend
      }
    }
]
CONF
    # A stream made before WirePlumber's policy runs is never linked, and holds up the
    # linking of every other stream for 20 s ("pending linkable(s) not activated"); a
    # client's play waits meanwhile. pipewire-pulse, when it stays through a core restart,
    # connects to the core the moment its socket appears, and its clients (the recorder,
    # the program) make streams at once. So the core listens under another name until
    # WirePlumber has chosen the default output, and only then under its own too (a link:
    # WirePlumber keeps connecting under the first name).
    local socket=$XDG_RUNTIME_DIR/pipewire-0 early=pipewire-e2e-early
    rm -f "$socket"
    PIPEWIRE_CORE=$early sound_spawn pipewire pipewire
    wait_for 15 test -S "$XDG_RUNTIME_DIR/$early" || sound_die "pipewire did not start (see $E2E_WORK/pipewire.log)"
    PIPEWIRE_REMOTE=$early wait_for 15 pw-cli info 0 || sound_die "pipewire does not answer (see $E2E_WORK/pipewire.log)"
    PIPEWIRE_REMOTE=$early sound_spawn wireplumber wireplumber
    PIPEWIRE_REMOTE=$early wait_for 15 wpctl inspect @DEFAULT_AUDIO_SINK@ ||
        sound_die "wireplumber chose no default output (see $E2E_WORK/wireplumber.log)"
    ln -s "$early" "$socket"
}

# Makes a sink (and its monitor) the default.
sound_make_default() {
    local name=$1
    wait_for 10 pactl set-default-sink "$name" || sound_die "cannot make $name the default output"
    pactl set-default-source "$name.monitor" || sound_die "cannot make $name.monitor the default input"
    wait_for 10 sound_default_is "$name" || sound_die "$name did not become the default output"
}

sound_default_is() { [[ $(pactl get-default-sink) == "$1" ]]; }

# PulseAudio's null sink renders in 2-second blocks ahead of time while no client asks for less,
# and a new reader attached then receives what is rendered in an order that puts no sound on
# the clock. A client that plays silence at 10 ms latency keeps the sink in short blocks for
# good; one suspend and resume makes it adopt them at once. PipeWire's graph runs in short
# cycles anyway.
sound_keep_short_blocks() {
    local sink=$1
    [[ $E2E_SOUND == pulseaudio && ${E2E_SINK_SLEEPS:-0} != 1 ]] || return 0
    sound_spawn pacat pacat --raw --latency-msec=10 --device="$sink" --client-name=e2e-keeper /dev/zero
    wait_for 10 sound_keeper_on "$sink" || sound_die "the silent client did not attach to $sink"
    pactl suspend-sink "$sink" 1 && pactl suspend-sink "$sink" 0 || sound_die "cannot suspend and resume $sink"
}

sound_keeper_on() {
    local index
    index=$(pactl list short sinks | awk -F'\t' -v s="$1" '$2 == s { print $1 }')
    [[ -n $index ]] && pactl list short sink-inputs | awk -F'\t' -v i="$index" '$2 == i { found = 1 } END { exit !found }'
}

# Has the recorder start afresh on the default sink's monitor and waits until it records.
sound_resync_recorder() {
    local want pid
    [[ -f $E2E_WORK/record.pid ]] || return 0
    pid=$(cat "$E2E_WORK/record.pid")
    want=$(($(cat "$E2E_WORK/record.want" 2>/dev/null || echo 0) + 1))
    echo "$want" >"$E2E_WORK/record.want"
    # A reader that started just before the request may miss the signal: ask again.
    for _ in 1 2 3 4 5; do
        kill -USR1 "$pid" || sound_die "the recorder is gone (see $E2E_WORK/record.log)"
        wait_for 3 grep -q "^mark [0-9.]* $want\$" "$E2E_WORK/monitor.times" && return 0
    done
    sound_die "the recorder did not record the default output again (see $E2E_WORK/record.log)"
}

sound_server_start() {
    mkdir -p "$XDG_RUNTIME_DIR/pulse"
    case $E2E_SOUND in
    pulseaudio) sound_start_pulseaudio ;;
    pipewire)
        sound_start_pipewire_core
        sound_spawn pipewire-pulse pipewire-pulse
        ;;
    *) sound_die "no such sound server: $E2E_SOUND" ;;
    esac
    wait_for 15 pactl info || sound_die "$(sound_pulse_daemon) did not start (see $E2E_WORK/$(sound_pulse_daemon).log)"
    sound_keep_short_blocks e2e
    sound_make_default e2e
    sound_resync_recorder
}

sound_server_teardown() {
    [[ -n ${E2E_WORK:-} ]] && sound_end
}

sound_verb() {
    case $1 in
    start) sound_server_start ;;
    stop) sound_end ;;
    core-stop)
        [[ $E2E_SOUND == pipewire ]] || sound_die "core-stop is for PipeWire"
        sound_end wireplumber pipewire
        ;;
    core-start)
        [[ $E2E_SOUND == pipewire ]] || sound_die "core-start is for PipeWire"
        sound_start_pipewire_core
        # pipewire-pulse reconnects to the new core by itself.
        wait_for 15 pactl info || sound_die "pipewire-pulse did not reconnect to the core"
        sound_make_default e2e
        sound_resync_recorder
        ;;
    pause) kill -STOP $(sound_pids "$(sound_pulse_daemon)") ;;
    resume)
        kill -CONT $(sound_pids "$(sound_pulse_daemon)")
        sound_resync_recorder
        ;;
    new-output)
        local old new module
        old=$(pactl get-default-sink)
        new=e2e-$((RANDOM % 1000))
        pactl list short sinks | awk -F'\t' -v old="$old" '$2 == old { found = 1 } END { exit !found }' ||
            sound_die "no default output"
        module=$(pactl list short modules |
            awk -F'\t' -v old="$old" '$2 == "module-null-sink" && (" " $3 " ") ~ (" sink_name=" old " ") { print $1 }')
        pactl load-module module-null-sink "sink_name=$new" rate=44100 channels=2 \
            sink_properties=session.suspend-timeout-seconds=0 >/dev/null ||
            sound_die "cannot load a null sink"
        sound_keep_short_blocks "$new"
        sound_make_default "$new"
        if [[ -n $module ]]; then
            pactl unload-module "$module" || sound_die "cannot unload $old"
        elif [[ $E2E_SOUND == pipewire ]]; then
            # Made by PipeWire's configuration, not by a module: destroy the node.
            pw-cli destroy "$(pactl list short sinks | awk -F'\t' -v old="$old" '$2 == old { print $1 }')" >/dev/null ||
                sound_die "cannot remove $old"
        else
            sound_die "no module for the default output $old"
        fi
        sound_resync_recorder
        sound_log "default output $new, $old unloaded"
        ;;
    *)
        echo "usage: $0 start|stop|core-stop|core-start|pause|resume|new-output" >&2
        exit 2
        ;;
    esac
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    set -euo pipefail
    [[ -n ${E2E_WORK:-} && -n ${E2E_SOUND:-} ]] || sound_die "E2E_WORK and E2E_SOUND must be set"
    sound_verb "${1:-}"
fi
