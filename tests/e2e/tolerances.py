"""How far what the checks observe may lie from what they expect, in seconds: every timing
bound of the end-to-end checks, each with the measurement it comes from. A bound is the
checks' own number; none is taken from the program's constants, so that a program whose
timing drifts towards its own limits fails here.

What a check requires of the program by its nature (a save within 1 s, an exit within 2 s of
the close, a change followed within 2 s, the output woken 1.5 s ahead) stays beside its check.

The figures below were measured on the two-core development machine with a sanitizer build,
other developers' builds and tests running beside (load average 9 to 14), unless said
otherwise.
"""

# How far a beep or a label change may be from its due time: the desktop checks' 3 / 2 run, the
# Beep test in the click phase, the labels; and in the sound checks (sound_checks.py) every
# beep due once the server is back, after any server event, but the first one. Ticks come from
# the program's 1000 ms timers; the sound path (libcanberra, the sound server, the null sink)
# adds some tens of milliseconds. Measured: 3 / 2 onsets 0.001 to 0.021 s after their due time
# (ten runs in a row on a quiet machine); in the sound checks, every beep after the first heard
# once the server was back, in 7 runs per server: PulseAudio +0.012 to +0.061 s, PipeWire
# +0.026 to +0.277 s (the largest at a load of 13, where pipewire-pulse's answer to a new
# stream waits for WirePlumber). In further runs: once +0.46 s, under PipeWire after the core
# restart at a load of 9, with the recorder receiving nothing for 0.36 s around it (the server
# starved of the CPU); that run failed, and its rerun passed.
TOLERANCE_S = 0.3
# The Beep test's beep is the program's first sound: it may also pay for loading the sound
# theme and connecting to the sound server. Measured: 22 to 73 ms in the desktop checks (ten
# runs in a row on a quiet machine); the alert sound checks' first Beep test below.
FIRST_BEEP_LATENCY_S = 0.5
# How early a sound may seem to start: the null sink renders up to one block (about 10 ms with
# the recorder's reader) ahead, and the recording is put on the clock from the arrival times of
# its chunks (see onsets.Clock).
CLOCK_SLACK_S = 0.05

# The sound checks (sound_checks.py): how late the first beep heard after the server is back
# may be, after a late start, a restart, a core restart, a hang or a new output. It pays for a
# new connection (and under a new server for filling its cache), as the program's first beep
# does; under PipeWire the stream waits for WirePlumber to link it, and WirePlumber that has
# just started is busy. Measured in 7 runs per server, per case: PulseAudio +0.007 to +0.208 s
# (the largest after the late start, the beep due while the server came up); PipeWire +0.034
# to +0.421 s (late start +0.079 to +0.421, restart +0.085 to +0.310, core restart +0.056 to
# +0.407, hang +0.046 to +0.217, new output +0.034 to +0.267). The bound leaves 0.08 s above
# the largest, seen at a load of 13 on two cores. Every later beep is held to TOLERANCE_S.
FIRST_AFTER_SERVER_BACK_S = 0.5
# The sound checks: where a server can hold a request (a server stopped with SIGSTOP; under
# PipeWire, pipewire-pulse, which takes a stream at once and plays it once WirePlumber has
# linked it), the one request it held may sound off time, from the moment the server is being
# brought back to this long after it is back (it answers, its output is the default, the
# recorder records it again: WirePlumber has linked the recorder's new stream by then, and
# the held one with it). Once linked, the held request is played as any other beep is, so
# the bound is TOLERANCE_S's figure. Measured: the one held request heard in 15 runs, under
# PipeWire after the late start at a load of 13, 0.151 s after the server was back (the
# program dropped the beep due behind it, and that run failed). After a hang the server
# counts as back no sooner than 1 s after SIGCONT, long after a request it plays on being
# continued.
HELD_AFTER_SERVER_BACK_S = 0.3

# The alert sound checks (sound_theme_checks.py): the program's first Beep test with no desktop
# settings, by sound server. The first beep opens a stream of its own (nothing of Tiklor's is in
# the server's cache yet). PulseAudio starts one in a few milliseconds: measured +0.030 to
# +0.063 s in four runs, and once +0.391 s at a load of 13 (a failure). pipewire-pulse makes a
# new node for every stream and answers the client only once WirePlumber has linked it; on a
# busy machine (a load of 10 to 20 on two cores) that took 70 to 270 ms of the program's play
# call, and the first beep began 0.12 to 0.47 s after the click; measured here +0.093 to
# +0.386 s in five runs. Of 32 first Beep tests (the three rows of these runs and of others),
# 31 were heard at their only press; one under PipeWire was not, the server having rendered
# nothing for 1.3 s around it at a load of 9: so the press waits until the server renders
# (first_beep).
FIRST_BEEP_S = {"pulseaudio": 0.3, "pipewire": 0.5}

# Beep test cannot be foreseen (sound_wake_checks.py): its own sound wakes the sink, within this.
BEEP_TEST_WAKE_S = 0.3
