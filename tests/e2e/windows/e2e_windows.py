#!/usr/bin/env python3
"""End-to-end check of the Windows program under Wine, in a private X server
with a small window manager (xsession.py). The program is driven with real X
input and observed from the X side (Wine programs are not on the
accessibility bus): window titles and sizes, X bell events (Wine sounds
MessageBeep as an X bell) and the settings file; win_window.exe looks at and
works the windows from the Windows side, as the taskbar does.

    e2e_windows.py <folder with tiklor.exe and its DLLs> <scratch directory> [part...]

Parts, in this order (default: all): start, minimised, maximised, long-path, taskbar,
monitors.

Needs: wine, Xvfb, evilwm, openbox, xdotool, xwininfo, xprop, a C compiler
with libX11 (for the bell listener) and the MinGW C compiler (for
win_window.exe). Screenshots are taken when ImageMagick's import is there.
Exit code 0 when every check passed.
"""
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from xsession import XSession  # noqa: E402
from xwindows import eventually, visible_windows  # noqa: E402

TITLE = "Tiklor v.1.0"
TITLE_PATTERN = r"^Tiklor v\.1\.0$"
# The window that holds the taskbar button is titled with the application title.
APP_TITLE = "tiklor"
CLIENT_SIZE = "171x169"

# The two-monitor set-ups: the X screen's size and its RandR monitors, each (name, width, height,
# x, y, primary). Wine numbers the primary's corner 0,0, so a monitor left of it lies at
# negative x.
MONITOR_SETUPS = [
    ("two equal monitors, primary left", (3840, 1080),
     [("left", 1920, 1080, 0, 0, True), ("right", 1920, 1080, 1920, 0, False)]),
    ("two equal monitors, primary right", (3840, 1080),
     [("left", 1920, 1080, 0, 0, False), ("right", 1920, 1080, 1920, 0, True)]),
    ("unequal monitors, primary the smaller, on the right", (3200, 1080),
     [("left", 1920, 1080, 0, 0, False), ("right", 1280, 1024, 1920, 0, True)]),
]
MONITOR_STARTS = 2
# How far the frame's centre may be from the centre of the primary's work area.
CENTRE_TOLERANCE_PX = 2
# Wine's X11 driver reads the monitors from RandR's outputs and CRTCs, of which Xvfb has one
# whatever monitors are set; with its RandR path off it reads them through Xinerama, which the X
# server answers with the RandR monitors, the primary first.
WINE_X11_KEY = r"HKCU\Software\Wine\X11 Driver"

# Client coordinates of the controls (the panel sits at 120,2).
EDIT1 = (144, 20)
EDIT2 = (144, 52)
SAVE = (144, 77)
START = (84, 120)
BEEP = (144, 155)


class Run:
    def __init__(self, deployed, work):
        self.deployed = deployed
        self.work = work
        self.failures = 0
        self.app = None
        self.window = None
        self.session = None

    # -- reporting

    def check(self, what, ok):
        """Reports one check; ok is a value or a function called now."""
        if callable(ok):
            ok = ok()
        print(("PASS  " if ok else "FAIL  ") + what, flush=True)
        if not ok:
            self.failures += 1
        return bool(ok)

    @staticmethod
    def info(text):
        print("INFO  " + text, flush=True)

    def shot(self, name):
        # Plain import rings the X bell three times, which would spoil the bell count.
        if shutil.which("import"):
            subprocess.run(["import", "-silent", "-window", "root",
                            os.path.join(self.work, "shots", name + ".png")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # -- the session

    def start_session(self):
        subprocess.run(["cc", "-O2", "-o", os.path.join(self.work, "xbell_listen"),
                        os.path.join(HERE, "xbell_listen.c"), "-lX11"], check=True)
        subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-O2", "-Wall", "-municode", "-o",
                        os.path.join(self.work, "win_window.exe"),
                        os.path.join(HERE, "win_window.c")], check=True)
        if not os.path.exists(os.path.join(os.environ["WINEPREFIX"], "system.reg")):
            subprocess.run(["wine", "wineboot", "--init"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"])
        # The X server, the window manager and the bell listener live for the whole run.
        self.session = XSession(self.work)
        self.bells_path = os.path.join(self.work, "bells.txt")
        self.session.spawn([os.path.join(self.work, "xbell_listen")], "bells.txt")
        for _ in range(100):
            with open(self.bells_path) as f:
                if any(line.startswith("ready") for line in f):
                    break
            time.sleep(0.1)

    def stop_session(self):
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        if self.session:
            self.session.stop()
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)

    def bells_between(self, start, end):
        """Bell times after start and up to end (seconds since the epoch), as offsets from start."""
        offsets = []
        with open(self.bells_path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0] == "bell":
                    t = float(parts[1])
                    if start < t <= end:
                        offsets.append(round(t - start, 2))
        return offsets

    # -- the program

    def launch(self, folder, *start_options):
        """Starts the program in folder from another directory, so that only the program's own
        path can lead it to its settings. start_options are wine start options (/min, /max):
        start hands that show state to the new process the way a shortcut would."""
        exe = os.path.join(folder, "tiklor.exe")
        cmd = (["wine", "start", "/wait", *start_options, "/unix", exe] if start_options
               else ["wine", exe])
        with open(os.path.join(self.work, "wine.log"), "w") as log:
            self.app = subprocess.Popen(cmd, cwd=self.work, stdout=log, stderr=subprocess.STDOUT)

    def wait_for_exit(self):
        """Waits for the program to end by itself; true if its exit code is 0. A program that is
        still running fails the check rather than holding up the run."""
        try:
            self.app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.app.kill()
            self.app.wait()
        return self.app.returncode == 0

    def windows_side(self, *args):
        """Asks win_window.exe about a window of the program or has it make a request."""
        return subprocess.run(["wine", os.path.join(self.work, "win_window.exe"), *args],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def exists(self, title):
        """Whether the program has a window of that title (win_window.exe exits 2 if not)."""
        return subprocess.run(["wine", os.path.join(self.work, "win_window.exe"), "visible",
                               title], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode != 2

    def windows_info(self, title):
        return subprocess.run(["wine", os.path.join(self.work, "win_window.exe"), "info", title],
                              capture_output=True, text=True).stdout.replace("\r", "").strip()

    def minimised(self):
        """The taskbar button's window is minimised and the main window hidden."""
        return self.windows_side("iconic", APP_TITLE) and not self.windows_side("visible", TITLE)

    def stays_minimised(self):
        """Minimised within 10 s, and still a second later."""
        if not eventually(self.minimised, 10):
            return False
        time.sleep(1)
        return self.minimised()

    def restored(self):
        return not self.windows_side("iconic", APP_TITLE) and self.windows_side("visible", TITLE)

    def wait_for_window(self):
        found = visible_windows(TITLE_PATTERN, 30)
        self.window = found[0] if found else None
        if self.window is None:
            self.shot(f"no-window-{int(time.time())}")
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                  text=True).stdout
            for line in tree.splitlines():
                if "tiklor" in line.lower():
                    print(line)
        return self.window is not None

    def xwininfo(self, wid):
        return subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True,
                              text=True).stdout

    def client_size(self):
        text = self.xwininfo(self.window)
        w = re.search(r"Width: (\d+)", text)
        h = re.search(r"Height: (\d+)", text)
        return f"{w.group(1) if w else ''}x{h.group(1) if h else ''}"

    def client_origin(self):
        text = self.xwininfo(self.window)
        x = re.search(r"Absolute upper-left X:\s+(-?\d+)", text)
        y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", text)
        return f"{x.group(1) if x else ''},{y.group(1) if y else ''}"

    def click(self, at):
        subprocess.run(["xdotool", "mousemove", "--window", str(self.window), str(at[0]),
                        str(at[1]), "click", "1"])
        time.sleep(0.3)

    def type_into(self, at, text):
        """Types text into the field whose centre is at `at` (client coordinates), replacing its
        text."""
        self.click(at)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
        # Through standard input, so that text such as "--" is not taken for an option.
        subprocess.run(["xdotool", "type", "--delay", "50", "--file", "-"], input=text, text=True)
        time.sleep(0.2)

    def close_window(self):
        if subprocess.run(["xdotool", "windowactivate", "--sync", str(self.window)],
                          stderr=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["xdotool", "windowfocus", str(self.window)])
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])

    def close_error_box(self):
        boxes = visible_windows("^Error$")
        if boxes:
            subprocess.run(["xdotool", "windowactivate", "--sync", str(boxes[0])],
                           stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"])

    def fresh_folder(self, name, settings=None):
        folder = os.path.join(self.work, name, "tiklor")
        shutil.copytree(self.deployed, folder)
        if settings is not None:
            write_settings(folder, *settings)
        return folder

    def windows_output(self, *args):
        return subprocess.run(["wine", os.path.join(self.work, "win_window.exe"), *args],
                              capture_output=True, text=True).stdout.replace("\r", "")

    def settled_window_rect(self):
        """The main window's outer rectangle as Windows gives it (GetWindowRect), once it has
        read the same on three looks in a row over at least a second; None if it has not
        settled within 60 s."""
        deadline = time.monotonic() + 60
        same = []
        while time.monotonic() < deadline:
            found = re.search(r"rectangle (-?\d+),(-?\d+)-(-?\d+),(-?\d+)",
                              self.windows_output("info", TITLE))
            rect = tuple(int(v) for v in found.groups()) if found else None
            same = [r for r in same if r[1] == rect] + [(time.monotonic(), rect)]
            if rect and len(same) >= 3 and same[-1][0] - same[0][0] >= 1.0 and \
                    self.windows_side("visible", TITLE):
                return rect
            time.sleep(0.4)
        return None

    # -- the situations

    def fresh_folder_run(self):
        print("== a fresh folder: no settings file", flush=True)
        run1 = self.fresh_folder("run1")
        launched = time.time()
        self.launch(run1)
        self.check(f'the window "{TITLE}" appears', self.wait_for_window)
        if self.window is None:
            print("no window; giving up")
            return False
        self.info(f"window visible {time.time() - launched:.2f} s after wine started")
        time.sleep(1)
        size = self.client_size()
        self.check(f"client area is {CLIENT_SIZE} (saw {size})", size == CLIENT_SIZE)
        icon_sizes = icon_sizes_of(self.window)
        self.check(f"the window carries the program icon ({icon_sizes})", "32 x 32" in icon_sizes)
        self.shot("1-start")
        ini = os.path.join(run1, "tiklor.ini")
        self.check("loading creates no settings file", not os.path.exists(ini))

        self.type_into(EDIT1, "3")
        self.type_into(EDIT2, "2")
        before_start = time.time()
        self.click(START)
        started = time.time()
        time.sleep(8.4)
        self.shot("2-clicking")
        offsets = sorted(self.bells_between(before_start, started + 8.4))
        self.info("bells after Start at: " + (" ".join(f"{o:.2f}" for o in offsets) or "none") + " s")
        self.check(f"three bells in 8.4 s after Start (saw {len(offsets)})", len(offsets) == 3)
        padded = offsets + [99, 99, 99]
        self.check("bells at about 3, 5 and 7 s",
                   all(-0.7 < padded[i] - want < 0.7 for i, want in enumerate((3, 5, 7))))

        self.click(SAVE)
        for _ in range(30):
            if os.path.exists(ini):
                break
            time.sleep(0.1)
        self.check("Save settings writes tiklor.ini beside the program", os.path.isfile(ini))
        if os.path.isfile(ini):
            saved = file_lines(ini)
            self.check(f"tiklor.ini holds [main], countdown=3, clickevery=2 (saw {saved})",
                       saved == "[main]|countdown=3|clickevery=2|")

        self.type_into(EDIT1, "--")
        box_asked = time.time()
        self.click(START)
        boxes = visible_windows("^Error$", 10)
        self.check('"--" and Start raise the "Error" box', bool(boxes))
        self.shot("3-error")
        if boxes:
            subprocess.run(["xdotool", "windowactivate", "--sync", str(boxes[0])],
                           stderr=subprocess.DEVNULL)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"])
            gone = False
            for _ in range(50):
                if not visible_windows("^Error$"):
                    gone = True
                    break
                time.sleep(0.1)
            self.check("Enter closes the Error box", gone)
        # The failed Start stopped the clicks: the window stays silent from now on.
        time.sleep(2.6)
        quiet = len(self.bells_between(box_asked, time.time()))
        self.check(f"no bell with the box up and after it, the clicks stopped (saw {quiet})",
                   quiet == 0)

        asked = time.time()
        self.click(BEEP)
        time.sleep(1.2)
        beeps = len(self.bells_between(asked, time.time()))
        self.check(f"Beep test sounds one bell (saw {beeps})", beeps == 1)

        self.close_window()
        self.check("Alt+F4 ends the program with exit code 0", self.wait_for_exit)
        return True

    def started_minimised(self):
        print("== saved settings, started minimised: they load only when it is first restored",
              flush=True)
        run2 = self.fresh_folder("run2", (4, 6))
        self.launch(run2, "/min")
        # Up once its taskbar button's window exists, which on a busy machine with a fresh
        # wineserver takes seconds; then minimised, and still so a second later.
        self.check("started minimised, the program comes up",
                   lambda: eventually(lambda: self.exists(APP_TITLE), 60))
        self.check("started minimised, the program is minimised and its window not shown",
                   self.stays_minimised)
        # Changed while minimised: what the fields show after restoring tells when they were
        # loaded.
        write_settings(run2, 7, 9)
        self.check("the restore request to the taskbar button's window is delivered",
                   self.windows_side("restore", APP_TITLE))
        self.check("restored, the window appears", self.wait_for_window)
        self.check("and the program is no longer minimised", self.restored)
        self.shot("4-restored")
        if self.window is None:
            return
        size = self.client_size()
        self.check(f"restored client area is {CLIENT_SIZE} (saw {size})", size == CLIENT_SIZE)
        self.click(SAVE)
        saved = saved_lines(os.path.join(run2, "tiklor.ini"), "[main]|countdown=7|clickevery=9|")
        self.check(f"the fields hold what the file said when restored (saw {saved})",
                   saved == "[main]|countdown=7|clickevery=9|")
        self.close_window()
        self.check("exit code 0", self.wait_for_exit)

    def started_maximised(self):
        print("== started maximised", flush=True)
        run3 = self.fresh_folder("run3")
        self.launch(run3, "/max")
        self.check("the window appears", self.wait_for_window)
        if self.window is None:
            return
        self.check("the window is maximised",
                   lambda: eventually(lambda: self.windows_side("zoomed", TITLE), 5))
        state = xprop(self.window, "_NET_WM_STATE")
        self.info(f"maximised start: client {self.client_size()} at {self.client_origin()}; "
                  f"{state.strip()}")
        self.shot("5-maximised")
        self.close_window()
        self.check("exit code 0", self.wait_for_exit)

    def long_path(self):
        print("== a folder whose path is longer than 260 characters", flush=True)
        deep = os.path.join(self.work, "run4")
        while len(deep) < 280:
            deep += "/a-directory-with-a-long-name"
        run4 = os.path.join(deep, "tiklor")
        shutil.copytree(self.deployed, run4)
        self.info(f"program path: {len(run4) + 13} characters")
        self.launch(run4)
        self.check("the window appears", self.wait_for_window)
        if self.window is None:
            return
        self.click(SAVE)
        ini = os.path.join(run4, "tiklor.ini")
        saved_lines(ini, "[main]|countdown=15|clickevery=300|")
        self.check("Save settings writes tiklor.ini in that folder", os.path.isfile(ini))
        if os.path.isfile(ini):
            saved = file_lines(ini)
            self.check(f"with the defaults (saw {saved})",
                       saved == "[main]|countdown=15|clickevery=300|")
        self.close_window()
        self.check("exit code 0", self.wait_for_exit)

    def taskbar_button(self):
        print("== the taskbar button's window: minimised and restored, the settings are not read"
              " again", flush=True)
        # evilwm cannot minimise a window: Wine asks the window manager to, and takes the window
        # back when nothing happens. openbox minimises and restores as a desktop's window
        # manager does.
        self.session.replace_window_manager(["openbox", "--sm-disable"], "openbox.log")
        self.check("openbox manages the screen", lambda: eventually(lambda: wm_named("Openbox")))
        run5 = self.fresh_folder("run5", (4, 6))
        self.launch(run5)
        self.check("the window appears", self.wait_for_window)
        if self.window is None:
            return
        window = self.window
        time.sleep(1)
        app_info = self.windows_info(APP_TITLE)
        self.info(f"taskbar button window: {app_info}")
        self.info(f"main window: {self.windows_info(TITLE)}")
        self.check(f'the taskbar button\'s window is titled "{APP_TITLE}"',
                   re.search(f'^title "{APP_TITLE}", class TiklorApplication,', app_info,
                             re.MULTILINE) is not None)
        self.check("it owns the main window", self.windows_side("owned-by", TITLE, APP_TITLE))
        self.check("it has a minimise box", self.windows_side("minimize-box", APP_TITLE))
        self.check("it has no size", self.windows_side("no-size", APP_TITLE))
        self.check("the main window has no minimise box",
                   not self.windows_side("minimize-box", TITLE))
        # What a Linux desktop's taskbar sees of the arrangement under Wine.
        app_x = None
        for _ in range(5):
            found = subprocess.run(["xdotool", "search", "--name", f"^{APP_TITLE}$"],
                                   capture_output=True, text=True).stdout.split()
            if found:
                app_x = int(found[0])
                break
            time.sleep(0.2)
        main_state = xprop(window, "_NET_WM_STATE")
        app_state = xprop(app_x, "_NET_WM_STATE") if app_x else ""
        app_icons = icon_sizes_of(app_x) if app_x else ""
        geometry = re.search(r"geometry (\S+)", self.xwininfo(app_x)) if app_x else None
        self.info(f"X: main window {main_state.strip()}; button window {app_x or ''} "
                  f"{geometry.group(1) if geometry else ''}, {app_state.strip()}")
        self.check("on X the main window is kept off the taskbar",
                   "_NET_WM_STATE_SKIP_TASKBAR" in main_state)
        self.check("and the button's window is on it",
                   app_x is not None and "SKIP_TASKBAR" not in app_state)
        # Under Wine another process cannot read a window's class icons, so the icon is compared
        # on the X side, pixel values as numbers: the button's icon, loaded from the
        # executable's resource, against the main window's, which the first run found to be the
        # program icon.
        self.check(f"with the program icon, pixel for pixel ({app_icons})",
                   lambda: "32 x 32" in app_icons and icon_pixels(app_x) == icon_pixels(window))
        self.shot("6-taskbar-start")

        # The clicks go on while the program is minimised: one every second from now on.
        self.type_into(EDIT1, "1")
        self.type_into(EDIT2, "1")
        self.click(START)
        minimise_by_command = lambda: self.windows_side("minimize", APP_TITLE)  # noqa: E731
        restore_by_command = lambda: self.windows_side("restore", APP_TITLE)  # noqa: E731
        xdo = lambda *args: subprocess.run(["xdotool", *args]).returncode == 0  # noqa: E731
        ways = [
            (minimise_by_command, restore_by_command,
             "the taskbar button (a click, its menu's Minimize and Restore)"),
            (lambda: self.windows_side("show-minimized", APP_TITLE),
             lambda: self.windows_side("show-restored", APP_TITLE),
             "ShowWindowAsync, without a system command"),
            (lambda: xdo("windowminimize", str(app_x)), lambda: xdo("windowactivate", str(app_x)),
             "a Linux taskbar under Wine (iconify, activate the button's X window)"),
            (lambda: xdo("windowminimize", str(self.window)), restore_by_command,
             "the window manager's minimise of the main window"),
        ]
        for row, (down, up, what) in enumerate(ways, 1):
            print(f"-- through {what}", flush=True)
            went = time.time()
            down()
            self.check("minimised: the button's window is minimised, the main window hidden",
                       lambda: eventually(self.minimised))
            self.check("the main window is off the X screen",
                       lambda: not visible_windows(TITLE_PATTERN))
            if row == 1:
                self.shot("7-minimised")
            # Changed while minimised: a restore that read the file again would show these.
            write_settings(run5, 10 + row, 20 + row)
            time.sleep(1)
            up()
            self.check(f'restored: the window "{TITLE}" is shown again', self.wait_for_window)
            back = time.time()
            self.check("the program is no longer minimised", self.restored)
            ticks = len(self.bells_between(went, back))
            self.check(f"the clicks went on while it was minimised (saw {ticks} bells)",
                       ticks >= 1)
            self.check("the main window has the focus again",
                       lambda: eventually(lambda: self.windows_side("foreground", TITLE)))
            if row == 1:
                self.shot("8-restored")
            self.click(SAVE)
            saved = saved_lines(os.path.join(run5, "tiklor.ini"),
                                "[main]|countdown=1|clickevery=1|")
            self.check(f"the fields kept their values, the file was not read again (saw {saved})",
                       saved == "[main]|countdown=1|clickevery=1|")

        # A box the window shows goes away with the window and comes back with it.
        self.type_into(EDIT1, "--")
        self.click(START)
        error_visible = lambda: self.windows_side("visible", "Error")  # noqa: E731
        self.check('"--" and Start raise the "Error" box', lambda: eventually(error_visible))
        minimise_by_command()
        self.check("minimised with the box up: the program is minimised",
                   lambda: eventually(self.minimised))
        self.check("and the box is hidden with the window", lambda: not error_visible())
        restore_by_command()
        self.check("restored: the window is shown again", self.wait_for_window)
        self.check("and so is the box", lambda: eventually(error_visible))
        self.check("the box has the focus",
                   lambda: eventually(lambda: self.windows_side("foreground", "Error")))
        self.shot("9-box-restored")
        self.close_error_box()
        self.check("Enter closes the box", lambda: eventually(lambda: not error_visible()))

        minimise_by_command()
        self.check("minimised once more", lambda: eventually(self.minimised))
        self.windows_side("close", APP_TITLE)
        self.check("Close in the button's menu ends the minimised program with exit code 0",
                   self.wait_for_exit)

    def two_monitors(self):
        """With two RandR monitors the window comes up wholly on the primary, centred on its
        work area. Each set-up has an X server of its own, and Wine a new server process."""
        self.stop_session()
        subprocess.run(["wine", "reg", "add", WINE_X11_KEY, "/v", "UseXRandR", "/d", "N", "/f"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["wineserver", "-w"])
        table = []
        try:
            for number, (name, screen, monitors) in enumerate(MONITOR_SETUPS, 1):
                print(f"== {name}", flush=True)
                log_dir = os.path.join(self.work, f"monitors{number}")
                os.makedirs(log_dir)
                self.session = XSession(log_dir, screen, monitors)
                # evilwm puts every new window under the pointer, wherever the program asked for
                # it; openbox keeps the place the program gives.
                self.session.replace_window_manager(["openbox", "--sm-disable"], "openbox.log")
                if self.check("openbox manages the screen",
                              lambda: eventually(lambda: wm_named("Openbox"))):
                    table.append((name, self.monitor_starts(monitors, f"10-monitors{number}")))
                self.stop_session()
        finally:
            self.stop_session()
            subprocess.run(["wine", "reg", "delete", WINE_X11_KEY, "/v", "UseXRandR", "/f"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"])
        for name, right in table:
            self.info(f"{name}: {right} of {MONITOR_STARTS} starts on the primary, centred")

    def monitor_starts(self, monitors, shot_name):
        """Starts the program MONITOR_STARTS times on the monitors set; how many starts came up
        right."""
        seen = self.windows_output("monitors")
        self.info("Windows sees: " + "; ".join(seen.strip().splitlines()))
        primary = next(m for m in monitors if m[5])
        want = f"0,0-{primary[1]},{primary[2]}"
        listed = re.findall(r"^monitor (\S+) work (\S+)( primary)?$", seen, re.MULTILINE)
        found_work = re.search(r"^primary work (-?\d+),(-?\d+)-(-?\d+),(-?\d+)$", seen,
                               re.MULTILINE)
        if not self.check(f"Windows sees {len(monitors)} monitors, the primary at {want}",
                          len(listed) == len(monitors) and found_work is not None and
                          (want, "primary") in {(m[0], m[2].strip()) for m in listed}):
            return 0
        left, top, right, bottom = (int(v) for v in found_work.groups())
        folder = os.path.join(self.work, shot_name, "tiklor")
        if not os.path.isdir(folder):
            shutil.copytree(self.deployed, folder)
        came_right = 0
        for start in range(1, MONITOR_STARTS + 1):
            self.launch(folder)
            if not self.check(f"start {start}: the window appears", self.wait_for_window):
                continue
            rect = self.settled_window_rect()
            if not self.check(f"start {start}: the window settles", rect is not None):
                self.close_window()
                self.wait_for_exit()
                continue
            if start == 1:
                self.shot(shot_name)
            dx = (rect[0] + rect[2]) / 2 - (left + right) / 2
            dy = (rect[1] + rect[3]) / 2 - (top + bottom) / 2
            self.info(f"start {start}: frame {rect[0]},{rect[1]}-{rect[2]},{rect[3]}, primary work "
                      f"area {left},{top}-{right},{bottom}, centre off by {dx:+.1f}, {dy:+.1f} px")
            on_primary = self.check(
                f"start {start}: the frame lies wholly on the primary's work area",
                left <= rect[0] and top <= rect[1] and rect[2] <= right and rect[3] <= bottom)
            centred = self.check(
                f"start {start}: its centre is within {CENTRE_TOLERANCE_PX} px of the work "
                "area's", abs(dx) <= CENTRE_TOLERANCE_PX and abs(dy) <= CENTRE_TOLERANCE_PX)
            came_right += on_primary and centred
            self.close_window()
            self.check(f"start {start}: exit code 0", self.wait_for_exit)
        return came_right


def write_settings(folder, countdown, click_every):
    with open(os.path.join(folder, "tiklor.ini"), "wb") as f:
        f.write(f"[main]\r\ncountdown={countdown}\r\nclickevery={click_every}\r\n".encode())


def saved_lines(path, expected, timeout_s=5):
    """file_lines(path) once it is expected, or after timeout_s: a save that Save settings
    asked for has reached the file."""
    eventually(lambda: file_lines(path) == expected, timeout_s)
    return file_lines(path)


def file_lines(path):
    """The file's lines, carriage returns dropped, each followed by |."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode(errors="replace").replace("\r", "")
    except OSError:
        return ""
    return text.replace("\n", "|")


def xprop(wid, prop, *options):
    return subprocess.run(["xprop", "-id", str(wid), *options, prop], capture_output=True,
                          text=True).stdout


def icon_sizes_of(wid):
    sizes = sorted(set(re.findall(r"Icon \(\d+ x \d+\)", xprop(wid, "_NET_WM_ICON"))))
    return "".join(s + " " for s in sizes)


def icon_pixels(wid):
    return xprop(wid, "_NET_WM_ICON", "-notype", "-f", "_NET_WM_ICON", "32c")


def wm_named(name):
    check = re.search(r"window id # (\S+)",
                      subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                     capture_output=True, text=True).stdout)
    return check is not None and f'"{name}"' in xprop(check.group(1), "_NET_WM_NAME")


def main(argv):
    parts = ["start", "minimised", "maximised", "long-path", "taskbar", "monitors"]
    if len(argv) < 2 or not set(argv[2:]) <= set(parts):
        sys.exit("usage: e2e_windows.py <folder with tiklor.exe> <scratch directory> [part...]"
                 f"\nparts: {' '.join(parts)}")
    deployed = os.path.abspath(argv[0])
    work = os.path.abspath(argv[1])
    chosen = set(argv[2:] or parts)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "shots"))
    os.environ.setdefault("WINEPREFIX", os.path.join(work, "wineprefix"))
    os.environ["WINEDEBUG"] = "-all"
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    # The folder must run on its own: no Qt or MinGW directories from the build machine.
    for name in ("WINEPATH", "WINEQT_PLUGIN_PATH", "WINEQT_QPA_PLATFORM"):
        os.environ.pop(name, None)

    run = Run(deployed, work)
    try:
        run.start_session()
        if "start" in chosen and not run.fresh_folder_run():
            return 1
        for part, situation in (("minimised", run.started_minimised),
                                ("maximised", run.started_maximised),
                                ("long-path", run.long_path),
                                ("taskbar", run.taskbar_button),
                                ("monitors", run.two_monitors)):
            if part in chosen:
                situation()
    finally:
        run.stop_session()
    print()
    if run.failures:
        print(f"e2e_windows: {run.failures} check(s) failed")
        return 1
    print("e2e_windows: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
