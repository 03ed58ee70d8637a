#!/usr/bin/env python3
"""Sounds for scripts/e2e/teach: per class a file of the clips to teach, and
the files played to the trained model: new takes of the taught clips (other
levels, a little faster or slower), other recordings of the same kinds, and
everyday sounds of kinds never taught nor in the shipped recordings
(generated), each clip alone at least 1 s after the one before (16-bit mono
at 44.1 kHz, as the null sink plays them exactly); per played clip its set,
expected class and onset in its file (expected.txt), the files in the order
to play them (plays.txt), and a quiet room noise.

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
# New takes of the taught clips: what a user does when the sound comes again.
NEW = {
    "keyboard": [(n, g, sp) for (n, g), sp in zip(takes(KEYS[:4], (-3,), 4), (1.04, 0.96, 1.0, 1.03))],
    "laugh": [(n, g, sp) for (n, g), sp in zip(takes(LAUGHS[:4], (-3,), 4), (0.97, 1.04, 1.0, 0.96))],
    "speech": [(n, g, sp) for (n, g), sp in zip(takes(VOICES[:7], (-4,), 7), (1.03, 0.97, 1.0, 1.04, 0.96, 1.0, 1.02))],
}
# Not taught: other recordings of the same kinds.
TEST = {
    "keyboard": takes(KEYS[4:], (0, -5, -10)),
    "laugh": takes(LAUGHS[4:], (0, -5, -10)),
    "speech": takes(VOICES[7:], (0, -5, -10)),
}
GAP = 1.6
PEAK_DB = -6.0


def load(data, name, tmp, speed=1.0):
    path = os.path.join(tmp, "%s-%.2f.wav" % (name, speed))
    if not os.path.exists(path):
        effects = ["speed", "%.2f" % speed] if speed != 1.0 else []
        subprocess.run(["sox", os.path.join(data, name + ".wav"), "-r", str(FS), "-c", "1", "-b", "16", path]
                       + effects, check=True)
    with wave.open(path) as w:
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    return x / max(np.max(np.abs(x)), 1e-9)


# Everyday sounds of kinds neither taught nor among the shipped recordings
# (which the trainer sets the user's sounds against): generated.
def everyday(name):
    t = np.arange(int(0.4 * FS)) / FS
    rng = np.random.default_rng(len(name))
    x = {"beep": np.sin(2 * np.pi * 1000 * t) * (t < 0.25),
         "chirp": np.sin(2 * np.pi * (600 * t + 4000 * t * t)) * np.exp(-4 * t),
         "thump": np.sin(2 * np.pi * 70 * t) * np.exp(-12 * t),
         "ding": np.sin(2 * np.pi * 2900 * t) * np.exp(-6 * t),
         "hiss": rng.standard_normal(len(t)) * np.exp(-8 * t),
         "clicks": (np.arange(len(t)) % 2205 < 20) * np.exp(-5 * t)}[name]
    return x / np.max(np.abs(x))


EVERYDAY = ["beep", "chirp", "thump", "ding", "hiss", "clicks"]


def write(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(FS)
        w.writeframes((np.clip(x, -1, 1) * 32767).astype("<i2").tobytes())


def sequence(data, tmp, clips, onsets=None):
    parts = [np.zeros(int(0.3 * FS))]
    at = len(parts[0])
    for clip in clips:
        name, gain, speed = clip if len(clip) == 3 else clip + (1.0,)
        x = (everyday(name) if name in EVERYDAY else load(data, name, tmp, speed)) * 10 ** ((PEAK_DB + gain) / 20)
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
    plays = []
    with open(os.path.join(out, "expected.txt"), "w") as expected:
        def played(key, kind, c, clips):
            onsets = []
            write(os.path.join(out, "%s.wav" % key), sequence(data, tmp, clips, onsets))
            plays.append(key)
            for t, clip in zip(onsets, clips):
                expected.write("%s %s %s %.4f %s %d\n" % (key, kind, c, t, clip[0], clip[1]))
        for c in TEACH:
            write(os.path.join(out, "teach-%s.wav" % c), sequence(data, tmp, TEACH[c]))
        for c in TEACH:
            played("new-%s" % c, "new", c, NEW[c])
        for c in TEACH:
            played("test-%s" % c, "other", c, TEST[c])
        played("everyday", "everyday", "unknown", [(n, 0) for n in EVERYDAY])
    with open(os.path.join(out, "plays.txt"), "w") as f:
        f.write("\n".join(plays) + "\n")
    # Pink-ish room noise near -60 dBFS for three minutes.
    rng = np.random.default_rng(7)
    white = rng.standard_normal(180 * FS)
    pink = np.fft.irfft(np.fft.rfft(white) / np.sqrt(np.maximum(np.arange(len(white) // 2 + 1), 1)), len(white))
    write(os.path.join(out, "room.wav"), pink / np.sqrt(np.mean(pink ** 2)) * 10 ** (-60 / 20))


main()
