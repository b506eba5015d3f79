"""`make board` (tools/board.py): two callers in a row on the board it runs, through telnet.

The board runs as a sysop would start it, from the release archive, in a process group of its
own. Each caller is the real `telnet localhost PORT` in a terminal of its own (a pty), whose
output a terminal emulator (pyte) turns into the caller's screen: a UTF-8 terminal, as a
terminal of today is, or with --cp437 one that speaks code page 437 itself. At the end the
test stops the board with SIGINT to its whole group, as Ctrl+C in a terminal does, and checks
that nothing of it is left running.
"""

import codecs
import socket

import fcntl
import os
import pty
import re
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest
from pathlib import Path

import pyte

from harness import REPO, build_dir, free_tcp_port
from test_door_remote import Caller
from test_release import ARCHIVE, SAMPLE_PASSWORD, WELCOME_ROW

WELCOME = "Welcome to the back room, Guest Caller."
GREETING = b"Back at the Lantern Room"
PROMPT_END = b"minutes on the clock.\r\n"
# The sample's mask, code 254, as UTF-8. Between the prompt screen and the end of his entry the
# caller sees cursor moves, colours and masks: a character of the password there would mean the
# client echoed it itself.
MASK = "\u25a0".encode()
ENTRY_FIELD = b"\x1b[9;25H"
TELNET_CLOSED = b"Connection closed by foreign host."
# The sample prompt screen's frame, first and last cells of its top row (columns 3 and 78).
BOX_TOP = ("\u2554", "\u2557")


class TelnetCaller:
    """`telnet localhost PORT` in an 80x25 pty, as a person at a terminal would run it: a
    terminal that shows UTF-8, or code page 437."""

    def __init__(self, port, encoding="utf-8"):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.proc = subprocess.Popen(["telnet", "localhost", str(port)], stdin=slave,
                                     stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.fd = master
        self.encoding = encoding
        self.decoder = codecs.getincrementaldecoder(encoding)(errors="replace")
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.received = bytearray()
        self.up = True
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:      # EIO once telnet has ended and the pty is closed
                data = b""
            with self.lock:
                if not data:
                    self.up = False
                    self.lock.notify_all()
                    return
                self.received += data
                self.stream.feed(self.decoder.decode(data))
                self.lock.notify_all()

    # The same waits on the screen and the bytes as the modem caller's.
    wait = Caller.wait
    row = Caller.row
    wait_for_row = Caller.wait_for_row
    wait_for_bytes = Caller.wait_for_bytes

    def wait_closed(self, timeout=30.0):
        self.wait(lambda: not self.up, timeout, "the line close")
        self.proc.wait(timeout=10)

    def enter(self, text):
        os.write(self.fd, text.encode(self.encoding) + b"\r")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        try:
            os.close(self.fd)
        except OSError:
            pass


class Board:
    def __init__(self, test, *options, env=None, headless=True):
        """The board as `make board` runs it, with these options; env with a DISPLAY (and
        headless=False) opens DOSBox's window there, for the sysop's keys."""
        self.port = free_tcp_port()
        self.proc = subprocess.Popen(
            [sys.executable, str(REPO / "tools" / "board.py"), "--port", str(self.port),
             "--archive", str(ARCHIVE), "--build", str(build_dir())] +
            (["--headless"] if headless else []) + list(options),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True, start_new_session=True, env=env)
        test.addCleanup(self.kill)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, pattern, timeout=60.0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    m = re.search(pattern, line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the board did not print %r; it printed:\n%s"
                                         % (pattern, "\n".join(self.lines)))
                self.cond.wait(left)

    def wait_free(self, calls, timeout=60.0):
        """Until the board has said "the line is free" after `calls` calls: it says so once the
        call's outcome is logged and the next caller can get through."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while sum(line.endswith("the line is free") for line in self.lines) < calls:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the line was not free after %d calls; the board "
                                         "printed:\n%s" % (calls, "\n".join(self.lines)))
                self.cond.wait(left)

    def dump(self):
        """What the board printed and what its loop wrote, for a failure's message."""
        text = "board printed:\n" + "\n".join(self.lines)
        m = [re.search(r"installed in (\S+)", line) for line in self.lines]
        m = [x for x in m if x]
        if m:
            for path in sorted(Path(m[0].group(1)).glob("**/*.TXT")) + \
                    sorted(Path(m[0].group(1)).glob("*.LOG")):
                text += "\n%s: %r" % (path.name, path.read_bytes()[-300:])
        return text

    def group_alive(self):
        try:
            os.killpg(self.proc.pid, 0)
            return True
        except ProcessLookupError:
            return False

    def kill(self):
        # As Ctrl+C first, so that the board removes its directory; then for good.
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGINT)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
        if self.group_alive():
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


class BoardTest(unittest.TestCase):
    def setUp(self):
        if not ARCHIVE.is_file():
            self.skipTest("%s has not been built (make release)" % ARCHIVE)

    def call(self, board, encoding="utf-8"):
        caller = TelnetCaller(board.port, encoding)
        self.addCleanup(caller.close)
        try:
            caller.wait_for_row(2, "T H E   L A N T E R N   R O O M", timeout=60)
            caller.wait_for_row(12, "minutes on the clock.")
        except AssertionError as e:
            raise AssertionError("%s\n%s" % (e, board.dump())) from None
        time.sleep(0.6)
        return caller

    def entry(self, caller):
        """What reached the caller's terminal between the prompt screen and the entry's end."""
        received = bytes(caller.received)
        # From the move to the entry field, after the screen file's last line.
        start = received.index(ENTRY_FIELD, received.index(PROMPT_END))
        # Up to the welcome text's cleared screen, or telnet's own word that the line closed.
        ends = [received.find(mark, start) for mark in (b"\x1b[2J", TELNET_CLOSED)]
        return received[start:min([e for e in ends if e >= 0] + [len(received)])]

    def assertLineFreeAfter(self, board, number, outcome):
        """Call `number` ended with `outcome`, and the board said the line is free only after
        it: each call's outcome, then "the line is free", call after call."""
        board.wait_line(r"call %d: %s" % (number, outcome))
        def events():
            return [line for line in board.lines if re.search(r"call \d+:|line is free", line)]

        deadline = time.monotonic() + 30
        while len(events()) < 2 * number and time.monotonic() < deadline:
            time.sleep(0.1)
        events = events()
        expected = [r"^board: call %d: " % n if i % 2 == 0 else r"^board: the line is free$"
                    for n in range(1, number + 1) for i in range(2)]
        self.assertEqual(len(events), len(expected), board.dump())
        for line, pattern in zip(events, expected):
            self.assertRegex(line, pattern, board.dump())

    def assertEntryOnly(self, entry, mask, erase=None):
        """Nothing but cursor moves, colours and masks (and the erase character of a
        Backspace, where one was typed) reached the caller during his entry."""
        shown = re.escape(mask) + (b"|" + re.escape(erase) if erase else b"")
        pattern = rb"(?:\x1b\[[0-9;]*[A-Za-z]|" + shown + rb")*"
        self.assertIsNotNone(re.fullmatch(pattern, entry), entry)

    def test_two_calls_in_a_row_then_ctrl_c(self):
        board = Board(self)
        board.wait_line(r"telnet localhost %d" % board.port)
        scratch = Path(board.wait_line(r"installed in (\S+)").group(1))
        self.assertTrue(scratch.is_dir())

        # The right password: the welcome text, then the board takes the line back and ends
        # the call itself.
        caller = self.call(board)
        # The prompt screen's frame in a UTF-8 terminal, drawn by the board's code page 437.
        top = caller.row(1)
        self.assertEqual((top[2], top[77]), BOX_TOP, top)
        self.assertEqual(caller.row(2)[2], "\u2551")
        self.assertNotIn(b"\xc9", caller.received)
        # A typo taken back with the terminal's Backspace key, which sends DEL.
        caller.enter(SAMPLE_PASSWORD[:-1] + "x\x7f" + SAMPLE_PASSWORD[-1])
        caller.wait_for_row(WELCOME_ROW, WELCOME)
        caller.wait_for_bytes(GREETING)
        caller.wait_closed(timeout=30)
        # The board's greeting starts a line of its own under the door's welcome text.
        self.assertTrue(caller.row(WELCOME_ROW).rstrip().endswith(WELCOME),
                        caller.screen.display)
        self.assertTrue(caller.row(WELCOME_ROW + 1).startswith(GREETING.decode()),
                        caller.screen.display)
        # Only the door's masks, one for each key, the Enter's included: the client neither
        # echoed the password nor sent the door anything of its own.
        entry = self.entry(caller)
        self.assertEntryOnly(entry, MASK, erase="\u00b7".encode())
        # The Backspace took the typo back (the door let him in): one erase character.
        self.assertEqual(entry.count("\u00b7".encode()), 1)
        self.assertEqual(entry.count(ENTRY_FIELD + MASK * (len(SAMPLE_PASSWORD) + 1)), 1)
        self.assertNotIn(MASK * (len(SAMPLE_PASSWORD) + 2), entry)
        self.assertLineFreeAfter(board, 1, "the door let the caller in")

        # A wrong password on the next call: the door drops the line at once.
        caller = self.call(board)
        caller.enter(SAMPLE_PASSWORD.lower())
        caller.wait_closed(timeout=30)
        self.assertEntryOnly(self.entry(caller), MASK)
        self.assertNotIn(b"Welcome", caller.received)
        self.assertNotIn(GREETING, caller.received)
        self.assertLineFreeAfter(board, 2, "the door dropped the line")

        os.killpg(board.proc.pid, signal.SIGINT)
        try:
            self.assertEqual(board.proc.wait(timeout=30), 0)
        except subprocess.TimeoutExpired:
            self.fail("the board did not stop within 30 s\n" + board.dump())
        board.wait_line(r"nothing is left running")
        deadline = time.monotonic() + 10
        while board.group_alive() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(board.group_alive(), "a process of the board is still running")
        self.assertFalse(scratch.exists())

    def test_a_terminal_that_speaks_code_page_437(self):
        board = Board(self, "--cp437")
        board.wait_line(r"telnet localhost %d" % board.port)
        caller = self.call(board, "cp437")
        top = caller.row(1)
        self.assertEqual((top[2], top[77]), BOX_TOP, top)
        self.assertIn(b"\xc9" + b"\xcd" * 74 + b"\xbb", caller.received)
        caller.enter(SAMPLE_PASSWORD.lower())
        caller.wait_closed(timeout=30)
        self.assertEntryOnly(self.entry(caller), b"\xfe")
        self.assertLineFreeAfter(board, 1, "the door dropped the line")

    def test_a_port_in_use(self):
        with socket.create_server(("127.0.0.1", 0)) as taken:
            port = taken.getsockname()[1]
            result = subprocess.run(
                [sys.executable, str(REPO / "tools" / "board.py"), "--headless", "--port",
                 str(port), "--archive", str(ARCHIVE), "--build", str(build_dir())],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "board: cannot answer calls on port %d: "
                         "Address already in use\n" % port)
        self.assertEqual(result.stderr, "")

    def test_a_board_that_writes_door_sys_or_dorinfo(self):
        # The board's batch writes C:\\NODE1\\DOOR.SYS (or DORINFO1.DEF) for the call and starts
        # the door with its path.
        for option, name, template in (("doorsys", "DOOR.SYS", "DOORSYS.TPL"),
                                       ("dorinfo", "DORINFO1.DEF", "DORINFO.TPL")):
            with self.subTest(option=option):
                board = Board(self, "--dropfile", option)
                board.wait_line(r"telnet localhost %d" % board.port)
                scratch = Path(board.wait_line(r"installed in (\S+)").group(1))
                caller = self.call(board)
                caller.enter(SAMPLE_PASSWORD)
                caller.wait_for_row(WELCOME_ROW, WELCOME)
                caller.wait_for_bytes(GREETING)
                caller.wait_closed(timeout=30)
                board.wait_line(r"call 1: the door let the caller in")
                written = (scratch / "NODE1" / name).read_bytes()
                expected = (scratch / "BBS" / template).read_bytes()
                if option == "dorinfo":
                    self.assertEqual(written, expected)
                else:
                    lines, before = written.split(b"\r\n"), expected.split(b"\r\n")
                    self.assertIn(lines[18], (b"30", b"29"))
                    self.assertEqual(lines[:17] + lines[19:], before[:17] + before[19:])
                board.kill()

if __name__ == "__main__":
    unittest.main()
