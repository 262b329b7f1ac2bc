#!/usr/bin/env python3
"""The Windows build's tests under Wine, each as a test of the Linux test build of its own
(tests/CMakeLists.txt), so that CTest runs them side by side.

    wine_test.py prefix           prepares the Wine prefix that every test starts from
    wine_test.py list NAME... [--rows NAME FUNCTION:TAG...]
                                  fails unless the Windows build's tests are exactly NAME..., and
                                  the Qt Test program NAME after --rows has exactly the data rows
                                  FUNCTION:TAG... (a test run row by row); keeps what CTest
                                  knows of the tests for `unit`
    wine_test.py unit [--background] NAME [FUNCTION:TAG]
                                  runs the Windows build's test NAME as `ctest --preset windows`
                                  does: its command (through tests/wine_start.sh), environment,
                                  working directory and timeout; with FUNCTION:TAG only that data
                                  row; --background at the lowest priority (nice 19), for a test
                                  that keeps a core busy and checks no time
    wine_test.py e2e PART         runs one part of the end-to-end check of the deployed folder
                                  (tests/e2e/windows/e2e_windows.py)

Each unit test and each part runs in a Wine prefix of its own, copied from the prepared one,
and in an X server of its own (xsession.py; e2e_windows.py starts its own). The Wine programs
of one prefix share one wineserver, and with it one desktop with one foreground window: a test
window that takes the activation would take it from another test's. The end-to-end check also
ends its prefix's wineserver and changes its registry. A copy links the prepared prefix's
system files (the DLLs and programs, which nothing writes) and copies the rest: wineserver
writes a registry file that has more than one link in place.

A unit test is run here, not by ctest in the Windows build tree: ctest runs that write one
tree's logs at the same time would mix them.

Build tree: build-win, configured and built by tools/windows.sh (the fixture windows_build).
Exits 77 (skipped) where tools/windows.sh does: without the prebuilt Qt for Windows in the folder
that the environment variable TIKLOR_WINDOWS_DIR names, which the Linux test build sets to its
CMake cache variable of that name (tools/windows-qt.cmake).
"""
import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "windows"))

from xsession import XSession  # noqa: E402

BUILD = os.path.join(ROOT, "build-win")
PREPARED = os.path.join(BUILD, "wine-tests", "prefix")
TESTS_JSON = os.path.join(BUILD, "wine-tests", "tests.json")
DEPLOYED = os.path.join(BUILD, "deploy", "tiklor")
# The whole end-to-end check takes 3 to 4 minutes on a busy two-core machine.
E2E_TIMEOUT_S = 600
QT_CONFIG = os.path.join(ROOT, "build-win-qt", "qt6-mingw", "lib", "cmake", "Qt6",
                         "Qt6Config.cmake")
QT_TARBALL = "qt6.4.2-mingw-w64-x86_64.tar.xz"
SKIPPED = 77
# Files of the prepared prefix that a copy links rather than copies: Wine's own DLLs, programs,
# drivers and tables, which Wine only ever reads.
LINKED = (".dll", ".exe", ".sys", ".drv", ".nls", ".tlb", ".ocx", ".cpl", ".acm", ".ax", ".ds",
          ".com", ".msstyles")


def say(text):
    print(f"wine_test.py: {text}", flush=True)


def test_preset():
    with open(os.path.join(ROOT, "CMakePresets.json")) as f:
        presets = json.load(f)
    return next(p for p in presets["testPresets"] if p["name"] == "windows")


def wine_environment(prefix):
    """The environment of the "windows" test preset (CMakePresets.json), with its own prefix."""
    env = dict(os.environ)
    for key, value in test_preset()["environment"].items():
        env[key] = value.replace("${sourceDir}", ROOT)
    env["WINEPREFIX"] = prefix
    return env


def preset_timeout():
    return test_preset()["execution"]["timeout"]


def prepare():
    """Makes the prepared prefix once: a prefix made by wineboot, renamed into place whole."""
    if os.path.isfile(os.path.join(PREPARED, "system.reg")):
        say(f"the Wine prefix {PREPARED} is prepared")
        return 0
    making = PREPARED + ".making"
    shutil.rmtree(making, ignore_errors=True)
    os.makedirs(os.path.dirname(PREPARED), exist_ok=True)
    env = wine_environment(making)
    # Nothing here checks a time: the minute of work (Wine's installers) runs in the background.
    with BackgroundSessions(making):
        subprocess.run(["wine", "wineboot", "--init"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, start_new_session=True,
                       preexec_fn=lowest_priority)
        subprocess.run(["wineserver", "-w"], env=env)
    if not os.path.isfile(os.path.join(making, "system.reg")):
        say(f"wineboot made no prefix in {making}")
        return 1
    shutil.rmtree(PREPARED, ignore_errors=True)
    os.rename(making, PREPARED)
    say(f"prepared the Wine prefix {PREPARED}")
    return 0


def copy_prefix(destination):
    def link_or_copy(source, target):
        if source.lower().endswith(LINKED):
            os.link(source, target)
        else:
            shutil.copy2(source, target)

    if not os.path.isfile(os.path.join(PREPARED, "system.reg")):
        raise RuntimeError(f"no prepared Wine prefix in {PREPARED} (the fixture windows_prefix)")
    shutil.rmtree(destination, ignore_errors=True)
    shutil.copytree(PREPARED, destination, symlinks=True, copy_function=link_or_copy)


def lowest_priority():
    """Run in a child started in a session of its own (start_new_session), for work that checks
    no time: nice 19, and its session weighed as BackgroundSessions says."""
    os.nice(19)
    set_session_nice("self")


def set_session_nice(pid):
    try:
        with open(f"/proc/{pid}/autogroup", "w") as f:
            f.write(str(BackgroundSessions.SESSION_NICE))
    except OSError:
        pass  # a kernel without autogroup, or a process that has ended


class BackgroundSessions(threading.Thread):
    """Keeps a background test's Wine processes in the background as sessions.

    Where the kernel groups each session's processes for the scheduler (autogroup,
    /proc/sys/kernel/sched_autogroup_enabled), a process's nice value weighs only against the
    processes of its own session, and every session gets an equal share of the CPU. Wine starts
    its wineserver, services and installers each in a session of its own: nice 19 as they are
    (they inherit it), each would still take as much CPU as the whole CTest run with its timing
    checks, and a busy Wine test has several. A session's own nice value (/proc/PID/autogroup)
    weighs it against the others, so every few tenths of a second this sets it for the
    processes of the test's prefix that are at nice 19.

    The session's nice value is 10, not 19: a tenth of the weight of the CTest run's session,
    so that a few busy Wine sessions together leave most of the CPU to the timing checks, but
    still enough that beside other work on the machine (a build in another terminal, at the
    full weight of its session) a Wine test ends within its time; at 19 a kill test's row took
    18 minutes of its 30 beside other developers' builds."""

    SESSION_NICE = 10
    PERIOD_S = 0.2

    def __init__(self, prefix):
        super().__init__(daemon=True)
        self.marker = f"WINEPREFIX={prefix}\0".encode()
        self.done = threading.Event()
        self.seen = set()

    def run(self):
        while not self.done.wait(self.PERIOD_S):
            for pid in os.listdir("/proc"):
                if pid.isdigit() and pid not in self.seen and self.belongs(pid):
                    self.seen.add(pid)
                    set_session_nice(pid)

    def belongs(self, pid):
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                # The 19th field, after the command in parentheses, is the nice value.
                nice = int(f.read().rsplit(b")", 1)[1].split()[16])
            if nice != 19:
                return False
            with open(f"/proc/{pid}/environ", "rb") as f:
                return self.marker in f.read()
        except (OSError, ValueError, IndexError):
            return False

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.join()


def end_wine(env):
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)


def run_in_prefix(name, command, cwd, timeout, with_x_server, extra_env=(), background=False):
    """Runs command with a copy of the prepared prefix (and an X server of its own if asked)
    for at most timeout seconds, in the background (nice 19) if asked: the command and the Wine
    processes it starts, not the X server, which must answer in time; the copy is removed after
    a pass and kept after a failure."""
    scratch = os.path.join(BUILD, "wine-tests", name)
    prefix = os.path.join(scratch, "prefix")
    copy_prefix(prefix)
    # CTest ends this script with SIGTERM when its own time is up: end the run's processes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    session = XSession(scratch) if with_x_server else None
    env = wine_environment(prefix)
    env.update(extra_env)
    with BackgroundSessions(prefix) if background else contextlib.nullcontext():
        process = subprocess.Popen(command, env=env, cwd=cwd, start_new_session=True,
                                   preexec_fn=lowest_priority if background else None)
        try:
            status = process.wait(timeout)
        except subprocess.TimeoutExpired:
            say(f"{name}: still running after {timeout} s; ended")
            status = 1
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            end_wine(env)
            if session:
                session.stop()
    if status == 0:
        shutil.rmtree(scratch, ignore_errors=True)
    else:
        say(f"the Wine prefix and the X server's log are kept in {scratch}")
    return status


def ctest_json():
    return subprocess.run(["ctest", "--test-dir", BUILD, "--show-only=json-v1"],
                          capture_output=True, text=True, check=True).stdout


def data_rows(test):
    """The FUNCTION:TAG rows of a Qt Test program of the Windows build (its -datatags)."""
    command = test["command"]
    program = next(i for i, arg in enumerate(command) if arg.lower().endswith(".exe"))
    scratch = os.path.join(BUILD, "wine-tests", test["name"] + "-rows")
    prefix = os.path.join(scratch, "prefix")
    copy_prefix(prefix)
    env = wine_environment(prefix)
    try:
        out = subprocess.run(command[:program + 1] + ["-datatags"], env=env, capture_output=True,
                             text=True, timeout=300).stdout
    finally:
        end_wine(env)
    shutil.rmtree(scratch, ignore_errors=True)
    rows = set()
    for line in out.replace("\r", "").splitlines():
        # "TestClass function tag"; a function without data rows has no tag.
        parts = line.split(" ", 2)
        if len(parts) == 3:
            rows.add(f"{parts[1]}:{parts[2]}")
    return rows


def check_list(names, split):
    listed = ctest_json()
    tests = json.loads(listed)["tests"]
    have = [test["name"] for test in tests]
    missing = sorted(set(have) - set(names))
    extra = sorted(set(names) - set(have))
    if missing:
        say("the Windows build has tests that the Linux test build does not run: "
            + " ".join(missing) + " (the list windows_tests in tests/CMakeLists.txt)")
    if extra:
        say("the Linux test build names tests that the Windows build lacks: " + " ".join(extra))
    if missing or extra:
        return 1
    if split:
        test = next(t for t in tests if t["name"] == split[0])
        rows = data_rows(test)
        if rows != set(split[1:]):
            say(f"{split[0]} has the rows {sorted(rows)}; the Linux test build runs "
                f"{sorted(split[1:])} (tests/CMakeLists.txt)")
            return 1
        say(f"the Linux test build runs {split[0]} row by row: {sorted(rows)}")
    os.makedirs(os.path.dirname(TESTS_JSON), exist_ok=True)
    with open(TESTS_JSON + ".new", "w") as f:
        f.write(listed)
    os.replace(TESTS_JSON + ".new", TESTS_JSON)
    say(f"the Linux test build runs all {len(have)} tests of the Windows build")
    return 0


def unit(name, row=None, background=False):
    try:
        with open(TESTS_JSON) as f:
            tests = json.load(f)["tests"]
    except OSError:
        say(f"no list of the Windows build's tests in {TESTS_JSON} (the fixture windows_tests)")
        return 1
    test = next((t for t in tests if t["name"] == name), None)
    if test is None:
        say(f"the Windows build has no test {name}")
        return 1
    properties = {p["name"]: p["value"] for p in test["properties"]}
    timeout = properties.get("TIMEOUT", preset_timeout())
    command = test["command"] + ([row] if row else [])
    scratch = name + ("-" + "".join(c if c.isalnum() else "-" for c in row) if row else "")
    status = run_in_prefix(scratch, command, properties.get("WORKING_DIRECTORY", BUILD),
                           timeout, with_x_server=True,
                           extra_env=(e.split("=", 1) for e in properties.get("ENVIRONMENT", [])),
                           background=background)
    if status == properties.get("SKIP_RETURN_CODE"):
        return SKIPPED
    return status


def e2e(part):
    if not os.path.isfile(os.path.join(DEPLOYED, "tiklor.exe")):
        say(f"no deployed program in {DEPLOYED} (the fixture windows_deploy)")
        return 1
    work = os.path.join(BUILD, "e2e-" + part)
    return run_in_prefix(
        "e2e-" + part, [sys.executable, os.path.join(ROOT, "tests", "e2e", "windows",
                                                     "e2e_windows.py"), DEPLOYED, work, part],
        ROOT, E2E_TIMEOUT_S, with_x_server=False)


def main(argv):
    background = argv[:2] == ["unit", "--background"]
    if background:
        del argv[1]
    arguments = {"prefix": (1,), "list": range(1, 1000), "unit": (2, 3), "e2e": (2,)}
    if not argv or len(argv) not in arguments.get(argv[0], ()):
        sys.exit(__doc__)
    windows_dir = os.environ.get("TIKLOR_WINDOWS_DIR")
    if not windows_dir:
        say("TIKLOR_WINDOWS_DIR is not set: run this through ctest (tests/CMakeLists.txt)")
        return 1
    if not os.path.isfile(QT_CONFIG) and not os.path.isfile(os.path.join(windows_dir, QT_TARBALL)):
        say(f"skipped: no prebuilt Qt for Windows in {windows_dir} (see docs/WINDOWS.md)")
        return SKIPPED
    if argv[0] == "prefix":
        return prepare()
    if argv[0] == "list":
        names = argv[1:]
        split = []
        if "--rows" in names:
            split = names[names.index("--rows") + 1:]
            names = names[:names.index("--rows")]
        return check_list(names, split)
    if argv[0] == "unit":
        return unit(*argv[1:], background=background)
    return e2e(argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
