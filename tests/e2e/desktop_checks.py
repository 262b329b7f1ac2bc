"""The program as a user meets it in a session without a window manager (run_e2e.sh, the
default session); the Beep test and the 3 / 2 run are also what other groups check under their
display servers."""
import os
import time

import pyatspi

from driver import (BEEP_TEST, MESSAGE, POLL_S, SAVE_SETTINGS, START, TITLE, CheckFailed,
                    descendants, fail, run, visible_windows, wait_until)
from tolerances import CLOCK_SLACK_S, FIRST_BEEP_LATENCY_S, TOLERANCE_S


class DesktopChecks:
    def __init__(self, context):
        self.context = context

    def run(self):
        """The program as a user meets it in a session without a window manager."""
        self.start_up()
        self.beep_test()
        self.error_box(START, ("--", "300"))
        self.error_box(START, ("3", "1.5"))
        self.error_box(SAVE_SETTINGS, ("--", "2"))
        if os.path.exists(self.context.ini):
            fail("Save settings with a bad field wrote tiklor.ini")
        self.context.ok("Save settings with a bad field wrote no file")
        self.run_3_2()
        self.beep_test_while_clicking()
        self.save_settings()
        self.restart()

    # --- the checks ---------------------------------------------------------------
    def start_up(self):
        p = self.context.start_program()
        screen_w, screen_h = (int(v) for v in run("xdotool", "getdisplaygeometry").split())
        # No window manager runs, so the window has no frame: its outer size
        # is its client size.
        centred = ((screen_w - p.width) // 2, (screen_h - p.height) // 2)
        if (p.x, p.y) != centred:
            fail(f"the window is at ({p.x}, {p.y}), not centred on the {screen_w}x{screen_h} "
                 f"screen at {centred}")
        self.context.ok(f'window "{TITLE}" centred at ({p.x}, {p.y}), client '
                        f"{p.width}x{p.height} (scale {p.scale:.2f}), shown "
                        f"{time.monotonic() - p.started:.1f} s after launch")
        state = p.state()
        if state != {"labels": ("--", "--", "--"), "fields": ("15", "300")}:
            fail(f"without a settings file the window should show labels -- and fields 15, 300: {state}")
        if os.path.exists(self.context.ini):
            fail("loading the settings created tiklor.ini")
        self.context.ok("fresh start: fields 15 and 300, value labels --, no settings file created")

    def beep_test(self):
        p = self.context.program
        if not p.wayland:
            p.focus()
        before = p.state()
        clicked = p.press(BEEP_TEST)
        # Waits until the recording reaches 1.5 s past the click: the beep is due well before.
        heard = self.context.onsets_between(self.context.since, clicked + 1.5)
        after = p.state()
        if after != before:
            fail(f"Beep test changed the window: {before} -> {after}")
        if len(heard) != 1:
            fail(f"Beep test: expected exactly one beep, heard {len(heard)} "
                 f"at {[round(t - clicked, 3) for t, _ in heard]} s from the click")
        latency = heard[0][0] - clicked
        if not -CLOCK_SLACK_S <= latency <= FIRST_BEEP_LATENCY_S:
            fail(f"Beep test: the beep began {latency:+.3f} s after the click "
                 f"(allowed -{CLOCK_SLACK_S}..{FIRST_BEEP_LATENCY_S} s)")
        self.context.figures.append(f"beep latency {latency * 1000:.0f} ms")
        self.context.ok(f"Beep test: exactly one beep, {latency * 1000:.0f} ms after the click "
                        f"(peak {heard[0][1]}), window unchanged")

    def error_box(self, trigger, fields):
        p = self.context.program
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
        heard = self.context.onsets_between(clicked - 0.2, time.monotonic())
        if heard:
            fail(f"a sound played around the error box, {[round(t - clicked, 3) for t, _ in heard]} s after the click")
        what = "Start" if trigger == START else "Save settings"
        self.context.ok(f'{what} with fields {list(fields)}: window "Error" says "{MESSAGE}", '
                        f"Enter closed it ({time.monotonic() - pressed:.2f} s), no sound, "
                        "window unchanged")

    def run_3_2(self):
        p = self.context.program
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
        self.context.ok("3/2 run: Label1 3,2,1,0; Label2 2,1,2,1,2; Label3 1,2; "
                        "one change at each tick")

        heard = self.context.onsets_between(start - 0.5, end)
        offsets = [t - start for t, _ in heard]
        print("e2e: 3/2 beep onsets (s after Start): " + " ".join(f"{o:.3f}" for o in offsets))
        if len(offsets) != 3 or any(abs(o - due) > TOLERANCE_S for o, due in zip(offsets, (3, 5, 7))):
            fail(f"3/2 run: expected beeps at 3, 5 and 7 s (±{TOLERANCE_S} s), heard them at "
                 f"{[round(o, 3) for o in offsets]}")
        self.context.figures.append("3/2 onsets " + ", ".join(f"{o:.3f}" for o in offsets)
                                    + " s")
        self.start_3_2 = start
        self.context.ok(f"3/2 run: three beeps at {', '.join(f'{o:.3f}' for o in offsets)} s "
                        f"(due 3, 5, 7 ± {TOLERANCE_S} s)")

    def beep_test_while_clicking(self):
        """Beep test in the click phase: one extra beep, and the cycle runs on."""
        p = self.context.program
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
        heard = self.context.onsets_between(clicked - 0.1, self.start_3_2 + second + 0.8)
        if len(heard) != 1 or not -CLOCK_SLACK_S <= heard[0][0] - clicked <= TOLERANCE_S:
            fail(f"Beep test in the click phase: expected one beep within {TOLERANCE_S} s, heard "
                 f"{[round(t - clicked, 3) for t, _ in heard]} s from the click")
        self.context.ok(f"Beep test in the click phase: one beep "
                        f"{(heard[0][0] - clicked) * 1000:.0f} ms after the click, labels "
                        f"{'/'.join(got)} as scheduled")

    def save_settings(self):
        p = self.context.program
        # A hexadecimal field is saved in decimal form.
        p.set_field(0, "$1f")
        p.set_field(1, "-5")
        p.focus()
        p.click(SAVE_SETTINGS)
        want = ["[main]", "countdown=31", "clickevery=-5"]
        seen = [None]

        def written():
            if visible_windows("^Error$"):
                fail("Save settings showed an error box")
            try:
                with open(self.context.ini, "rb") as f:
                    seen[0] = f.read()
            except FileNotFoundError:
                return False
            text = seen[0].decode(errors="replace")
            return [l.strip() for l in text.splitlines() if l.strip()] == want

        # A save locks the file it replaces, so a first save makes it empty before the new
        # text is renamed over it: read once it holds what was saved.
        try:
            wait_until("tiklor.ini to be written", written, 10)
        except CheckFailed:
            fail(f"tiklor.ini holds {seen[0]!r}, expected [main], countdown=31, clickevery=-5")
        saved = seen[0]
        if p.fields() != ("$1f", "-5"):
            fail(f"saving changed the fields to {p.fields()}")
        self.context.ok("Save settings: tiklor.ini holds [main] countdown=31 clickevery=-5; "
                        "fields keep $1f, -5")

        # The running click phase goes on untouched: read it in the middle of
        # the next whole second that is far enough away.
        second = int(time.monotonic() - self.start_3_2 + 0.7) + 1
        time.sleep(max(0.0, self.start_3_2 + second + 0.5 - time.monotonic()))
        want = ("0", "2" if second % 2 else "1", str((second - 3) // 2))
        got = p.labels()
        if got != want:
            fail(f"after saving, {second}.5 s after Start the labels show {got}, expected {want}")
        self.context.ok(f"saving left the running cycle alone ({second}.5 s after Start: "
                        f"{'/'.join(got)})")
        self.saved = saved

    def restart(self):
        self.context.program.stop()
        p = self.context.start_program()
        state = p.state()
        if state != {"labels": ("--", "--", "--"), "fields": ("31", "-5")}:
            fail(f"after a restart the window shows {state}, expected fields 31, -5 and labels --")
        with open(self.context.ini, "rb") as f:
            if f.read() != self.saved:
                fail("loading the settings rewrote tiklor.ini")
        self.context.ok("restart: fields show the saved 31 and -5, tiklor.ini untouched by loading")

        # The Start button has the focus when the window is first activated,
        # so Enter starts the cycle with the loaded numbers.
        p.focus()
        run("xdotool", "key", "Return")
        wait_until("Enter to start the countdown from 31",
                   lambda: p.labels() == ("31", "--", "--"), 2)
        self.context.ok("Enter right after start-up starts the countdown from the loaded 31")


def timeline(samples):
    lines, last = [], None
    for t, labels, _ in samples:
        if labels != last:
            lines.append(f"  {t:6.2f} s  {' / '.join(labels)}")
            last = labels
    return "labels over time (Label1 / Label2 / Label3):\n" + "\n".join(lines)
