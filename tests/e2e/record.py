"""Records a PulseAudio source to a raw file for the whole session.

One parec reader stays on the source from start to end (a null sink whose
monitor nobody reads renders in long blocks, which would make sounds late).
Beside the samples it logs, for every chunk that arrives, the monotonic clock
and the number of frames received so far, so that a frame can be placed on
the same clock as the input the checks send.

Format: s16le, mono. Times file: one line "<monotonic seconds> <frames>" per chunk.
"""
import argparse
import os
import signal
import subprocess
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--device", required=True)
    ap.add_argument("--rate", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--times", required=True)
    args = ap.parse_args()

    parec = subprocess.Popen(
        ["parec", f"--device={args.device}", f"--rate={args.rate}", "--channels=1",
         "--format=s16le", "--latency-msec=10", "--raw"],
        stdout=subprocess.PIPE)

    def stop(*_):
        parec.terminate()
        sys.exit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    received = 0
    with open(args.out, "wb") as out, open(args.times, "w") as times:
        fd = parec.stdout.fileno()
        while True:
            chunk = os.read(fd, 1 << 16)
            now = time.monotonic()
            if not chunk:
                break
            out.write(chunk)
            out.flush()
            received += len(chunk)
            times.write(f"{now:.6f} {received // 2}\n")
            times.flush()
    rc = parec.wait()
    print(f"parec ended with {rc}", file=sys.stderr)
    sys.exit(1 if rc else 0)


if __name__ == "__main__":
    main()
