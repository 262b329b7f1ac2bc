"""A smoke run under a headless Wayland compositor (run_e2e.sh --session weston)."""
import os
import re
import time

from desktop_checks import DesktopChecks
from driver import TITLE, Program, fail


class WaylandChecks:
    """A smoke run under a headless Wayland compositor with no X server (run_e2e.sh
    --session weston)."""

    def __init__(self, context):
        self.context = context

    def run(self):
        if os.environ.get("DISPLAY"):
            fail("DISPLAY is set; the Wayland run must have no X display")
        with open(self.context.ini, "w") as f:
            f.write("[main]\ncountdown=3\nclickevery=2\n")
        log_path = os.path.join(self.context.args.work, "tiklor.log")
        # The client's own protocol log shows which display server it talks to.
        env = dict(os.environ, WAYLAND_DEBUG="client")
        p = self.context.program = Program(self.context.exe, log_path, env=env, wayland=True)
        with open(log_path, "rb") as f:
            protocol = f.read().decode(errors="replace")
        titles = re.findall(r'xdg_toplevel@\d+\.set_title\("([^"]*)"\)', protocol)
        if titles[-1:] != [TITLE]:
            fail(f"no xdg_toplevel titled \"{TITLE}\" in the program's Wayland log (titles: "
                 f"{titles})")
        self.context.ok(f'Wayland client: xdg_toplevel titled "{TITLE}", client '
                        f"{p.width}x{p.height}, shown {time.monotonic() - p.started:.1f} s after "
                        "launch, no X display")
        state = p.state()
        if state != {"labels": ("--", "--", "--"), "fields": ("3", "2")}:
            fail(f"the window should show labels -- and fields 3, 2 from tiklor.ini: {state}")
        # The first sound also pays for loading the sound library and reaching the server.
        desktop = DesktopChecks(self.context)
        desktop.beep_test()
        desktop.run_3_2()
