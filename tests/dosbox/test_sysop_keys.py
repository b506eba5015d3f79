"""The sysop's side of PASSDOOR.EXE on real DOS, during a call on the soft modem.

A caller is on the line (a TCP peer of DOSBox's soft modem, read through pyte) while the sysop
presses keys on DOSBox's own keyboard under Xvfb (xdotool), Shift held down for the Shift keys
until the door has taken them (it reads the shift flags when it takes a key), the way they
arrive on a BBS machine. The BIOS's shift flags at 0040:0017 are seen to follow the Shift key
twice: directly (EXITCODE.EXE logs them with every key) and in the door, where the same key acts
with Shift and reaches the password entry as an ordinary key without it. The caller must see exactly what the sysop's
actions send and nothing of the status bar; the local screen, dumped cell by cell after the
door has ended, shows the bar page, its marks and the chat in its colours; a capture while the
door runs shows the 50-line mode.
"""

import struct
import tempfile
import time
import unittest

from demo_pictures import Capture
from harness import DosBox, exe
from harness import LOCAL_NOT_PASSED, Screen
from test_door_local import ENTER, HIDDEN, PAUSE, UP, Door, ini, keys
from test_door_remote import (BACK_AT_THE_BBS, MINUTES, PROMPT_COLUMN, PROMPT_ROW, Bbs, Caller,
                              drop_record, report)

NAME, LOCATION, COMMENT = 0, 31, 1205
F2, ALT_T = 0x3C00, 0x1400
SNAPSHOT = 0xFFFE  # KEYFEED.EXE: a snapshot of the text page at that point
LEVEL, KILL, VIP, CHAT = 1143, 1184, 1193, 1285
BBS_NAME, DISPLAY_DIRECTORY, SYSOP_CHAT, CALLER_CHAT = 501, 1798, 3662, 3673
BAR_TEXT, BAR_VALUE = 0x70, 0x74  # black and red on light grey
VIP_MARK, FLAG_MARK = 0xFA, 0xFC  # blinking light green and light red on grey
MARK = 4
MASK_CHAR = 254  # the default mask character
# The chat colours the BBS's configuration gives: green for the sysop, light magenta for the
# caller.
SYSOP_COLOUR, CALLER_COLOUR = b"\x1b[0;32m", b"\x1b[0;1;35m"
LOCKOUT_TEXT = "You are locked out of this board."
# The password entry's colours (light magenta on black), as the chat gives them back.
ENTRY_COLOUR = b"\x1b[0;35;40m\x1b[1m"


def text_field(record, offset, text):
    record[offset] = len(text)
    record[offset + 1:offset + 1 + len(text)] = text.encode("cp437")


class QuietCaller(Caller):
    """A caller who sends nothing unasked: a keep-alive NUL that comes right after an Escape
    would make the door take the Escape for the start of a cursor key."""

    def _keep_alive(self):
        pass


class SysopKeys(unittest.TestCase):
    def bbs(self):
        bbs = Bbs(self)
        drop = bytearray(bbs.drop)
        text_field(drop, NAME, "Jane Doe")
        text_field(drop, LOCATION, "Springfield")
        text_field(drop, COMMENT, "Pays in cookies")
        drop[LEVEL:LEVEL + 2] = struct.pack("<H", 50)
        drop[KILL], drop[VIP], drop[CHAT] = 0, 0, 1
        config = bytearray(bbs.config)
        text_field(config, BBS_NAME, "Pebble BBS")
        text_field(config, DISPLAY_DIRECTORY, "C:\\DISP\\")
        config[SYSOP_CHAT:SYSOP_CHAT + 11] = bytes([len(SYSOP_COLOUR)]) + SYSOP_COLOUR.ljust(10)
        config[CALLER_CHAT:CALLER_CHAT + 11] = bytes([len(CALLER_COLOUR)]) + CALLER_COLOUR.ljust(10)
        bbs.drop, bbs.config = bytes(drop), bytes(config)
        (bbs.path / "BBS" / "PCEDOOR.DA0").write_bytes(bbs.drop)
        (bbs.path / "BBS" / "EXPRESS.CF0").write_bytes(bbs.config)
        (bbs.path / "DISP").mkdir()
        (bbs.path / "DISP" / "LOCKOUT.ANS").write_bytes(LOCKOUT_TEXT.encode() + b"\r\n")
        return bbs

    def call(self, bbs, box):
        box.start()
        box.wait_for_file("LINE.RDY", timeout=30)
        caller = QuietCaller(bbs.tcp_port)
        self.addCleanup(caller.close)
        caller.wait_for_row(PROMPT_ROW, "PassWord: ")
        # The first character the door takes after opening the port carries any stale line
        # status with it: let a NUL (no key for the door) be that one.
        caller.type("\0")
        time.sleep(0.5)
        return caller

    def mark(self, caller):
        """A point in what the caller received, for what_came_after."""
        with caller.lock:
            return len(caller.received)

    def what_came_after(self, caller, mark):
        with caller.lock:
            return bytes(caller.received[mark:])

    def capture_until(self, box, predicate, what, timeout=15.0):
        """Captures the screen until predicate(capture) holds (the door may still be busy with
        the last key)."""
        deadline = time.monotonic() + timeout
        while True:
            shot = Capture(box.screenshot())
            if predicate(shot):
                return
            if time.monotonic() > deadline:
                self.fail("the local screen did not show %s within %.0f s" % (what, timeout))
            time.sleep(0.1)

    @staticmethod
    def bar_lines(shot):
        """How many pixel lines from the top of a capture are the bar's grey."""
        grey = shot.at(2, 0)
        lines = 0
        while lines < shot.height and shot.at(2, lines) == grey:
            lines += 1
        return lines

    def wait_bar_lines(self, box, lines):
        self.capture_until(box, lambda shot: self.bar_lines(shot) == lines,
                           "a bar of %d pixel lines" % lines)

    def wait_mark(self, box, row, column):
        """Waits until a 25-line screen shows something other than the bar's grey in a cell of
        the bar (the marks blink, so a capture may catch them off)."""
        def shown(shot):
            grey = shot.at(2, 0)
            width = shot.width // 80
            return any(shot.at(column * width + x, row * 16 + y) != grey
                       for x in range(width) for y in range(16))
        self.capture_until(box, shown, "the mark at row %d, column %d" % (row + 1, column + 1))

    def assertNothingOfTheBar(self, caller):
        seen = bytes(caller.received)
        for text in (b"User [", b"Comment [", b"LvL [", b"Min [", b"Vip", b"Kill User"):
            self.assertNotIn(text, seen)

    def test_bar_lines_chat_bell_and_lockout(self):
        bbs = self.bbs()
        box = bbs.box(x11=True)
        caller = self.call(bbs, box)
        start = self.mark(caller)
        box.key("F1")
        box.key_held("shift", "Insert")
        # 25 lines: the bar's two rows are 32 pixel lines of 16; 50 lines: 16 of 8.
        self.wait_mark(box, 0, 77)
        self.wait_bar_lines(box, 32)
        box.key_held("shift", "End")
        self.wait_bar_lines(box, 16)
        box.key_held("shift", "End")
        self.wait_bar_lines(box, 32)
        box.key_held("shift", "Up")
        box.key_held("shift", "Up")
        # Nothing of all this went to the caller.
        time.sleep(0.5)
        self.assertEqual(self.what_came_after(caller, start), b"")

        box.key("alt+c")
        box.type("Hi")
        caller.wait_for_bytes(SYSOP_COLOUR + b"i")
        caller.type("yo")
        caller.wait_for_bytes(CALLER_COLOUR + b"o")
        caller.type("\x1b")
        # The Escape that ends the chat is not echoed; the entry's colours come back.
        caller.wait_for_bytes(CALLER_COLOUR + b"o" + ENTRY_COLOUR)
        time.sleep(0.5)
        self.assertEqual(self.what_came_after(caller, start),
                         SYSOP_COLOUR + b"H" + SYSOP_COLOUR + b"i" + CALLER_COLOUR + b"y" +
                         CALLER_COLOUR + b"o" + ENTRY_COLOUR)
        # The caller's screen: the chat in both colours after the prompt.
        prompt_end = caller.row(PROMPT_ROW).index("PassWord: ") + len("PassWord: ")
        self.assertEqual(caller.row(PROMPT_ROW)[prompt_end:prompt_end + 4], "Hiyo")
        cells = caller.screen.buffer[PROMPT_ROW]
        self.assertEqual(cells[prompt_end].fg, "green")
        self.assertEqual((cells[prompt_end + 2].fg, cells[prompt_end + 2].bold),
                         ("magenta", True))

        mark = self.mark(caller)
        box.key_held("shift", "Home")
        caller.wait_for_bytes(b"\x07")
        # Up without Shift is no hot key: the password entry takes it and the caller sees a
        # mask for it.
        box.key("Up")
        caller.wait_for_bytes(b"*")
        # The door's first output after the chat: its mask lands at the entry's place, over the
        # chat's first character, in the entry's colour, and nothing of its cursor sequence
        # shows as text.
        caller.wait(lambda: caller.row(PROMPT_ROW)[prompt_end] == "*", what="the mask")
        self.assertEqual(caller.row(PROMPT_ROW).rstrip(), " " * PROMPT_COLUMN + "PassWord: *iyo")
        mask = caller.screen.buffer[PROMPT_ROW][prompt_end]
        self.assertEqual((mask.fg, mask.bold), ("magenta", True))
        box.key("alt+l")
        caller.wait_closed(timeout=30)
        result = box.wait()
        self.assertEqual(self.what_came_after(caller, mark)[:1], b"\x07")
        self.assertIn(LOCKOUT_TEXT.encode(), self.what_came_after(caller, mark))
        self.assertNothingOfTheBar(caller)

        self.assertEqual(result.exit_code, 0)
        self.assertEqual(report(result, "SAY.TXT")["dcd_before"], 0)
        drop = bbs.read("PCEDOOR.DA0")
        self.assertEqual(struct.unpack_from("<H", drop, LEVEL)[0], 0)
        self.assertEqual(drop[VIP], 1)
        self.assertIn(struct.unpack_from("<h", drop, MINUTES)[0], (47, 46))
        expected = bytearray(bbs.drop)
        expected[LEVEL:LEVEL + 2] = drop[LEVEL:LEVEL + 2]
        expected[VIP] = 1
        expected[MINUTES:MINUTES + 2] = drop[MINUTES:MINUTES + 2]
        self.assertEqual(drop, bytes(expected))
        self.assertEqual(bbs.read("EXPRESS.CF0"), bbs.config)

        # The local screen: page 1 with its marks, the chat below it in the BBS's colours.
        screen = result.screen
        self.assertEqual(screen.row_text(0), " User [%-30s][%-30s]  Vip [\x04] "
                         % ("Jane Doe", "Springfield"))
        self.assertEqual(screen.row_text(1)[:56], " Comment [%-45s]" % "Pays in cookies")
        self.assertEqual([screen.attr(0, c) for c in (0, 6, 7, 36, 37, 38, 39, 68, 79)],
                         [BAR_TEXT] * 2 + [BAR_VALUE] * 2 + [BAR_TEXT] * 2 + [BAR_VALUE] * 2 +
                         [BAR_TEXT])
        self.assertEqual((screen.char(0, 77), screen.attr(0, 77)), (MARK, VIP_MARK))
        self.assertEqual((screen.char(1, 77), screen.attr(1, 77)), (MARK, FLAG_MARK))
        # (The line switches cleared the local screen, prompt and all.) Nothing follows the
        # chat on its row: the mask's cursor sequence was not shown as text. The mask went to
        # the entry's place in the window below the bar, the screen's row 5.
        at = screen.find("Hiyo")
        self.assertIsNotNone(at, screen.text())
        self.assertEqual(screen.row_text(at[0])[at[1]:].rstrip(), "Hiyo", screen.text())
        self.assertEqual([screen.attr(at[0], at[1] + i) for i in range(4)],
                         [0x02, 0x02, 0x0D, 0x0D])
        mask_at = (PROMPT_ROW + 2, PROMPT_COLUMN + 10)
        self.assertEqual(screen.row_text(mask_at[0])[:mask_at[1] + 1], " " * mask_at[1] + "*",
                         screen.text())
        self.assertEqual(screen.attr(*mask_at), 0x0D)

    def test_quit_door_keeps_the_line_with_the_changes_in_the_drop_file(self):
        bbs = self.bbs()
        box = bbs.box(x11=True)
        caller = self.call(bbs, box)
        start = self.mark(caller)
        box.key("F2")
        box.key_held("shift", "Prior")
        # The kill flag's sweep takes two seconds, in which the door takes no keys: the next
        # key waits for its mark.
        box.key_held("shift", "Delete")
        self.wait_mark(box, 1, 61)
        box.key_held("shift", "Left")
        self.assertEqual(self.what_came_after(caller, start), b"")
        box.key("Prior")
        caller.wait_for_bytes(b"*")
        box.key("alt+q")
        caller.wait_for_bytes(BACK_AT_THE_BBS.encode() + b"\r\n")
        result = box.wait()
        self.assertEqual(result.exit_code, 1)
        self.assertEqual(report(result, "SAY.TXT")["dcd_before"], 1)
        # A cleared screen (ESC[2J leaves the cursor where it was), then the farewell.
        rows = [caller.row(r).rstrip() for r in range(25)]
        first = rows.index("The Sysop is throwing you uut of the door!")
        self.assertEqual(rows[first + 1:first + 3], ["Standby as control returns to Pebble BBS",
                                                     "5 4 3 2 1 Poff!" + BACK_AT_THE_BBS])
        self.assertEqual([r for r in rows if r], rows[first:first + 3])
        self.assertIn(b"\x1b[0;1;37;40m\x1b[2J\x07\r\n", bytes(caller.received))
        self.assertNothingOfTheBar(caller)

        drop = bbs.read("PCEDOOR.DA0")
        expected = bytearray(bbs.drop)
        expected[LEVEL:LEVEL + 2] = struct.pack("<H", 55)
        expected[KILL] = 1
        self.assertIn(struct.unpack_from("<h", drop, MINUTES)[0], (40, 39))
        expected[MINUTES:MINUTES + 2] = drop[MINUTES:MINUTES + 2]
        self.assertEqual(drop, bytes(expected))

        # The local screen: page 2 with the new values and the kill mark above the farewell.
        screen = result.screen
        self.assertEqual(screen.row_text(0)[:10], " LvL [ 55]")
        # The time left as it was at Shift+Left; a minute of the clock may end in between.
        self.assertIn(screen.row_text(1)[:10], (" Min [ 40]", " Min [ 39]"))
        self.assertEqual((screen.char(1, 61), screen.attr(1, 61)), (MARK, FLAG_MARK))
        self.assertEqual(screen.attr(0, 8), BAR_VALUE)
        self.assertEqual(screen.row_text(3).rstrip(), "The Sysop is throwing you uut of the door!")

    def test_the_shift_flags_follow_the_shift_key(self):
        # What the door's Shift keys rest on: EXITCODE.EXE logs each key with the BIOS's shift
        # flags at 0040:0017 as it takes the key.
        with tempfile.TemporaryDirectory(prefix="pd-shift-") as work:
            with DosBox(exe("EXITCODE.EXE"), work, args="0 KEYS", x11=True, timeout=60) as box:
                box.wait_for_file("RESULT.TXT")
                box.key_held("shift", "Up")
                box.key("Up")
                box.key_held("shift", "Next")
                box.key("Escape")
                result = box.wait()
            logged = [line.split() for line in result.text("KEYS.TXT").splitlines()]
        keys_seen = [k for k, _ in logged]
        either_shift = [int(f[len("SHIFT="):], 16) & 3 != 0 for _, f in logged]
        self.assertEqual(keys_seen, ["KEY=4800", "KEY=4800", "KEY=5100", "KEY=011B"])
        self.assertEqual(either_shift, [True, False, True, False])

    def test_the_bar_of_a_monochrome_screen(self):
        # Mode 7 at the start: black on light grey without highlight, the mark blinking white on
        # black. The sysop shows page 1 (F1, fed into the keyboard buffer) before the password.
        door = Door(self, ini(**HIDDEN), typed=[0x3B00] + keys("Secret\r"))
        drop = bytearray(drop_record(1, 1))
        drop[1383] = 1  # a local call
        text_field(drop, NAME, "Jane Doe")
        drop[VIP] = 1
        (door.path / "BBS").mkdir()
        (door.path / "BBS" / "PCEDOOR.DA0").write_bytes(bytes(drop))
        result, fed, left = door.run(env={"PCEXPRESS": "C:\\BBS"},
                                     settings={"dosbox": {"machine": "hercules"}})
        self.assertEqual((result.exit_code, left), (0, 0))
        screen = result.screen
        self.assertEqual(screen.mode, 7)
        self.assertEqual(screen.row_text(0)[:16], " User [Jane Doe ")
        self.assertEqual((screen.char(0, 77), screen.attr(0, 77)), (MARK, 0x8F))
        self.assertEqual({screen.attr(r, c) for r in (0, 1) for c in range(80)} - {0x8F}, {0x70})
        # The welcome text on the cleared window below the bar.
        self.assertEqual(screen.row_text(13)[29:36], "Come in")


class SysopKeysLocal(unittest.TestCase):
    """The sysop's keys in local mode, without a drop file: the keys fed into the keyboard buffer
    by KEYFEED.EXE, one a tick."""

    def test_the_file_name_entry_with_the_bar_off(self):
        # Alt+T with the bar never shown: B I G Up . B I N names BIG.BIN (Up adds nothing), the
        # file is shown, and the rows come back to the door's window: the masks of the entry
        # that follows land on row 5, where the caller has them, not two rows lower.
        typed = ([ALT_T] + keys("BIG") + [UP] + keys(".BIN") + [PAUSE, 3, SNAPSHOT, ENTER] +
                 keys("x\r"))
        door = Door(self, ini(**HIDDEN), typed=typed)
        (door.path / "BIG.BIN").write_bytes(b"Big file\r\n")
        result, fed, left = door.run()
        # "x" is a wrong password: local mode ends with its own code.
        self.assertEqual((result.exit_code, left), (LOCAL_NOT_PASSED, 0))
        entry = Screen(door.path.joinpath("SNAP1.BIN").read_bytes() + bytes(4))
        self.assertEqual(entry.row_text(1)[:12], " [BIG.BIN" + "\xb7" * 3)
        screen = result.screen
        self.assertEqual(screen.row_text(0).strip() + screen.row_text(1).strip(), "",
                         screen.text())
        self.assertEqual([screen.char(4, c) for c in (9, 10)], [MASK_CHAR] * 2, screen.text())
        self.assertEqual(screen.row_text(5).rstrip(), "Big file", screen.text())

    def test_page_2_without_a_drop_file_shows_the_time_the_door_has(self):
        result, _, left = Door(self, ini(**HIDDEN), typed=[F2] + keys("Secret\r")).run()
        self.assertEqual((result.exit_code, left), (0, 0))
        # No time limit: the most the time keys give, from the door's start (a minute may end
        # in between).
        self.assertIn(result.screen.row_text(1)[:10], (" Min [999]", " Min [998]"))

    def test_a_password_cut_by_its_line_is_told_to_the_sysop(self):
        password = "".join(chr(ord("a") + i % 26) for i in range(247))
        settings = dict(HIDDEN, General=dict(HIDDEN["General"], PassWord=password))
        result, _, left = Door(self, ini(**settings), typed=keys(password[:246] + "\r")).run()
        self.assertEqual((result.exit_code, left), (0, 0))
        screen = result.screen
        self.assertEqual(screen.row_text(0).rstrip(), " PassWord in Mirt_Pas.Ini is too long: "
                         "only its first 246 characters count.")
        self.assertEqual(screen.row_text(1)[:41], " A line of the file holds 255 characters.")
        self.assertNotIn("abcdef", screen.text())
        # The right password, the first 246 characters; the window starts below the note.
        self.assertEqual(screen.row_text(13)[29:36], "Come in", screen.text())


if __name__ == "__main__":
    unittest.main()
