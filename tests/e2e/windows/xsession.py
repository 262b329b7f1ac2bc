#!/usr/bin/env python3
"""The private X server and small window manager that the Windows runs use.

Without a window manager Wine stalls a program for about 2 s whenever one of
its windows is hidden; evilwm is the smallest that avoids it. The unit tests
under Wine (tools/windows.sh test) and the end-to-end check both start it here.

    xsession.py COMMAND [ARG...]   runs COMMAND with DISPLAY set to a fresh
                                   Xvfb + evilwm, ends both afterwards and
                                   exits with COMMAND's exit code
"""
import os
import select
import signal
import subprocess
import sys
import time


class XSession:
    """Xvfb on a free display (DISPLAY is set in os.environ) with evilwm on it.

    screen is the X screen's size; monitors, if given, are RandR monitors set on it with
    `xrandr --setmonitor`, each (name, width, height, x, y, primary).
    """

    def __init__(self, log_dir=None, screen=(1024, 768), monitors=()):
        self.log_dir = log_dir
        self.procs = []
        # Monitors set by a client last only while the server does not reset, which it does
        # when its last client goes.
        keep = ["-noreset"] if monitors else []
        read_end, write_end = os.pipe()
        try:
            self.xvfb = self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                     f"{screen[0]}x{screen[1]}x24", "-nolisten", "tcp", *keep],
                                    "xvfb.log", pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            number = read_line(read_end, 30)
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        if not number.isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number
        if monitors:
            try:
                set_monitors(monitors)
            except RuntimeError:
                self.stop()
                raise
        self.wm = self._spawn(["evilwm", "-fn", "fixed"], "evilwm.log")

    def _spawn(self, cmd, log_name, **kwargs):
        log = open(os.path.join(self.log_dir, log_name), "w") if self.log_dir \
            else subprocess.DEVNULL
        proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, **kwargs)
        self.procs.append(proc)
        return proc

    def replace_window_manager(self, cmd, log_name):
        """Ends the running window manager and starts cmd in its place."""
        self.wm.terminate()
        self.wm.wait()
        self.wm = self._spawn(cmd, log_name)

    def spawn(self, cmd, log_name, **kwargs):
        """Starts a helper that lives as long as the session."""
        return self._spawn(cmd, log_name, **kwargs)

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
        for proc in self.procs:
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
        self.procs = []


def read_line(fd, timeout_s):
    """A line from fd, without its newline; what came within timeout_s if the line did not end.
    Xvfb writes the display number and the newline in two writes, and one that finds the pipe
    closed in between ends the server."""
    deadline = time.monotonic() + timeout_s
    data = b""
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(fd, 64) if ready else b""
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


def set_monitors(monitors):
    """Sets RandR monitors on the X server of DISPLAY, the primary first. Xvfb has one output,
    "screen", which RandR makes a monitor of its own unless a monitor set here holds it: the
    primary holds it, the others none."""
    for name, width, height, x, y, primary in sorted(monitors, key=lambda m: not m[5]):
        # Sizes in millimetres at 96 DPI.
        subprocess.run(["xrandr", "--setmonitor", ("*" if primary else "") + name,
                        f"{width}/{width * 254 // 960}x{height}/{height * 254 // 960}+{x}+{y}",
                        "screen" if primary else "none"],
                       stdout=subprocess.DEVNULL, check=True, timeout=30)
    listed = subprocess.run(["xrandr", "--listmonitors"], capture_output=True, text=True,
                            timeout=30).stdout
    if not listed.startswith(f"Monitors: {len(monitors)}\n"):
        raise RuntimeError(f"the monitors did not come out as set:\n{listed}")


def main(argv):
    if not argv:
        sys.exit("usage: xsession.py COMMAND [ARG...]")
    # A timeout's SIGTERM ends the command, then the X server and window manager.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    session = XSession()
    try:
        return subprocess.call(argv)
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
