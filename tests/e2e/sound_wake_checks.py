"""The output woken ahead of every due beep, and left to sleep otherwise (run_e2e.sh
--checks sound-wake).

The session's server suspends an idle output as desktops do: PulseAudio with
module-suspend-on-idle, PipeWire with WirePlumber's own suspension, both after 5 s.
Nothing records its monitor here, since a recorder would keep the output awake; the
sink's state is logged from the server's events instead (SinkLog). Then, as a user
meets it:

- a long countdown, with no beep due within it, leaves the sink asleep;
- Start with 3 and 9: from WAKE_LEAD_S before every due beep until after it the sink
  runs without a break, and it sleeps again between the beeps;
- Start again with a long countdown just before a click is due: the click's wake
  stream goes with it, and the sink falls asleep;
- Beep test on a sleeping sink wakes it within BEEP_TEST_WAKE_S;
- with alert sounds switched off (an XSETTINGS manager saying so), a 3 / 9 run wakes
  nothing: the sink sleeps through its due beeps.
"""
import glob
import json
import os
import subprocess
import threading
import time

from driver import BEEP_TEST, START, fail, run, wait_until
from steps import stop
from tolerances import BEEP_TEST_WAKE_S

# A desktop suspends an idle output after 5 s (both servers' default here).
IDLE_SUSPEND_S = 5.0
# The sink must run from at least this long before a due beep...
WAKE_LEAD_S = 1.5
# ...to at least this long after it, the beep's own length (the bell is about 0.5 s).
AFTER_BEEP_S = 0.5
# With no beep due, the sink sleeps at least this share of the time.
ASLEEP_SHARE = 0.9
COUNTDOWN = 3
CLICK_EVERY = 9
# Between two beeps 9 s apart the wake stream runs only for the beep's tail (2 s) and the next
# one's lead (2.5 s): the sink idles for the rest, at least this long.
MIN_IDLE_BETWEEN_S = 3.5
RUN_S = 40.0
LONG_COUNTDOWN = 60
LONG_WATCH_S = 30.0


def keep_running(p, until):
    """Waits until `until`, failing as soon as the program is gone."""
    while time.monotonic() < until:
        p.check_alive()
        time.sleep(0.2)


class SinkLog:
    """The default sink's state (RUNNING, IDLE, SUSPENDED) over time, read from the
    server: once at the start and again at every event the server sends about a sink."""

    def __init__(self):
        self.sink = run("pactl", "get-default-sink").strip()
        self.lock = threading.Lock()
        self.states = []
        # When the server announced each new stream on a sink (the beep's, the wake stream's).
        self.new_streams = []
        self.proc = subprocess.Popen(["stdbuf", "-oL", "pactl", "subscribe"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        self.thread = threading.Thread(target=self._follow, daemon=True)
        self.thread.start()
        self._read(time.monotonic())

    def _state(self):
        out = subprocess.run(["pactl", "list", "short", "sinks"], capture_output=True,
                             text=True, timeout=10).stdout
        for line in out.splitlines():
            fields = line.split("\t")
            if len(fields) >= 5 and fields[1] == self.sink:
                return fields[4].strip()
        return "GONE"

    def _read(self, t):
        state = self._state()
        with self.lock:
            if not self.states or self.states[-1][1] != state:
                self.states.append((t, state))

    def _follow(self):
        for line in self.proc.stdout:
            now = time.monotonic()
            # "Event 'change' on sink #0"; sink-input events follow sinks' own.
            if " on sink #" in line or " on server" in line:
                self._read(now)
            elif line.startswith("Event 'new' on sink-input #"):
                with self.lock:
                    self.new_streams.append(now)

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)

    def state_at(self, t):
        with self.lock:
            current = None
            for when, state in self.states:
                if when > t:
                    break
                current = state
            return current

    def spans(self, begin, end):
        """(from, to, state) pieces covering [begin, end]."""
        with self.lock:
            states = list(self.states)
        pieces = []
        for i, (when, state) in enumerate(states):
            to = states[i + 1][0] if i + 1 < len(states) else float("inf")
            lo, hi = max(when, begin), min(to, end)
            if lo < hi:
                pieces.append((lo, hi, state))
        return pieces

    def running_since(self, t):
        """When the sink last began running without a break up to t, or None."""
        with self.lock:
            states = list(self.states)
        since = None
        for when, state in states:
            if when > t:
                break
            since = when if state == "RUNNING" and since is None else since
            if state != "RUNNING":
                since = None
        return since

    def asleep_share(self, begin, end):
        asleep = sum(hi - lo for lo, hi, s in self.spans(begin, end) if s == "SUSPENDED")
        return asleep / (end - begin)

    def describe(self, begin, end, origin):
        return ", ".join(f"{lo - origin:.2f} {s}" for lo, hi, s in self.spans(begin, end))


class SoundWakeChecks:
    def __init__(self, context):
        self.context = context
        self.log = None
        # Per due beep, how long the sink ran before it, for the summary.
        self.leads = []

    def start_asleep(self, p, what):
        """Presses Start once the sink sleeps; returns the time of the press."""
        self.wait_asleep(f"before Start ({what})")
        p.focus()
        return p.press(START)

    def wait_asleep(self, what, timeout=IDLE_SUSPEND_S + 10):
        wait_until(f"the sink to fall asleep {what}",
                   lambda: self.log.state_at(time.monotonic()) == "SUSPENDED", timeout)

    def long_countdown(self, p):
        start = self.start_asleep(p, "a long countdown")
        end = start + LONG_WATCH_S
        keep_running(p, end + 0.5)
        share = self.log.asleep_share(start, end)
        if share < ASLEEP_SHARE:
            fail(f"countdown of {LONG_COUNTDOWN} s: the sink slept only {share:.0%} of the "
                 f"first {LONG_WATCH_S:.0f} s (states: {self.log.describe(start, end, start)})")
        self.context.ok(f"countdown of {LONG_COUNTDOWN} s, no beep due: the sink slept "
                        f"{share:.1%} of the first {LONG_WATCH_S:.0f} s")

    def clicking(self, p):
        start = self.start_asleep(p, "the 3 / 9 run")
        dues = [start + COUNTDOWN + k * CLICK_EVERY
                for k in range(int((RUN_S - COUNTDOWN) // CLICK_EVERY) + 1)]
        end = start + RUN_S
        keep_running(p, end)
        for due in dues:
            since = self.log.running_since(due + AFTER_BEEP_S)
            if since is None or since > due - WAKE_LEAD_S:
                fail(f"3 / 9 run: the beep due {due - start:.0f} s after Start found the sink "
                     f"running only from {'never' if since is None else f'{since - start:.2f}'}"
                     f" s; states: {self.log.describe(start - 1, end, start)}")
            self.leads.append(due - since)
        # Between beeps nothing holds the output awake: the stream closes after each beep and
        # opens again for the next, so the sink idles (and would sleep, were the gap longer than
        # the server's 5 s).
        for before, after in zip(dues, dues[1:]):
            idle = sum(hi - lo for lo, hi, s in self.log.spans(before, after) if s != "RUNNING")
            if idle < MIN_IDLE_BETWEEN_S:
                fail(f"3 / 9 run: between the beeps at {before - start:.0f} and "
                     f"{after - start:.0f} s the sink ran all but {idle:.2f} s; states: "
                     f"{self.log.describe(start - 1, end, start)}")
        self.context.ok(f"3 / 9 run: the sink ran from "
                        + ", ".join(f"{lead:.2f}" for lead in self.leads)
                        + f" s before each of the {len(dues)} due beeps to after it, and idled "
                        f"between them")
        return start

    def restart_cancels(self, p, start):
        # Just after the next click's wake began: Start with a long countdown.
        next_due = start + COUNTDOWN + CLICK_EVERY * (
            int((time.monotonic() - start - COUNTDOWN) // CLICK_EVERY) + 1)
        wait_until("the wake before the next click",
                   lambda: time.monotonic() >= next_due - 1.0, CLICK_EVERY + 2)
        if self.log.state_at(time.monotonic()) != "RUNNING":
            fail("1 s before a click the sink is not running")
        p.set_field(0, str(LONG_COUNTDOWN))
        p.focus()
        restarted = p.press(START)
        self.wait_asleep("after Start replaced the clicks with a long countdown",
                         IDLE_SUSPEND_S + 4)
        asleep = time.monotonic()
        time.sleep(3)
        if self.log.state_at(time.monotonic()) != "SUSPENDED":
            fail("after the restart the sink woke again with no beep due")
        self.context.ok(f"Start {next_due - restarted:.1f} s before a due click: the sink fell "
                        f"asleep {asleep - restarted:.1f} s later and stayed so")

    def beep_test(self, p):
        self.wait_asleep("before Beep test")
        p.focus()
        clicked = p.press(BEEP_TEST)
        wait_until("the sink to wake for Beep test",
                   lambda: self.log.running_since(time.monotonic()) is not None, 5)
        since = self.log.running_since(time.monotonic())
        if since - clicked > BEEP_TEST_WAKE_S:
            fail(f"Beep test woke the sink {since - clicked:.2f} s after the click")
        self.context.ok(f"Beep test woke the sleeping sink {since - clicked:.2f} s after the "
                        f"click")

    def sounds_off(self):
        work = self.context.args.work
        conf = os.path.join(work, "xsettingsd.conf")
        with open(conf, "w") as f:
            f.write('Net/SoundThemeName "freedesktop"\nNet/EnableEventSounds 0\n')
        log_path = os.path.join(work, "xsettingsd.log")
        with open(log_path, "ab") as log:
            manager = subprocess.Popen(["xsettingsd", "-c", conf], stdout=log,
                                       stderr=subprocess.STDOUT)
        try:
            wait_until("the XSETTINGS manager",
                       lambda: "Took ownership" in open(log_path).read(), 15)
            with open(self.context.ini, "w") as f:
                f.write(f"[main]\ncountdown={COUNTDOWN}\nclickevery={CLICK_EVERY}\n")
            p = self.context.start_program()
            start = self.start_asleep(p, "alert sounds off")
            end = start + COUNTDOWN + CLICK_EVERY + AFTER_BEEP_S
            keep_running(p, end)
            awake = [(lo, state) for lo, _, state in self.log.spans(start, end)
                     if state != "SUSPENDED"]
            if awake:
                fail(f"alert sounds off: the sink woke during a 3 / 9 run; states: "
                     f"{self.log.describe(start, end, start)}")
        finally:
            stop(manager)
        self.context.ok(f"alert sounds off: the sink slept through the beeps due at {COUNTDOWN} "
                        f"and {COUNTDOWN + CLICK_EVERY} s")

    def run(self):
        self.log = SinkLog()
        try:
            # Each run starts from a program that has not counted yet: Start during a countdown
            # keeps the running second, so the beeps would come earlier than counted here.
            with open(self.context.ini, "w") as f:
                f.write(f"[main]\ncountdown={LONG_COUNTDOWN}\nclickevery={CLICK_EVERY}\n")
            self.long_countdown(self.context.start_program())
            self.context.program.stop()
            with open(self.context.ini, "w") as f:
                f.write(f"[main]\ncountdown={COUNTDOWN}\nclickevery={CLICK_EVERY}\n")
            p = self.context.start_program()
            start = self.clicking(p)
            self.restart_cancels(p, start)
            self.beep_test(p)
            p.stop()
            self.sounds_off()
        finally:
            self.log.close()
        print(f"e2e: sound-wake ({self.context.args.sound}): sink running "
              + ", ".join(f"{lead:.2f}" for lead in self.leads) + " s before the due beeps",
              flush=True)


def program_usage(pid):
    """CPU seconds and voluntary context switches (wake-ups) of all the program's threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    switches = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches += int(line.split()[1])
        except FileNotFoundError:
            continue
    return cpu, switches


class WakeMeasure(SoundWakeChecks):
    """The 3 / 9 run measured for bench/wake_ahead.py (run_e2e.sh --checks sound-wake-measure):
    per due beep, how long before it the sink last woke (negative: after it) and when the
    server took the beep's stream; the program's CPU and wake-ups around the beeps and between
    them. Prints one line "measure: JSON"; fails nothing but a run that did not happen."""

    AROUND_S = 2.5

    def run(self):
        self.log = SinkLog()
        try:
            with open(self.context.ini, "w") as f:
                f.write(f"[main]\ncountdown={COUNTDOWN}\nclickevery={CLICK_EVERY}\n")
            p = self.context.start_program()
            start = self.start_asleep(p, "the measured 3 / 9 run")
            usage = []
            end = start + RUN_S
            while time.monotonic() < end:
                p.check_alive()
                usage.append((time.monotonic(), *program_usage(p.proc.pid)))
                time.sleep(0.1)
        finally:
            self.log.close()
        dues = [start + COUNTDOWN + k * CLICK_EVERY
                for k in range(int((RUN_S - COUNTDOWN) // CLICK_EVERY) + 1)]

        def rate(windows):
            seconds = cpu = switches = 0.0
            for lo, hi in windows:
                inside = [u for u in usage if lo <= u[0] <= hi]
                if len(inside) >= 2:
                    seconds += inside[-1][0] - inside[0][0]
                    cpu += inside[-1][1] - inside[0][1]
                    switches += inside[-1][2] - inside[0][2]
            return {"cpu_ms_per_s": 1000 * cpu / seconds, "wakeups_per_s": switches / seconds}

        leads, taken = [], []
        for before, due in zip([start] + dues, dues):
            # The sink's last wake before the beep was over: ahead of it by the wake stream, or
            # by the beep itself (which may be over, and the sink idle again, by then).
            spans = self.log.spans(before + AFTER_BEEP_S, due + AFTER_BEEP_S)
            woke = [lo for lo, _, state in spans if state == "RUNNING"]
            leads.append(due - woke[-1] if woke else None)
            near = [t for t in self.log.new_streams if due - 0.5 <= t <= due + 1.0]
            taken.append(near[-1] - due if near else None)
        around = [(d - self.AROUND_S, d + self.AROUND_S) for d in dues]
        between = [(a + self.AROUND_S, b - self.AROUND_S) for a, b in zip(dues, dues[1:])]
        print("measure: " + json.dumps({
            "sink_woke_before_due_s": leads,
            "beep_stream_after_due_s": taken,
            "around_beeps": rate(around),
            "between_beeps": rate(between),
        }), flush=True)


class HeardMeasure:
    """The beeps as heard, for bench/wake_ahead.py (run_e2e.sh --checks beep-timing-measure):
    countdown 3, click every 2, the recorded output (awake, since it is recorded); prints
    "measure: JSON" with each beep's onset less its due time at 3, 5, 7, 9 and 11 s."""

    DUES = (3.0, 5.0, 7.0, 9.0, 11.0)

    def __init__(self, context):
        self.context = context

    def run(self):
        with open(self.context.ini, "w") as f:
            f.write("[main]\ncountdown=3\nclickevery=2\n")
        p = self.context.start_program()
        p.focus()
        start = p.press(START)
        end = start + self.DUES[-1] + 0.8
        keep_running(p, end)
        heard = [t - start for t, _ in self.context.onsets_between(start + 1.0, end)]
        late = []
        for due in self.DUES:
            near = [h for h in heard if abs(h - due) < 0.6]
            late.append(near[0] - due if near else None)
        print("measure: " + json.dumps({"heard_late_s": late}), flush=True)
