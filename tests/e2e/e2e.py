"""End-to-end checks of tiklor, driven as a user drives it.

Runs inside the private session that run_e2e.sh sets up. Input is real X
input (xdotool); what the window shows is read through AT-SPI (pyatspi);
what it plays is found in the recording of the null sink's monitor.

Qt exports no object names over AT-SPI, so controls are found by role, text
and position: every position below is in the window's client area at 96 DPI,
and every one is also checked against where AT-SPI says the control is.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import time

import pyatspi

import onsets
import sound_checks
import sound_theme

TITLE = "Tiklor v.1.0"
CLIENT_SIZE = (171, 169)
# Client-area rectangles (x, y, width, height). The fields and the save
# button sit in the panel at (120, 2).
EDIT1 = (128, 10, 33, 21)
EDIT2 = (128, 42, 33, 21)
SAVE_SETTINGS = (128, 66, 33, 22)
BEEP_TEST = (128, 144, 33, 22)
START = (24, 104, 121, 33)
VALUE_LABELS = ((80, 8), (80, 40), (80, 72))
MESSAGE = "Incorrect numbers!"

# How far a beep or a label change may be from its due time, in seconds.
# Ticks come from the program's 1000 ms timers; the sound path (libcanberra,
# PulseAudio, null sink) adds some tens of milliseconds.
TOLERANCE_S = 0.3
# The Beep test's beep is the program's first sound: it may also pay for
# loading the sound theme and connecting to the sound server.
FIRST_BEEP_LATENCY_S = 0.5
# How early a sound may seem to start: the null sink renders up to one block
# (about 10 ms with our reader) ahead, and the recording is put on the clock
# from the arrival times of its chunks (see onsets.Clock).
CLOCK_SLACK_S = 0.05
# How long after an accessible "Press" a push button is released (QAbstractButton::animateClick).
ANIMATED_CLICK_S = 0.1
# How often the labels are sampled while the cycle runs.
POLL_S = 0.05
# How many passes over the three labels one consistent read may take (see Program.read_labels).
LABEL_PASSES = 6


class CheckFailed(Exception):
    pass


def fail(message):
    raise CheckFailed(message)


def run(*cmd, timeout=10):
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail(f"command timed out after {timeout} s: {' '.join(cmd)}")
    if done.returncode != 0:
        fail(f"command failed ({done.returncode}): {' '.join(cmd)}: {done.stderr.strip()}")
    return done.stdout


def wait_until(what, predicate, timeout, interval=0.05):
    end = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > end:
            fail(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def visible_windows(name_regex):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_regex],
                          capture_output=True, text=True, timeout=10)
    return [int(w) for w in done.stdout.split()]


def window_geometry(wid):
    """Client-area x, y, width and height of an X window."""
    geometry = dict(line.split("=", 1) for line in
                    run("xdotool", "getwindowgeometry", "--shell", str(wid)).split())
    return tuple(int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def client_position(wid):
    """Where an X window's client area is on the screen. xdotool's geometry is relative to
    the frame a reparenting window manager puts around the window; xwininfo's is absolute."""
    info = run("xwininfo", "-id", str(wid))
    return tuple(int(re.search(rf"Absolute upper-left {axis}:\s+(-?\d+)", info).group(1))
                 for axis in "XY")


def fresh(acc):
    """Makes the next read of an object go to the program: libatspi may keep
    a cached copy that only change events would refresh, and those arrive
    through a main loop that this script does not run."""
    acc.clear_cache()
    return acc


def extents(acc):
    e = fresh(acc).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def descendants(acc):
    for child in fresh(acc):
        if child is None:
            continue
        yield child
        yield from descendants(child)


def field_text(acc):
    return fresh(acc).queryText().getText(0, -1)


class Program:
    """One running copy of tiklor and its window."""

    def __init__(self, exe, log_path, options=(), env=None, wayland=False):
        """Starts exe with the given command-line options. Under Wayland there is no
        X window: the window is found, measured and driven through AT-SPI alone."""
        self.log_path = log_path
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen([exe, *options], cwd=os.path.dirname(exe), stdout=self.log,
                                     stderr=subprocess.STDOUT, env=env)
        self.started = time.monotonic()
        self.wayland = wayland
        if wayland:
            self.wid = None
            frame = wait_until("the window in the accessibility tree", self._find_frame, 30, 0.1)
            self.x, self.y, self.width, self.height = extents(frame)
        else:
            self.wid = wait_until(f'the window "{TITLE}"', self._find_window, 30, 0.1)
            self.x, self.y, self.width, self.height = window_geometry(self.wid)
        # A window font whose digits are not 13 pixels high scales the whole
        # layout; the positions below scale with it.
        self.scale = self.width / CLIENT_SIZE[0]
        if abs(self.height - CLIENT_SIZE[1] * self.scale) > 2:
            fail(f"window is {self.width}x{self.height}, not proportional to {CLIENT_SIZE}")
        self.frame = wait_until("the window in the accessibility tree", self._find_frame, 20, 0.1)
        self._locate_controls()

    def _find_window(self):
        self.check_alive()
        found = visible_windows(f"^{TITLE}$")
        return found[0] if len(found) == 1 else None

    def check_alive(self):
        if self.proc.poll() is not None:
            fail(f"tiklor exited with {self.proc.returncode}; its output:\n{self.output()}")

    def output(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")[-4000:]

    def application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in fresh(desktop):
            try:
                if app is not None and app.get_process_id() == self.proc.pid:
                    return app
            except Exception:
                continue
        return None

    def top_levels(self):
        app = self.application()
        return [w for w in fresh(app) if w is not None] if app else []

    def _find_frame(self):
        self.check_alive()
        frames = [w for w in self.top_levels() if w.name == TITLE]
        return frames[0] if len(frames) == 1 else None

    # --- where things are -------------------------------------------------------
    def point(self, rect):
        """Screen point at the middle of a client-area rectangle."""
        x, y, w, h = rect
        return (self.x + round((x + w / 2) * self.scale), self.y + round((y + h / 2) * self.scale))

    def _relative(self, acc):
        fx, fy, _, _ = extents(self.frame)
        x, y, w, h = extents(acc)
        return x - fx, y - fy, w, h

    def _at(self, candidates, rect, what):
        """The one candidate whose accessible extents contain the middle of `rect`."""
        cx, cy = ((rect[0] + rect[2] / 2) * self.scale, (rect[1] + rect[3] / 2) * self.scale)
        hits = []
        for acc in candidates:
            x, y, w, h = self._relative(acc)
            if x <= cx < x + w and y <= cy < y + h:
                hits.append(acc)
        if len(hits) != 1:
            seen = [(c.getRoleName(), c.name, c.description, self._relative(c)) for c in candidates]
            fail(f"expected one {what} at client {rect}, found {len(hits)} among {seen}")
        return hits[0]

    def _locate_controls(self):
        everything = list(descendants(self.frame))
        by_role = lambda role: [a for a in everything if a.getRole() == role]
        fields = by_role(pyatspi.ROLE_TEXT) + by_role(pyatspi.ROLE_ENTRY)
        self.edit = [self._at(fields, EDIT1, "field"), self._at(fields, EDIT2, "field")]
        buttons = by_role(pyatspi.ROLE_PUSH_BUTTON)
        start = self._at(buttons, START, "button")
        if start.name != "Start":
            fail(f'the button at {START} is named "{start.name}", not "Start"')
        self.buttons = {START: start}
        for rect, hint in ((BEEP_TEST, "Beep test"), (SAVE_SETTINGS, "Save settings")):
            button = self._at(buttons, rect, "tool button")
            if button.description != hint:
                fail(f'the tool button at {rect} has the hint "{button.description}", not "{hint}"')
            self.buttons[rect] = button
        labels = by_role(pyatspi.ROLE_LABEL)
        self.value_labels = []
        for x, y in VALUE_LABELS:
            near = [a for a in labels
                    if abs(self._relative(a)[0] - x * self.scale) <= 2
                    and abs(self._relative(a)[1] - y * self.scale) <= 2]
            if len(near) != 1:
                fail(f"expected one value label at client ({x}, {y}), found {len(near)}")
            self.value_labels.append(near[0])

    # --- what it shows --------------------------------------------------------------
    def labels(self):
        return self.read_labels()[0]

    def read_labels(self):
        """The three value labels as one state of the window, with the span of time
        (monotonic seconds) it was seen in.

        Each label is a call of its own, and the program's tick can run between two of
        them, so one pass can mix the states before and after a tick. The program sets
        all three in one go, so two passes in a row that agree show a state the window
        really had, at some time in between the start of the first and the end of the
        second."""
        previous, previous_began = None, None
        for _ in range(LABEL_PASSES):
            began = time.monotonic()
            seen = tuple(fresh(a).name for a in self.value_labels)
            if seen == previous:
                return seen, previous_began, time.monotonic()
            previous, previous_began = seen, began
        fail(f"the value labels kept changing over {LABEL_PASSES} reads in a row, last {previous}")

    def fields(self):
        return tuple(field_text(a) for a in self.edit)

    def state(self):
        self.check_alive()
        return {"labels": self.labels(), "fields": self.fields()}

    # --- input ------------------------------------------------------------------
    def focus(self):
        run("xdotool", "windowfocus", "--sync", str(self.wid))

    def click(self, rect):
        """Clicks the middle of a client-area rectangle; returns the time of the release."""
        self.check_alive()
        x, y = self.point(rect)
        # mousemove without --sync: waiting for a move to where the pointer
        # already is never returns.
        run("xdotool", "mousemove", str(x), str(y), "mousedown", "1")
        before = time.monotonic()
        run("xdotool", "mouseup", "1")
        after = time.monotonic()
        return (before + after) / 2

    def press(self, rect):
        """Presses the button at a client-area rectangle, by a real click under X and through
        its accessible action (as a screen reader or switch access would) under Wayland;
        returns the time of the press."""
        if not self.wayland:
            return self.click(rect)
        self.check_alive()
        action = fresh(self.buttons[rect]).queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if "Press" not in names:
            fail(f"the button at {rect} offers the actions {names}, not Press")
        before = time.monotonic()
        action.doAction(names.index("Press"))
        after = time.monotonic()
        # For an accessible "Press" Qt clicks a tool button at once, but animates a push button
        # (Start): shown down, released, and so clicked, 100 ms later.
        return (before + after) / 2 + (ANIMATED_CLICK_S if rect == START else 0.0)

    def set_field(self, index, text):
        self.focus()
        self.click((EDIT1, EDIT2)[index])
        run("xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace")
        if text:
            run("xdotool", "type", "--delay", "15", "--", text)
        wait_until(f'field {index + 1} to read "{text}"',
                   lambda: self.fields()[index] == text, 3)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Checks:
    def __init__(self, args):
        self.args = args
        self.exe = args.exe
        self.ini = os.path.join(os.path.dirname(self.exe), "tiklor.ini")
        self.since = time.monotonic()
        self.passed = []
        self.program = None
        self.beep_latency = None
        self.onsets_3_2 = []

    def all_desktop(self):
        """The program as a user meets it in a session without a window manager."""
        self.start_up()
        self.beep_test()
        self.error_box(START, ("--", "300"))
        self.error_box(START, ("3", "1.5"))
        self.error_box(SAVE_SETTINGS, ("--", "2"))
        if os.path.exists(self.ini):
            fail("Save settings with a bad field wrote tiklor.ini")
        self.ok("Save settings with a bad field wrote no file")
        self.run_3_2()
        self.beep_test_while_clicking()
        self.save_settings()
        self.restart()

    def ok(self, message):
        self.passed.append(message)
        print(f"e2e: ok: {message}", flush=True)

    def program_env(self):
        """The program's environment: where it finds the sound server is a row of the runs."""
        env = dict(os.environ)
        if self.args.program_finds_server == "runtime-dir":
            # As in a desktop session: only $XDG_RUNTIME_DIR/pulse/native.
            env.pop("PULSE_SERVER", None)
            env.pop("PULSE_RUNTIME_PATH", None)
        return env

    def start_program(self):
        self.program = Program(self.exe, os.path.join(self.args.work, "tiklor.log"),
                               env=self.program_env())
        return self.program

    # --- sound --------------------------------------------------------------------
    def onsets_between(self, begin, end):
        """Beep onsets (monotonic seconds, peak) recorded between begin and end."""
        if not onsets.wait_recorded(self.args.recording_times, end + 0.2):
            fail("the recorder fell behind; no audio recorded up to the end of the check")
        clock = onsets.Clock(self.args.recording_times, self.args.rate, self.since)
        samples = onsets.load_samples(self.args.recording)
        found = onsets.find_onsets(samples, self.args.rate, clock.first_frame)
        times = [(clock.time_of(frame), peak) for frame, peak in found]
        return [(t, peak) for t, peak in times if t is not None and begin <= t <= end]

    # --- the checks ---------------------------------------------------------------
    def start_up(self):
        p = self.start_program()
        screen_w, screen_h = (int(v) for v in run("xdotool", "getdisplaygeometry").split())
        # No window manager runs, so the window has no frame: its outer size
        # is its client size.
        centred = ((screen_w - p.width) // 2, (screen_h - p.height) // 2)
        if (p.x, p.y) != centred:
            fail(f"the window is at ({p.x}, {p.y}), not centred on the {screen_w}x{screen_h} "
                 f"screen at {centred}")
        self.ok(f'window "{TITLE}" centred at ({p.x}, {p.y}), client {p.width}x{p.height} '
                f"(scale {p.scale:.2f}), shown {time.monotonic() - p.started:.1f} s after launch")
        state = p.state()
        if state != {"labels": ("--", "--", "--"), "fields": ("15", "300")}:
            fail(f"without a settings file the window should show labels -- and fields 15, 300: {state}")
        if os.path.exists(self.ini):
            fail("loading the settings created tiklor.ini")
        self.ok("fresh start: fields 15 and 300, value labels --, no settings file created")

    def beep_test(self):
        p = self.program
        if not p.wayland:
            p.focus()
        before = p.state()
        clicked = p.press(BEEP_TEST)
        time.sleep(1.5)
        after = p.state()
        if after != before:
            fail(f"Beep test changed the window: {before} -> {after}")
        heard = self.onsets_between(self.since, clicked + 1.5)
        if len(heard) != 1:
            fail(f"Beep test: expected exactly one beep, heard {len(heard)} "
                 f"at {[round(t - clicked, 3) for t, _ in heard]} s from the click")
        latency = heard[0][0] - clicked
        if not -CLOCK_SLACK_S <= latency <= FIRST_BEEP_LATENCY_S:
            fail(f"Beep test: the beep began {latency:+.3f} s after the click "
                 f"(allowed -{CLOCK_SLACK_S}..{FIRST_BEEP_LATENCY_S} s)")
        self.beep_latency = latency
        self.ok(f"Beep test: exactly one beep, {latency * 1000:.0f} ms after the click "
                f"(peak {heard[0][1]}), window unchanged")

    def error_box(self, trigger, fields):
        p = self.program
        for index, text in enumerate(fields):
            p.set_field(index, text)
        before = p.state()
        own_windows = len(p.top_levels())
        clicked = p.click(trigger)
        boxes = wait_until('a window titled "Error"', lambda: visible_windows("^Error$"), 5)
        if len(boxes) != 1:
            fail(f'expected one window titled "Error", found {len(boxes)}')
        box = boxes[0]
        dialogs = wait_until("the error box in the accessibility tree",
                             lambda: [w for w in p.top_levels() if w.name == "Error"], 5)
        texts = [a.name for a in descendants(dialogs[0]) if a.getRole() == pyatspi.ROLE_LABEL]
        if MESSAGE not in texts:
            fail(f'the error box says {texts}, not "{MESSAGE}"')
        run("xdotool", "windowfocus", "--sync", str(box))
        pressed = time.monotonic()
        run("xdotool", "key", "Return")
        wait_until("Enter to close the error box", lambda: not visible_windows("^Error$"), 5)
        wait_until("the error box to leave the accessibility tree",
                   lambda: len(p.top_levels()) == own_windows, 5)
        after = p.state()
        if after != before:
            fail(f"the failed command changed the window: {before} -> {after}")
        heard = self.onsets_between(clicked - 0.2, time.monotonic())
        if heard:
            fail(f"a sound played around the error box, {[round(t - clicked, 3) for t, _ in heard]} s after the click")
        what = "Start" if trigger == START else "Save settings"
        self.ok(f'{what} with fields {list(fields)}: window "Error" says "{MESSAGE}", '
                f"Enter closed it ({time.monotonic() - pressed:.2f} s), no sound, window unchanged")

    def run_3_2(self):
        p = self.program
        if p.fields() != ("3", "2"):
            p.set_field(0, "3")
            p.set_field(1, "2")
        if not p.wayland:
            p.focus()
        before = p.labels()
        start = p.press(START)
        # (first seen, labels, last seen), in seconds after Start.
        samples = []
        end = start + 7.7
        while time.monotonic() < end:
            t = time.monotonic()
            labels, seen_from, seen_to = p.read_labels()
            samples.append((seen_from - start, labels, seen_to - start))
            time.sleep(max(0.0, POLL_S - (time.monotonic() - t)))
        p.check_alive()

        # The state after each second's tick, read half a second later.
        unchanged = before[1:]
        expected = [
            ("3",) + unchanged, ("2",) + unchanged, ("1",) + unchanged,
            ("0", "2", unchanged[1]), ("0", "1", unchanged[1]),
            ("0", "2", "1"), ("0", "1", "1"), ("0", "2", "2"),
        ]
        seen = []
        for second, want in enumerate(expected):
            at = min(samples, key=lambda s: abs(s[0] - (second + 0.5)))
            seen.append(at[1])
            if at[1] != want:
                fail(f"3/2 run: at {at[0]:.2f} s after Start the labels show {at[1]}, expected {want};\n"
                     + timeline(samples))
        # Start shows the countdown at once; after that every change must fall
        # on a tick, k whole seconds after Start. A change happened after its old
        # state was first seen and before its new one was last seen.
        changes = []
        for (t0, a, _), (t1, b, t1_last) in zip(samples, samples[1:]):
            if a != b:
                due = round(t1)
                changes.append((t1, due, b))
                if not t0 - TOLERANCE_S <= due <= t1_last + TOLERANCE_S:
                    fail(f"3/2 run: the labels changed to {b} between {t0:.2f} and {t1_last:.2f} s "
                         f"after Start, not at a tick;\n" + timeline(samples))
        if samples[0][1] == before and before != expected[0]:
            shown = changes.pop(0) if changes else None
            if not shown or shown[1] != 0 or shown[2] != expected[0]:
                fail("3/2 run: Start did not show the countdown at once;\n" + timeline(samples))
        elif samples[0][1] != expected[0]:
            fail(f"3/2 run: right after Start the labels show {samples[0][1]};\n" + timeline(samples))
        if [due for _, due, _ in changes] != [1, 2, 3, 4, 5, 6, 7]:
            fail("3/2 run: expected one change at each of the seconds 1..7;\n" + timeline(samples))
        print("e2e: 3/2 labels by second: " + " ".join("/".join(s) for s in seen))
        print("e2e: 3/2 label changes at (s after Start): "
              + " ".join(f"{t:.2f}" for t, _, _ in changes))
        self.ok("3/2 run: Label1 3,2,1,0; Label2 2,1,2,1,2; Label3 1,2; one change at each tick")

        heard = self.onsets_between(start - 0.5, end)
        offsets = [t - start for t, _ in heard]
        print("e2e: 3/2 beep onsets (s after Start): " + " ".join(f"{o:.3f}" for o in offsets))
        if len(offsets) != 3 or any(abs(o - due) > TOLERANCE_S for o, due in zip(offsets, (3, 5, 7))):
            fail(f"3/2 run: expected beeps at 3, 5 and 7 s (±{TOLERANCE_S} s), heard them at "
                 f"{[round(o, 3) for o in offsets]}")
        self.onsets_3_2 = offsets
        self.start_3_2 = start
        self.ok(f"3/2 run: three beeps at {', '.join(f'{o:.3f}' for o in offsets)} s "
                f"(due 3, 5, 7 ± {TOLERANCE_S} s)")

    def beep_test_while_clicking(self):
        """Beep test in the click phase: one extra beep, and the cycle runs on."""
        p = self.program
        # Click 0.3 s into an even second: the next click beep is due 0.7 s
        # later, so a beep in between can only be the Beep test's.
        second = int(time.monotonic() - self.start_3_2) + 1
        second += second % 2
        time.sleep(max(0.0, self.start_3_2 + second + 0.3 - time.monotonic()))
        clicked = p.click(BEEP_TEST)
        time.sleep(max(0.0, self.start_3_2 + second + 0.5 - time.monotonic()))
        got = p.labels()
        want = ("0", "1", str((second - 3) // 2))
        if got != want:
            fail(f"Beep test {second}.3 s into the 3/2 run: at {second}.5 s the labels show {got}, "
                 f"expected {want}")
        heard = self.onsets_between(clicked - 0.1, self.start_3_2 + second + 0.8)
        if len(heard) != 1 or not -CLOCK_SLACK_S <= heard[0][0] - clicked <= TOLERANCE_S:
            fail(f"Beep test in the click phase: expected one beep within {TOLERANCE_S} s, heard "
                 f"{[round(t - clicked, 3) for t, _ in heard]} s from the click")
        self.ok(f"Beep test in the click phase: one beep {(heard[0][0] - clicked) * 1000:.0f} ms "
                f"after the click, labels {'/'.join(got)} as scheduled")

    def save_settings(self):
        p = self.program
        # A hexadecimal field is saved in decimal form.
        p.set_field(0, "$1f")
        p.set_field(1, "-5")
        p.focus()
        p.click(SAVE_SETTINGS)
        wait_until("tiklor.ini to be written", lambda: os.path.exists(self.ini), 3)
        time.sleep(0.2)
        if visible_windows("^Error$"):
            fail("Save settings showed an error box")
        with open(self.ini, "rb") as f:
            saved = f.read()
        lines = [l.strip() for l in saved.decode(errors="replace").splitlines() if l.strip()]
        if lines != ["[main]", "countdown=31", "clickevery=-5"]:
            fail(f"tiklor.ini holds {saved!r}, expected [main], countdown=31, clickevery=-5")
        if p.fields() != ("$1f", "-5"):
            fail(f"saving changed the fields to {p.fields()}")
        self.ok("Save settings: tiklor.ini holds [main] countdown=31 clickevery=-5; fields keep $1f, -5")

        # The running click phase goes on untouched: read it in the middle of
        # the next whole second that is far enough away.
        second = int(time.monotonic() - self.start_3_2 + 0.7) + 1
        time.sleep(max(0.0, self.start_3_2 + second + 0.5 - time.monotonic()))
        want = ("0", "2" if second % 2 else "1", str((second - 3) // 2))
        got = p.labels()
        if got != want:
            fail(f"after saving, {second}.5 s after Start the labels show {got}, expected {want}")
        self.ok(f"saving left the running cycle alone ({second}.5 s after Start: {'/'.join(got)})")
        self.saved = saved

    def restart(self):
        self.program.stop()
        p = self.start_program()
        state = p.state()
        if state != {"labels": ("--", "--", "--"), "fields": ("31", "-5")}:
            fail(f"after a restart the window shows {state}, expected fields 31, -5 and labels --")
        with open(self.ini, "rb") as f:
            if f.read() != self.saved:
                fail("loading the settings rewrote tiklor.ini")
        self.ok("restart: fields show the saved 31 and -5, tiklor.ini untouched by loading")

        # The Start button has the focus when the window is first activated,
        # so Enter starts the cycle with the loaded numbers.
        p.focus()
        run("xdotool", "key", "Return")
        wait_until("Enter to start the countdown from 31",
                   lambda: p.labels() == ("31", "--", "--"), 2)
        self.ok("Enter right after start-up starts the countdown from the loaded 31")


class WindowManagerChecks:
    """Minimise and restore under a real X11 window manager (run_e2e.sh --session
    metacity), with the hints the window gives it."""

    # _MOTIF_WM_HINTS bits (Motif's MwmUtil.h).
    FUNCTIONS, DECORATIONS = 1 << 0, 1 << 1
    FUNC_ALL, FUNC_RESIZE, FUNC_MOVE, FUNC_MINIMIZE, FUNC_MAXIMIZE, FUNC_CLOSE = (
        1 << 0, 1 << 1, 1 << 2, 1 << 3, 1 << 4, 1 << 5)
    DECOR_ALL, DECOR_TITLE, DECOR_MINIMIZE, DECOR_MAXIMIZE = 1 << 0, 1 << 3, 1 << 5, 1 << 6

    def __init__(self, checks):
        self.checks = checks

    @staticmethod
    def prop(wid, name):
        """The value of an X property as xprop prints it, or None when unset."""
        out = run("xprop", "-id", str(wid), name).strip()
        if "not found" in out or "no such atom" in out:
            return None
        return out.split("=", 1)[1].strip() if "=" in out else out.split(":", 1)[1].strip()

    def wm_state(self, wid):
        found = re.search(r"window state: (\w+)", run("xprop", "-id", str(wid), "WM_STATE"))
        return found.group(1) if found else None

    def map_state(self, wid):
        return re.search(r"Map State: (\w+)", run("xwininfo", "-id", str(wid))).group(1)

    def hints(self, p):
        wid = p.wid
        wait_until("the window manager to frame the window",
                   lambda: self.prop(wid, "_NET_FRAME_EXTENTS"), 10)
        names = {name: self.prop(wid, name) for name in
                 ("WM_NAME", "_NET_WM_NAME", "WM_ICON_NAME", "_NET_WM_ICON_NAME")}
        want = {"WM_NAME": f'"{TITLE}"', "_NET_WM_NAME": f'"{TITLE}"',
                "WM_ICON_NAME": '"tiklor"', "_NET_WM_ICON_NAME": '"tiklor"'}
        if names != want:
            fail(f"window names {names}, expected {want}")
        motif = self.prop(wid, "_MOTIF_WM_HINTS")
        if motif is None:
            fail("the window has no _MOTIF_WM_HINTS")
        flags, functions, decorations = (int(v, 16) for v in motif.split(",")[:3])
        if not (flags & self.FUNCTIONS and flags & self.DECORATIONS):
            fail(f"_MOTIF_WM_HINTS {motif}: functions and decorations must both be given")
        allowed = self.FUNC_MOVE | self.FUNC_MINIMIZE | self.FUNC_CLOSE
        if functions & ~self.FUNC_ALL & (allowed | self.FUNC_RESIZE | self.FUNC_MAXIMIZE) != allowed \
                or functions & self.FUNC_ALL:
            fail(f"_MOTIF_WM_HINTS {motif}: functions should be move, minimise and close only")
        if decorations & (self.DECOR_ALL | self.DECOR_MINIMIZE | self.DECOR_MAXIMIZE) \
                or not decorations & self.DECOR_TITLE:
            fail(f"_MOTIF_WM_HINTS {motif}: the title bar should have no minimise or "
                 "maximise button")
        actions = self.prop(wid, "_NET_WM_ALLOWED_ACTIONS") or ""
        for needed in ("_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MOVE"):
            if needed not in actions:
                fail(f"the window manager does not allow {needed}: {actions}")
        for refused in ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ"):
            if refused in actions:
                fail(f"the window manager allows {refused}: {actions}")
        self.checks.ok(f'caption "{TITLE}", icon name "tiklor", _MOTIF_WM_HINTS {motif}; '
                       f"allowed: {actions}")

    def minimise_and_restore(self, p, how, minimise):
        wid = p.wid
        before = p.state()
        with open(self.checks.ini, "rb") as f:
            saved = f.read()
        minimise()
        wait_until(f"{how} to minimise the window", lambda: self.wm_state(wid) == "Iconic", 5)
        hidden = self.prop(wid, "_NET_WM_STATE") or ""
        if "_NET_WM_STATE_HIDDEN" not in hidden or self.map_state(wid) != "IsUnMapped":
            fail(f"minimised window: _NET_WM_STATE {hidden}, map state {self.map_state(wid)}")
        # Restoring must not load the settings again: change them behind the window.
        with open(self.checks.ini, "w") as f:
            f.write("[main]\ncountdown=5\nclickevery=9\n")
        time.sleep(0.3)
        # As a taskbar restores: _NET_ACTIVE_WINDOW.
        run("xdotool", "windowactivate", "--sync", str(wid))
        wait_until("the window to be restored", lambda: self.wm_state(wid) == "Normal"
                   and self.map_state(wid) == "IsViewable", 5)
        after = p.state()
        if after != before:
            fail(f"restoring after {how} changed the window: {before} -> {after}")
        with open(self.checks.ini, "wb") as f:
            f.write(saved)
        self.checks.ok(f"{how}: minimised (WM_STATE Iconic, _NET_WM_STATE_HIDDEN, unmapped), "
                       f"restored by _NET_ACTIVE_WINDOW, fields still {'/'.join(after['fields'])} "
                       "though tiklor.ini changed meanwhile")

    def run(self):
        with open(self.checks.ini, "w") as f:
            f.write("[main]\ncountdown=42\nclickevery=7\n")
        p = self.checks.start_program()
        if p.fields() != ("42", "7"):
            fail(f"the window shows fields {p.fields()}, not 42 and 7 from tiklor.ini")
        self.hints(p)
        run("xwd", "-root", "-silent", "-out", os.path.join(self.checks.args.work, "screen.xwd"))

        def by_key():
            # The window manager's own minimise (Super+H by default), which it refuses
            # to a window that does not allow minimising.
            p.focus()
            run("xdotool", "key", "--clearmodifiers", "super+h")

        self.minimise_and_restore(p, "Super+H", by_key)
        self.minimise_and_restore(
            p, "WM_CHANGE_STATE", lambda: run("xdotool", "windowminimize", "--sync", str(p.wid)))
        p.focus()
        run("xdotool", "key", "Return")
        wait_until("Enter to start the countdown from 42",
                   lambda: p.labels() == ("42", "--", "--"), 2)
        self.checks.ok("after restoring, Enter starts the countdown from the 42 first loaded")


class WaylandChecks:
    """A smoke run under a headless Wayland compositor with no X server (run_e2e.sh
    --session weston)."""

    def __init__(self, checks):
        self.checks = checks

    def run(self):
        if os.environ.get("DISPLAY"):
            fail("DISPLAY is set; the Wayland run must have no X display")
        with open(self.checks.ini, "w") as f:
            f.write("[main]\ncountdown=3\nclickevery=2\n")
        log_path = os.path.join(self.checks.args.work, "tiklor.log")
        # The client's own protocol log shows which display server it talks to.
        env = dict(os.environ, WAYLAND_DEBUG="client")
        p = self.checks.program = Program(self.checks.exe, log_path, env=env, wayland=True)
        with open(log_path, "rb") as f:
            protocol = f.read().decode(errors="replace")
        titles = re.findall(r'xdg_toplevel@\d+\.set_title\("([^"]*)"\)', protocol)
        if titles[-1:] != [TITLE]:
            fail(f"no xdg_toplevel titled \"{TITLE}\" in the program's Wayland log (titles: "
                 f"{titles})")
        self.checks.ok(f'Wayland client: xdg_toplevel titled "{TITLE}", client '
                       f"{p.width}x{p.height}, shown {time.monotonic() - p.started:.1f} s after "
                       "launch, no X display")
        state = p.state()
        if state != {"labels": ("--", "--", "--"), "fields": ("3", "2")}:
            fail(f"the window should show labels -- and fields 3, 2 from tiklor.ini: {state}")
        # The first sound also pays for loading the sound library and reaching the server.
        self.checks.beep_test()
        self.checks.run_3_2()


class DesktopSessionChecks:
    """GNOME's and KDE's own window managers (run_e2e.sh --session mutter-x11, kwin-x11,
    mutter-wayland, kwin-wayland): the caption, the platform the program picked, the place,
    minimise and restore through the window manager, and a 3 / 2 run with its beeps."""

    def __init__(self, checks):
        self.checks = checks
        self.work = checks.args.work
        self.session = os.environ.get("XDG_SESSION_TYPE", "")
        self.desktop = os.environ.get("XDG_CURRENT_DESKTOP", "")
        # A GNOME Wayland session runs the program through XWayland; everywhere else it runs
        # on the display server's own protocol.
        self.x11 = bool(os.environ.get("DISPLAY"))

    def run(self):
        with open(self.checks.ini, "w") as f:
            f.write("[main]\ncountdown=3\nclickevery=2\n")
        log_path = os.path.join(self.work, "tiklor.log")
        # The client's own protocol log shows whether it talks Wayland at all.
        env = dict(os.environ, WAYLAND_DEBUG="client")
        p = self.checks.program = Program(self.checks.exe, log_path, env=env,
                                          wayland=not self.x11)
        self.platform(p, log_path)
        if self.x11:
            self.x11_window(p)
        else:
            self.kwin_window(p)
        state = p.state()
        if state != {"labels": ("--", "--", "--"), "fields": ("3", "2")}:
            fail(f"the window should show labels -- and fields 3, 2 from tiklor.ini: {state}")
        self.checks.beep_test()
        self.checks.run_3_2()

    # --- platform -----------------------------------------------------------------
    def platform(self, p, log_path):
        with open(log_path, "rb") as f:
            protocol = f.read().decode(errors="replace")
        titles = re.findall(r'xdg_toplevel@\d+\.set_title\("([^"]*)"\)', protocol)
        shown = f"shown {time.monotonic() - p.started:.1f} s after launch"
        if self.x11:
            if "wl_display" in protocol:
                fail(f"the program talked Wayland ({len(titles)} toplevels) though it should be "
                     f"an X11 client here ({self.desktop}, {self.session})")
            kind = "XWayland" if self.session == "wayland" else "X11"
            self.checks.ok(f"{kind} client on {os.environ['DISPLAY']} ({self.desktop} "
                           f"{self.session} session), no Wayland connection, {shown}")
        else:
            if titles[-1:] != [TITLE]:
                fail(f'no xdg_toplevel titled "{TITLE}" in the program\'s Wayland log (titles: '
                     f"{titles})")
            self.checks.ok(f'native Wayland client ({self.desktop}): xdg_toplevel titled '
                           f'"{TITLE}", {shown}')

    # --- X11 and XWayland: read from the window's properties ------------------------
    def x11_window(self, p):
        wm = WindowManagerChecks(self.checks)
        wid = p.wid
        extents = wait_until("the window manager to frame the window",
                             lambda: wm.prop(wid, "_NET_FRAME_EXTENTS"), 10)
        names = {name: wm.prop(wid, name) for name in
                 ("WM_NAME", "_NET_WM_NAME", "WM_ICON_NAME", "_NET_WM_ICON_NAME")}
        want = {"WM_NAME": f'"{TITLE}"', "_NET_WM_NAME": f'"{TITLE}"',
                "WM_ICON_NAME": '"tiklor"', "_NET_WM_ICON_NAME": '"tiklor"'}
        if names != want:
            fail(f"window names {names}, expected {want}")
        self.checks.ok(f'caption "{TITLE}", icon name "tiklor"')
        self.centred(p, wm)
        actions = wm.prop(wid, "_NET_WM_ALLOWED_ACTIONS") or ""
        for needed in ("_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"):
            if needed not in actions:
                fail(f"the window manager does not allow {needed}: {actions}")
        self.checks.ok(f"frame extents {extents}; allowed actions include minimise and close")

        def minimised():
            hidden = "_NET_WM_STATE_HIDDEN" in (wm.prop(wid, "_NET_WM_STATE") or "")
            return wm.wm_state(wid) == "Iconic" and hidden

        def restored():
            hidden = "_NET_WM_STATE_HIDDEN" in (wm.prop(wid, "_NET_WM_STATE") or "")
            return wm.wm_state(wid) == "Normal" and not hidden and \
                wm.map_state(wid) == "IsViewable"

        # Synthetic keys reach neither compositor's shortcuts from an XWayland client, so the
        # window is minimised as a taskbar does it: the EWMH WM_CHANGE_STATE client message.
        # mutter keeps a minimised window mapped; the window manager's state says it is away.
        self.minimise_and_restore(
            p, "WM_CHANGE_STATE",
            lambda: run("xdotool", "windowminimize", str(wid)), minimised,
            lambda: run("xdotool", "windowactivate", str(wid)), restored,
            lambda: f"map state {wm.map_state(wid)}")

    def centred(self, p, wm):
        """The frame is centred on the screen: the window manager lets the program place it."""
        screen_w, screen_h = (int(v) for v in run("xdotool", "getdisplaygeometry").split())
        seen = []

        def frame_centred():
            left, right, top, bottom = (int(v) for v in
                                        wm.prop(p.wid, "_NET_FRAME_EXTENTS").split(","))
            x, y = client_position(p.wid)
            w, h = p.width, p.height
            outer = (w + left + right, h + top + bottom)
            frame = (x - left, y - top)
            want = ((screen_w - outer[0]) // 2, (screen_h - outer[1]) // 2)
            seen[:] = [frame, outer, want]
            return frame == want

        # The program centres the client area first and the frame once the window manager
        # reports it.
        wait_until_or = time.monotonic() + 5
        while not frame_centred():
            if time.monotonic() > wait_until_or:
                fail(f"the frame is at {seen[0]} ({seen[1][0]}x{seen[1][1]}), not centred on "
                     f"the {screen_w}x{screen_h} screen at {seen[2]}")
            time.sleep(0.1)
        # Nothing moves it afterwards.
        time.sleep(0.5)
        if not frame_centred():
            fail(f"the frame moved away from the centre to {seen[0]}")
        p.x, p.y = client_position(p.wid)
        self.checks.ok(f"frame {seen[1][0]}x{seen[1][1]} centred at {seen[0]} on the "
                       f"{screen_w}x{screen_h} screen")

    # --- KDE on Wayland: asked of KWin through its scripting -------------------------
    def kwin(self, name, change=""):
        """Runs a KWin script on the program's window and returns what it saw of the window
        before the change."""
        path = os.path.join(self.work, f"{name}.js")
        marker = f"tiklor-e2e {name}:"
        with open(path, "w") as f:
            f.write(f"""var all = workspace.clientList();
for (var i = 0; i < all.length; i++) {{
    var c = all[i];
    if (c.caption === {TITLE!r} && c.pid === {self.checks.program.proc.pid}) {{
        print({marker!r} + JSON.stringify({{caption: c.caption, x: c.x, y: c.y,
            width: c.width, height: c.height, minimizable: c.minimizable,
            minimized: c.minimized, decorated: !c.noBorder}}));
        {change}
    }}
}}
""")
        out = run("dbus-send", "--session", "--print-reply=literal", "--dest=org.kde.KWin",
                  "/Scripting", "org.kde.kwin.Scripting.loadScript", f"string:{path}",
                  f"string:{name}")
        number = out.split()[-1]
        run("dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", f"/{number}",
            "org.kde.kwin.Script.run")
        wm_log = os.path.join(self.work, "wm.log")

        def printed():
            with open(wm_log, errors="replace") as f:
                lines = [l for l in f if marker in l]
            return lines[-1] if lines else None

        line = wait_until(f"KWin's script {name}", printed, 5)
        run("dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting",
            "org.kde.kwin.Scripting.unloadScript", f"string:{name}")
        return json.loads(line.split(marker, 1)[1])

    def kwin_window(self, p):
        seen = self.kwin("look")
        if seen["caption"] != TITLE or not seen["decorated"]:
            fail(f"KWin sees the window as {seen}")
        self.checks.ok(f'KWin decorates the window, its caption "{seen["caption"]}"; '
                       f"it placed the {seen['width']}x{seen['height']} frame at "
                       f"({seen['x']}, {seen['y']}) by its own placement")
        if not seen["minimizable"]:
            fail(f"KWin does not let the window be minimised: {seen}")
        self.minimise_and_restore(
            p, "KWin's minimise", lambda: self.kwin("minimise", "c.minimized = true;"),
            lambda: self.kwin("check")["minimized"],
            lambda: self.kwin("restore", "c.minimized = false; workspace.activeClient = c;"),
            lambda: not self.kwin("check")["minimized"], lambda: "")

    # --- both ------------------------------------------------------------------------
    def minimise_and_restore(self, p, how, minimise, minimised, restore, restored, more):
        before = p.state()
        with open(self.checks.ini, "rb") as f:
            saved = f.read()
        minimise()
        wait_until(f"{how} to minimise the window", minimised, 5, 0.2)
        detail = more()
        # Restoring must not load the settings again: change them behind the window.
        with open(self.checks.ini, "w") as f:
            f.write("[main]\ncountdown=5\nclickevery=9\n")
        time.sleep(0.3)
        restore()
        wait_until("the window to be restored", restored, 5, 0.2)
        after = p.state()
        if after != before:
            fail(f"restoring after {how} changed the window: {before} -> {after}")
        with open(self.checks.ini, "wb") as f:
            f.write(saved)
        self.checks.ok(f"{how}: minimised{f' ({detail})' if detail else ''}, restored, fields "
                       f"still {'/'.join(after['fields'])} though tiklor.ini changed meanwhile")


def pixel_difference(seen, bare):
    if seen == bare:
        return ""
    if len(seen) != len(bare):
        return f"; {len(seen)} bytes of pixels instead of {len(bare)}"
    return f"; {sum(a != b for a, b in zip(seen, bare))} of {len(bare)} pixel bytes differ"


class CommandLineChecks:
    """The program reads no command line: whatever toolkit options it is given, the
    window is the one a bare start shows (run_e2e.sh --session bare)."""

    def __init__(self, checks):
        self.checks = checks

    def options(self):
        sheet = os.path.join(self.checks.args.work, "red.qss")
        with open(sheet, "w") as f:
            f.write("QWidget { background: red; color: yellow; }\n")
        return [
            ("window title", ["-qwindowtitle", "X"]),
            ("X11 title", ["-title", "X"]),
            ("window geometry", ["-qwindowgeometry", "300x300+10+10"]),
            ("X11 geometry", ["-geometry", "300x300+10+10"]),
            ("right to left", ["-reverse"]),
            # Without a desktop Qt picks Fusion itself, so only another style shows.
            ("Windows style", ["-style", "windows"]),
            ("Windows style, one word", ["-style=windows"]),
            ("style sheet", ["-stylesheet", sheet]),
            ("application name", ["-name", "X"]),
            ("offscreen platform", ["-platform", "offscreen"]),
            ("another display", ["-display", ":99"]),
            ("all at once", ["-reverse", "-qwindowtitle", "X", "-style", "windows",
                             "-qwindowgeometry", "300x300+10+10"]),
        ]

    def look(self, options):
        """Title, class, geometry and pixels of the window of a start with options."""
        log_path = os.path.join(self.checks.args.work, "tiklor.log")
        with open(log_path, "ab") as log:
            proc = subprocess.Popen([self.checks.exe, *options],
                                    cwd=os.path.dirname(self.checks.exe), stdout=log,
                                    stderr=subprocess.STDOUT)
        try:
            def window():
                if proc.poll() is not None:
                    fail(f"tiklor {' '.join(options)} exited with {proc.returncode}")
                done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                       str(proc.pid)], capture_output=True, text=True)
                found = done.stdout.split()
                return found[0] if len(found) == 1 else None

            wid = wait_until(f"the window of tiklor {' '.join(options)}", window, 15, 0.1)

            def pixels():
                data = subprocess.run(["xwd", "-id", wid, "-silent"], capture_output=True,
                                      timeout=10).stdout
                return data[int.from_bytes(data[:4], "big"):]

            # Painted once two grabs a moment apart agree.
            last = [None]

            def settled():
                now = pixels()
                same, last[0] = now == last[0], now
                return same

            time.sleep(0.5)
            wait_until("the window to be painted", settled, 10, 0.3)
            return {"title": run("xdotool", "getwindowname", wid).strip(),
                    "class": run("xprop", "-id", wid, "WM_CLASS").strip(),
                    "geometry": window_geometry(wid), "pixels": last[0]}
        finally:
            proc.terminate()
            proc.wait(10)

    def run(self):
        # Nothing may hover over the window.
        run("xdotool", "mousemove", "0", "0")
        bare = self.look([])
        if bare["title"] != TITLE:
            fail(f'a bare start has the title "{bare["title"]}"')
        self.checks.ok(f"bare start: {bare['title']}, {bare['class']}, "
                       f"geometry {bare['geometry']}, {len(bare['pixels'])} bytes of pixels")
        # Every row is tried, so that a failure names all the options that took effect.
        failures = []
        for name, options in self.options():
            try:
                seen = self.look(options)
            except CheckFailed as e:
                failures.append(f"{name} ({' '.join(options)}): {e}")
                continue
            differ = [k for k in ("title", "class", "geometry") if seen[k] != bare[k]]
            if seen["pixels"] != bare["pixels"]:
                differ.append("pixels")
            if differ:
                failures.append(f"{name} ({' '.join(options)}) changed the window's "
                                f"{', '.join(differ)}: " + "; ".join(
                                    f"{k} {seen[k]!r} instead of {bare[k]!r}"
                                    for k in differ if k != "pixels")
                                + pixel_difference(seen["pixels"], bare["pixels"]))
                continue
            self.checks.ok(f"{name} ({' '.join(options)}): title, class, place, size and "
                           "pixels as a bare start")
        if failures:
            fail(f"{len(failures)} of {len(self.options())} starts with toolkit options differ "
                 "from a bare start:\n  " + "\n  ".join(failures))


def timeline(samples):
    lines, last = [], None
    for t, labels, _ in samples:
        if labels != last:
            lines.append(f"  {t:6.2f} s  {' / '.join(labels)}")
            last = labels
    return "labels over time (Label1 / Label2 / Label3):\n" + "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--recording", required=True)
    ap.add_argument("--recording-times", required=True)
    ap.add_argument("--rate", type=int, required=True)
    ap.add_argument("--checks", default="desktop",
                    choices=("desktop", "window-manager", "wayland", "no-command-line",
                             "desktop-session", "sound", "sound-theme"))
    ap.add_argument("--sound", default="pulseaudio", choices=("pulseaudio", "pipewire"))
    ap.add_argument("--program-finds-server", default="pulse-server",
                    choices=("pulse-server", "runtime-dir"))
    args = ap.parse_args()

    checks = Checks(args)
    began = time.monotonic()
    try:
        if args.checks == "window-manager":
            WindowManagerChecks(checks).run()
        elif args.checks == "wayland":
            WaylandChecks(checks).run()
        elif args.checks == "no-command-line":
            CommandLineChecks(checks).run()
        elif args.checks == "desktop-session":
            DesktopSessionChecks(checks).run()
        elif args.checks == "sound":
            sound_checks.SoundChecks(checks, sys.modules[__name__]).run()
        elif args.checks == "sound-theme":
            sound_theme.SoundThemeChecks(checks, sys.modules[__name__]).run()
        else:
            checks.all_desktop()
    except CheckFailed as e:
        print(f"e2e: FAIL: {e}", file=sys.stderr)
        if checks.program:
            print(f"e2e: tiklor output:\n{checks.program.output()}", file=sys.stderr)
        return 1
    finally:
        if checks.program:
            checks.program.stop()
    figures = []
    if checks.beep_latency is not None:
        figures.append(f"beep latency {checks.beep_latency * 1000:.0f} ms")
    if checks.onsets_3_2:
        figures.append("3/2 onsets " + ", ".join(f"{o:.3f}" for o in checks.onsets_3_2) + " s")
    print(f"e2e: PASS ({args.checks}): {len(checks.passed)} checks in "
          f"{time.monotonic() - began:.1f} s" + "".join(f"; {f}" for f in figures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
