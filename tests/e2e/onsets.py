"""Finds where sounds begin in a recording of the session's sink monitor.

The recording comes from a null sink, so between sounds it is digital
silence; a sound's onset is the first sample whose magnitude crosses a fixed
threshold after a quiet stretch. Frames are put on the monotonic clock with
the arrival log that record.py keeps beside the samples.
"""
import array
import bisect
import os
import time

# About -30 dBFS: far above the null sink's silence (exact zeros), far below
# the desktop bell, which peaks near -10 dBFS.
THRESHOLD = 1000
# A sound has ended once this much quiet has passed: the bell lasts 0.14 s,
# and the checks never expect two beeps closer than 0.7 s.
QUIET_GAP_S = 0.3


def load_samples(path):
    samples = array.array("h")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) - len(data) % 2])
    return samples


def find_onsets(samples, rate, first_frame=0):
    """Frame indices where a sound starts, and the peak magnitude of each sound."""
    gap = int(QUIET_GAP_S * rate)
    block = max(1, rate // 200)
    onsets = []
    last_loud = None
    for start in range(first_frame, len(samples), block):
        chunk = samples[start:start + block]
        hi, lo = max(chunk), min(chunk)
        if hi <= THRESHOLD and lo >= -THRESHOLD:
            continue
        first = next(start + k for k, v in enumerate(chunk) if v > THRESHOLD or v < -THRESHOLD)
        if last_loud is None or first - last_loud > gap:
            onsets.append([first, 0])
        last_loud = start + max(k for k, v in enumerate(chunk) if v > THRESHOLD or v < -THRESHOLD)
        onsets[-1][1] = max(onsets[-1][1], hi, -lo)
    return [(i, peak) for i, peak in onsets]


class Clock:
    """Maps recorded frames to time.monotonic() seconds.

    The recording is made of segments, one per parec reader (record.py). Every
    chunk of frames reaches the recorder no earlier than its last frame was
    rendered, so  arrival - frames_into_the_segment / rate  is never less than
    the true clock offset of the segment's first frame at that chunk. That
    offset only grows: on a busy machine the server may skip cycles of the
    monitor or drop what the reader was too slow to take (seen under PipeWire at
    a load of 15 on two cores: 0.09 s lost in one go, and more), and every frame
    after such a loss is later than its count says. So a frame's offset is the
    smallest estimate among its own chunk and every later chunk of the segment:
    none of them can be below it, and the first chunk that arrived promptly after
    the frame gives it. Only chunks that arrived after the segment's mark count:
    before the sink was suspended and resumed with the reader attached it
    rendered in long blocks ahead of time, so a frame received before that has
    no time. Frames before `since` (the start of the checks) are not searched
    for sounds.
    """

    def __init__(self, times_path, rate, since):
        self.rate = rate
        self.first_frame = None
        self.last_arrival = None
        self.frames = 0
        # Per segment: [first frame, mark, frames received at each timed chunk, the offset
        # of the frames of each timed chunk]; a frame before the first timed chunk's frames
        # has no time.
        self.segments = []
        with open(times_path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and parts[0] == "segment":
                    self.segments.append([int(parts[1]), None, [], []])
                    continue
                if len(parts) == 3 and parts[0] == "mark" and self.segments:
                    self.segments[-1][1] = float(parts[1])
                    continue
                if len(parts) != 2 or not self.segments:
                    continue
                arrival, frames = float(parts[0]), int(parts[1])
                self.last_arrival, self.frames = arrival, frames
                segment = self.segments[-1]
                if segment[1] is None or arrival < segment[1]:
                    continue
                if arrival >= since and self.first_frame is None:
                    self.first_frame = frames
                segment[2].append(frames)
                segment[3].append(arrival - (frames - segment[0]) / rate)
        for segment in self.segments:
            offsets = segment[3]
            for i in range(len(offsets) - 2, -1, -1):
                offsets[i] = min(offsets[i], offsets[i + 1])
        if self.first_frame is None:
            raise RuntimeError("no audio arrived from the sink monitor during the checks")

    def time_of(self, frame):
        """The monotonic time of a frame, or None where its segment has no clock."""
        segment = None
        for candidate in self.segments:
            if candidate[0] > frame:
                break
            segment = candidate
        if segment is None or not segment[2]:
            return None
        start, _, received, offsets = segment
        # The first timed chunk holds frames after the mark only from its end on.
        if frame < received[0]:
            return None
        # The chunk that holds the frame: the first whose count reaches past it.
        chunk = bisect.bisect_right(received, frame)
        if chunk == len(received):
            return None
        return offsets[chunk] + (frame - start) / self.rate


def wait_recorded(times_path, until, timeout=5.0):
    """Waits until the recorder has received audio up to the monotonic time `until`."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with open(times_path, "rb") as f:
                f.seek(max(0, os.path.getsize(times_path) - 200))
                last = f.read().splitlines()[-1].split()
            if float(last[0]) >= until:
                return True
        except (OSError, IndexError, ValueError):
            pass
        time.sleep(0.05)
    return False
