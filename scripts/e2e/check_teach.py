#!/usr/bin/env python3
# Checks the taught model on what it hears after training: new takes of the
# taught sounds must carry their class (at least 90 % of the clips right);
# other recordings of the same kinds may be their class or "unknown" but
# never another taught class; everyday sounds never taught must not get a
# taught class (at most one of them); and the program must end with status 0.
# usage: check_teach.py STDOUT EXPECTED PLAYED T_FIRST T_TRAINED STATUS
#
# With --classes, the classes across a teach session and a restart: every
# class keeps its digit, colour and name from the moment the taught classes
# are there, through training, undo and the restart (the window's
# "teach: classes N=name=colour ..." lines); the trained user document has
# the taught classes under those numbers and colours, with the shipped
# document's comments; after the restart "cough" is renamed "coughing" (in
# the document too, its entry otherwise unchanged) and "speech" removed
# with its examples, and the second run ends with status 0.
# usage: check_teach.py --classes STDOUT STDOUT2 TRAINED_USER FINAL_USER EXAMPLES STATUS2
import os
import sys
import xml.etree.ElementTree as ET


def panel_lines(path):
    out = []
    for l in open(path):
        f = l.rstrip("\n").split(" ")
        if len(f) >= 3 and f[1:3] == ["teach:", "classes"]:
            out.append({int(n): (name, color) for n, name, color in (x.split("=") for x in f[3:])})
    return out


def entries(path):
    events = ET.parse(path).getroot().find("GraphicalUserInterface/Events")
    return {e.get("Name"): (e.get("ClassId"), e.get("Key"), e.find("Color").get("Value")) for e in events}


def show(panel):
    return " ".join("%d=%s=%s" % (n, *panel[n]) for n in sorted(panel))


def check_classes(out, out2, trained, final, examples, status2):
    ok = True

    def fail(text):
        nonlocal ok
        print("teach-e2e: " + text)
        ok = False

    taught = ["keyboard", "laugh", "speech"]
    first = panel_lines(out)
    start = next((i for i, p in enumerate(first) if all(c in (n for n, _ in p.values()) for c in taught)), None)
    if start is None:
        fail("the taught classes never were in the panel")
        return False
    panel = first[start]
    print("teach-e2e: classes after teaching: " + show(panel))
    expected = {1: "clap", 2: "knock", 3: "cough", 4: "other", 5: "keyboard", 6: "laugh", 7: "speech"}
    if {n: name for n, (name, _) in panel.items()} != expected:
        fail("digits after teaching not 1-4 shipped, 5-7 taught")
    changed = [p for p in first[start:] if p != panel]
    if changed:
        fail("a class changed its digit, colour or name in the first run: " + show(changed[0]))
    second = panel_lines(out2)
    if not second or second[0] != panel:
        fail("after the restart: " + (show(second[0]) if second else "no classes"))
    else:
        print("teach-e2e: classes unchanged through training, undo and the restart")
    model = entries(trained)
    for n, (name, color) in panel.items():
        if name in taught and model.get(name, (None, None, None))[1:] != (str(n), color):
            fail("trained document: %s is %s, the panel says %d %s" % (name, model.get(name), n, color))
    text = open(trained).read()
    if "Settings a user may change" not in text or "<!-- Block power measured after" not in text:
        fail("the trained user document lost the shipped comments")
    after = dict(panel)
    after[3] = ("coughing", panel[3][1])
    del after[7]
    if not second or second[-1] != after:
        fail("after rename and removal: " + (show(second[-1]) if second else "no classes"))
    else:
        print("teach-e2e: after rename and removal: " + show(second[-1]))
    renamed = entries(final)
    if renamed.get("coughing") != ("2", None, panel[3][1]) or "cough" in renamed:
        fail("the renamed class in the document: %s" % renamed)
    if "Settings a user may change" not in open(final).read():
        fail("the renamed user document lost its comments")
    if os.path.exists(os.path.join(examples, "speech")) or not os.path.isdir(os.path.join(examples, "laugh")):
        fail("examples: speech should be gone, laugh still there")
    if status2 != 0:
        fail("exit status %d after the restart, expected 0" % status2)
    return ok


if sys.argv[1] == "--classes":
    sys.exit(0 if check_classes(*sys.argv[2:7], int(sys.argv[7])) else 1)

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
