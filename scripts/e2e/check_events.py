#!/usr/bin/env python3
# Reads the program's time-stamped diagnostic lines: a header (an integer)
# per event, then up to NDF discriminant values, then the label's name for
# labels 0 to 2; checks them against the sounds played.
# usage: check_events.py STDOUT EXPECTED T_PLAY STATUS NDF labels|detect
import statistics, sys
out, expected_file, t_play, status, ndf, mode = sys.argv[1:7]
lines = [l.rstrip("\r\n").split(" ", 1) for l in open(out)]
expected = [tuple(map(float, l.split())) for l in open(expected_file)]
t_play, status, ndf = float(t_play), int(status), int(ndf)
names = {"Klatschen": 0, "Klopfen": 1, "Husten": 2}
events, i = [], 0
def number(s):
    try: float(s); return True
    except ValueError: return False
while i < len(lines):
    ts, text = float(lines[i][0]), lines[i][1] if len(lines[i]) > 1 else ""
    if not text.lstrip("-").isdigit():
        i += 1; continue
    header = int(text); values = []; j = i + 1
    while j < len(lines) and len(values) < ndf and number(lines[j][1]):
        values.append(float(lines[j][1])); j += 1
    done = float(lines[j - 1][0]); label = None
    if j < len(lines) and lines[j][1] in names:
        label = names[lines[j][1]]; done = float(lines[j][0]); j += 1
    if label is None and len(values) == 2:
        label = 0 if values[0] > values[1] else (1 if values[1] > values[0] else 0)
    events.append((header, label, done)); i = j
ok = True
if status != 0:
    print("live-e2e: exit status %d, expected 0" % status); ok = False
if mode == "labels":
    if len(events) != len(expected):
        print("live-e2e: %d events detected, %d sounds played" % (len(events), len(expected))); ok = False
    latencies = []
    for (header, label, done), (onset, kind) in zip(events, expected):
        if label != int(kind):
            print("live-e2e: sound at %.1f s classified %s, expected %d" % (onset, label, int(kind))); ok = False
        latencies.append(done - (t_play + onset))
    if latencies:
        print("live-e2e: %d/%d sounds detected and classified; latency onset -> classified queue: "
              "median %.0f ms (min %.0f, max %.0f; includes the 232 ms event length and paplay start-up)"
              % (len(events), len(expected), 1000 * statistics.median(latencies),
                 1000 * min(latencies), 1000 * max(latencies)))
else:
    # Every sound needs an event classified within a second of its onset.
    used, found = set(), 0
    for onset, _ in expected:
        for k, (_, _, done) in enumerate(events):
            if k not in used and 0 <= done - (t_play + onset) <= 1.0:
                used.add(k); found += 1; break
    print("live-e2e: real sounds after silence: %d/%d detected as events (%d further events)"
          % (found, len(expected), len(events) - len(used)))
    if found < 0.9 * len(expected):
        print("live-e2e: fewer than 90 %% of the real sounds were detected"); ok = False
sys.exit(0 if ok else 1)
