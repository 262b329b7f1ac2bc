#!/usr/bin/env python3
# usage: find_bells.py recording.wav reference.wav
# Both 16-bit WAV files at the same rate, e.g. the reference made with
#   sox /usr/share/sounds/freedesktop/stereo/bell.oga /tmp/bell.wav
# Lists each sound in the recording and how closely it matches the reference sound.
import sys, wave, struct, math
def mono(path):
    w = wave.open(path)
    n, ch, rate = w.getnframes(), w.getnchannels(), w.getframerate()
    data = w.readframes(n)
    s = struct.unpack('<%dh' % (len(data)//2), data)
    return [sum(s[i:i+ch])/ch/32768 for i in range(0, len(s), ch)], rate
rec, rate = mono(sys.argv[1]); ref, rref = mono(sys.argv[2]); assert rate == rref
refn = math.sqrt(sum(x*x for x in ref))
refpeak = max(range(len(ref)), key=lambda i: abs(ref[i]))
onsets=[]; i=0
while i < len(rec):
    if abs(rec[i]) > 0.02:
        onsets.append(i); i += int(0.5*rate)
    else: i += 1
for o in onsets:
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
print(len(onsets), "sounds")
