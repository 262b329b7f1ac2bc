"""Waking the output ahead of the beeps: what it costs and what the beeps gain, for builds side
by side under both sound servers.

    python3 bench/wake_ahead.py --rounds N BUILD_A/tiklor BUILD_B/tiklor

Each round runs every build in turn (so the builds alternate) under PulseAudio and under
PipeWire, in the private sessions of the end-to-end tests (tests/e2e/run_e2e.sh):

- `--checks sound-wake-measure`: the server suspends its idle output after 5 s, nothing
  records it; countdown 3, click every 9, for 40 s (five due beeps). Per due beep: how long
  before its due time the default sink last woke (negative: after it, woken by the beep
  itself) and when the server took the beep's stream; the program's CPU time and
  voluntary context switches (wake-ups) within 2.5 s of the beeps and between them.
- `--checks beep-timing-measure`: countdown 3, click every 2, the output recorded (and so
  awake): the beeps as heard against their due times at 3, 5, 7, 9 and 11 s after Start.

A run that fails (a session that did not come up on a loaded machine) is reported and left
out.

It prints each run's figures and, per build and server, the medians.
"""
import argparse
import json
import os
import statistics
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_E2E = os.path.join(HERE, "..", "tests", "e2e", "run_e2e.sh")


def measure(exe, sound, checks):
    """The run's "measure:" figures, or None if it failed."""
    done = subprocess.run(["bash", RUN_E2E, "--checks", checks, "--sound", sound, exe],
                          capture_output=True, text=True, timeout=600)
    lines = [l for l in done.stdout.splitlines() if l.startswith("measure: ")]
    if done.returncode != 0 or not lines:
        print(f"wake_ahead: {checks} under {sound} failed for {exe}, left out:\n"
              f"{done.stdout}{done.stderr}", flush=True)
        return None
    return json.loads(lines[0][len("measure: "):])


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    results = {}
    for round_ in range(args.rounds):
        for sound in ("pulseaudio", "pipewire"):
            for program in args.programs:
                exe = os.path.abspath(program)
                r = results.setdefault((program, sound), {
                    "lead": [], "taken": [], "around_cpu": [], "around_wake": [],
                    "between_cpu": [], "between_wake": [], "late": []})
                m = measure(exe, sound, "sound-wake-measure")
                h = measure(exe, sound, "beep-timing-measure")
                if m is None or h is None:
                    continue
                r["lead"] += m["sink_woke_before_due_s"]
                r["taken"] += m["beep_stream_after_due_s"]
                r["around_cpu"].append(m["around_beeps"]["cpu_ms_per_s"])
                r["around_wake"].append(m["around_beeps"]["wakeups_per_s"])
                r["between_cpu"].append(m["between_beeps"]["cpu_ms_per_s"])
                r["between_wake"].append(m["between_beeps"]["wakeups_per_s"])
                late = h["heard_late_s"]
                r["late"] += late
                print(f"round {round_ + 1}, {sound}, {program}: sink woke before due "
                      f"{m['sink_woke_before_due_s']}; heard late by "
                      f"{[None if v is None else round(v, 3) for v in late]}; around beeps "
                      f"{m['around_beeps']}; between {m['between_beeps']}", flush=True)
    print()
    print("| build | server | sink woke before due (s) | beep heard late (s): median, "
          "spread (beeps missing) | CPU ms/s around beeps / between | wake-ups/s around / "
          "between |")
    print("|---|---|---|---|---|---|")
    nan = float("nan")
    for (program, sound), r in results.items():
        late = [v for v in r["late"] if v is not None]
        spread = max(late) - min(late) if late else nan
        lowest = min((v for v in r["lead"] if v is not None), default=nan)
        print(f"| {program} | {sound} | {median(r['lead']):.2f} (min {lowest:.2f}) | "
              f"{median(late):.3f}, {spread:.3f} ({len(r['late']) - len(late)}) | "
              f"{median(r['around_cpu']):.2f} / {median(r['between_cpu']):.2f} | "
              f"{median(r['around_wake']):.1f} / {median(r['between_wake']):.1f} |")

if __name__ == "__main__":
    main()
