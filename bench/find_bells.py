#!/usr/bin/env python3
# usage: find_bells.py recording.wav reference.wav
# Both 16-bit WAV files at the same rate, e.g. the reference made with
#   sox /usr/share/sounds/freedesktop/stereo/bell.oga /tmp/bell.wav
# Lists each sound in the recording and how closely it matches the reference sound. Sounds are
# found by the end-to-end test's onset finder (tests/e2e/onsets.py).
import array, math, os, sys, wave
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import onsets
def mono(path):
    w = wave.open(path)
    n, ch, rate = w.getnframes(), w.getnchannels(), w.getframerate()
    s = array.array('h'); s.frombytes(w.readframes(n))
    if sys.byteorder == 'big': s.byteswap()
    return array.array('h', (int(sum(s[i:i+ch])/ch) for i in range(0, len(s), ch))), rate
rec16, rate = mono(sys.argv[1]); ref16, rref = mono(sys.argv[2]); assert rate == rref
rec = [x/32768 for x in rec16]; ref = [x/32768 for x in ref16]
refn = math.sqrt(sum(x*x for x in ref))
refpeak = max(range(len(ref)), key=lambda i: abs(ref[i]))
found = [frame for frame, _peak in onsets.find_onsets(rec16, rate)]
for o in found:
    win = range(max(o-2000,0), min(o+len(ref), len(rec)))
    p = max(win, key=lambda i: abs(rec[i]))
    best=(0,0)
    for st in range(p-refpeak-50, p-refpeak+50):
        seg = rec[max(st,0):st+len(ref)]
        if st < 0 or len(seg) < len(ref): continue
        dot = sum(a*b for a,b in zip(seg, ref)); sn = math.sqrt(sum(a*a for a in seg)) or 1
        c = dot/(sn*refn)
        if c > best[0]: best=(c,st)
    print("sound at %.3f s, correlation with the reference %.3f" % (best[1]/rate, best[0]))
print(len(found), "sounds")
