"""Minimise and restore under a real X11 window manager (run_e2e.sh --session metacity)."""
import os
import re
import time

from driver import TITLE, fail, run, wait_until


class WindowManagerChecks:
    """Minimise and restore under a real X11 window manager (run_e2e.sh --session
    metacity), with the hints the window gives it."""

    # _MOTIF_WM_HINTS bits (Motif's MwmUtil.h).
    FUNCTIONS, DECORATIONS = 1 << 0, 1 << 1
    FUNC_ALL, FUNC_RESIZE, FUNC_MOVE, FUNC_MINIMIZE, FUNC_MAXIMIZE, FUNC_CLOSE = (
        1 << 0, 1 << 1, 1 << 2, 1 << 3, 1 << 4, 1 << 5)
    DECOR_ALL, DECOR_TITLE, DECOR_MINIMIZE, DECOR_MAXIMIZE = 1 << 0, 1 << 3, 1 << 5, 1 << 6

    def __init__(self, context):
        self.context = context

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

    def framed_and_named(self, wid):
        """Waits until the window manager frames the window, checks the window's caption and
        icon name, and returns its frame extents."""
        extents = wait_until("the window manager to frame the window",
                             lambda: self.prop(wid, "_NET_FRAME_EXTENTS"), 10)
        names = {name: self.prop(wid, name) for name in
                 ("WM_NAME", "_NET_WM_NAME", "WM_ICON_NAME", "_NET_WM_ICON_NAME")}
        want = {"WM_NAME": f'"{TITLE}"', "_NET_WM_NAME": f'"{TITLE}"',
                "WM_ICON_NAME": '"tiklor"', "_NET_WM_ICON_NAME": '"tiklor"'}
        if names != want:
            fail(f"window names {names}, expected {want}")
        return extents

    def hints(self, p):
        wid = p.wid
        self.framed_and_named(wid)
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
        self.context.ok(f'caption "{TITLE}", icon name "tiklor", _MOTIF_WM_HINTS {motif}; '
                        f"allowed: {actions}")

    def minimise_and_restore(self, p, how, minimise):
        wid = p.wid

        def hidden_and_unmapped():
            hidden = self.prop(wid, "_NET_WM_STATE") or ""
            if "_NET_WM_STATE_HIDDEN" not in hidden or self.map_state(wid) != "IsUnMapped":
                fail(f"minimised window: _NET_WM_STATE {hidden}, map state {self.map_state(wid)}")
            return "WM_STATE Iconic, _NET_WM_STATE_HIDDEN, unmapped"

        # As a taskbar restores: _NET_ACTIVE_WINDOW.
        minimise_and_restore(
            self.context, p, how, minimise, lambda: self.wm_state(wid) == "Iconic",
            lambda: run("xdotool", "windowactivate", "--sync", str(wid)),
            lambda: self.wm_state(wid) == "Normal" and self.map_state(wid) == "IsViewable",
            hidden_and_unmapped)

    def run(self):
        with open(self.context.ini, "w") as f:
            f.write("[main]\ncountdown=42\nclickevery=7\n")
        p = self.context.start_program()
        if p.fields() != ("42", "7"):
            fail(f"the window shows fields {p.fields()}, not 42 and 7 from tiklor.ini")
        self.hints(p)
        run("xwd", "-root", "-silent", "-out", os.path.join(self.context.args.work, "screen.xwd"))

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
        self.context.ok("after restoring, Enter starts the countdown from the 42 first loaded")


def minimise_and_restore(context, p, how, minimise, minimised, restore, restored, more):
    """Minimises the window, changes tiklor.ini behind it, restores it: the window must show
    what it showed before, not the settings loaded again. more() checks the minimised window
    further and returns what it saw, for the report."""
    before = p.state()
    with open(context.ini, "rb") as f:
        saved = f.read()
    minimise()
    wait_until(f"{how} to minimise the window", minimised, 5, 0.2)
    detail = more()
    with open(context.ini, "w") as f:
        f.write("[main]\ncountdown=5\nclickevery=9\n")
    time.sleep(0.3)
    restore()
    wait_until("the window to be restored", restored, 5, 0.2)
    after = p.state()
    if after != before:
        fail(f"restoring after {how} changed the window: {before} -> {after}")
    with open(context.ini, "wb") as f:
        f.write(saved)
    context.ok(f"{how}: minimised{f' ({detail})' if detail else ''}, restored, fields "
               f"still {'/'.join(after['fields'])} though tiklor.ini changed meanwhile")
