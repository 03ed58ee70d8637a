#!/usr/bin/env python3
# A burst of 24 noise bursts, 40 ms every 250 ms, as a 16-bit WAV: the load
# under which the program is stopped.
# usage: burst.py OUT.wav
import random, struct, sys, wave
fs, rnd = 44100, random.Random(5)
x = [0.0] * (6 * fs)
for k in range(24):                       # a 40 ms noise burst every 250 ms
    s = int((0.2 + 0.25 * k) * fs)
    for n in range(int(0.04 * fs)):
        x[s + n] = 0.4 * rnd.uniform(-1, 1)
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(fs)
w.writeframes(b"".join(struct.pack("<h", int(v * 32767)) for v in x))
w.close()
