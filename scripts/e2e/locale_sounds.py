#!/usr/bin/env python3
# Four noise and tone bursts over a faint noise, 6 s at 44.1 kHz.
# usage: locale_sounds.py WAV
import math, random, struct, sys, wave
fs, rnd = 44100, random.Random(9)
x = [0.002 * rnd.uniform(-1, 1) for _ in range(int(6 * fs))]
for k, t in enumerate([1.0, 2.1, 3.3, 4.6]):
    s = int(t * fs)
    for n in range(int(0.25 * fs)):
        v = math.sin(2 * math.pi * 700 * n / fs) if k % 2 else rnd.uniform(-1, 1)
        x[s + n] += 0.5 * math.exp(-8.0 * n / fs) * v
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(fs)
w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, v)) * 32767)) for v in x))
w.close()
