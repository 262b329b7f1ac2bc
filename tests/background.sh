#!/usr/bin/env bash
# Runs COMMAND [ARG...] as background work of the test run: at nice 19, in a session of its own
# whose own nice value (/proc/PID/autogroup) is 19 too.
#
# Where the kernel groups each session's processes for the scheduler (autogroup), nice 19 weighs
# only against the processes of the same session: in CTest's session, a build at nice 19 gets
# all of the session's share whenever the timing checks beside it sleep, and so outweighs the
# Windows kill test's Wine sessions (tests/wine_test.py gives them a session nice value of 10),
# the longest chain of the run. In a session of its own at 19, it takes what the others leave.
# Without autogroup, nice 19 is all there is.
set -euo pipefail
exec setsid --wait bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null || true
exec nice -n 19 "$@"' background "$@"
