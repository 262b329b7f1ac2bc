"""Toolkit options on the command line change nothing (run_e2e.sh --session bare)."""
import os
import subprocess

from driver import TITLE, CheckFailed, fail, run, wait_settled, wait_until, window_geometry


def pixel_difference(seen, bare):
    if seen == bare:
        return ""
    if len(seen) != len(bare):
        return f"; {len(seen)} bytes of pixels instead of {len(bare)}"
    return f"; {sum(a != b for a, b in zip(seen, bare))} of {len(bare)} pixel bytes differ"


class CommandLineChecks:
    """The program reads no command line: whatever toolkit options it is given, the
    window is the one a bare start shows (run_e2e.sh --session bare)."""

    def __init__(self, context):
        self.context = context

    def options(self):
        sheet = os.path.join(self.context.args.work, "red.qss")
        with open(sheet, "w") as f:
            f.write("QWidget { background: red; color: yellow; }\n")
        return [
            ("window title", ["-qwindowtitle", "X"]),
            ("X11 title", ["-title", "X"]),
            ("window geometry", ["-qwindowgeometry", "300x300+10+10"]),
            ("X11 geometry", ["-geometry", "300x300+10+10"]),
            ("right to left", ["-reverse"]),
            # Without a desktop Qt picks Fusion itself, so only another style shows.
            ("Windows style", ["-style", "windows"]),
            ("Windows style, one word", ["-style=windows"]),
            ("style sheet", ["-stylesheet", sheet]),
            ("application name", ["-name", "X"]),
            ("offscreen platform", ["-platform", "offscreen"]),
            ("another display", ["-display", ":99"]),
            ("all at once", ["-reverse", "-qwindowtitle", "X", "-style", "windows",
                             "-qwindowgeometry", "300x300+10+10"]),
        ]

    def look(self, options):
        """Title, class, geometry and pixels of the window of a start with options."""
        log_path = os.path.join(self.context.args.work, "tiklor.log")
        with open(log_path, "ab") as log:
            proc = subprocess.Popen([self.context.exe, *options],
                                    cwd=os.path.dirname(self.context.exe), stdout=log,
                                    stderr=subprocess.STDOUT)
        try:
            def window():
                if proc.poll() is not None:
                    fail(f"tiklor {' '.join(options)} exited with {proc.returncode}")
                done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                       str(proc.pid)], capture_output=True, text=True)
                found = done.stdout.split()
                return found[0] if len(found) == 1 else None

            wid = wait_until(f"the window of tiklor {' '.join(options)}", window, 15, 0.1)

            def pixels():
                data = subprocess.run(["xwd", "-id", wid, "-silent"], capture_output=True,
                                      timeout=10).stdout
                return data[int.from_bytes(data[:4], "big"):]

            # Painted and placed once several grabs in a row agree.
            geometry, painted = wait_settled(
                "the window to be painted", lambda: (window_geometry(wid), pixels()), 20,
                interval=0.2)
            return {"title": run("xdotool", "getwindowname", wid).strip(),
                    "class": run("xprop", "-id", wid, "WM_CLASS").strip(),
                    "geometry": geometry, "pixels": painted}
        finally:
            proc.terminate()
            proc.wait(10)

    def run(self):
        # Nothing may hover over the window.
        run("xdotool", "mousemove", "0", "0")
        bare = self.look([])
        if bare["title"] != TITLE:
            fail(f'a bare start has the title "{bare["title"]}"')
        self.context.ok(f"bare start: {bare['title']}, {bare['class']}, "
                        f"geometry {bare['geometry']}, {len(bare['pixels'])} bytes of pixels")
        # Every row is tried, so that a failure names all the options that took effect.
        failures = []
        for name, options in self.options():
            try:
                seen = self.look(options)
            except CheckFailed as e:
                failures.append(f"{name} ({' '.join(options)}): {e}")
                continue
            differ = [k for k in ("title", "class", "geometry") if seen[k] != bare[k]]
            if seen["pixels"] != bare["pixels"]:
                differ.append("pixels")
            if differ:
                failures.append(f"{name} ({' '.join(options)}) changed the window's "
                                f"{', '.join(differ)}: " + "; ".join(
                                    f"{k} {seen[k]!r} instead of {bare[k]!r}"
                                    for k in differ if k != "pixels")
                                + pixel_difference(seen["pixels"], bare["pixels"]))
                continue
            self.context.ok(f"{name} ({' '.join(options)}): title, class, place, size and "
                            "pixels as a bare start")
        if failures:
            fail(f"{len(failures)} of {len(self.options())} starts with toolkit options differ "
                 "from a bare start:\n  " + "\n  ".join(failures))
