#!/usr/bin/env python3
"""Sounds for scripts/e2e/teach: per class a file of the clips to teach and a
file of clips of the same kinds that are not taught, each clip alone 1.6 s
apart (16-bit mono at 44.1 kHz, as the null sink plays them exactly), the
class of every test clip in play order, and a quiet room noise.

usage: teach-sounds.py DATA_DIR OUT_DIR   (DATA_DIR: data/train/other)
"""
import os, subprocess, sys, wave
import numpy as np

FS = 44100
# Taught: clip, gain in dB (a louder and a softer take of most clips).
TEACH = {
    "keyboard": [("keyboard__bucklespring-data__wav__0e-0", g) for g in (0, -8)]
              + [("keyboard__bucklespring-data__wav__1c-0", g) for g in (0, -8)]
              + [("keyboard__bucklespring-data__wav__1c-1", g) for g in (0, -8)]
              + [("keyboard__bucklespring-data__wav__1e-0", g) for g in (0, -8)],
    "door": [("door_close__minetest-data__sounds__doors_door_close", g) for g in (0, -8)]
          + [("door_close__minetest-data__sounds__doors_fencegate_close", g) for g in (0, -8)]
          + [("door_close__minetest-data__sounds__doors_steel_door_close", g) for g in (0, -8)]
          + [("door_close__berusky2-data__sound__dverezavrit", g) for g in (0, -8)],
    "speech": [(n, 0) for n in (
        "speech__hedgewars-data__British__Ow1", "speech__hedgewars-data__Classic__Hello",
        "speech__hedgewars-data__Default__Ouch", "speech__hedgewars-data__Default_es__Oops",
        "speech__hedgewars-data__HillBilly__Ow1", "speech__hedgewars-data__Mobster__Hmm",
        "speech__hedgewars-data__Singer__Ow1", "speech__hedgewars-data__Surfer__Hello")],
}
# Not taught: other recordings of the same kinds.
TEST = {
    "keyboard": [("keyboard__bucklespring-data__wav__2a-0", g) for g in (0, -5, -10)]
              + [("keyboard__bucklespring-data__wav__39-0", g) for g in (0, -5, -10)],
    "door": [("door_slam__minuet-data__GeneralUser-v1.47__Door_Slam", g) for g in (0, -8)]
          + [("door_slam__sonic-pi-samples__samples__perc_door", g) for g in (0, -8)]
          + [("door_close__minetest-data__sounds__doors_steel_door_close", -4)],
    "speech": [(n, 0) for n in (
        "speech__heroes-sound-effects__sfx__ho_yeh", "speech__klettres-data__de__affe",
        "speech__ktuberling-data__el__hat", "speech__micropolis-data__sounds__sorry",
        "speech__micropolis-data__sounds__uhuh", "speech__tuxtype-data__sounds__excuseme")],
}
GAP = 1.6
PEAK_DB = -6.0


def load(data, name, tmp):
    path = os.path.join(tmp, name + ".wav")
    if not os.path.exists(path):
        subprocess.run(["sox", os.path.join(data, name + ".wav"), "-r", str(FS), "-c", "1", "-b", "16", path],
                       check=True)
    with wave.open(path) as w:
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    return x / max(np.max(np.abs(x)), 1e-9)


def write(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(FS)
        w.writeframes((np.clip(x, -1, 1) * 32767).astype("<i2").tobytes())


def sequence(data, tmp, clips):
    parts = [np.zeros(int(0.3 * FS))]
    for name, gain in clips:
        x = load(data, name, tmp) * 10 ** ((PEAK_DB + gain) / 20)
        parts.append(x)
        parts.append(np.zeros(max(int(GAP * FS) - len(x), int(1.0 * FS))))
    return np.concatenate(parts)


def main():
    data, out = sys.argv[1], sys.argv[2]
    tmp = os.path.join(out, "clips")
    os.makedirs(tmp, exist_ok=True)
    with open(os.path.join(out, "expected.txt"), "w") as expected:
        for c in TEACH:
            write(os.path.join(out, "teach-%s.wav" % c), sequence(data, tmp, TEACH[c]))
            write(os.path.join(out, "test-%s.wav" % c), sequence(data, tmp, TEST[c]))
            for _ in TEST[c]:
                expected.write(c + "\n")
    # Pink-ish room noise near -60 dBFS for three minutes.
    rng = np.random.default_rng(7)
    white = rng.standard_normal(180 * FS)
    pink = np.fft.irfft(np.fft.rfft(white) / np.sqrt(np.maximum(np.arange(len(white) // 2 + 1), 1)), len(white))
    write(os.path.join(out, "room.wav"), pink / np.sqrt(np.mean(pink ** 2)) * 10 ** (-60 / 20))


main()
