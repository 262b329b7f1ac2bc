"""The program driver of the end-to-end checks: starts tiklor, finds its window and controls,
reads what it shows and gives it input.

Input is real X input (xdotool); what the window shows is read through AT-SPI (pyatspi).
Qt exports no object names over AT-SPI, so controls are found by role, text
and position: every position below is in the window's client area at 96 DPI,
and every one is also checked against where AT-SPI says the control is.
"""
import ctypes
import os
import re
import signal
import subprocess
import time

import pyatspi

# The checks take these from here, with the rest of the driver.
from steps import CheckFailed, fail, run, wait_until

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

# How long after an accessible "Press" a push button is released (QAbstractButton::animateClick).
ANIMATED_CLICK_S = 0.1
# How often the labels are sampled while the cycle runs.
POLL_S = 0.05
# How many passes over the three labels one consistent read may take (see Program.read_labels).
LABEL_PASSES = 6
# How many reads 0.1 s apart must agree before a window counts as settled (see wait_settled).
SETTLED_READS = 5


class XTestButton:
    """Releases mouse button 1 through XTest from this process, on a connection of its own.

    A timed click needs the moment the X server took the release. xdotool is a process of its
    own, and on a busy machine starting it takes from 20 to 400 ms, so the middle of its call
    may lie far from the release. Here the release is sent from this process and followed by a
    round trip (XSync, answered once the server has processed the release), so the two times
    around it bound the release closely."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            fail(f"cannot open the X display {os.environ.get('DISPLAY')!r} for XTest")

    def release(self):
        """Releases button 1; returns the times just before the release and after the server
        has processed it."""
        before = time.monotonic()
        if not self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0):
            fail("XTest refused the button release")
        self.x11.XSync(self.display, 0)
        return before, time.monotonic()

    def close(self):
        self.x11.XCloseDisplay(self.display)
        self.display = None


def wait_settled(what, read, timeout, until=None, reads=SETTLED_READS, interval=0.1):
    """What read() returns once it returned the same for `reads` calls in a row, `interval`
    apart (and, with `until`, once until(value) holds as well): a window that the window
    manager or the program still moves, or that is still being painted, is not read
    half-way."""
    seen = []

    def settled():
        seen.append(read())
        del seen[:-reads]
        return (len(seen) == reads and all(v == seen[0] for v in seen)
                and (until is None or until(seen[0])))

    try:
        wait_until(what, settled, timeout, interval)
    except CheckFailed as e:
        fail(f"{e}; last read {str(seen[-1])[:300] if seen else 'nothing'}")
    return seen[-1]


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
        if not wayland:
            self.wid = wait_until(f'the window "{TITLE}"', self._find_window, 30, 0.1)
        else:
            self.wid = None
        self.frame = wait_until("the window in the accessibility tree", self._find_frame, 30, 0.1)
        # The window is placed once it is mapped, and a window manager may move it again when it
        # frames it: everything below is read once both its X geometry and its accessible
        # extents stay put.
        settled = wait_settled("the window to settle", self._geometry, 30)
        self.x, self.y, self.width, self.height = settled[:4]
        # A window font whose digits are not 13 pixels high scales the whole
        # layout; the positions below scale with it.
        self.scale = self.width / CLIENT_SIZE[0]
        if abs(self.height - CLIENT_SIZE[1] * self.scale) > 2:
            fail(f"window is {self.width}x{self.height}, not proportional to {CLIENT_SIZE}")
        # The accessible children may still report where they were before the last move.
        self._locate_controls(timeout=10)

    def _geometry(self):
        """The client area's x, y, width and height, with the accessible frame's extents."""
        self.check_alive()
        accessible = extents(self.frame)
        if self.wayland:
            return accessible
        return window_geometry(self.wid) + accessible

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

    def applications(self):
        """The program's accessible applications. Under GNOME there are two: Qt's, and the
        one GTK registers when Qt's GTK platform theme starts it, with no windows."""
        desktop = pyatspi.Registry.getDesktop(0)
        found = []
        for app in fresh(desktop):
            try:
                if app is not None and app.get_process_id() == self.proc.pid:
                    found.append(app)
            except Exception:
                continue
        return found

    def top_levels(self):
        return [w for app in self.applications() for w in fresh(app) if w is not None]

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

    def _locate_controls(self, timeout):
        """Finds the controls, trying again until their accessible extents agree with the
        layout or the timeout has passed; then fails with what the last try saw."""
        last = []

        def located():
            try:
                self._try_locate_controls()
                return True
            except CheckFailed as e:
                last[:] = [str(e)]
                return False

        try:
            wait_until("the controls where the layout puts them", located, timeout, 0.2)
        except CheckFailed:
            fail(last[0] if last else "the controls were not found")

    def _try_locate_controls(self):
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

    def click_timed(self, rect, button):
        """Clicks the middle of a client-area rectangle, released through `button` (an
        XTestButton); returns the time of the release to within the round trip."""
        self.check_alive()
        x, y = self.point(rect)
        run("xdotool", "mousemove", str(x), str(y), "mousedown", "1")
        before, after = button.release()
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
