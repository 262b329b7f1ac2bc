"""Records the default sink's monitor to a raw file for the whole session.

One parec reader stays on the monitor (a null sink whose monitor nobody reads
renders in long blocks, which would make sounds late). When the sound server
goes away, parec ends and a new one is started until the server is back; on
SIGUSR1 (sent by sound_server.sh after it changed the server or the default
output) the reader is replaced at once. Each reader begins a segment of the
recording, placed on the clock on its own.

Beside the samples it logs, for every chunk that arrives, the monotonic clock
and the number of frames received so far, so that a frame can be placed on
the same clock as the input the checks send.

Format: s16le, mono. Times file, one line each:
  "<monotonic seconds> <frames>"  a chunk arrived; frames received so far
  "segment <frames>"              a new reader starts at this frame
  "mark <monotonic seconds> <n>"  the reader receives audio (from the next
                                  chunk on the segment's clock is good); n is
                                  the last request read from record.want
The sink must render in short blocks (sound_server.sh sees to it).
"""
import argparse
import os
import signal
import subprocess
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--times", required=True)
    ap.add_argument("--want", required=True, help="file holding the last resync request")
    args = ap.parse_args()

    parec = None
    stopping = False

    def stop(*_):
        nonlocal stopping
        stopping = True
        if parec:
            parec.terminate()

    def resync(*_):
        if parec:
            parec.terminate()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGUSR1, resync)

    received = 0
    with open(args.out, "wb") as out, open(args.times, "w") as times:
        while not stopping:
            try:
                with open(args.want) as f:
                    want = int(f.read().strip() or 0)
            except (OSError, ValueError):
                want = 0
            # The default output's monitor by its name: a reader on @DEFAULT_MONITOR@ is moved
            # by PipeWire when the default changes, and its frames would no longer be one
            # stretch of time.
            default = subprocess.run(["pactl", "get-default-sink"], capture_output=True,
                                     text=True, timeout=10).stdout.strip()
            device = f"{default}.monitor" if default else "@DEFAULT_MONITOR@"
            parec = subprocess.Popen(
                ["parec", f"--device={device}", f"--rate={args.rate}", "--channels=1",
                 "--format=s16le", "--latency-msec=10", "--raw"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            times.write(f"segment {received // 2}\n")
            marked = False
            fd = parec.stdout.fileno()
            while True:
                try:
                    chunk = os.read(fd, 1 << 16)
                except InterruptedError:
                    continue
                now = time.monotonic()
                if not chunk:
                    break
                out.write(chunk)
                out.flush()
                received += len(chunk)
                times.write(f"{now:.6f} {received // 2}\n")
                times.flush()
                if not marked:
                    marked = True
                    times.write(f"mark {time.monotonic():.6f} {want}\n")
                    times.flush()
            rc = parec.wait()
            # An odd byte left over would shift every later sample.
            if received % 2:
                out.write(b"\0")
                received += 1
            print(f"parec ended with {rc}", file=sys.stderr, flush=True)
            if not stopping:
                time.sleep(0.1)
    sys.exit(0)


if __name__ == "__main__":
    main()
