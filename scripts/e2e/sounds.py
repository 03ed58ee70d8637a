#!/usr/bin/env python3
# The live test's sounds: tone bursts (class 0) and noise bursts (class 1)
# as a 16-bit WAV; prints each onset and its class.
# usage: sounds.py OUT.wav > expected.txt
import math, random, struct, sys, wave
fs = 44100
times = [0.6, 1.6, 2.6, 3.6, 4.6, 5.6]
kinds = [0, 1, 0, 1, 1, 0]        # 0: 800 Hz tone, 1: noise
x = [0.0] * int(6.6 * fs)
rnd = random.Random(3)
for t, k in zip(times, kinds):
    s = int(t * fs)
    for n in range(int(0.3 * fs)):
        env = 0.5 * math.exp(-3.0 * n / fs)
        v = math.sin(2 * math.pi * 800 * n / fs) if k == 0 else rnd.uniform(-1, 1)
        x[s + n] += env * v
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(fs)
w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, v)) * 32767)) for v in x))
w.close()
for t, k in zip(times, kinds):
    print(t, k)
