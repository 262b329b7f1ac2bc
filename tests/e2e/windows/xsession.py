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


class XSession:
    """Xvfb on a free display (DISPLAY is set in os.environ) with evilwm on it."""

    def __init__(self, log_dir=None):
        self.log_dir = log_dir
        self.procs = []
        read_end, write_end = os.pipe()
        try:
            self.xvfb = self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                     "1024x768x24", "-nolisten", "tcp"], "xvfb.log",
                                    pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            ready, _, _ = select.select([read_end], [], [], 10)
            number = os.read(read_end, 64).decode().strip() if ready else ""
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        if not number.isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number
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
