#!/usr/bin/env python3
# The events listed during and after the window's stall must sit on their
# sounds in the waveform.
# usage: check_stall.py LISTED_LINES
import sys
lines = [l for l in open(sys.argv[1]) if l.startswith("listed ")]
# listed T block B label L peak P before Q newest N: P is the waveform's
# largest magnitude in the 0.1 s from the marker on, Q in the 0.22 s before
# it, N the newest time the display had read. In the burst after the stall an
# event can be taken before the display has read its waveform (T + 0.1 > N):
# its place is right, but cannot be checked against the waveform yet.
rows = [l.split() for l in lines]
malformed = [l for l, r in zip(lines, rows) if len(r) != 12]
if malformed:
    for l in malformed: print("device-loss:   malformed: " + l.rstrip())
    sys.exit(1)
checked = [r for r in rows if float(r[1]) + 0.1 <= float(r[11])]
bad = [r for r in checked if float(r[7]) < 0.1 or float(r[9]) > 0.05]
print("device-loss: stall of 15 s: %d events listed during and after it, %d checked against the waveform, %d off their sounds"
      % (len(rows), len(checked), len(bad)))
for r in bad: print("device-loss:   misplaced: " + " ".join(r))
sys.exit(0 if len(rows) >= 8 and 2 * len(checked) >= len(rows) and not bad else 1)
