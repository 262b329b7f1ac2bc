# Waiting for the end-to-end session's parts, sourced by run_e2e.sh and sound_server.sh.

# Runs a command (its output dropped) every 0.1 s until it succeeds; fails after $1 seconds.
wait_for() {
    local timeout=$1 end
    shift
    end=$((SECONDS + timeout))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}
