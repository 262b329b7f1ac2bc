"""How far what the checks observe may lie from what they expect, in seconds: every timing
bound of the end-to-end checks, each with the measurement it comes from. A bound is the
checks' own number; none is taken from the program's constants, so that a program whose
timing drifts towards its own limits fails here.

What a check requires of the program by its nature (a save within 1 s, an exit within 2 s of
the close, a change followed within 2 s, the output woken 1.5 s ahead) stays beside its check.
"""

# How far a beep or a label change may be from its due time. Ticks come from the program's
# 1000 ms timers; the sound path (libcanberra, the sound server, the null sink) adds some tens of
# milliseconds.
TOLERANCE_S = 0.3
# The Beep test's beep is the program's first sound: it may also pay for loading the sound
# theme and connecting to the sound server.
FIRST_BEEP_LATENCY_S = 0.5
# How early a sound may seem to start: the null sink renders up to one block (about 10 ms with
# the recorder's reader) ahead, and the recording is put on the clock from the arrival times of
# its chunks (see onsets.Clock).
CLOCK_SLACK_S = 0.05

# How late a beep may be heard in the sound checks (sound_checks.py): the program's own limit, a
# beep that cannot start within 0.5 s of its due time being dropped. These checks run while the
# server comes and goes, on a machine that may be busy: there the tick itself may come 0.1 s
# late and PipeWire's pulse server take 0.2 s more to play the beep (both seen in its log on a
# busy two-core machine), more than the 0.3 s of TOLERANCE_S. A beep the program should have
# dropped comes later than LATE_S, and a burst after a hang has more than the one beep off time
# that check_beeps lets pass.
LATE_S = 0.5

# The first beep with no desktop settings in the alert sound checks (sound_theme_checks.py), by
# sound server. The program's first beep opens a stream of its own (nothing of Tiklor's is in the
# server's cache yet). PulseAudio starts one in a few milliseconds. pipewire-pulse makes a new node
# for every stream and answers the client only once WirePlumber has linked it; on a busy machine
# (a load of 10 to 20 on two cores) that took 70 to 270 ms of the program's play call, and the
# first beep began 0.12 to 0.47 s after the click. So there the limit is the program's own: a
# beep that cannot start within 0.5 s of the click is dropped (BeepTiming::lateAfter).
FIRST_BEEP_S = {"pulseaudio": 0.3, "pipewire": FIRST_BEEP_LATENCY_S}

# Beep test cannot be foreseen (sound_wake_checks.py): its own sound wakes the sink, within this.
BEEP_TEST_WAKE_S = 0.3
