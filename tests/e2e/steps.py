"""The small steps every end-to-end check takes: running a command, waiting for a state,
stopping a process it started, and failing with a message. Plain Python, so that checks that need no AT-SPI can use it too."""
import subprocess
import time


# The exit status of a run whose checks were skipped (CTest's SKIP_RETURN_CODE).
SKIP = 77


class CheckFailed(Exception):
    pass


class Skipped(Exception):
    """The checks cannot run here (a tool or a device is missing); the message says why."""


def fail(message):
    raise CheckFailed(message)


def run(*cmd, timeout=10, env=None):
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        fail(f"command timed out after {timeout} s: {' '.join(cmd)}")
    if done.returncode != 0:
        fail(f"command failed ({done.returncode}): {' '.join(cmd)}: {done.stderr.strip()}")
    return done.stdout


def wait_until(what, predicate, timeout, interval=0.05):
    end = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > end:
            fail(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def stop(process, timeout=5):
    """Ends a process this check started: SIGTERM, then SIGKILL after timeout seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
