#!/usr/bin/python3
# Stands in for a command-line assistant's prompt box that the user edits: the rows given as the
# second argument (joined by "|") are the draft, the cursor at its end. Control-E moves to the end
# of the row, Control-U deletes to the row's start (at a row's start it joins the row to the one
# above), other keys and pasted text are typed in. An empty box shows its placeholder row. Every
# change rewrites the file named by the first argument with the draft and, on a second line, the
# keys seen so far ("E" and "U" for the two controls, "." for any other key).
# Usage: prompt_editor.py STATE "row|row"
import os
import shutil
import sys
import termios
import tty

state, rows = sys.argv[1], sys.argv[2].split("|")
row, col = len(rows) - 1, len(rows[-1])
keys = []


def draw():
    size = shutil.get_terminal_size()
    width = max(20, min(60, size.columns - 2))
    rule = "\u2500" * width
    shown = rows if rows != [""] else ['Try "fix the failing test"']
    lines = ["some earlier output", "", rule]
    for i, text in enumerate(shown):
        lines.append(("\u276f\u00a0" if i == 0 else "  ") + text)
    lines += [rule, "  ? for shortcuts"]
    top = max(1, size.lines - len(lines) + 1)
    sys.stdout.write("\x1b[2J\x1b[%d;1H" % top + "\r\n".join(lines))
    sys.stdout.write("\x1b[%d;%dH" % (top + 3 + row, 3 + col))
    sys.stdout.flush()
    temporary = state + ".new"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write("\n".join(rows) + "\n" + "".join(keys))
    os.replace(temporary, state)


def key(c):
    global row, col
    if c == "\x05":
        keys.append("E")
        col = len(rows[row])
    elif c == "\x15":
        keys.append("U")
        if col > 0:
            rows[row] = rows[row][col:]
            col = 0
        elif row > 0:
            col = len(rows[row - 1])
            rows[row - 1] += rows.pop(row)
            row -= 1
    elif c in "\r\n":
        keys.append(".")
        rows.insert(row + 1, rows[row][col:])
        rows[row] = rows[row][:col]
        row, col = row + 1, 0
    elif c >= " ":
        keys.append(".")
        rows[row] = rows[row][:col] + c + rows[row][col:]
        col += 1


def main():
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    try:
        draw()
        decoder = __import__("codecs").getincrementaldecoder("utf-8")()
        while True:
            chunk = os.read(0, 4096)
            if not chunk:
                break
            for c in decoder.decode(chunk):
                if c == "\x03":
                    return
                key(c)
            draw()
    finally:
        termios.tcsetattr(0, termios.TCSADRAIN, saved)


main()
