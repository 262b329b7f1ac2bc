"""Where the window comes up: on the primary of two monitors, and at 150 % and 200 %.

    python3 tests/e2e/e2e.py --checks placement --exe PATH/TO/tiklor --wm metacity [--rounds N]

Unlike the other groups it runs in no run_e2e.sh session but in sessions of its own, and needs
no AT-SPI.

For each set-up below it starts a private Xvfb (with RandR monitors set by
`xrandr --setmonitor`, or `Xft.dpi` set by `xrdb`), a D-Bus session bus and the
window manager, then starts the program --rounds times and checks each start:

- the frame (client area widened by _NET_FRAME_EXTENTS) lies wholly on the
  primary monitor with its centre within 2 px of the centre of the primary's
  area (at 150 % and 200 %, of the one screen);
- at 150 % and 200 % the client area is 1.5 / 2 times 171 x 169 within 2 px,
  and its last column and row are painted like the rest of the window;
- from the moment the frame (or, with no window manager, the window) is
  mapped, it never moves: every ConfigureNotify of it that the root window
  sees (`xev -root`) for 2 s after the map has the place it settled at.

It ends with a table: set-up, window manager, starts that came up right,
starts that moved after the map. Everything it starts is ended by process id.
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from steps import CheckFailed, fail, run, stop, wait_until

TITLE = "Tiklor v.1.0"
CLIENT_SIZE = (171, 169)
# How far the frame's centre may be from the area's, and the client's size from its due size.
TOLERANCE_PX = 2
# How long the window is watched for moves after it is mapped.
WATCH_S = 2.0


# name, width, height, x, y, primary
SETUPS = {
    "two equal monitors, primary left": dict(
        screen=(3840, 1080), monitors=[("left", 1920, 1080, 0, 0, True),
                                       ("right", 1920, 1080, 1920, 0, False)]),
    "two equal monitors, primary right": dict(
        screen=(3840, 1080), monitors=[("left", 1920, 1080, 0, 0, False),
                                       ("right", 1920, 1080, 1920, 0, True)]),
    "unequal monitors, primary the smaller": dict(
        screen=(3200, 1080), monitors=[("left", 1920, 1080, 0, 0, False),
                                       ("right", 1280, 1024, 1920, 0, True)]),
    "150 %": dict(screen=(1920, 1080), dpi=144),
    "200 %": dict(screen=(1920, 1080), dpi=192),
}

WINDOW_MANAGERS = {
    "none": None,
    "metacity": ["metacity", "--replace"],
    "mutter-x11": ["mutter", "--x11", "--replace"],
    "kwin-x11": ["kwin_x11", "--replace"],
    "xfwm4": ["xfwm4", "--replace", "--compositor=off"],
}
DESKTOPS = {"mutter-x11": "GNOME", "kwin-x11": "KDE", "xfwm4": "XFCE"}


class Session:
    """Xvfb with the set-up's monitors or density, a session bus and a window manager."""

    def __init__(self, work, setup, wm):
        self.work = work
        self.setup = setup
        self.processes = []
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "XDG_"))
                    and k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                  "XAUTHORITY", "SESSION_MANAGER")}
        run_dir = os.path.join(work, "run")
        os.makedirs(run_dir, mode=0o700)
        self.env.update(HOME=work, XDG_RUNTIME_DIR=run_dir, LC_ALL="C.UTF-8",
                        XDG_CONFIG_HOME=os.path.join(work, "config"),
                        XDG_CACHE_HOME=os.path.join(work, "cache"))
        try:
            self.start_x(setup)
            self.start_bus()
            self.start_wm(wm)
        except BaseException:
            self.close()
            raise

    def start(self, name, cmd, env=None):
        log = open(os.path.join(self.work, f"{name}.log"), "w")
        process = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT,
                                   env=env or self.env)
        log.close()
        self.processes.append(process)
        return process

    def start_x(self, setup):
        width, height = setup["screen"]
        read, write = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
             "-dpi", "96", "+extension", "RANDR", "-nolisten", "tcp",
             # Monitors and resources set here last only while the server does not reset.
             "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.work, "xvfb.log"), "w"))
        os.close(write)
        self.processes.append(xvfb)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number.isdigit():
            fail("Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"
        # Xvfb has one output, "screen", and RandR makes it a monitor of its own unless a
        # monitor set here holds it: the primary does, the others hold none. Window managers
        # that set the primary output (mutter) then agree with the primary monitor.
        for name, w, h, x, y, primary in sorted(setup.get("monitors", []), key=lambda m: not m[5]):
            run("xrandr", "--setmonitor", ("*" if primary else "") + name,
                f"{w}/{w * 254 // 960}x{h}/{h * 254 // 960}+{x}+{y}",
                "screen" if primary else "none", env=self.env)
        if "monitors" in setup:
            monitors = run("xrandr", "--listmonitors", env=self.env)
            if not monitors.startswith(f"Monitors: {len(setup['monitors'])}\n"):
                fail(f"the monitors did not come out as set:\n{monitors}")
        if "dpi" in setup:
            subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {setup['dpi']}\n", text=True,
                           env=self.env, check=True, timeout=10)

    def start_bus(self):
        address = f"unix:path={self.env['XDG_RUNTIME_DIR']}/bus"
        self.start("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            f"--address={address}"])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        wait_until("the session bus", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"], env=self.env,
            capture_output=True).returncode == 0, 10)

    def start_wm(self, wm):
        self.wm = wm
        if WINDOW_MANAGERS[wm] is None:
            return
        if wm in DESKTOPS:
            self.env.update(XDG_CURRENT_DESKTOP=DESKTOPS[wm], XDG_SESSION_TYPE="x11")
        self.start("wm", WINDOW_MANAGERS[wm])

        def running():
            done = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                  capture_output=True, text=True, env=self.env)
            return "window id" in done.stdout
        wait_until(f"{wm} to start (see {self.work}/wm.log)", running, 30)

    def close(self):
        for process in reversed(self.processes):
            stop(process)


class Start:
    """One start of the program, watched from before it maps its window."""

    def __init__(self, session, exe, log_path):
        self.session = session
        env = session.env
        # The root window's substructure: the map and every configure of the frame (or of the
        # window itself when nothing frames it). stdbuf: one line at a time, as it happens. A
        # mark set on the root shows when xev is watching.
        self.events_path = log_path + ".xev"
        self.watch = session.start("xev", ["stdbuf", "-oL", "xev", "-root", "-event",
                                           "substructure", "-event", "property"])
        os.replace(os.path.join(session.work, "xev.log"), self.events_path)

        def watching():
            run("xprop", "-root", "-f", "_TIKLOR_MARK", "8s", "-set", "_TIKLOR_MARK", "1",
                env=env)
            with open(self.events_path) as f:
                return "_TIKLOR_MARK" in f.read()
        wait_until("xev to watch the root window", watching, 10, interval=0.2)
        with open(log_path, "w") as log:
            self.program = subprocess.Popen([exe], stdout=log, stderr=subprocess.STDOUT,
                                            env=env, cwd=os.path.dirname(exe))
        self.started = time.monotonic()

    def xprop(self, wid, name):
        out = run("xprop", "-id", str(wid), name, env=self.session.env)
        return None if "not found" in out or "no such atom" in out else out.split("=", 1)[-1]

    def window(self):
        def find():
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                   f"^{re.escape(TITLE)}$"], capture_output=True, text=True,
                                  env=self.session.env)
            ids = [int(w) for w in done.stdout.split()]
            return ids[0] if len(ids) == 1 else None
        # A sanitizer build on a loaded machine may take many seconds to start.
        return wait_until("the window to be mapped", find, 60)

    def client(self, wid):
        info = run("xwininfo", "-id", str(wid), env=self.session.env)

        def field(name):
            return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height"))

    def top_level(self, wid):
        """The child of the root window that holds wid: the frame, or wid itself."""
        while True:
            tree = run("xwininfo", "-id", str(wid), "-tree", env=self.session.env)
            root = int(re.search(r"Root window id: (0x[0-9a-f]+)", tree).group(1), 16)
            parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1), 16)
            if parent == root:
                return wid
            wid = parent

    def events(self, window):
        """(kind, x, y, width, height) of every real create and configure of window that the
        root saw, and ("map",) for its map, in order."""
        with open(self.events_path) as f:
            text = f.read()
        seen = []
        for block in text.split("\n\n"):
            head = re.match(r"(\w+) event, serial \d+, synthetic (\w+)", block.strip())
            if not head or head.group(2) != "NO":
                continue
            # The first "window" of a block is the one watched (the root), the last the one
            # the event is about.
            ids = re.findall(r"window (0x[0-9a-f]+)", block)
            if not ids or int(ids[-1], 16) != window:
                continue
            place = re.search(r"\((-?\d+),(-?\d+)\)", block)
            size = re.search(r"width (\d+), height (\d+)", block)
            if head.group(1) == "MapNotify":
                seen.append(("map",))
            elif head.group(1) in ("CreateNotify", "ConfigureNotify") and place and size:
                seen.append(("place", int(place.group(1)), int(place.group(2)),
                             int(size.group(1)), int(size.group(2))))
        return seen

    def end(self):
        stop(self.program)
        stop(self.watch)


def read_xwd(data):
    """Width, height and a pixel reader (r, g, b) of a 24-bit colour ZPixmap xwd image."""
    fields = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = (fields[7], fields[11], fields[12],
                                                           fields[19])
    if pixmap_format != 2 or bits_per_pixel not in (24, 32) or depth < 24:
        fail(f"unexpected xwd image: format {pixmap_format}, depth {depth}, "
             f"{bits_per_pixel} bits per pixel")
    pixels = data[header_size + 12 * ncolors:]
    size = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def pixel(x, y):
        start = y * bytes_per_line + size * x
        value = int.from_bytes(pixels[start:start + size], order)
        return (value >> 16) & 255, (value >> 8) & 255, value & 255
    return width, height, pixel


def unpainted(session, wid, width, height):
    """What is wrong with the last column and row of the client area, if anything: each must
    match its neighbour inside the window (the window's button face there) in nearly every
    pixel. A column the program never paints shows black or whatever lay below."""
    data = subprocess.run(["xwd", "-id", str(wid), "-silent"], capture_output=True,
                          env=session.env, timeout=10, check=True).stdout
    w, h, pixel = read_xwd(data)
    if (w, h) != (width, height):
        return f"the image is {w}x{h}, the window {width}x{height}"
    column = sum(pixel(w - 1, y) == pixel(w - 2, y) for y in range(h)) / h
    row = sum(pixel(x, h - 1) == pixel(x, h - 2) for x in range(w)) / w
    faults = []
    if column < 0.9:
        faults.append(f"last column matches the one before it in {column:.0%} of its pixels "
                      f"(e.g. {pixel(w - 1, h // 2)} beside {pixel(w - 2, h // 2)})")
    if row < 0.9:
        faults.append(f"last row matches the one above it in {row:.0%} of its pixels "
                      f"(e.g. {pixel(w // 2, h - 1)} below {pixel(w // 2, h - 2)})")
    return "; ".join(faults)


def save_png(path, width, height, pixel):
    """Writes an 8-bit RGB PNG of width x height whose pixels pixel(x, y) gives."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y))
                    for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height,
                                                                   8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def screenshot(session, setup, frame, path):
    """The frame and what is around it at 1:1, or with several monitors the whole screen at a
    quarter of its size with the monitors' edges drawn in red."""
    data = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, env=session.env,
                          timeout=30, check=True).stdout
    width, height, pixel = read_xwd(data)
    if "monitors" in setup:
        edges = {x for _, w, _, x, _, _ in setup["monitors"]} | \
            {x + w - 1 for _, w, _, x, _, _ in setup["monitors"]}
        scale = 4

        def shrunk(x, y):
            if any(abs(x * scale - edge) < scale for edge in edges):
                return (255, 0, 0)
            return pixel(x * scale, y * scale)
        save_png(path, width // scale, height // scale, shrunk)
    else:
        fx, fy, fw, fh = frame
        left, top = max(0, fx - 24), max(0, fy - 24)
        w, h = min(width - left, fw + 48), min(height - top, fh + 48)
        save_png(path, w, h, lambda x, y: pixel(left + x, top + y))


def area_of(setup):
    for name, w, h, x, y, primary in setup.get("monitors", []):
        if primary:
            return name, (x, y, w, h)
    return "screen", (0, 0, *setup["screen"])


def check_start(session, setup, start, shot=None):
    wid = start.window()
    shown_after = time.monotonic() - start.started
    frame_window = start.top_level(wid)
    framed = session.wm != "none"

    def extents():
        value = start.xprop(wid, "_NET_FRAME_EXTENTS")
        return tuple(int(v) for v in value.split(",")) if value else None
    if framed:
        margins = wait_until("the window manager's _NET_FRAME_EXTENTS", extents, 10)
    else:
        margins = (0, 0, 0, 0)
    # Watched from the map on: the root sees every configure of the frame.
    wait_until("the frame's map", lambda: ("map",) in start.events(frame_window), 10)
    time.sleep(WATCH_S)
    events = start.events(frame_window)
    mapped = events.index(("map",))
    before = [e for e in events[:mapped] if e[0] == "place"]
    after = [e for e in events[mapped + 1:] if e[0] == "place"]
    # A window manager may make the frame at the client's size and size it around the client
    # right after mapping it, in the same step (mutter does): the frame has its place once it
    # has its final size, and from then on that place must stay.
    sized = [e for e in before[-1:] + after if e[3:] == (before + after)[-1][3:]]
    placed_at = sized[0][1:3]
    moves = [e[1:3] for e in sized[1:] if e[1:3] != placed_at]
    x, y, w, h = start.client(wid)
    left, right, top, bottom = extents() if framed else margins
    frame = (x - left, y - top, w + left + right, h + top + bottom)
    faults = []
    if moves:
        faults.append(f"placed at {placed_at} when mapped, moved after the map to {moves}")
    if framed and extents() != margins:
        faults.append(f"frame extents changed after the map: {margins}, then {extents()}")
    name, area = area_of(setup)
    ax, ay, aw, ah = area
    fx, fy, fw, fh = frame
    off = ((fx + fw / 2) - (ax + aw / 2), (fy + fh / 2) - (ay + ah / 2))
    if not (ax <= fx and ay <= fy and fx + fw <= ax + aw and fy + fh <= ay + ah):
        faults.append(f"frame {frame} not wholly on {name} {area}")
    if max(abs(off[0]), abs(off[1])) > TOLERANCE_PX:
        faults.append(f"frame centre {off[0]:+.1f}, {off[1]:+.1f} px off {name}'s centre")
    if "dpi" in setup:
        scale = setup["dpi"] / 96
        due = (CLIENT_SIZE[0] * scale, CLIENT_SIZE[1] * scale)
        if abs(w - due[0]) > TOLERANCE_PX or abs(h - due[1]) > TOLERANCE_PX:
            faults.append(f"client {w}x{h}, not {due[0]:g}x{due[1]:g}")
        else:
            fault = unpainted(session, wid, w, h)
            if fault:
                faults.append(fault)
    moved = bool(moves)
    if shot:
        screenshot(session, setup, frame, shot)
    summary = (f"shown after {shown_after:.1f} s, frame {fw}x{fh} at ({fx}, {fy}), centre {off[0]:+.1f}, {off[1]:+.1f} px off "
               f"{name}; client {w}x{h}; {len(after)} configure(s) after the map, {len(moves)} moving it")
    return faults, moved, summary


class PlacementChecks:
    """Each set-up in a session of its own, the program started --rounds times in each."""

    def __init__(self, context):
        self.context = context
        self.args = context.args

    def run(self):
        args = self.args
        unknown = [name for name in args.setup or () if name not in SETUPS]
        if unknown:
            fail(f"no such set-up: {unknown}; the set-ups are {list(SETUPS)}")
        root = tempfile.mkdtemp(prefix="tiklor-placement.")
        # The settings file lives beside the executable: a copy of its own keeps it empty.
        exe = os.path.join(root, "app", "tiklor")
        os.makedirs(os.path.dirname(exe))
        shutil.copy2(args.exe, exe)
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        table, failures = [], []
        for index, name in enumerate(args.setup or SETUPS):
            setup = SETUPS[name]
            work = os.path.join(root, f"setup{index}")
            os.makedirs(work)
            right = moved = 0
            session = Session(work, setup, args.wm)
            try:
                for round_ in range(args.rounds):
                    start = Start(session, exe, os.path.join(work, f"tiklor{round_}.log"))
                    try:
                        shot = None
                        if args.screenshots and round_ == 0:
                            slug = re.sub(r"[^a-z0-9]+", "-",
                                          f"{name} {args.wm}".lower()).strip("-")
                            shot = os.path.join(args.screenshots, f"{slug}.png")
                        faults, was_moved, summary = check_start(session, setup, start, shot)
                    except CheckFailed as e:
                        faults, was_moved, summary = [str(e)], False, "no window"
                    finally:
                        start.end()
                    right += not faults
                    moved += was_moved
                    line = f"placement: {name}, {args.wm}, start {round_ + 1}: {summary}"
                    if faults:
                        print(f"{line}: FAULT: {'; '.join(faults)}", flush=True)
                        failures.append(f"{name}, start {round_ + 1}: {'; '.join(faults)}")
                    else:
                        self.context.ok(line)
            finally:
                session.close()
            table.append((name, right, moved))
        print(f"\n| set-up | window manager | came up right | moved after map |")
        print("|---|---|---|---|")
        for name, right, moved in table:
            print(f"| {name} | {args.wm} | {right} of {args.rounds} | {moved} of {args.rounds} |")
        if failures or args.keep:
            print(f"placement: session files kept in {root}", file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)
        if failures:
            fail("placement:\n  " + "\n  ".join(failures))
