#!/usr/bin/env python3
# Checks what the program published and logged against the offline runner
# and the broker's outage: one message per logged event with its class,
# discovery, cooldowns, reconnection.
# usage: check_mqtt.py DIR T_PLAY T_AFTER STATUS EVENTS_BEFORE EVENTS_OUTAGE
import glob, json, statistics, sys
W, t_play, t_after, status, before, outage = sys.argv[1:]
t_play, t_after, status, before, outage = float(t_play), float(t_after), int(status), int(before), int(outage)
ok = True
def bad(msg):
    global ok
    print("e2e/mqtt: " + msg); ok = False
msgs = []
for line in open(W + "/sub.txt"):
    parts = line.rstrip("\n").split(" ", 2)
    if len(parts) == 3: msgs.append((float(parts[0]), parts[1], parts[2]))
log = [json.loads(l) for f in sorted(glob.glob(W + "/log/*.jsonl")) for l in open(f)]
events = [(t, json.loads(p)) for t, topic, p in msgs if topic == "sc/test/event"]
offline = [json.loads(l) for l in open(W + "/offline.jsonl")]
expected = [tuple(map(float, l.split())) for l in open(W + "/real.txt")]
stderr = open(W + "/stderr.txt").read()
if status != 0: bad("exit status %d, expected 0" % status)
# One message per event, outside the outage.
published_first = [e for t, e in events if t < t_after - 0.3]
if len(published_first) != before:
    bad("%d events logged while the broker was up, %d event messages" % (before, len(published_first)))
# The same classes as the offline runner, matched by onset (live: wall clock
# of the onset minus the start of playing).
import datetime
def onset_of(e):
    t = datetime.datetime.strptime(e["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return t.timestamp() - t_play
live = [(onset_of(e), e["class"]) for e in published_first]
matched = same = 0
for o in offline:
    near = [c for (t, c) in live if abs(t - o["onset"]) < 0.35]
    if near:
        matched += 1
        same += o["class"] in near
if matched < 0.8 * len(offline): bad("only %d of %d offline events have a live event near them" % (matched, len(offline)))
# Live blocks fall on the sounds at other places than the file's, so an event
# near a decision boundary may change class; a wrong class mapping would
# agree on about a quarter.
if same < 0.5 * matched: bad("only %d of %d matched events have the offline class" % (same, matched))
# What is published is what the program classified: every message is a
# logged event with its class.
logged = {(round(e["onset"], 3), e["class"]) for e in log}
for e in published_first:
    if (round(e["onset"], 3), e["class"]) not in logged: bad("published but not logged as such: %s" % e)
print("e2e/mqtt: %d offline events, %d live event messages; %d matched in time, %d of them with the same class"
      % (len(offline), len(published_first), matched, same))
# Per class topic every ON is followed by its OFF, and everything is off at
# the end; the states are also published (retained) at every connection, so
# an OFF may repeat.
classes = {}
for t, topic, p in msgs:
    if topic.startswith("sc/test/") and p in ("ON", "OFF"): classes.setdefault(topic, []).append(p)
for topic, seq in classes.items():
    if any(a == "ON" and b != "OFF" for a, b in zip(seq, seq[1:])) or seq[-1] != "OFF":
        bad("%s: an ON without its OFF: %s" % (topic, " ".join(seq)))
if not classes: bad("no ON/OFF messages")
avail = [p for t, topic, p in msgs if topic == "sc/test/available"]
if not avail or avail[0] != "online" or avail[-1] != "offline": bad("availability: %s" % avail)
disc = [topic for t, topic, p in msgs if topic.startswith("homeassistant/") and topic.endswith("/config")]
kinds = {topic.split("/")[1] for topic in disc}
if kinds != {"event", "binary_sensor"} or len({d for d in disc if "/binary_sensor/" in d}) != 4:
    bad("discovery documents: %s" % sorted(set(disc)))
first_connection = [topic for t, topic, p in msgs if topic.endswith("/config") and t < t_after - 5]
if len(first_connection) < 2 * 5: bad("discovery not sent again on homeassistant/status online")
# The outage: dropped messages said, later sounds published.
import re
m = re.search(r"again; (\d+) messages dropped while disconnected", stderr)
if not m: bad("no line about the messages dropped")
elif outage and int(m.group(1)) < 2 * outage:
    bad("%d events during the outage but only %s messages counted as dropped" % (outage, m.group(1)))
after = [e for t, e in events if t >= t_after]
if not after: bad("nothing published after the broker came back")
print("e2e/mqtt: broker stopped and started: %d events during the outage, %s messages dropped, said, %d "
      "events published after reconnecting" % (outage, m.group(1) if m else "?", len(after)))
# Notifications: once per class with a cooldown, every "other" (none).
notes = open(W + "/notify.txt").read()
acted = lambda c: sum(1 for e in log if e["class"] == c and e["acted"])
notified = lambda c: len(re.findall(r'string "%s at ' % c, notes))
cooled = [(c, acted(c), notified(c)) for c in ("clap", "knock", "cough")]
for c, n, k in cooled:
    if k != min(n, 1): bad("%d %s events gave %d notifications, expected %d (cooldown)" % (n, c, k, min(n, 1)))
if max(n for c, n, k in cooled) < 2: bad("no class with a cooldown came twice: the cooldown was not tried")
others, n_other = acted("other"), notified("other")
if n_other != others or not others: bad("%d \"other\" events gave %d notifications, expected one each" % (others, n_other))
print("e2e/mqtt: notifications: %s (cooldown 600 s), %d \"other\" -> %d (no cooldown)"
      % (", ".join("%d %s -> %d" % (n, c, k) for c, n, k in cooled), others, n_other))
clips = glob.glob(W + "/log/*.wav")
if len(clips) != len(log): bad("%d clips for %d logged events" % (len(clips), len(log)))
# Latency: onset of each played sound to the arrival of its event message.
lat = []
for onset, kind in expected:
    arr = [t for t, e in events if t_play + onset <= t + 0.05 and t - (t_play + onset) < 1.0 and t < t_after - 0.3]
    if arr: lat.append(min(arr) - (t_play + onset))
if lat:
    print("e2e/mqtt: latency onset -> MQTT message at the subscriber: median %.0f ms, min %.0f, max %.0f over %d "
          "sounds (event length 232 ms; includes paplay start-up)"
          % (1000 * statistics.median(lat), 1000 * min(lat), 1000 * max(lat), len(lat)))
sys.exit(0 if ok else 1)
