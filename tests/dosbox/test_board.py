"""`make board` (tools/board.py): two callers in a row on the board it runs, as telnet clients.

The board runs as a sysop would start it, from the release archive, in a process group of its
own; the callers speak telnet the way common clients do (they answer the board's option
requests and send Enter as CR NUL). At the end the test stops the board with SIGINT to its whole
group, as Ctrl+C in a terminal does, and checks that nothing of it is left running.
"""

import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

from harness import REPO, build_dir, free_tcp_port
from test_door_remote import Caller
from test_release import ARCHIVE, SAMPLE_PASSWORD, WELCOME_ROW

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
WELCOME = "Welcome to the back room, Guest Caller."
GREETING = b"Back at the Lantern Room"


class TelnetCaller(Caller):
    """A caller through a telnet client: the client's part of the protocol is done here, and
    only the call's own bytes reach the screen."""

    def __init__(self, port):
        self.options = []     # (verb, option) the board sent
        self.pending = b""
        super().__init__(port)

    def incoming(self, data):
        data = self.pending + data
        self.pending = b""
        out = bytearray()
        i = 0
        while i < len(data):
            b = data[i]
            if b != IAC:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(data) or (data[i + 1] in (DO, DONT, WILL, WONT) and i + 2 >= len(data)):
                self.pending = data[i:]
                break
            verb = data[i + 1]
            if verb == IAC:
                out.append(IAC)
                i += 2
            elif verb in (DO, DONT, WILL, WONT):
                option = data[i + 2]
                self.options.append((verb, option))
                # A client agrees to what the board asks about echo and go-ahead.
                reply = {WILL: DO, DO: WILL}.get(verb)
                if reply is not None:
                    self.sock.sendall(bytes([IAC, reply, option]))
                i += 3
            else:
                i += 2
        return bytes(out)

    def enter(self, text):
        with self.lock:
            self.sock.sendall(text.encode("cp437") + b"\r\0")


class Board:
    def __init__(self, test):
        self.port = free_tcp_port()
        self.proc = subprocess.Popen(
            [sys.executable, str(REPO / "tools" / "board.py"), "--headless", "--port",
             str(self.port), "--archive", str(ARCHIVE), "--build", str(build_dir())],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True, start_new_session=True)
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

    def call(self, board):
        caller = TelnetCaller(board.port)
        self.addCleanup(caller.close)
        try:
            caller.wait_for_row(2, "T H E   L A N T E R N   R O O M", timeout=60)
            caller.wait_for_row(12, "minutes on the clock.")
        except AssertionError as e:
            raise AssertionError("%s\n%s" % (e, board.dump())) from None
        time.sleep(0.6)
        return caller

    def test_two_calls_in_a_row_then_ctrl_c(self):
        board = Board(self)
        board.wait_line(r"telnet localhost %d" % board.port)
        scratch = Path(board.wait_line(r"installed in (\S+)").group(1))
        self.assertTrue(scratch.is_dir())

        # The right password: the welcome text, then the board takes the line back and ends
        # the call itself.
        caller = self.call(board)
        self.assertIn((WILL, 1), caller.options)      # the door, not the client, echoes
        caller.enter(SAMPLE_PASSWORD)
        caller.wait_for_row(WELCOME_ROW, WELCOME)
        caller.wait_for_bytes(GREETING)
        caller.wait_closed(timeout=30)
        # The client's telnet answers never reached the door as keys: the masks are exactly
        # one per character of the password.
        self.assertIn(b"\x1b[9;25H" + b"\xfe" * (len(SAMPLE_PASSWORD) + 1), caller.received)
        self.assertNotIn(b"\xfe" * (len(SAMPLE_PASSWORD) + 2), caller.received)
        board.wait_line(r"call 1: the door let the caller in")

        # A wrong password on the next call: the door drops the line at once.
        caller = self.call(board)
        caller.enter(SAMPLE_PASSWORD.lower())
        caller.wait_closed(timeout=30)
        self.assertNotIn(b"Welcome", caller.received)
        self.assertNotIn(GREETING, caller.received)
        board.wait_line(r"call 2: the door dropped the line")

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


if __name__ == "__main__":
    unittest.main()
