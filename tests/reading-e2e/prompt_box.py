#!/usr/bin/python3
# Stands in for a command-line assistant in a terminal: draws a prompt box near the bottom of the
# screen holding the rows given as arguments (joined by "|"), and draws the next set each time the
# file named by the first argument changes. Usage: prompt_box.py TRIGGER "row|row" ["row|row" ...]
import os
import shutil
import sys
import time

trigger, boxes = sys.argv[1], sys.argv[2:]


def draw(rows):
    size = shutil.get_terminal_size()
    width = max(20, min(60, size.columns - 2))
    rule = "\u2500" * width
    lines = ["some earlier output", "", rule]
    for i, row in enumerate(rows.split("|")):
        lines.append(("\u276f\u00a0" if i == 0 else "  ") + row)
    lines += [rule, "  ? for shortcuts"]
    # At the bottom of the screen, where the assistant keeps its box.
    top = max(1, size.lines - len(lines) + 1)
    sys.stdout.write("\x1b[2J\x1b[%d;1H" % top + "\r\n".join(lines))
    sys.stdout.flush()


def stamp():
    try:
        return os.stat(trigger).st_mtime_ns
    except OSError:
        return None


seen = stamp()
draw(boxes[0])
shown = 0
while True:
    time.sleep(0.05)
    now = stamp()
    if now != seen and shown + 1 < len(boxes):
        seen = now
        shown += 1
        draw(boxes[shown])
