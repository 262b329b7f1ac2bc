"""GNOME's and KDE's own window managers, on X11 and on Wayland (run_e2e.sh --session
mutter-x11, kwin-x11, mutter-wayland, kwin-wayland)."""
import json
import os
import re
import time

from desktop_checks import DesktopChecks
from driver import TITLE, Program, client_position, fail, run, wait_settled, wait_until
from window_manager_checks import WindowManagerChecks, minimise_and_restore


class DesktopSessionChecks:
    """GNOME's and KDE's own window managers (run_e2e.sh --session mutter-x11, kwin-x11,
    mutter-wayland, kwin-wayland): the caption, the platform the program picked, the place,
    minimise and restore through the window manager, and a 3 / 2 run with its beeps."""

    def __init__(self, context):
        self.context = context
        self.work = context.args.work
        self.session = os.environ.get("XDG_SESSION_TYPE", "")
        self.desktop = os.environ.get("XDG_CURRENT_DESKTOP", "")
        # A GNOME Wayland session runs the program through XWayland; everywhere else it runs
        # on the display server's own protocol.
        self.x11 = bool(os.environ.get("DISPLAY"))

    def run(self):
        with open(self.context.ini, "w") as f:
            f.write("[main]\ncountdown=3\nclickevery=2\n")
        log_path = os.path.join(self.work, "tiklor.log")
        # The client's own protocol log shows whether it talks Wayland at all.
        env = dict(os.environ, WAYLAND_DEBUG="client")
        p = self.context.program = Program(self.context.exe, log_path, env=env,
                                           wayland=not self.x11)
        self.platform(p, log_path)
        if self.x11:
            self.x11_window(p)
        else:
            self.kwin_window(p)
        state = p.state()
        if state != {"labels": ("--", "--", "--"), "fields": ("3", "2")}:
            fail(f"the window should show labels -- and fields 3, 2 from tiklor.ini: {state}")
        desktop = DesktopChecks(self.context)
        desktop.beep_test()
        desktop.run_3_2()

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
            self.context.ok(f"{kind} client on {os.environ['DISPLAY']} ({self.desktop} "
                            f"{self.session} session), no Wayland connection, {shown}")
        else:
            if titles[-1:] != [TITLE]:
                fail(f'no xdg_toplevel titled "{TITLE}" in the program\'s Wayland log (titles: '
                     f"{titles})")
            self.context.ok(f'native Wayland client ({self.desktop}): xdg_toplevel titled '
                            f'"{TITLE}", {shown}')

    # --- X11 and XWayland: read from the window's properties ------------------------
    def x11_window(self, p):
        wm = WindowManagerChecks(self.context)
        wid = p.wid
        extents = wm.framed_and_named(wid)
        self.context.ok(f'caption "{TITLE}", icon name "tiklor"')
        self.centred(p, wm)
        actions = wm.prop(wid, "_NET_WM_ALLOWED_ACTIONS") or ""
        for needed in ("_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"):
            if needed not in actions:
                fail(f"the window manager does not allow {needed}: {actions}")
        self.context.ok(f"frame extents {extents}; allowed actions include minimise and close")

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
        minimise_and_restore(
            self.context, p, "WM_CHANGE_STATE",
            lambda: run("xdotool", "windowminimize", str(wid)), minimised,
            lambda: run("xdotool", "windowactivate", str(wid)), restored,
            lambda: f"map state {wm.map_state(wid)}")

    def centred(self, p, wm):
        """The frame is centred on the screen: the window manager lets the program place it."""
        screen_w, screen_h = (int(v) for v in run("xdotool", "getdisplaygeometry").split())

        def frame():
            left, right, top, bottom = (int(v) for v in
                                        wm.prop(p.wid, "_NET_FRAME_EXTENTS").split(","))
            x, y = client_position(p.wid)
            return (x - left, y - top), (p.width + left + right, p.height + top + bottom)

        def centre(outer):
            return (screen_w - outer[0]) // 2, (screen_h - outer[1]) // 2

        def centred(seen):
            # Where the window manager centres the frame on the client area (KWin), its
            # rounding may put it a pixel or two off the program's.
            (x, y), want = seen[0], centre(seen[1])
            return abs(x - want[0]) <= 2 and abs(y - want[1]) <= 2

        # The frame must come to rest at the centre and stay there.
        place, outer = wait_settled(f"the frame to rest centred on the {screen_w}x{screen_h} "
                                    "screen", frame, 15, until=centred)
        p.x, p.y = client_position(p.wid)
        self.context.ok(f"frame {outer[0]}x{outer[1]} centred at {place} on the "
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
    if (c.caption === {TITLE!r} && c.pid === {self.context.program.proc.pid}) {{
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
        self.context.ok(f'KWin decorates the window, its caption "{seen["caption"]}"; '
                        f"it placed the {seen['width']}x{seen['height']} frame at "
                        f"({seen['x']}, {seen['y']}) by its own placement")
        if not seen["minimizable"]:
            fail(f"KWin does not let the window be minimised: {seen}")
        minimise_and_restore(
            self.context, p, "KWin's minimise", lambda: self.kwin("minimise", "c.minimized = true;"),
            lambda: self.kwin("check")["minimized"],
            lambda: self.kwin("restore", "c.minimized = false; workspace.activeClient = c;"),
            lambda: not self.kwin("check")["minimized"], lambda: "")
