#!/usr/bin/env python3
# Copies standard input to standard output line by line, each line led by
# the time it arrived (seconds since the epoch).
import sys, time
while True:
    line = sys.stdin.readline()
    if not line: break
    print("%.6f %s" % (time.time(), line), end="", flush=True)
