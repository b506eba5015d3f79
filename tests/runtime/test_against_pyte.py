#!/usr/bin/python3
"""The local ANSI terminal against a real terminal emulator.

Every fixture (BBS-style ANSI screens in fixtures/) is fed through the door's local terminal on
the simulated PC (the ansi_screen_dump program) and through pyte on an 80x25 screen; the two
screens must agree cell by cell, in character and colour, and in the cursor position.

The local terminal deliberately differs from a VT100-style terminal in a few places. Each is
listed in DIFFERENCES with its reason and a short input that shows it; for those the test checks
that the screens do differ, and only in the cells listed.

A sysop's chat in the middle of the password entry (chat_screen_dump, the door itself on the
simulated PC) must leave the caller's terminal as it finds it: the door's next output, a mask over
the chat's one character, must give the screen that the same steps without a chat give, on pyte
and on the local screen alike.

How a pyte cell becomes a PC text attribute: the ANSI colour numbers map to PC colours, the
background goes to bits 4-6 and the foreground to bits 0-2; reverse video swaps those two colour
fields; bold then sets the intensity bit 3 and blink the blink bit 7 (the rule of the Linux VGA
console, a real terminal that draws into the same text attributes). The foreground of a blank
cell is invisible and is not compared, nor is its blink bit.

Three gaps of pyte 0.8 are filled in, in the way xterm behaves: it keeps no blink attribute (the
reference screen records SGR 5 and 25 in pyte's otherwise unused italics flag), it has no
CSI s / CSI u (mapped to its save-cursor and restore-cursor, as xterm does), and its erase of
whole rows skips the cells that were never written.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import pyte

COLUMNS, ROWS = 80, 25

# ANSI colour number to PC colour number.
PC_COLOUR = [0, 4, 2, 6, 1, 5, 3, 7]
ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


class BbsScreen(pyte.Screen):
    def select_graphic_rendition(self, *attrs):
        # Blink rides in the italics flag, which no fixture uses for itself.
        assert 3 not in attrs and 23 not in attrs
        mapped = [3 if a == 5 else 23 if a == 25 else a for a in attrs]
        super().select_graphic_rendition(*mapped)

    def erase_in_display(self, how=0, *params):
        # pyte 0.8 clears only those cells of the other rows that were written before; a
        # terminal clears every cell.
        if how == 0:
            rows = range(self.cursor.y + 1, self.lines)
        elif how == 1:
            rows = range(self.cursor.y)
        elif how in (2, 3):
            rows = range(self.lines)
        else:
            return
        for y in rows:
            for x in range(self.columns):
                self.buffer[y][x] = self.cursor.attrs
        if how in (0, 1):
            self.erase_in_line(how)

    def sco_save_cursor(self, *params):
        self.save_cursor()

    def sco_restore_cursor(self, *params):
        self.restore_cursor()


class BbsStream(pyte.Stream):
    csi = dict(pyte.Stream.csi, s="sco_save_cursor", u="sco_restore_cursor")


def pyte_screen(data):
    screen = BbsScreen(COLUMNS, ROWS)
    stream = BbsStream(screen)
    stream.feed(data.decode("cp437"))
    cells = []
    for y in range(ROWS):
        row = []
        for x in range(COLUMNS):
            c = screen.buffer[y][x]
            fg = 7 if c.fg == "default" else PC_COLOUR[ANSI_NAMES.index(c.fg)]
            bg = 0 if c.bg == "default" else PC_COLOUR[ANSI_NAMES.index(c.bg)]
            if c.reverse:
                fg, bg = bg, fg
            attr = bg << 4 | fg
            if c.bold:
                attr |= 0x08
            if c.italics:
                attr |= 0x80
            row.append((c.data or " ", attr))
        cells.append(row)
    return cells, (screen.cursor.x + 1, screen.cursor.y + 1)


def local_screen(dump, data):
    with tempfile.NamedTemporaryFile(suffix=".ans", delete=False) as f:
        f.write(data)
        path = f.name
    try:
        out = subprocess.run([dump, path], check=True, capture_output=True).stdout
    finally:
        os.unlink(path)
    result = json.loads(out)
    cells = [[(bytes([ch]).decode("cp437"), attr) for ch, attr in row] for row in result["rows"]]
    return cells, tuple(result["cursor"])


def visible(cell):
    ch, attr = cell
    if ch == " ":
        return (ch, attr & 0x70)
    return (ch, attr)


def differing_cells(a, b):
    return {(y + 1, x + 1)
            for y in range(ROWS) for x in range(COLUMNS)
            if visible(a[y][x]) != visible(b[y][x])}


def cells_of(regions):
    """(row, first column, last column) ranges, 1-based and inclusive, as a set of cells."""
    return {(row, col) for row, first, last in regions for col in range(first, last + 1)}


def describe(cells, local, reference, names=("local", "pyte")):
    lines = []
    for row, col in sorted(cells)[:12]:
        lines.append("  row %d column %d: %s %r, %s %r" % (
            row, col, names[0], local[row - 1][col - 1], names[1], reference[row - 1][col - 1]))
    if len(cells) > 12:
        lines.append("  ... %d cells in all" % len(cells))
    return "\n".join(lines)


E = b"\x1b["

# name, bytes, reason, cells that differ (row, first column, last column), cursor differs.
DIFFERENCES = [
    ("line_of_exactly_80_columns", b"A" * 80 + b"\r\nB",
     "the local console moves to the next row as soon as a character fills the last column (as "
     "the DOS console does), so CR LF after a full line leaves an empty row; a VT100 holds the "
     "cursor in the last column until the next character",
     [(2, 1, 1), (3, 1, 1)], True),
    ("line_wrapped_off_the_bottom_keeps_its_background",
     E + b"25;75H" + E + b"44m" + b"0123456789",
     "a row scrolled in by wrapping is blank in the current attribute (the console's scroll); "
     "only LF gets the black background",
     [(25, 5, 80)], False),
    ("cursor_forward_past_the_edge", E + b"1;75H" + E + b"10CX",
     "a move that would leave the window is dropped (the console's rule); a VT100 stops at the "
     "margin",
     [(1, 75, 75), (1, 80, 80)], True),
    ("cursor_down_past_the_bottom", E + b"20;5H" + E + b"10BX",
     "as above, downwards", [(20, 5, 5), (25, 5, 5)], True),
    ("position_outside_the_screen", E + b"30;90HX",
     "as above, for an absolute position", [(1, 1, 1), (25, 80, 80)], True),
    ("column_counts_modulo_256", E + b"300CX",
     "positions are bytes: 1 + 300 is column 45", [(1, 45, 45), (1, 80, 80)], True),
    ("erase_display_without_parameter", b"line1\r\nline2\r\nline3" + E + b"2;3H" + E + b"JX",
     "ESC[J means ESC[2J here (clear all and home), as ANSI.SYS screens expect; a VT100 clears "
     "from the cursor", [(1, 1, 5), (2, 1, 3)], True),
    ("erase_display_2_homes", b"abc" + E + b"2JX",
     "ESC[2J also homes the cursor (ANSI.SYS); a VT100 leaves it", [(1, 1, 1), (1, 4, 4)], True),
    ("erase_line_without_parameter", b"abcdef" + E + b"1;4H" + E + b"K",
     "ESC[K clears the whole line here; a VT100 clears from the cursor", [(1, 1, 3)], False),
    ("sgr_without_parameter_is_bold", E + b"31m" + E + b"mX",
     "a missing parameter is 1 for every command, SGR included; a VT100 resets",
     [(1, 1, 1)], False),
    ("sgr_4_underline_is_bold", E + b"4mX", "underline is shown as bold (a PC screen has no "
     "underline in colour modes)", [(1, 1, 1)], False),
    ("sgr_22_25_39_49_unknown", E + b"1;5;31;44m" + E + b"22;25;39;49mX",
     "only 0, 1, 4, 5, 6, 7, 8, 27, 30-37 and 40-47 are known; others change nothing",
     [(1, 1, 1)], False),
    ("sgr_8_conceal_is_black_on_black", E + b"8mX", "conceal is attribute 0", [(1, 1, 1)], False),
    ("bold_before_reverse", E + b"1;7mX",
     "reverse swaps the whole attribute halves, so an intensity bit set before it turns into "
     "the blink bit", [(1, 1, 1)], False),
    ("reverse_off_after_bold", E + b"7m" + E + b"1m" + E + b"27mX",
     "for the same reason, the intensity bit set while reversed becomes the blink bit when the "
     "reversal is undone", [(1, 1, 1)], False),
    ("blink_before_reverse", E + b"5;7mX", "as above: the blink bit becomes the intensity bit",
     [(1, 1, 1)], False),
    ("restore_keeps_the_colours", E + b"31m" + E + b"s" + E + b"32m" + E + b"uX",
     "ESC[u restores only the position (ANSI.SYS); xterm's restore also brings back the colours",
     [(1, 1, 1)], False),
    ("form_feed_clears", b"abc\x0cX", "FF clears the window and homes; a VT100 takes it as LF",
     [(1, 1, 3), (2, 4, 4)], True),
    ("tab_is_a_character", b"a\tb", "TAB goes to the console, which draws its glyph; a VT100 "
     "moves to the next tab stop", [(1, 2, 3), (1, 9, 9)], True),
    ("escape_without_bracket_shows_the_character", b"\x1bxA",
     "an ESC not followed by [ is dropped and what follows it shown; a VT100 ignores ESC x",
     [(1, 1, 2)], True),
    ("unknown_sequence_shown", E + b"5Z",
     "a sequence with an unknown final character is shown as text (after the ESC)",
     [(1, 1, 3)], True),
    ("double_semicolon_shown", E + b"1;;5mX",
     "two ';' in a row abort the sequence, which is shown as text", [(1, 1, 7)], True),
]


def check_chat(chat_dump, failures):
    runs = json.loads(subprocess.run([chat_dump], check=True, capture_output=True).stdout)
    screens = {}
    for name, run in runs.items():
        reference, reference_cursor = pyte_screen(bytes(run["sent"]))
        local = [[(bytes([ch]).decode("cp437"), attr) for ch, attr in row] for row in run["rows"]]
        local_cursor = tuple(run["cursor"])
        diff = differing_cells(local, reference)
        if diff or local_cursor != reference_cursor:
            failures.append("chat %s: the local screen and pyte differ (cursor %s, pyte %s)\n%s"
                            % (name, local_cursor, reference_cursor,
                               describe(diff, local, reference)))
        screens[name] = (reference, reference_cursor)
    plain, plain_cursor = screens.pop("no_chat")
    if sum(1 for row in plain for ch, _ in row if ch != " ") < 10:
        failures.append("chat: the run without a chat drew next to nothing")
    for name, (screen, cursor) in screens.items():
        diff = differing_cells(screen, plain)
        if diff or cursor != plain_cursor:
            failures.append("chat %s: pyte's screen after the chat is not the one without it "
                            "(cursor %s, without the chat %s)\n%s"
                            % (name, cursor, plain_cursor,
                               describe(diff, screen, plain, ("after the chat", "without it"))))
        print("%-40s %s" % ("chat: " + name, "same" if not diff and cursor == plain_cursor
                            else "DIFFERENT"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--chat-dump")
    args = parser.parse_args()
    failures = []
    if args.chat_dump:
        check_chat(args.chat_dump, failures)

    fixtures = sorted(f for f in os.listdir(args.fixtures) if f.lower().endswith(".ans"))
    if not fixtures:
        failures.append("no fixtures in %s" % args.fixtures)
    for name in fixtures:
        with open(os.path.join(args.fixtures, name), "rb") as f:
            data = f.read()
        local, local_cursor = local_screen(args.dump, data)
        reference, reference_cursor = pyte_screen(data)
        diff = differing_cells(local, reference)
        if diff:
            failures.append("%s: %d cells differ\n%s" % (name, len(diff),
                                                         describe(diff, local, reference)))
        if local_cursor != reference_cursor:
            failures.append("%s: cursor %s, pyte %s" % (name, local_cursor, reference_cursor))
        # A fixture that leaves the screen blank would compare nothing.
        drawn = sum(1 for row in local for ch, _ in row if ch != " ")
        if drawn < 200:
            failures.append("%s: only %d characters drawn" % (name, drawn))
        print("%-40s %s" % (name, "same" if not diff and local_cursor == reference_cursor
                                  else "DIFFERENT"))

    for name, data, reason, regions, cursor_differs in DIFFERENCES:
        local, local_cursor = local_screen(args.dump, data)
        reference, reference_cursor = pyte_screen(data)
        diff = differing_cells(local, reference)
        want = cells_of(regions)
        if diff != want:
            failures.append("difference %s (%s): expected cells %s to differ, got\n%s" % (
                name, reason, sorted(want), describe(diff ^ want, local, reference)))
        if (local_cursor != reference_cursor) != cursor_differs:
            failures.append("difference %s: cursor %s, pyte %s" % (
                name, local_cursor, reference_cursor))
        print("%-40s differs as listed" % name if diff == want else "%-40s UNEXPECTED" % name)

    if failures:
        print("\n".join(["", "FAILURES:"] + failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
