"""Save settings where the file is hard to save (run_e2e.sh --checks save-...).

- save-nfs-like: the program runs from a FUSE file system that locks as Linux NFS does
  (tests/fs/nfslock_fs, named by TIKLOR_E2E_NFSLOCK_FS): Save settings with no file and with
  a hand-edited one writes the two values, keeps everything else byte for byte, leaves no
  other file and is done within 1 s. Skipped (77) where /dev/fuse, fusermount3 or the file
  system is missing.
- save-held-lock: another process holds flock on tiklor.ini for 12 s while a countdown runs
  and Save settings is pressed: the labels change at every whole second, none lost, and the
  save's outcome is true (the new values in the file if no error box came, the file as it was
  if one did), with no other file left.
- save-big-files: tiklor.ini of 1 GiB with no newline, of 200 MiB with a [main] section at its
  end, and a sparse one of 100 GiB: against a start with no file in the same run, the window
  comes up less than 1 s later and the peak memory (VmHWM) grows by a few MiB at most; the
  fields show 15 and 300, and Save settings gives "Error saving config file." with the file
  unchanged.
"""
import fcntl
import hashlib
import math
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import pyatspi

from desktop_checks import timeline
from driver import (MESSAGE, POLL_S, SAVE_SETTINGS, START, Program, descendants, fail, run,
                    visible_windows, wait_until)
from steps import Skipped
from tolerances import TOLERANCE_S

SAVE_ERROR = "Error saving config file."
SAVE_LIMIT_S = 1.0
# How much later than a start with no file the window may come up with a big file.
WINDOW_LATER_S = 1.0
# How much more peak memory a start with a big file may take than one with no file.
PEAK_GROWTH_KIB = 8 * 1024
LOCK_HELD_S = 12.0
MiB = 1024 * 1024
GiB = 1024 * MiB


def fixture(name):
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "fixtures", "settings", name), "rb") as f:
        return f.read()


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmHWM for process {pid}")


def fingerprint(path):
    """What says a big file is unchanged without reading all of it: its identity, size and
    time, and its first and last 64 KiB."""
    info = os.stat(path)
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        digest.update(f.read(64 * 1024))
        f.seek(max(0, info.st_size - 64 * 1024))
        digest.update(f.read())
    return info.st_ino, info.st_size, info.st_mtime_ns, digest.hexdigest()


def only_program_and_ini(ini, situation):
    """The program's folder holds the program and tiklor.ini, and nothing a save left."""
    listing = sorted(os.listdir(os.path.dirname(ini)))
    if listing != ["tiklor", "tiklor.ini"]:
        fail(f"{situation}: the folder holds {listing}")


class SaveChecks:
    def __init__(self, context):
        self.context = context
        self.work = context.args.work
        # A test runner's SIGTERM still unmounts and ends what was started here (the context's
        # cleanups, run by e2e.py on every way out).
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    # --- helpers --------------------------------------------------------------------
    def start(self, exe):
        self.context.program = Program(exe, os.path.join(self.work, "tiklor.log"),
                                               env=self.context.program_env())
        return self.context.program

    def stop(self):
        self.context.program.stop()
        self.context.program = None

    def error_box_text(self, p):
        """The labels of the program's error box, if one is shown."""
        if not visible_windows("^Error$"):
            return None
        dialogs = wait_until(
            "the error box in the accessibility tree",
            lambda: [w for w in p.top_levels() if w.name == "Error"], 5)
        return [a.name for a in descendants(dialogs[0])
                if a.getRole() == pyatspi.ROLE_LABEL]

    def close_error_box(self):
        box = visible_windows("^Error$")[0]
        run("xdotool", "windowfocus", "--sync", str(box))
        run("xdotool", "key", "Return")
        wait_until("Enter to close the error box", lambda: not visible_windows("^Error$"), 5)

    def save_fields(self, p, first, second):
        p.set_field(0, first)
        p.set_field(1, second)
        p.focus()
        return p.click(SAVE_SETTINGS)

    # --- NFS-like file system ----------------------------------------------------------
    def mount_nfs_like(self):
        fs = os.environ.get("TIKLOR_E2E_NFSLOCK_FS", "")
        if not os.path.exists("/dev/fuse"):
            raise Skipped("/dev/fuse is missing")
        if not shutil.which("fusermount3"):
            raise Skipped("fusermount3 is missing (package fuse3)")
        if not fs or not os.path.exists(fs):
            raise Skipped("nfslock_fs was not built (TIKLOR_E2E_NFSLOCK_FS unset or missing)")
        backing = os.path.join(self.work, "nfs-backing")
        mountpoint = os.path.join(self.work, "nfs")
        os.mkdir(backing)
        os.mkdir(mountpoint)
        log = open(os.path.join(self.work, "nfslock_fs.log"), "wb")
        proc = subprocess.Popen([fs, backing, mountpoint, "-f",
                                 "-o", "auto_unmount,fsname=nfslock"],
                                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

        def unmount():
            if os.path.ismount(mountpoint):
                subprocess.run(["fusermount3", "-u", "-z", mountpoint])
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            log.close()

        self.context.cleanups.append(unmount)

        def mounted():
            if proc.poll() is not None:
                fail(f"nfslock_fs exited with {proc.returncode} (see nfslock_fs.log)")
            return os.path.ismount(mountpoint)

        wait_until("nfslock_fs to mount", mounted, 20)
        return mountpoint

    def nfs_like(self):
        mountpoint = self.mount_nfs_like()
        exe = os.path.join(mountpoint, "tiklor")
        shutil.copy2(self.context.exe, exe)
        ini = os.path.join(mountpoint, "tiklor.ini")
        cases = [
            ("no file", None, ("42", "7"), ("15", "300"), b"[main]\ncountdown=42\nclickevery=7\n"),
            ("hand-edited file", fixture("hand-edited.ini"), ("$10", "600"), ("5", "77"),
             fixture("hand-edited.saved.ini")),
        ]
        for name, before, fields, shown, after in cases:
            if before is not None:
                with open(ini, "wb") as f:
                    f.write(before)
            p = self.start(exe)
            if p.fields() != shown:
                fail(f"NFS-like mount, {name}: the fields show {p.fields()}, expected {shown}")
            clicked = self.save_fields(p, *fields)

            def outcome():
                if self.error_box_text(p) is not None:
                    return "error box"
                if os.path.exists(ini):
                    with open(ini, "rb") as f:
                        if f.read() == after:
                            return "saved"
                return None

            seen = wait_until(f"the save on the NFS-like mount ({name})", outcome, 10)
            took = time.monotonic() - clicked
            if seen != "saved":
                fail(f"NFS-like mount, {name}: Save settings showed an error box "
                     f"{self.error_box_text(p)}; the folder holds "
                     f"{sorted(os.listdir(mountpoint))}")
            # The window answers once the save is over; an error box would be up by then.
            p.fields()
            if self.error_box_text(p) is not None:
                fail(f"NFS-like mount, {name}: the file was written, then an error box showed")
            listing = sorted(os.listdir(mountpoint))
            if listing != ["tiklor", "tiklor.ini"]:
                fail(f"NFS-like mount, {name}: the folder holds {listing}")
            if took >= SAVE_LIMIT_S:
                fail(f"NFS-like mount, {name}: the save took {took:.2f} s "
                     f"(limit {SAVE_LIMIT_S} s)")
            self.context.ok(f"NFS-like mount, {name}: Save settings wrote {fields[0]}/{fields[1]} "
                            f"within {took:.2f} s of the click, the rest byte for byte, "
                            "no other file")
            self.stop()
            os.unlink(ini)

    # --- a lock held by another process ------------------------------------------------
    def held_lock(self):
        ini = self.context.ini
        seed = b"[main]\ncountdown=15\nclickevery=300\n"
        with open(ini, "wb") as f:
            f.write(seed)
        p = self.start(self.context.exe)
        countdown = 40
        p.set_field(0, str(countdown))
        p.set_field(1, "9")
        saved_bytes = b"[main]\ncountdown=40\nclickevery=9\n"
        # flock(1) holds an exclusive flock on the file for 12 s from just before Start
        # (--no-fork: the process that holds it is the one started here).
        holder = subprocess.Popen(["flock", "--exclusive", "--no-fork", ini,
                                   "sleep", str(LOCK_HELD_S)])

        def release():
            if holder.poll() is None:
                holder.kill()
                holder.wait()

        self.context.cleanups.append(release)
        wait_until("the other process to hold the lock", lambda: self.locked(ini), 5)
        p.focus()
        start = p.press(START)

        samples = []  # (first seen, labels, last seen) in seconds after Start
        clicked = None
        # An error box is read and closed after the run (the timers tick behind it); meanwhile
        # a thread of its own watches for it, when it came and what the file held then, so that
        # a slow look (xdotool walks every window) never holds up the label readings.
        watching = threading.Event()
        error_seen = []  # (seconds after Start, the file's bytes then)

        def watch_for_error_box():
            while not watching.wait(0.25):
                if visible_windows("^Error$"):
                    with open(ini, "rb") as f:
                        error_seen.append((time.monotonic() - start, f.read()))
                    return

        watcher = threading.Thread(target=watch_for_error_box, daemon=True)
        end = start + LOCK_HELD_S + 3.5
        while time.monotonic() < end:
            t = time.monotonic()
            labels, seen_from, seen_to = p.read_labels()
            samples.append((seen_from - start, labels, seen_to - start))
            if clicked is None and t - start > 2.3:
                # A click at a half second, away from the ticks.
                time.sleep(max(0.0, start + 2.5 - time.monotonic()))
                clicked = p.click(SAVE_SETTINGS)
                watcher.start()
            time.sleep(max(0.0, POLL_S - (time.monotonic() - t)))
        watching.set()
        watcher.join()
        if error_seen and error_seen[0][1] != seed:
            fail("the save reported failure but changed tiklor.ini")
        error_seen = error_seen[0][0] if error_seen else None
        p.check_alive()
        if holder.poll() is None:
            fail(f"the other process still holds the lock after {LOCK_HELD_S:.0f} s")

        # Label1 counts down one a second from Start, whatever the save does: every reading
        # shows where a steady count puts it at some moment it was read in (give or take the
        # tolerance), and the count goes through every number, none skipped.
        pressed = f"Save settings was pressed at {clicked - start:.2f} s"
        # Readings from before the click on Start had reached the window.
        while samples and samples[0][1][0] == "--" and samples[0][0] < TOLERANCE_S:
            samples.pop(0)
        for seen_from, labels, seen_to in samples:
            ticks = countdown - int(labels[0]) if labels[0].lstrip("-").isdigit() else None
            if ticks is None or not (math.floor(seen_from - TOLERANCE_S) <= ticks
                                     <= math.floor(seen_to + TOLERANCE_S)):
                fail(f"held lock: Label1 read {labels[0]} between {seen_from:.2f} and "
                     f"{seen_to:.2f} s "
                     f"after Start, not where a count from {countdown} puts it; {pressed};\n"
                     + timeline(samples))
        shown = [int(labels[0]) for _, labels, _ in samples]
        distinct = [v for i, v in enumerate(shown) if i == 0 or v != shown[i - 1]]
        seconds = countdown - distinct[-1]
        counted = list(range(countdown, countdown - seconds - 1, -1))
        if distinct != counted or samples[-1][0] < LOCK_HELD_S + 2:
            fail(f"held lock: Label1 went through {distinct}, expected every number from "
                 f"{countdown} down; {pressed};\n" + timeline(samples))
        gap = max(b[0] - a[2] for a, b in zip(samples, samples[1:]))
        if error_seen is not None:
            text = self.error_box_text(p)
            if SAVE_ERROR not in (text or []):
                fail(f'the error box during the held lock says {text}, not "{SAVE_ERROR}"')
            self.close_error_box()

        with open(ini, "rb") as f:
            now = f.read()
        if error_seen is None:
            if now != saved_bytes:
                fail(f"Save settings reported nothing, but tiklor.ini holds {now!r}")
            outcome = "saved, no error box"
        else:
            if now != seed:
                fail(f"Save settings reported failure, but tiklor.ini holds {now!r}")
            outcome = f"error box at {error_seen:.1f} s, file unchanged"
        only_program_and_ini(ini, "held lock")
        self.context.ok(f"held lock for {LOCK_HELD_S:.0f} s: Label1 "
                        f"{countdown}..{countdown - seconds} "
                        f"at every second, none lost or skipped; {outcome}; no other file; longest "
                        f"wait for a label read {gap:.2f} s")

    @staticmethod
    def locked(path):
        with open(path, "rb") as f:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return True
            fcntl.flock(f, fcntl.LOCK_UN)
            return False

    # --- big files -----------------------------------------------------------------------
    def big_files(self):
        ini = self.context.ini
        self.context.cleanups.append(lambda: os.path.exists(ini) and os.unlink(ini))

        def started(p):
            """Seconds from launch to the window found in the accessibility tree, and the peak
            memory once the window shows its fields."""
            up = time.monotonic() - p.started
            fields = p.fields()
            return up, fields, peak_kib(p.proc.pid)

        p = self.start(self.context.exe)
        base_up, base_fields, base_peak = started(p)
        if base_fields != ("15", "300"):
            fail(f"with no file the fields show {base_fields}")
        # The same error box without any file read: what a box alone adds to the peak.
        self.save_fields(p, "--", "7")
        text = wait_until("an error box after Save settings with a bad field",
                          lambda: self.error_box_text(p), 10)
        if MESSAGE not in text:
            fail(f'Save settings with a bad field: the error box says {text}, not "{MESSAGE}"')
        self.close_error_box()
        base_peak_box = peak_kib(p.proc.pid)
        self.stop()
        print(f"e2e: no file: window after {base_up:.2f} s, peak {base_peak / 1024:.1f} MiB, "
              f"{base_peak_box / 1024:.1f} MiB after an error box")

        text_1k = b"x" * 1024
        tail = b"\n[main]\ncountdown=5\nclickevery=7\n"

        def no_newline_1g(f):
            # Text at both ends of a hole: no newline anywhere in 1 GiB.
            f.write(text_1k * 64)
            f.truncate(GiB - 64 * 1024)
            f.seek(GiB - 64 * 1024)
            f.write(text_1k * 64)

        def main_at_end_200m(f):
            f.write(text_1k * 64)
            f.truncate(200 * MiB - len(tail))
            f.seek(200 * MiB - len(tail))
            f.write(tail)

        def sparse_100g(f):
            f.truncate(100 * GiB - len(tail))
            f.seek(100 * GiB - len(tail))
            f.write(tail)

        for name, make in (("1 GiB, no newline", no_newline_1g),
                           ("200 MiB, [main] at the end", main_at_end_200m),
                           ("sparse 100 GiB", sparse_100g)):
            with open(ini, "wb") as f:
                make(f)
            before = fingerprint(ini)
            # The start's time is noisy on a shared machine: a start that comes too late is
            # tried again, up to three in all (a file that is read takes seconds every time).
            tries = []
            for _ in range(3):
                p = self.start(self.context.exe)
                up, fields, peak = started(p)
                tries.append(up)
                if up - base_up < WINDOW_LATER_S:
                    break
                self.stop()
            else:
                fail(f"{name}: the window came up after {', '.join(f'{t:.2f}' for t in tries)} s "
                     f"in three starts, each {WINDOW_LATER_S} s or more later than the "
                     f"{base_up:.2f} s with no file")
            if fields != ("15", "300"):
                fail(f"{name}: the fields show {fields}, expected 15 and 300")
            if peak - base_peak > PEAK_GROWTH_KIB:
                fail(f"{name}: peak memory {peak / 1024:.1f} MiB, "
                         f"{(peak - base_peak) / 1024:.1f} MiB more than with no file "
                         f"(limit {PEAK_GROWTH_KIB / 1024:.0f} MiB)")
            clicked = self.save_fields(p, "42", "7")
            text = wait_until(f"{name}: an error box after Save settings",
                                  lambda: self.error_box_text(p), 10)
            took = time.monotonic() - clicked
            if SAVE_ERROR not in text:
                fail(f'{name}: the error box says {text}, not "{SAVE_ERROR}"')
            self.close_error_box()
            peak_after_save = peak_kib(p.proc.pid)
            if peak_after_save - base_peak_box > PEAK_GROWTH_KIB:
                fail(f"{name}: peak memory after Save settings and its error box "
                     f"{peak_after_save / 1024:.1f} MiB, "
                     f"{(peak_after_save - base_peak_box) / 1024:.1f} "
                     "MiB more than with no file and an error box")
            if fingerprint(ini) != before:
                fail(f"{name}: Save settings changed the file")
            only_program_and_ini(ini, name)
            self.context.ok(f"{name}: window after {up:.2f} s (no file {base_up:.2f} s), fields "
                            f"15/300, peak {peak / 1024:.1f} MiB (no file {base_peak / 1024:.1f}), "
                            f"after Save {peak_after_save / 1024:.1f} MiB (no file, error box "
                            f'{base_peak_box / 1024:.1f}); "{SAVE_ERROR}" '
                            f"{took:.2f} s after the click, file unchanged")
            self.stop()
            os.unlink(ini)
