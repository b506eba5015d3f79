#!/usr/bin/env python3
"""`make demo` as a person sees it: tools/demo.py under a pseudo-terminal, read through a real
terminal emulator (pyte) and typed at like a sysop would.

    test_demo_terminal.py --build <host build directory>

The door runs in its shipped demo directory (normal mode, ANSI screen file, the build's default
password). The test waits for the screen file, types a wrong character, a cursor key and a
Backspace, then the rest of the password, and checks the terminal's cells (characters as
Unicode, colours) at each step, the hint with the default password under the screen, the
welcome text and the exit code. In a terminal smaller than 80x26 the demo waits until it is
made larger, or the sysop gives up with Ctrl+C; without a terminal it says that it types the
password itself.
"""

import argparse
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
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


def demo():
    return [sys.executable, str(REPO / "tools" / "demo.py"), "--build", str(BUILD)]


class Terminal:
    def __init__(self, argv, rows=ROWS, columns=COLUMNS):
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # The size is the terminal's before the program looks at it.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
            os.chdir(REPO)
            os.execvp(argv[0], argv)
        self.status = None

    def resize(self, rows, columns):
        """As a window made larger: the program gets SIGWINCH."""
        self.screen.resize(rows, columns)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def text(self):
        return "\n".join(self.screen.display)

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
        return "".join(self.screen.buffer[r][c].data for c in range(self.screen.columns))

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


HINT = "Local mode: type the password, then Enter (the shipped default is %s)."
SIZE_NOTE = "The door's local screen needs a terminal of at least 80x26;"


class DemoTerminalTest(unittest.TestCase):
    def test_sysop_types_the_password_in_the_terminal(self):
        term = Terminal(demo())
        self.addCleanup(term.close)
        # The screen file: its box in code page 437 line characters, shown as Unicode.
        term.wait_for(lambda: "Password:" in term.row(9), "the screen file")
        # The hint under the door's screen, where the door's frames leave it.
        term.wait_for(lambda: term.row(25).rstrip() == HINT % default_password(), "the hint")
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
        self.assertEqual(term.row(25).rstrip(), HINT % default_password())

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

    def test_a_small_terminal_waits_until_it_is_large_enough(self):
        term = Terminal(demo(), rows=24, columns=80)
        self.addCleanup(term.close)
        term.wait_for(lambda: term.row(0).rstrip() == SIZE_NOTE
                      and term.row(1).rstrip() == "this one is 80x24.", "the size note")
        # The door does not start in it (its first frame would clear the note).
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            term.pump(0.05)
        self.assertIn(SIZE_NOTE, term.text())
        self.assertNotIn("Password:", term.text())
        term.resize(ROWS, COLUMNS)
        term.wait_for(lambda: "Password:" in term.row(9), "the screen file")
        term.wait_for(lambda: term.row(25).rstrip() == HINT % default_password(), "the hint")
        term.type(default_password().encode() + b"\r")
        term.wait_for(lambda: "Exit code 0. Press a key." in term.row(25), "the exit code")
        term.type(b"x")
        self.assertEqual(term.finish(), 0)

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
        # The board's chat-start screen (the demo has the release's display files), then the
        # chat's text under it.
        term.wait_for(lambda: "pulls up a chair" in term.text(), "the chat's start screen")
        term.type(b"hi")
        term.wait_for(lambda: any(term.row(r).startswith("hi ") for r in range(25)),
                      "the chat's text")
        term.type(b"\x1b")
        term.wait_for(lambda: "goes back to the lantern" in term.text(), "the chat's end screen")
        time.sleep(1.0)
        term.type(b"x")
        # The entry's mask at its place, in the entry's colour, and nothing of the door's cursor
        # sequence shown as text anywhere.
        term.wait_for(lambda: term.row(9)[first] == "*", "the mask of the key after the chat")
        self.assertEqual(term.colours(9, first), ("brightbrown", "black"))
        self.assertNotIn("[9;", term.text())
        self.assertNotIn("\u2190", term.text())
        term.type(b"\x7f" + default_password().encode() + b"\r")
        term.wait_for(lambda: "Welcome home." in term.row(11), "the welcome text")
        term.wait_for(lambda: "Exit code 0. Press a key." in term.row(25), "the exit code")
        term.type(b"x")
        self.assertEqual(term.finish(), 0)

    def test_ctrl_c_gives_up_waiting(self):
        term = Terminal(demo(), rows=20, columns=70)
        self.addCleanup(term.close)
        term.wait_for(lambda: term.row(1).rstrip() == "this one is 70x20.", "the size note")
        # Narrower still: the note follows the window.
        term.resize(20, 60)
        term.wait_for(lambda: "Now 60x20." in term.text(), "the new size")
        term.type(b"\x03")
        self.assertEqual(term.finish(), 1)
        self.assertIn("The demo did not start: the terminal is smaller than 80x26.", term.text())
        self.assertNotIn("Traceback", term.text())

    def test_without_a_terminal_it_types_the_password_itself(self):
        result = subprocess.run(demo(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=60)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[0], "No terminal to show the door on: the demo types the default "
                         "password %s and Enter itself; the door's last screen follows."
                         % default_password())
        self.assertIn("Welcome home. The door lets you pass.", lines[12])
        self.assertEqual(lines[-1], "passdoor ended with exit code 0 (the right password)")
        self.assertEqual(result.returncode, 0)

    def test_a_wrong_password_is_the_doors_ending_not_a_failure_of_the_demo(self):
        result = subprocess.run(demo() + ["--keys", "nope\\r"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[-1],
                         "passdoor ended with exit code 5 (local mode, the password was not given)")
        self.assertEqual(result.returncode, 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args, rest = parser.parse_known_args()
    BUILD = Path(args.build).resolve()
    unittest.main(argv=[sys.argv[0]] + rest)
