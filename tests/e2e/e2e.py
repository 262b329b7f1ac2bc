"""End-to-end checks of tiklor, driven as a user drives it.

    e2e.py --checks NAME --exe PATH/TO/tiklor [the session's --work, --recording, ...]

Runs one group of checks, named by --checks (CHECKS below), with one Context (context.py) that
every group shares. Every group but placement runs inside the private session that run_e2e.sh
sets up and passes in; driver.py drives the program there, and what it plays is found in the
recording of the null sink's monitor (onsets.py). The bounds on every time the checks measure
are in tolerances.py.
"""
import argparse
import importlib
import sys
import time
from typing import NamedTuple

from context import Context
from steps import SKIP, CheckFailed, Skipped


class Group(NamedTuple):
    module: str
    group: str
    method: str = "run"
    # Whether it runs in run_e2e.sh's session, with its recorded sound server.
    in_session: bool = True


# --checks name: the module and class of its group and the method that runs the checks. A
# group's module is imported only when it runs: placement needs no AT-SPI, which the driver of
# the others imports.
CHECKS = {
    "desktop": Group("desktop_checks", "DesktopChecks"),
    "window-manager": Group("window_manager_checks", "WindowManagerChecks"),
    "wayland": Group("wayland_checks", "WaylandChecks"),
    "no-command-line": Group("command_line_checks", "CommandLineChecks"),
    "desktop-session": Group("desktop_session_checks", "DesktopSessionChecks"),
    "sound": Group("sound_checks", "SoundChecks"),
    "sound-exit": Group("sound_checks", "SoundChecks", "exit_while_hung"),
    "save-nfs-like": Group("save_checks", "SaveChecks", "nfs_like"),
    "save-held-lock": Group("save_checks", "SaveChecks", "held_lock"),
    "save-big-files": Group("save_checks", "SaveChecks", "big_files"),
    "dark": Group("dark_checks", "DarkLookChecks"),
    "sound-theme": Group("sound_theme_checks", "SoundThemeChecks"),
    "sound-wake": Group("sound_wake_checks", "SoundWakeChecks"),
    # For bench/wake_ahead.py: figures, no bounds.
    "sound-wake-measure": Group("sound_wake_checks", "WakeMeasure"),
    "beep-timing-measure": Group("sound_wake_checks", "HeardMeasure"),
    "placement": Group("placement_checks", "PlacementChecks", in_session=False),
}
SESSION_ARGS = ("work", "recording", "recording_times", "rate")


def arguments():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checks", default="desktop", choices=CHECKS)
    ap.add_argument("--exe", required=True)
    session = ap.add_argument_group("run_e2e.sh's session (every group but placement)")
    session.add_argument("--work")
    session.add_argument("--recording")
    session.add_argument("--recording-times")
    session.add_argument("--rate", type=int)
    session.add_argument("--sound", default="pulseaudio", choices=("pulseaudio", "pipewire"))
    session.add_argument("--program-finds-server", default="pulse-server",
                         choices=("pulse-server", "runtime-dir"))
    placement = ap.add_argument_group("placement (sessions of its own)")
    placement.add_argument("--wm", choices=("none", "metacity", "mutter-x11", "kwin-x11",
                                            "xfwm4"))
    placement.add_argument("--rounds", type=int, default=1)
    placement.add_argument("--setup", action="append",
                           help="run only these set-ups (all by default)")
    placement.add_argument("--keep", action="store_true", help="keep the session files")
    placement.add_argument("--screenshots", metavar="DIR",
                           help="save a PNG of each set-up's first start in DIR")
    args = ap.parse_args()
    group = CHECKS[args.checks]
    missing = [f"--{name.replace('_', '-')}" for name in SESSION_ARGS
               if group.in_session and getattr(args, name) is None]
    if missing:
        ap.error(f"--checks {args.checks} runs in run_e2e.sh's session: {', '.join(missing)} "
                 "needed")
    if args.checks == "placement" and args.wm is None:
        ap.error("--checks placement needs --wm")
    return args


def main():
    args = arguments()
    group = CHECKS[args.checks]
    context = Context(args)
    began = time.monotonic()
    try:
        checks = getattr(importlib.import_module(group.module), group.group)(context)
        getattr(checks, group.method)()
    except Skipped as e:
        print(f"e2e: SKIP ({args.checks}): {e}")
        return SKIP
    except CheckFailed as e:
        print(f"e2e: FAIL: {e}", file=sys.stderr)
        if context.program:
            print(f"e2e: tiklor output:\n{context.program.output()}", file=sys.stderr)
        return 1
    finally:
        context.close()
    print(f"e2e: PASS ({args.checks}): {len(context.passed)} checks in "
          f"{time.monotonic() - began:.1f} s" + "".join(f"; {f}" for f in context.figures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
