"""Saves of tiklor.ini on the file systems where users keep their files.

    fs_saves.py --mount nfs-like|sshfs --helper PATH/tiklor_settings_helper
                --fixtures DIR [--nfslock-fs PATH/nfslock_fs]

nfs-like: nfslock_fs (a FUSE pass-through that locks as Linux NFS does: an exclusive flock on a
descriptor opened read-only fails with EBADF). sshfs: a private sshd on 127.0.0.1 at a free
port, with its configuration, host key and user key in this run's own temporary folder (never
the system's configuration or ~/.ssh), and sshfs over it.

On the mount, each row of a table of cases saves through the settings helper (one save in a
process of its own) and checks: the outcome, the file's bytes (the two values changed,
everything else byte for byte), no other file in the folder, and the save under 1 s, also
while another process holds the file's lock (then either outcome is right if it is true: saved
with the new bytes, or failed with the old ones).

Exits 77 (skipped) with the reason when /dev/fuse or a tool the mount needs is missing.
Everything started here is ended by process id and unmounted on every way out.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from steps import stop  # the end-to-end checks' own, found through the path above

SKIP = 77
SAVE_LIMIT_S = 1.0


class Failed(Exception):
    pass


class Skipped(Exception):
    pass


def wait_until(what, predicate, timeout):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise Failed(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def need(*tools):
    for tool in tools:
        if not shutil.which(tool) and not os.access(tool, os.X_OK):
            raise Skipped(f"{tool} is missing")


class Mounts:
    """The processes and mounts of one run, ended and unmounted on every way out."""

    def __init__(self, work):
        self.work = work
        self.procs = []
        self.mounted = []

    def start(self, name, cmd):
        log = open(os.path.join(self.work, f"{name}.log"), "wb")
        proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)
        self.procs.append((name, proc))
        return proc

    def log(self, name):
        with open(os.path.join(self.work, f"{name}.log"), "rb") as f:
            return f.read().decode(errors="replace")[-2000:]

    def mount(self, name, cmd, mountpoint):
        proc = self.start(name, cmd)
        self.mounted.append(mountpoint)

        def up():
            if proc.poll() is not None:
                raise Failed(f"{name} exited with {proc.returncode}:\n{self.log(name)}")
            return os.path.ismount(mountpoint)

        wait_until(f"{name} to mount {mountpoint}", up, 20)

    def teardown(self):
        for mountpoint in reversed(self.mounted):
            if os.path.ismount(mountpoint):
                subprocess.run(["fusermount3", "-u", "-z", mountpoint],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _, proc in reversed(self.procs):
            stop(proc)


def mount_nfs_like(mounts, args, backing, mountpoint):
    if not args.nfslock_fs or not os.path.exists(args.nfslock_fs):
        raise Skipped("nfslock_fs was not built (libfuse3-dev is missing)")
    mounts.mount("nfslock_fs", [args.nfslock_fs, backing, mountpoint, "-f",
                                "-o", "auto_unmount,fsname=nfslock"], mountpoint)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def mount_sshfs(mounts, work, backing, mountpoint):
    sshd = "/usr/sbin/sshd"
    need("sshfs", "ssh", "ssh-keygen", sshd)
    keys = os.path.join(work, "ssh")
    os.mkdir(keys, 0o700)
    for key in ("host_key", "user_key"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "tiklor-test",
                        "-f", os.path.join(keys, key)], check=True)
    shutil.copy(os.path.join(keys, "user_key.pub"), os.path.join(keys, "authorized_keys"))
    with open(os.path.join(keys, "host_key.pub")) as f:
        host_key = f.read().split()[:2]
    user = subprocess.run(["id", "-un"], capture_output=True, text=True, check=True).stdout.strip()
    port = free_port()
    with open(os.path.join(keys, "sshd_config"), "w") as f:
        f.write(f"""ListenAddress 127.0.0.1
Port {port}
HostKey {keys}/host_key
PidFile none
AuthorizedKeysFile {keys}/authorized_keys
AllowUsers {user}
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
LogLevel ERROR
""")
    with open(os.path.join(keys, "known_hosts"), "w") as f:
        f.write(f"[127.0.0.1]:{port} {host_key[0]} {host_key[1]}\n")
    with open(os.path.join(keys, "ssh_config"), "w") as f:
        f.write(f"""Host 127.0.0.1
    Port {port}
    User {user}
    IdentityFile {keys}/user_key
    IdentitiesOnly yes
    UserKnownHostsFile {keys}/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
""")
    # sshd started by root needs its privilege separation directory, which the system's own
    # service makes at boot; an empty runtime directory, made where it is missing.
    if os.geteuid() == 0:
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    proc = mounts.start("sshd", [sshd, "-D", "-e", "-f", os.path.join(keys, "sshd_config")])

    def listening():
        if proc.poll() is not None:
            raise Failed(f"sshd exited with {proc.returncode}:\n{mounts.log('sshd')}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    wait_until("sshd to listen", listening, 20)
    mounts.mount("sshfs", ["sshfs", f"127.0.0.1:{backing}", mountpoint, "-f",
                           "-F", os.path.join(keys, "ssh_config"), "-o", "auto_unmount"],
                 mountpoint)


# Holds an exclusive flock on a file, on a descriptor open for reading and writing (as NFS needs
# for an exclusive lock), until its stdin closes.
LOCK_HOLDER = """
import fcntl, sys
f = open(sys.argv[1], "r+b")
fcntl.flock(f, fcntl.LOCK_EX)
print("locked", flush=True)
sys.stdin.read()
"""


def save_cases(fixtures):
    """(name, bytes before or None for no file, countdown field, click field, whether another
    process holds the lock, the outcomes allowed: (result, bytes after or None for no file))."""
    def fixture(name):
        with open(os.path.join(fixtures, name), "rb") as f:
            return f.read()

    hand_edited = fixture("hand-edited.ini")
    hand_edited_saved = fixture("hand-edited.saved.ini")
    return [
        ("no file", None, "42", "7", False,
         [("saved", b"[main]\ncountdown=42\nclickevery=7\n")]),
        ("hand-edited file", hand_edited, "$10", "600", False, [("saved", hand_edited_saved)]),
        ("file from a Windows editor", fixture("windows-editor.ini"), "45", "-7", False,
         [("saved", fixture("windows-editor.saved.ini"))]),
        ("no file, incorrect numbers", None, "--", "7", False, [("incorrect numbers", None)]),
        ("file kept on incorrect numbers", b"[main]\ncountdown=5\n", "3", "1.5", False,
         [("incorrect numbers", b"[main]\ncountdown=5\n")]),
        # The save does not wait out another process's lock, and says truly what it did.
        ("hand-edited file locked by another process", hand_edited, "$10", "600", True,
         [("saved", hand_edited_saved), ("write failed", hand_edited)]),
    ]


def helper(args, *words):
    done = subprocess.run([args.helper, *words], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise Failed(f"helper {' '.join(words)} exited with {done.returncode}: {done.stderr}")
    return done.stdout.strip()


def hold_lock(path):
    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, path], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    if holder.stdout.readline().strip() != "locked":
        holder.wait()
        raise Failed(f"the lock holder could not lock {path} (exit {holder.returncode})")
    return holder


def run_cases(args, mountpoint):
    failures, rows = [], []
    for index, (name, before, first, second, locked, outcomes) in enumerate(
            save_cases(args.fixtures)):
        folder = os.path.join(mountpoint, f"case{index}")
        os.mkdir(folder)
        ini = os.path.join(folder, "tiklor.ini")
        if before is not None:
            with open(ini, "wb") as f:
                f.write(before)
        holder = hold_lock(ini) if locked else None
        try:
            result, took_ms = helper(args, "timed-save", ini, first, second).rsplit(" ", 1)
        finally:
            if holder:
                holder.stdin.close()
                holder.wait(10)
        took = int(took_ms) / 1000
        problems = []
        allowed = dict(outcomes)
        if result not in allowed:
            problems.append(f'the save gave "{result}", expected {" or ".join(allowed)}; '
                            f"the folder holds {sorted(os.listdir(folder))}")
        else:
            after = allowed[result]
            listing = sorted(os.listdir(folder))
            want_listing = [] if after is None else ["tiklor.ini"]
            if listing != want_listing:
                problems.append(f"the folder holds {listing}, expected {want_listing}")
            if after is not None and os.path.exists(ini):
                with open(ini, "rb") as f:
                    got = f.read()
                if got != after:
                    problems.append(f'after "{result}" tiklor.ini holds {got!r}, '
                                    f"expected {after!r}")
        if took >= SAVE_LIMIT_S:
            problems.append(f"the save took {took:.3f} s (limit {SAVE_LIMIT_S} s)")
        rows.append(f"{name}: {result}, {took * 1000:.0f} ms, folder {sorted(os.listdir(folder))}")
        if problems:
            failures.append(f"{name}: " + "; ".join(problems))
        shutil.rmtree(folder)
    return rows, failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mount", required=True, choices=("nfs-like", "sshfs"))
    ap.add_argument("--helper", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--nfslock-fs")
    args = ap.parse_args()
    # A test runner's SIGTERM runs the clean-up below too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    work = tempfile.mkdtemp(prefix="tiklor-fs.")
    mounts = Mounts(work)
    kept = False
    try:
        if not os.path.exists("/dev/fuse"):
            raise Skipped("/dev/fuse is missing")
        need("fusermount3")
        backing = os.path.join(work, "backing")
        mountpoint = os.path.join(work, "mnt")
        os.mkdir(backing)
        os.mkdir(mountpoint)
        if args.mount == "nfs-like":
            mount_nfs_like(mounts, args, backing, mountpoint)
        else:
            mount_sshfs(mounts, work, backing, mountpoint)
        rows, failures = run_cases(args, mountpoint)
        for row in rows:
            print(f"fs-saves ({args.mount}): {row}")
        if failures:
            kept = True
            print(f"fs-saves ({args.mount}): FAIL:\n  " + "\n  ".join(failures), file=sys.stderr)
            return 1
        print(f"fs-saves ({args.mount}): PASS, {len(rows)} cases")
        return 0
    except Skipped as e:
        print(f"fs-saves ({args.mount}): SKIP: {e}")
        return SKIP
    except Failed as e:
        kept = True
        print(f"fs-saves ({args.mount}): FAIL: {e}", file=sys.stderr)
        return 1
    finally:
        mounts.teardown()
        if kept:
            print(f"fs-saves: logs kept in {work}", file=sys.stderr)
            shutil.rmtree(os.path.join(work, "backing"), ignore_errors=True)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
