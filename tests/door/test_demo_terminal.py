#!/usr/bin/env python3
"""`make demo` as a person sees it: tools/demo.py under a pseudo-terminal, read through a real
terminal emulator (pyte) and typed at like a sysop would.

    test_demo_terminal.py --build <host build directory>

The door runs in its shipped demo directory (normal mode, ANSI screen file, the build's default
password). The test waits for the screen file, types a wrong character, a cursor key and a
Backspace, then the rest of the password, and checks the terminal's cells (characters as
Unicode, colours) at each step, the welcome text and the exit code.
"""

import argparse
import fcntl
import os
import pty
import re
import select
import struct
import sys
import termios
import time
import unittest
from pathlib import Path

import pyte

REPO = Path(__file__).resolve().parents[2]
BUILD = None
ROWS, COLUMNS = 30, 90


def default_password():
    cache = (BUILD / "CMakeCache.txt").read_text()
    m = re.search(r"^PD_DEFAULT_PASSWORD:STRING=(.*)$", cache, re.M)
    return m.group(1) if m else "Pebble"


class Terminal:
    def __init__(self, argv):
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(REPO)
            os.execvp(argv[0], argv)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self.status = None

    def pump(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if data:
            self.stream.feed(data)

    def row(self, r):
        return "".join(self.screen.buffer[r][c].data for c in range(COLUMNS))

    def cell(self, r, c):
        return self.screen.buffer[r][c]

    def colours(self, r, c):
        """(foreground, background) of a cell; pyte shows the bright colours (90-97) as bold, and names colour 3 brown."""
        ch = self.screen.buffer[r][c]
        return ("bright" + ch.fg if ch.bold else ch.fg), ch.bg

    def frame_complete(self):
        """Whether the last frame has come in whole: the front end hides the cursor at the start
        of each frame and shows it again, in its place, at the end. A read from the terminal can
        end anywhere in a frame, with the cells half drawn and the cursor not yet placed."""
        return not self.screen.cursor.hidden

    def cursor(self):
        return self.screen.cursor.y, self.screen.cursor.x

    def wait_for(self, predicate, what, timeout=20.0):
        """Waits until a whole frame shows what `predicate` looks for."""
        deadline = time.monotonic() + timeout
        while not (self.frame_complete() and predicate()):
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s; cursor at %s; screen:\n%s"
                                     % (what, self.cursor(), "\n".join(self.screen.display)))
            self.pump(0.05)

    def type(self, data):
        os.write(self.fd, data)

    def finish(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            self.pump(0.05)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                # Whatever was written last.
                for _ in range(5):
                    self.pump(0.02)
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
            if time.monotonic() > deadline:
                os.kill(self.pid, 9)
                raise AssertionError("the demo did not end")

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)


class DemoTerminalTest(unittest.TestCase):
    def test_sysop_types_the_password_in_the_terminal(self):
        term = Terminal([sys.executable, str(REPO / "tools" / "demo.py"), "--build", str(BUILD)])
        self.addCleanup(term.close)
        # The screen file: its box in code page 437 line characters, shown as Unicode.
        term.wait_for(lambda: "Password:" in term.row(9), "the screen file")
        self.assertEqual(term.row(2)[14], "\u2554")
        self.assertEqual(term.row(2)[65], "\u2557")
        self.assertIn("\u2591\u2592\u2593  P E B B L E   S T O N E   B B S", term.row(4))
        self.assertIn("Node 1 \u00b7 members only", term.row(6))
        self.assertEqual(term.colours(2, 14), ("brightcyan", "blue"))

        password = default_password()
        first = 32  # the entry starts at column 33 of the PC screen
        term.type(password[:-1].encode())
        n = len(password) - 1
        # The mask and the cursor step are two writes; a frame may come between them, so the
        # wait is for both.
        term.wait_for(lambda: term.row(9)[first:first + n] == "*" * n
                      and term.cursor() == (9, first + n), "the masks and the cursor after them")
        self.assertEqual(term.colours(9, first), ("brightbrown", "black"))
        # Up is one key code of the entry (the ESC O A sequence must not come apart); without
        # Shift it is no hot key. F1 would be one: it draws a page of the sysop's bar.
        term.type(b"\x1bOA")
        term.wait_for(lambda: term.row(9)[first:first + n + 1] == "*" * (n + 1), "Up's mask")
        self.assertEqual(term.row(9)[first + n + 1], " ")
        # Backspace: the erase character (a centred dot) over the removed cell.
        term.type(b"\x7f")
        term.wait_for(lambda: term.row(9)[first + n] == "\u00b7" and term.cursor() == (9, first + n),
                      "the erase character with the cursor on it")
        self.assertEqual(term.row(9)[first:first + n], "*" * n)

        term.type(password[-1:].encode() + b"\r")
        term.wait_for(lambda: "Welcome home." in term.row(11), "the welcome text")
        self.assertEqual(term.row(11)[19:56], "Welcome home. The door lets you pass.")
        self.assertEqual(term.colours(11, 19)[0], "brightbrown")
        self.assertEqual(term.colours(11, 33)[0], "white")
        for r in range(25):
            if r != 11:
                self.assertEqual(term.row(r)[:80].strip(), "", "row %d" % r)
        term.wait_for(lambda: "Exit code 0. Press a key." in term.row(25), "the exit code")
        term.type(b"x")
        self.assertEqual(term.finish(), 0)
        self.assertTrue(any("passdoor ended with exit code 0" in line
                            for line in term.screen.display))

    def test_escape_ends_the_sysops_chat(self):
        # Alt+C (ESC c from the terminal), a word, Escape; a key typed a second later is the
        # password entry's again: the door's wait for the rest of a cursor key after the Escape
        # lasts a tenth of a second, as on a PC, not two seconds, in which the key would have
        # gone on with the chat and the Escape been lost.
        term = Terminal([sys.executable, str(REPO / "tools" / "demo.py"), "--build", str(BUILD)])
        self.addCleanup(term.close)
        term.wait_for(lambda: "Password:" in term.row(9), "the screen file")
        first = 32
        term.type(b"\x1bc")
        time.sleep(0.5)
        term.type(b"hi")
        term.wait_for(lambda: term.row(9)[first:first + 2] == "hi", "the chat's text")
        term.type(b"\x1b")
        time.sleep(1.0)
        term.type(b"x")
        # The entry's mask over the chat's first character, in the entry's colour, and nothing
        # of the door's cursor sequence shown as text after it.
        term.wait_for(lambda: term.row(9)[first] == "*", "the mask of the key after the chat")
        self.assertEqual(term.row(9)[first:first + 3], "*i ")
        self.assertEqual(term.colours(9, first), ("brightbrown", "black"))
        term.type(b"\x7f" + default_password().encode() + b"\r")
        term.wait_for(lambda: "Welcome home." in term.row(11), "the welcome text")
        term.wait_for(lambda: "Exit code 0. Press a key." in term.row(25), "the exit code")
        term.type(b"x")
        self.assertEqual(term.finish(), 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args, rest = parser.parse_known_args()
    BUILD = Path(args.build).resolve()
    unittest.main(argv=[sys.argv[0]] + rest)
