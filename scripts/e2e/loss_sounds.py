#!/usr/bin/env python3
# DIR/sounds.wav: 4 tone bursts 1 s apart; DIR/long.wav: one every 0.8 s
# for 26 s.
# usage: loss_sounds.py DIR
import math, struct, sys, wave
fs = 44100
def write(path, times, length):
    x = [0.0] * int(length * fs)
    for t in times:
        s = int(t * fs)
        for n in range(int(0.3 * fs)):
            x[s + n] += 0.5 * math.exp(-3.0 * n / fs) * math.sin(2 * math.pi * 800 * n / fs)
    w = wave.open(path, "wb")
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(fs)
    w.writeframes(b"".join(struct.pack("<h", int(v * 32767)) for v in x))
    w.close()
write(sys.argv[1] + "/sounds.wav", [0.5, 1.5, 2.5, 3.5], 4.3)
write(sys.argv[1] + "/long.wav", [0.4 + 0.8 * k for k in range(32)], 26.5)
