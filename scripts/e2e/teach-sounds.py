#!/usr/bin/env python3
"""Sounds for scripts/e2e/teach: per class a file of the clips to teach and a
file of clips of the same kinds that are not taught, each clip alone at least
1 s after the one before (16-bit mono at 44.1 kHz, as the null sink plays them
exactly), per test clip its class and onset in its file (expected.txt), and a
quiet room noise.

usage: teach-sounds.py DATA_DIR OUT_DIR   (DATA_DIR: data/train/other)
"""
import os, subprocess, sys, wave
import numpy as np

FS = 44100
# Taught: clip and gain in dB (takes at several levels, as a user repeats a
# sound nearer and farther from the microphone).
def takes(names, gains, count=8):
    return [(n, g) for n in names for g in gains][:count]


# The space bar (39) sounds unlike the letters: it is among the taught keys.
KEYS = ["keyboard__bucklespring-data__wav__" + k for k in ("0e-0", "1c-0", "39-0", "1e-0", "1c-1", "2a-0")]
LAUGHS = ["laugh__hedgewars-data__Default__Laugh", "laugh__hedgewars-data__Russian_pl__Laugh",
          "laugh__xemacs21-basesupport__sounds__laugh", "laugh__scratch__Human__Laugh-female",
          "laugh__scratch__Human__Laugh-male1"]
VOICES = ["speech__hedgewars-data__" + v for v in (
    "British__Ow1", "Classic__Hello", "Default__Ouch", "Default_es__Oops", "HillBilly__Ow1", "Mobster__Hmm",
    "Default_uk__Oops", "Singer__Ow1", "Surfer__Hello")]
TEACH = {
    "keyboard": takes(KEYS[:4], (0, -8)),
    "laugh": takes(LAUGHS[:4], (0, -8)),
    "speech": takes(VOICES[:7], (0,)) + takes(VOICES[1:2], (-8,)),
}
# Not taught: other recordings of the same kinds.
TEST = {
    "keyboard": takes(KEYS[4:], (0, -5, -10)),
    "laugh": takes(LAUGHS[4:], (0, -5, -10)),
    "speech": takes(VOICES[7:], (0, -5, -10)),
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


def sequence(data, tmp, clips, onsets=None):
    parts = [np.zeros(int(0.3 * FS))]
    at = len(parts[0])
    for name, gain in clips:
        x = load(data, name, tmp) * 10 ** ((PEAK_DB + gain) / 20)
        if onsets is not None:
            onsets.append(at / FS)
        parts.append(x)
        parts.append(np.zeros(max(int(GAP * FS) - len(x), int(1.0 * FS))))
        at += len(parts[-2]) + len(parts[-1])
    return np.concatenate(parts)


def main():
    data, out = sys.argv[1], sys.argv[2]
    tmp = os.path.join(out, "clips")
    os.makedirs(tmp, exist_ok=True)
    with open(os.path.join(out, "expected.txt"), "w") as expected:
        for c in TEACH:
            write(os.path.join(out, "teach-%s.wav" % c), sequence(data, tmp, TEACH[c]))
            onsets = []
            write(os.path.join(out, "test-%s.wav" % c), sequence(data, tmp, TEST[c], onsets))
            for t, (name, gain) in zip(onsets, TEST[c]):
                expected.write("%s %.4f %s %d\n" % (c, t, name, gain))
    # Pink-ish room noise near -60 dBFS for three minutes.
    rng = np.random.default_rng(7)
    white = rng.standard_normal(180 * FS)
    pink = np.fft.irfft(np.fft.rfft(white) / np.sqrt(np.maximum(np.arange(len(white) // 2 + 1), 1)), len(white))
    write(os.path.join(out, "room.wav"), pink / np.sqrt(np.mean(pink ** 2)) * 10 ** (-60 / 20))


main()
