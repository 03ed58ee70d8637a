#!/usr/bin/env python3
# Checks the taught model on the recordings not taught: each clip's listed
# events must carry its class (at least 90 % of the clips right), and the
# program must end with status 0.
# usage: check_teach.py STDOUT EXPECTED PLAYED T_FIRST T_TRAINED STATUS
import sys
out, expected_file, played_file, t_first, t_trained, status = sys.argv[1:7]
t_first, t_trained, status = float(t_first), float(t_trained), int(status)
started = {c: float(t) for c, t in (l.split() for l in open(played_file))}
clips = []  # (class, onset as wall-clock time, name, gain)
for l in open(expected_file):
    c, t, name, gain = l.split()
    clips.append((c, started[c] + float(t), name, gain))
clips.sort(key=lambda x: x[1])
events = []
for l in open(out):
    f = l.rstrip("\n").split(" ")
    if len(f) == 4 and f[1] == "event":
        events.append((float(f[0]), f[3]))
# A clip's events are those listed after its onset and before the next
# clip's (at most 1.5 s after the last): all of them must carry its class.
right, unlisted = 0, 0
for i, (c, onset, name, gain) in enumerate(clips):
    end = clips[i + 1][1] if i + 1 < len(clips) else onset + 1.5
    got = [label for t, label in events if onset <= t < end]
    if got and all(g == c for g in got):
        right += 1
    else:
        unlisted += not got
        print("teach-e2e:   %s (%s dB) listed as %s" % (name, gain, " ".join(got) or "nothing"))
accuracy = right / len(clips)
print("teach-e2e: accuracy on %d recordings not taught (3 classes): %d right = %.2f (%d not listed)"
      % (len(clips), right, accuracy, unlisted))
print("teach-e2e: first example kept to trained model in use: %.1f s" % (t_trained - t_first))
ok = True
if accuracy < 0.9:
    print("teach-e2e: accuracy below 0.9"); ok = False
if status != 0:
    print("teach-e2e: exit status %d, expected 0" % status); ok = False
sys.exit(0 if ok else 1)
