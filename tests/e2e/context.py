"""What every group of checks shares (e2e.py makes one for the run): the program under test
and its settings file, the program started in the session's environment, the beeps recorded
from the session's sound server, the passed checks, and what is left to undo at the end."""
import os
import time

import onsets
from steps import fail


class Context:
    def __init__(self, args):
        self.args = args
        self.exe = args.exe
        self.ini = os.path.join(os.path.dirname(self.exe), "tiklor.ini")
        self.since = time.monotonic()
        self.passed = []
        self.program = None
        # Figures for the run's closing line, in the order they were measured.
        self.figures = []
        # Undone at the end of the run, last first, after the program has stopped.
        self.cleanups = []

    def ok(self, message):
        self.passed.append(message)
        print(f"e2e: ok: {message}", flush=True)

    def program_env(self):
        """The program's environment: where it finds the sound server is a row of the runs."""
        env = dict(os.environ)
        if self.args.program_finds_server == "runtime-dir":
            # As in a desktop session: only $XDG_RUNTIME_DIR/pulse/native.
            env.pop("PULSE_SERVER", None)
            env.pop("PULSE_RUNTIME_PATH", None)
        return env

    def start_program(self):
        # Imported here: the driver reads the window through AT-SPI, which the checks that
        # make sessions of their own (placement_checks.py) neither need nor import.
        from driver import Program
        self.program = Program(self.exe, os.path.join(self.args.work, "tiklor.log"),
                               env=self.program_env())
        return self.program

    def close(self):
        """Stops the program, if it runs, and undoes what the checks left to undo."""
        try:
            if self.program:
                self.program.stop()
                self.program = None
        finally:
            while self.cleanups:
                self.cleanups.pop()()

    # --- sound --------------------------------------------------------------------
    def onsets_between(self, begin, end):
        """Beep onsets (monotonic seconds, peak) recorded between begin and end."""
        if not onsets.wait_recorded(self.args.recording_times, end + 0.2):
            fail("the recorder fell behind; no audio recorded up to the end of the check")
        clock = onsets.Clock(self.args.recording_times, self.args.rate, self.since)
        samples = onsets.load_samples(self.args.recording)
        found = onsets.find_onsets(samples, self.args.rate, clock.first_frame)
        times = [(clock.time_of(frame), peak) for frame, peak in found]
        return [(t, peak) for t, peak in times if t is not None and begin <= t <= end]
