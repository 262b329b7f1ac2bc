"""The beep through what befalls a sound server (run_e2e.sh --checks sound).

One program clicks every second while the session's sound server (PulseAudio,
or PipeWire with pipewire-pulse) is, in turn:

- started only after the program ("late server");
- stopped and started again ("restart");
- under PipeWire, restarted in its core alone, pipewire and wireplumber,
  while pipewire-pulse stays ("core restart");
- stopped (SIGSTOP) for 4 s, then continued ("hang");
- given a new default output, the old one unloaded ("new output").

After each, every beep due while the server is up again must be heard on the
recorded default output, on time, and nothing else: no beep held back while the
server was away may come late. On time is the desktop checks' TOLERANCE_S for
every beep but the first heard after the server is back, which pays for a new
connection (FIRST_AFTER_SERVER_BACK_S). Where a server can hold a request, one
beep may also sound off time while the server comes back: the request a stopped
server was holding, or one pipewire-pulse holds until WirePlumber links its
stream (HELD_AFTER_SERVER_BACK_S). The bounds and their figures are in
tolerances.py.
Throughout, the window's labels must go on ticking: Label3, the clicks passed,
read in the middle of each second, is the number of whole seconds since Start
less one.

sound_server.sh does the stopping and starting; each verb returns once the
server answers and the recorder records its default output again.
"""
import os
import subprocess
import time

from driver import BEEP_TEST, START, client_position, fail, run
from tolerances import (CLOCK_SLACK_S, FIRST_AFTER_SERVER_BACK_S, HELD_AFTER_SERVER_BACK_S,
                        TOLERANCE_S)

COUNTDOWN = 1
CLICK_EVERY = 1
# How long after the server is back the beeps are counted.
OBSERVE_S = 3.0
HANG_S = 4.0
# How long the server stays away in the restarts.
DOWN_S = 2.0
# The two Beep tests pressed while the server is stopped, this far apart.
BEEP_GAP_S = 1.5
# How soon the program must end once its window is closed.
EXIT_S = 2.0


class SoundChecks:
    def __init__(self, context):
        self.context = context
        self.here = os.path.dirname(os.path.abspath(__file__))
        self.start = None
        self.label_samples = 0
        # (case, heard, due) for the closing summary.
        self.results = []

    # --- the server ---------------------------------------------------------------
    def server(self, verb):
        """Runs a sound_server.sh verb while the labels are watched; returns the time
        the verb began and the time it returned."""
        began = time.monotonic()
        proc = subprocess.Popen(["bash", os.path.join(self.here, "sound_server.sh"), verb],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ended = self.watch(began + 90, proc)
        out = proc.stdout.read().strip()
        if proc.returncode != 0:
            fail(f"sound_server.sh {verb} failed ({proc.returncode}): {out}")
        if out:
            print(out, flush=True)
        return began, ended

    # --- the window ---------------------------------------------------------------
    def expected_clicks(self, t):
        """Label3 at t seconds after Start, or None within 0.3 s of a tick."""
        if t % 1.0 < TOLERANCE_S or t % 1.0 > 1.0 - TOLERANCE_S:
            return None
        passed = int((t - COUNTDOWN) // CLICK_EVERY)
        return str(passed) if passed >= 1 else "--"

    def watch(self, until, proc=None):
        """Reads the labels in the middle of every second until `until`, or until proc
        ends; returns the time it stopped."""
        p = self.context.program
        # Before Start there is nothing to read.
        next_second = int(time.monotonic() - self.start) + 1 if self.start else float("inf")
        while True:
            now = time.monotonic()
            if proc is not None and proc.poll() is not None:
                return now
            if proc is None and now >= until:
                return now
            if proc is not None and now >= until:
                proc.kill()
                fail("sound_server.sh did not finish in time")
            if self.start and now - self.start >= next_second + 0.5:
                labels, seen_from, seen_to = p.read_labels()
                want = self.expected_clicks(seen_from - self.start)
                if want is not None and want == self.expected_clicks(seen_to - self.start):
                    if labels[2] != want:
                        fail(f"{seen_from - self.start:.2f} s after Start the labels show "
                                      f"{labels}: {want} clicks should have passed")
                    self.label_samples += 1
                next_second = int(time.monotonic() - self.start) + 1
            time.sleep(0.02)

    # --- the sound ----------------------------------------------------------------
    def due(self, begin, end):
        """Times the program's beeps are due in [begin, end]."""
        first = self.start + COUNTDOWN
        k = max(0, int((begin - first) // CLICK_EVERY))
        times = []
        while first + k * CLICK_EVERY <= end:
            if first + k * CLICK_EVERY >= begin:
                times.append(first + k * CLICK_EVERY)
            k += 1
        return times

    def check_beeps(self, case, began, back, counted_from=None, hold_possible=False):
        """Every beep due in the OBSERVE_S after the server is back heard on time, nothing
        else. The server came up between `began` and `back`: a beep due meanwhile may or may
        not be heard. Sounds are counted from counted_from on (by default a tolerance before
        `began`).

        On time is TOLERANCE_S either side of the due time, as in the desktop checks' 3 / 2
        run, for every beep but the first heard: that one pays for a new connection to the
        server (and under a new server for filling its cache), as the program's first beep
        does, so it cannot come early and may come up to FIRST_AFTER_SERVER_BACK_S late.

        With hold_possible (a server stopped with SIGSTOP; under PipeWire, a server or a core
        that comes up, pipewire-pulse taking a stream at once and playing it once WirePlumber
        has linked it), one beep may also sound off time: a server that took a beep's request
        before it could play plays it when it can, at most HELD_AFTER_SERVER_BACK_S after the
        server is back; the program finds the play hung and drops the beeps due behind it, but
        the held one sounds once, late. Beeps held back by the program would come one after
        another."""
        tol, slack = TOLERANCE_S, CLOCK_SLACK_S
        first_late = FIRST_AFTER_SERVER_BACK_S
        end = back + OBSERVE_S
        self.watch(max(end + tol, back + HELD_AFTER_SERVER_BACK_S))
        due = self.due(back, end)
        if counted_from is None:
            counted_from = began - tol
        # A beep due just before counting began may be heard just after, as the first one.
        optional = self.due(counted_from - first_late, back)
        # One due just after the end may be heard inside the window: every beep due after
        # `end` (which `due` above does not list), however close to it.
        tail = [d for d in self.due(end, end + tol) if d > end]
        heard = [t for t, _ in self.context.onsets_between(
            counted_from, max(end + tol, back + HELD_AFTER_SERVER_BACK_S))]
        everything = list(heard)
        # (due, heard) of every beep heard on time, the first one first.
        on_time = []
        missing = []
        for d in optional + due + tail:
            first = not on_time and not missing
            lo, hi = d - slack - (0 if first else tol), d + (first_late if first else tol)
            near = [h for h in heard if lo <= h <= hi]
            if near:
                heard.remove(near[0])
                on_time.append((d, near[0]))
            elif d in due:
                missing.append(d)
        held = [h for h in heard if began <= h <= back + HELD_AFTER_SERVER_BACK_S][:1] \
            if hold_possible else []
        for h in held:
            heard.remove(h)
        rel = lambda ts: [round(t - self.start, 2) for t in ts]
        late = lambda pairs: ", ".join(f"{h - d:+.3f}" for d, h in pairs)
        figures = (f"first heard {late(on_time[:1]) or '-'} s from its due time, the rest "
                   f"{late(on_time[1:]) or '-'} s"
                   + (f", the held request {held[0] - back:+.3f} s from the server back"
                      if held else ""))
        print(f"e2e: sound figures: {case}: server coming up from {began - self.start:.3f} s, "
              f"back at {back - self.start:.3f} s after Start; heard at "
              f"{rel(everything)} s; {figures}", flush=True)
        if missing or heard:
            fail(f"{case}: beeps due at {rel(due)} s after Start (server coming up from "
                 f"{began - self.start:.2f} s, back at {back - self.start:.2f} s; "
                 f"may be heard: {rel(optional)}); missing {rel(missing)}, heard off "
                 f"time {rel(heard)} (on time: the first up to {first_late} s late, the rest "
                 f"within {tol} s{'; one held request may sound' if hold_possible else ''}); "
                 f"{figures}")
        early = sum(d in optional for d, _ in on_time)
        self.results.append((case, len(due) - len(missing), len(due), early, len(optional)))
        self.context.ok(f"{case}: server up {back - self.start:.2f} s after Start; the "
                        f"{len(due)} beeps due in the {OBSERVE_S:.0f} s after heard on time, none "
                        f"late ({early} of {len(optional)} due while it came up heard"
                        + (f", the held request at {rel(held)[0]} s" if held else "")
                        + f"); labels ticked on ({self.label_samples} reads so far); {figures}")

    # --- the cases ----------------------------------------------------------------
    def pipewire(self):
        """Whether a server that comes up can hold a request: pipewire-pulse takes a stream at
        once and plays it only once WirePlumber has linked it (while PipeWire or its core comes
        up, that can take longer than the program waits for a play). PulseAudio takes clients
        only once its output is there, and a server stopped and started again keeps nothing
        of the old one, so there nothing can be held."""
        return self.context.args.sound == "pipewire"

    def late_server(self):
        self.server("stop")
        with open(self.context.ini, "w") as f:
            f.write(f"[main]\ncountdown={COUNTDOWN}\nclickevery={CLICK_EVERY}\n")
        p = self.context.start_program()
        if p.fields() != (str(COUNTDOWN), str(CLICK_EVERY)):
            fail(f"the window shows fields {p.fields()}, not those of tiklor.ini")
        p.focus()
        self.start = p.click(START)
        self.watch(self.start + DOWN_S + 0.5)
        began, back = self.server("start")
        self.check_beeps("late server", began, back, hold_possible=self.pipewire())

    def restart(self):
        self.server("stop")
        self.watch(time.monotonic() + DOWN_S)
        began, back = self.server("start")
        self.check_beeps("restart", began, back, hold_possible=self.pipewire())

    def core_restart(self):
        self.server("core-stop")
        self.watch(time.monotonic() + DOWN_S)
        began, back = self.server("core-start")
        self.check_beeps("core restart (pipewire-pulse stays)", began, back, hold_possible=True)

    def hang(self):
        self.server("pause")
        self.watch(time.monotonic() + HANG_S)
        woke, back = self.server("resume")
        # Counted from SIGCONT on; a beep due in the first second may or may not sound (asked
        # during the hang, it is dropped), and the request the stopped server was holding may
        # sound once, off time.
        self.check_beeps("hang", woke, max(back, woke + 1.0), counted_from=woke,
                         hold_possible=True)

    def new_output(self):
        began, back = self.server("new-output")
        self.check_beeps("new output", began, back)

    def exit_while_hung(self):
        """The window closed while the sound thread and the one left behind for it hang in a
        stopped server (run_e2e.sh --session metacity --checks sound-exit): the process ends
        within EXIT_S of the close, with status 0."""
        p = self.context.start_program()
        p.x, p.y = client_position(p.wid)
        self.server("pause")
        try:
            p.focus()
            first = p.click(BEEP_TEST)
            # The second press finds the first one's thread hung for longer than the player
            # waits, leaves it behind and hangs a fresh one.
            time.sleep(max(0.0, first + BEEP_GAP_S - time.monotonic()))
            p.click(BEEP_TEST)
            p.check_alive()
            p.focus()
            # Metacity's own close: WM_DELETE_WINDOW, as the title bar's close button sends it.
            run("xdotool", "key", "--clearmodifiers", "alt+F4")
            closed = time.monotonic()
            try:
                status = p.proc.wait(EXIT_S)
            except subprocess.TimeoutExpired:
                fail(f"the program still ran {EXIT_S} s after its window was closed with the "
                     f"sound server stopped; its output:\n{p.output()}")
            took = time.monotonic() - closed
            if status != 0:
                fail(f"the program ended with status {status} after its window was closed with "
                     f"the sound server stopped; its output:\n{p.output()}")
        finally:
            self.server("resume")
        self.context.ok(f"window closed with the server stopped and two Beep tests hung: the "
                        f"program ended {took:.2f} s later with status 0")

    def run(self):
        self.late_server()
        self.restart()
        if self.context.args.sound == "pipewire":
            self.core_restart()
        self.hang()
        self.new_output()
        finds = self.context.args.program_finds_server
        print(f"e2e: sound ({self.context.args.sound}, program finds the server by {finds}): "
              + "; ".join(f"{case} {heard}/{due} (while coming up {early}/{maybe})"
                          for case, heard, due, early, maybe in self.results),
              flush=True)
