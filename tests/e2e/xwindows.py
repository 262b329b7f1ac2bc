"""X window helpers shared by the end-to-end drivers: finding visible windows
by title and polling a condition."""
import subprocess
import time


def visible_windows(name_regex, wait_s=None):
    """X ids of the visible windows whose title matches name_regex.

    With wait_s it waits that long for such a window to show up. xdotool gives
    up on an X error, such as a window that went away while it looked (Wine's
    and the window manager's windows come and go), so it looks again then, for
    up to wait_s or 2 s.
    """
    deadline = time.monotonic() + (wait_s or 2)
    sync = ["--sync"] if wait_s else []
    while True:
        try:
            done = subprocess.run(["xdotool", "search", "--onlyvisible", *sync,
                                   "--name", name_regex], capture_output=True, text=True,
                                  timeout=max(0, deadline - time.monotonic()) + 1)
            out, err = done.stdout, done.stderr
        except subprocess.TimeoutExpired:
            out, err = "", ""
        if "X Error" in err and time.monotonic() <= deadline:
            time.sleep(0.1)
            continue
        return [int(w) for w in out.split()]


def eventually(predicate, timeout_s=5.0, interval_s=0.2):
    """Polls predicate until it holds or timeout_s has passed; its last result."""
    end = time.monotonic() + timeout_s
    while True:
        result = predicate()
        if result or time.monotonic() >= end:
            return result
        time.sleep(interval_s)
