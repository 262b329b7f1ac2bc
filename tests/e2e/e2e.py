"""End-to-end checks of tiklor, driven as a user drives it.

Runs inside the private session that run_e2e.sh sets up; --checks picks the group of checks:
desktop (desktop_checks.py), window-manager (window_manager_checks.py), wayland
(wayland_checks.py), desktop-session (desktop_session_checks.py), no-command-line
(command_line_checks.py), sound and sound-exit (sound_checks.py), save-nfs-like,
save-held-lock and save-big-files (save_checks.py), dark (dark_checks.py), sound-theme
(sound_theme.py), sound-wake and, for bench/wake_ahead.py, sound-wake-measure and
beep-timing-measure (sound_wake_checks.py). driver.py drives the program; what it plays is found in the recording of the null sink's monitor (onsets.py).
"""
import argparse
import sys
import time

import save_checks
import sound_checks
import sound_theme
import sound_wake_checks
from command_line_checks import CommandLineChecks
from dark_checks import DarkLookChecks
from desktop_checks import Checks
from desktop_session_checks import DesktopSessionChecks
from driver import CheckFailed
from wayland_checks import WaylandChecks
from window_manager_checks import WindowManagerChecks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--recording", required=True)
    ap.add_argument("--recording-times", required=True)
    ap.add_argument("--rate", type=int, required=True)
    ap.add_argument("--checks", default="desktop",
                    choices=("desktop", "window-manager", "wayland", "no-command-line",
                             "desktop-session", "sound", "sound-exit", "save-nfs-like",
                             "save-held-lock", "save-big-files", "dark",
                             "sound-theme", "sound-wake", "sound-wake-measure",
                             "beep-timing-measure"))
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
            sound_checks.SoundChecks(checks).run()
        elif args.checks == "sound-exit":
            sound_checks.SoundChecks(checks).exit_while_hung()
        elif args.checks.startswith("save-"):
            save_checks.SaveChecks(checks).run(args.checks)
        elif args.checks == "dark":
            DarkLookChecks(checks).run()
        elif args.checks == "sound-theme":
            sound_theme.SoundThemeChecks(checks).run()
        elif args.checks == "sound-wake":
            sound_wake_checks.SoundWakeChecks(checks).run()
        elif args.checks == "sound-wake-measure":
            sound_wake_checks.WakeMeasure(checks).run()
        elif args.checks == "beep-timing-measure":
            sound_wake_checks.HeardMeasure(checks).run()
        else:
            checks.all_desktop()
    except save_checks.Skipped as e:
        print(f"e2e: SKIP ({args.checks}): {e}")
        return save_checks.SKIP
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

