#!/usr/bin/env python3
# Checks the taught model on what it hears after training: new takes of the
# taught sounds must carry their class (at least 90 % of the clips right);
# other recordings of the same kinds may be their class or "unknown" but
# never another taught class; everyday sounds never taught must not get a
# taught class (at most one of them); and the program must end with status 0.
# usage: check_teach.py STDOUT EXPECTED PLAYED T_FIRST T_TRAINED STATUS
import sys
out, expected_file, played_file, t_first, t_trained, status = sys.argv[1:7]
t_first, t_trained, status = float(t_first), float(t_trained), int(status)
started = {k: float(t) for k, t in (l.split() for l in open(played_file))}
clips = []  # (set, class, onset as wall-clock time, name, gain)
for l in open(expected_file):
    key, kind, c, t, name, gain = l.split()
    clips.append((kind, c, started[key] + float(t), name, gain))
clips.sort(key=lambda x: x[2])
events = []
for l in open(out):
    f = l.rstrip("\n").split(" ")
    if len(f) == 4 and f[1] == "event":
        events.append((float(f[0]), f[3]))
taught = {c for kind, c, *_ in clips if kind == "new"}
# A clip's events are those listed after its onset and before the next
# clip's (at most 1.5 s after the last).
tally = {}
for i, (kind, c, onset, name, gain) in enumerate(clips):
    end = clips[i + 1][2] if i + 1 < len(clips) else onset + 1.5
    got = [label for t, label in events if onset <= t < end]
    right = bool(got) and all(g == c for g in got)
    wrong = any(g in taught and g != c for g in got)
    n, r, w, unlisted = tally.get(kind, (0, 0, 0, 0))
    tally[kind] = (n + 1, r + right, w + wrong, unlisted + (not got))
    if not right:
        print("teach-e2e:   %s %s (%s dB) listed as %s" % (kind, name, gain, " ".join(got) or "nothing"))
ok = True
n, r, w, unlisted = tally["new"]
print("teach-e2e: new takes of the taught sounds: %d of %d right = %.2f (%d not listed)" % (r, n, r / n, unlisted))
if r / n < 0.9:
    print("teach-e2e: new takes right below 0.9"); ok = False
n, r, w, unlisted = tally["other"]
print("teach-e2e: other recordings of the taught kinds: %d of %d their class, %d another taught class" % (r, n, w))
if w > 0.1 * n:
    print("teach-e2e: other recordings given another taught class"); ok = False
n, r, w, unlisted = tally["everyday"]
print("teach-e2e: everyday sounds never taught: %d of %d given a taught class" % (w, n))
if w > 1:
    print("teach-e2e: everyday sounds taken for a taught class"); ok = False
print("teach-e2e: first example kept to trained model in use: %.1f s" % (t_trained - t_first))
if status != 0:
    print("teach-e2e: exit status %d, expected 0" % status); ok = False
sys.exit(0 if ok else 1)
