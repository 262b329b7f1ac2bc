"""How often the ticking program wakes up: voluntary context switches of all its threads.

    /usr/bin/python3 bench/wakeups.py --wm none|metacity --rounds N BUILD_A/tiklor BUILD_B/tiklor

Starts a private Xvfb (1280 x 1024, 96 DPI), a session bus with the accessibility bus and,
with --wm metacity, a window manager. Each round starts every given program in turn (so the
builds alternate), presses Start through its accessible "Press" action (no X input reaches
the window, as with a user who has not clicked it yet), waits for the first beep of the
default countdown (15 s), and counts the voluntary context switches of all the program's
threads over the next --seconds (20). It prints wake-ups per second for each start and the
median per program. Everything it starts is ended by process id.
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pyatspi

COUNTDOWN_S = 15


def switches(pid):
    total = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            continue
    return total


def wait_for(what, predicate, timeout):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            sys.exit(f"wakeups: timed out waiting for {what}")
        time.sleep(0.1)


def start_button(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.get_process_id() != pid:
            continue
        found = pyatspi.findDescendant(
            app, lambda acc: acc.getRoleName() == "push button" and acc.name == "Start")
        if found:
            return found
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wm", choices=("none", "metacity"), default="none")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tiklor-wakeups.")
    processes = []
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "XDG_", "DBUS"))}
    env.update(HOME=work, XDG_RUNTIME_DIR=work, LC_ALL="C.UTF-8",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    try:
        read, write = os.pipe()
        processes.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-dpi", "96",
             "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL))
        os.close(write)
        with os.fdopen(read) as f:
            env["DISPLAY"] = ":" + f.readline().strip()
        env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={work}/bus"
        processes.append(subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             f"--address={env['DBUS_SESSION_BUS_ADDRESS']}"], env=env))
        wait_for("the session bus", lambda: os.path.exists(f"{work}/bus"), 10)
        processes.append(subprocess.Popen(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"], env=env,
            stderr=subprocess.DEVNULL))
        if args.wm == "metacity":
            processes.append(subprocess.Popen(["metacity", "--replace"], env=env,
                                              stderr=subprocess.DEVNULL))
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        time.sleep(3)
        rates = {program: [] for program in args.programs}
        for round_ in range(args.rounds):
            for index, program in enumerate(args.programs):
                app_dir = os.path.join(work, f"app{index}")
                os.makedirs(app_dir, exist_ok=True)
                exe = os.path.join(app_dir, "tiklor")
                shutil.copy2(program, exe)
                proc = subprocess.Popen([exe], env=env, cwd=app_dir,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    button = None

                    def found():
                        nonlocal button
                        button = start_button(proc.pid)
                        return button is not None
                    wait_for("the Start button over AT-SPI", found, 30)
                    button.queryAction().doAction(0)
                    time.sleep(COUNTDOWN_S + 1)
                    before = switches(proc.pid)
                    time.sleep(args.seconds)
                    rate = (switches(proc.pid) - before) / args.seconds
                    rates[program].append(rate)
                    print(f"round {round_ + 1}, {program}: {rate:.2f} wake-ups/s", flush=True)
                finally:
                    proc.terminate()
                    proc.wait()
        for program, values in rates.items():
            print(f"{args.wm}: {program}: median {statistics.median(values):.2f} wake-ups/s "
                  f"({', '.join(f'{v:.2f}' for v in values)})")
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
