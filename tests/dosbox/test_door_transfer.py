"""Files sent by the door in DOSBox: the sysop presses Alt+Z during a call, and the caller's
terminal receives with the real ZMODEM receiver, lrzsz rz.

The line is the one a sysop's transfers work on (see the README): DOSBox's soft modem
(serial1=modem listenport:N) with its escape sequence turned off by the BBS's modem set-up
(ATS2=19, so that no "+" of the data can start one), answered by BBSLINE.EXE like every call of
the remote-mode tests. The caller is a TCP peer that behaves like a terminal program with
automatic downloads: it shows what arrives until a ZMODEM start ("**" ZDLE "B00") comes, then
hands the line to rz until rz ends, and then types again. It sends nothing on its own while rz
runs, as a real terminal sends nothing during a streaming download.

The sysop's keys come through KEYFEED.EXE, which also snapshots the local screen mid-transfer.

One caller sits behind the translation of `make board`'s relay (tools/cp437.py), as a caller
with a UTF-8 terminal does: the door's own ZMODEM must pass it untouched.
"""

import calendar
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import REPO, exe
from test_door_local import PAUSE, keys
from test_door_remote import WELCOME, Bbs, SETTINGS

sys.path.insert(0, str(REPO / "tools"))
from cp437 import Translator  # noqa: E402

ALT_Z = 0x2C00
ESCAPE = 0x011B
SNAPSHOT = 0xFFFE
ZRQINIT = b"**\x18B00"



def keep_line_alive(caller, in_transfer):
    """Between transfers the terminal's idle line gets a NUL every 0.3 s, which the door takes
    for no key (as in the remote-mode tests); never while a transfer has the line. Runs until
    the caller's line is down."""
    while True:
        time.sleep(0.3)
        with caller.lock:
            if not caller.up:
                return
            if in_transfer():
                continue
            try:
                caller.sock.sendall(b"\0")
            except OSError:
                return

class RzCaller:
    """A caller whose terminal starts rz when a ZMODEM send begins."""

    def __init__(self, port, rx_dir, before_rz=None, with_attention=False):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.rx_dir = rx_dir
        # Called once the send has begun, before rz starts (to change the sysop's files then).
        self.before_rz = before_rz
        # rz gets the sender's "rz\r" before the ZRQINIT too (as a terminal that hands it the
        # whole line would): rz then answers with two ZRINITs.
        self.with_attention = with_attention
        self.received = bytearray()
        self.lock = threading.Condition()
        self.rz = None
        self.rz_status = None
        self.rz_messages = b""
        self.finished = []  # (rz status, messages) of every rz run that ended
        self.scan_from = 0
        self.up = True
        self.started_at = self.ended_at = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.keeper = threading.Thread(target=self._keep_alive, daemon=True)
        self.keeper.start()

    def _start_rz(self, first):
        if self.before_rz is not None:
            self.before_rz()
            self.before_rz = None
        self.started_at = time.monotonic()
        self.rz = subprocess.Popen(["rz", "-b", "-y"], cwd=self.rx_dir, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        threading.Thread(target=self._from_rz, daemon=True).start()
        self.rz.stdin.write(first)
        self.rz.stdin.flush()

    def _from_rz(self):
        out = self.rz.stdout
        while True:
            data = os.read(out.fileno(), 65536)
            if not data:
                break
            with self.lock:
                try:
                    self.sock.sendall(self.to_line(data))
                except OSError:
                    break
        self.rz_messages = self.rz.stderr.read()
        status = self.rz.wait()
        with self.lock:
            self.rz_status = status
            self.ended_at = time.monotonic()
            self.finished.append((status, self.rz_messages))
            # The terminal goes back to showing what arrives, and takes the next send.
            self.rz = None
            self.scan_from = len(self.received)
            self.lock.notify_all()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    self.up = False
                    self.lock.notify_all()
                    if self.rz is not None:
                        self.rz.stdin.close()
                    return
                data = self.from_line(data)
                if self.rz is not None:
                    try:
                        self.rz.stdin.write(data)
                        self.rz.stdin.flush()
                    except OSError:
                        pass
                    continue
                self.received += data
                at = self.received.find(ZRQINIT, self.scan_from)
                if self.rz is None and at >= 0:
                    if self.with_attention and self.received[max(0, at - 3):at] == b"rz\r":
                        at -= 3
                    self.rz_status = None
                    self._start_rz(bytes(self.received[at:]))
                self.lock.notify_all()

    def _keep_alive(self):
        keep_line_alive(self, lambda: self.rz is not None)

    def wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the caller did not see %s within %.0f s" %
                                         (what, timeout))
                self.lock.wait(left)

    def wait_rz(self, timeout, runs=1):
        self.wait(lambda: len(self.finished) >= runs, timeout, "rz end")

    def from_line(self, data):
        """What the terminal makes of the bytes that arrive (they come as they are)."""
        return data

    def to_line(self, data):
        return data

    def type(self, text):
        with self.lock:
            self.sock.sendall(self.to_line(text.encode(self.encoding)))

    encoding = "cp437"

    def close(self):
        with self.lock:
            self.up = False
        try:
            self.sock.close()
        except OSError:
            pass
        if self.rz is not None:
            self.rz.kill()


class Utf8RzCaller(RzCaller):
    """The same terminal in UTF-8, behind the board relay's translation."""

    encoding = "utf-8"

    def __init__(self, port, rx_dir):
        self.line = Translator()
        self.text_after_rz = bytearray()
        super().__init__(port, rx_dir)

    def from_line(self, data):
        data = self.line.from_board(data)
        if self.finished and self.rz is None:
            self.text_after_rz += data
        return data

    def to_line(self, data):
        return self.line.from_caller(data)


def assert_let_in(test, result, shown):
    """The door ended as it does for the right password: exit code 0 and the welcome text."""
    test.assertEqual(result.exit_code, 0)
    test.assertIn(WELCOME[:40].encode(), shown(), "the password was not taken whole")


def window_fields(snapshot):
    """The screen's rows from a KEYFEED snapshot. With the bar hidden, as in these runs, the
    text window and so the transfer window start at screen row 1 (rows[0])."""
    rows = [bytes(snapshot[r * 160:(r + 1) * 160:2]).decode("cp437") for r in range(25)]
    return rows


class DoorTransferTest(unittest.TestCase):
    # Knobs for measuring (the benchmark in the notes): PD_XFER_ANSWER=ANSWER shows what the
    # line does without the escape turned off (the send fails); PD_XFER_RATE names a file that
    # gets the payload rate of each send; PD_XFER_CYCLES sets DOSBox's cycles; PD_XFER_DATA
    # random or text sends only that kind.
    answer = os.environ.get("PD_XFER_ANSWER", "ANSWERDATA")

    def run_send(self, size, typed_after, line_rate_check=True, settings=SETTINGS,
                 caller_type=RzCaller):
        bbs = Bbs(self, settings=settings)
        # Random bytes (every byte value, escaping), then text thick with "+" (what the soft
        # modem's escape guard would eat).
        half = size // 2
        text = (b"1+1=2, a++ or b+c\r\n" * size)[:size]
        data = os.urandom(half) + text[:size - half]
        kind = os.environ.get("PD_XFER_DATA")
        if kind:
            data = os.urandom(size) if kind == "random" else text
        (bbs.path / "BIG.BIN").write_bytes(data)
        rx = tempfile.TemporaryDirectory(prefix="pd-rx-")
        self.addCleanup(rx.cleanup)
        typed = [PAUSE, 54, ALT_Z] + keys("BIG.BIN\r") + typed_after
        cycles = os.environ.get("PD_XFER_CYCLES")
        box = bbs.box(keys_typed=typed, before=self.answer,
                      settings={"cpu": {"cycles": cycles}} if cycles else None)
        box.start()
        box.wait_for_file("LINE.RDY", timeout=30)
        caller = caller_type(bbs.tcp_port, rx.name)
        self.addCleanup(caller.close)
        return bbs, box, caller, data, Path(rx.name)

    def test_alt_z_sends_a_file_that_rz_receives_whole(self):
        size = 300000
        bbs, box, caller, data, rx = self.run_send(size, [PAUSE, 120, SNAPSHOT])
        caller.wait_rz(timeout=90)
        self.assertEqual(caller.rz_status, 0, caller.rz_messages)
        got = (rx / "big.bin").read_bytes()
        self.assertTrue(got == data, "%d bytes arrived of %d" % (len(got), size))
        # The door goes on to its password.
        time.sleep(0.5)
        caller.type("Secret\r")
        result = box.wait()
        assert_let_in(self, result, lambda: bytes(caller.received))
        snap = (bbs.path / "SNAP1.BIN").read_bytes()
        rows = window_fields(snap)
        self.assertIn("[DownLoading]", rows[0], "\n".join(rows))
        self.assertEqual(rows[1][11:20], " BIG.BIN ")
        file_size = int(rows[3][37:45])
        done = int(rows[4][37:45])
        left = int(rows[5][37:45])
        cps = int(rows[3][68:73])
        self.assertEqual(file_size, size)
        self.assertEqual(done + left, size)
        self.assertGreater(done, 0)
        self.assertLess(done, size)
        self.assertGreater(cps, 1000, rows[3])
        self.assertLessEqual(cps, 11520)
        elapsed = caller.ended_at - caller.started_at
        with open(os.environ.get("PD_XFER_RATE", os.devnull), "a") as f:
            f.write("%s %d bytes in %.2f s: %.0f bytes/s, errors %s\n" % (
                self.answer, size, elapsed, size / elapsed, rows[5][68:73]))

    def translated_send(self, size, typed_after):
        # The prompt's masks are code 254: the caller sees them as UTF-8 after the send, and
        # every byte of the file during it as it is.
        settings = dict(SETTINGS)
        settings["Normal_Mode"] = dict(SETTINGS["Normal_Mode"], Hide_with="\u25a0")
        bbs, box, caller, data, rx = self.run_send(size, typed_after, settings=settings,
                                                   caller_type=Utf8RzCaller)
        caller.wait_rz(timeout=90)
        return box, caller, data, rx

    def assertTextAgain(self, box, caller):
        self.assertFalse(caller.line.transferring)
        time.sleep(0.5)
        caller.type("Secret\r")
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        after = bytes(caller.text_after_rz)
        self.assertIn("\u25a0".encode() * 7, after)
        self.assertNotIn(b"\xfe", after)
        self.assertIn(b"Come in", after)

    def test_a_send_through_the_boards_translation_to_utf8(self):
        box, caller, data, rx = self.translated_send(60000, [])
        self.assertEqual(caller.rz_status, 0, caller.rz_messages)
        self.assertTrue((rx / "big.bin").read_bytes() == data, "the file came damaged")
        self.assertTextAgain(box, caller)

    def test_escape_through_the_boards_translation_to_utf8(self):
        # The door's cancel ends the untranslated stretch.
        box, caller, data, rx = self.translated_send(1 << 20, [PAUSE, 90, ESCAPE])
        self.assertNotEqual(caller.rz_status, 0)
        self.assertTextAgain(box, caller)

    def test_files_of_the_edge_sizes_one_after_the_other(self):
        # One Alt+Z for each (the entry takes one name); each send gets a fresh rz, and the
        # pauses cover the sends, whose abort check reads (and drops) the keys typed meanwhile.
        sizes = (0, 1, 1023, 1024, 2048, 8192, 8193)
        bbs = Bbs(self, settings=SETTINGS)
        stamp = 1614594030  # 1 March 2021 10:20:30, even seconds as DOS keeps them
        typed = [PAUSE, 54]
        for n in sizes:
            name = "F%d.BIN" % n
            (bbs.path / name).write_bytes(os.urandom(n))
            os.utime(bbs.path / name, (stamp, stamp))
            typed += [ALT_Z] + keys(name + "\r") + [PAUSE, 45]
        rx = tempfile.TemporaryDirectory(prefix="pd-rx-")
        self.addCleanup(rx.cleanup)
        box = bbs.box(keys_typed=typed, before=self.answer)
        box.start()
        box.wait_for_file("LINE.RDY", timeout=30)
        caller = RzCaller(bbs.tcp_port, rx.name)
        self.addCleanup(caller.close)
        caller.wait_rz(timeout=90, runs=len(sizes))
        time.sleep(0.5)
        caller.type("Secret\r")
        result = box.wait()
        assert_let_in(self, result, lambda: bytes(caller.received))
        self.assertEqual([status for status, _ in caller.finished], [0] * len(sizes),
                         caller.finished)
        # The receiver sets the DOS time of the file (local time, taken as UTC).
        arrival = calendar.timegm(time.localtime(stamp))
        for n in sizes:
            got = Path(rx.name) / ("f%d.bin" % n)
            self.assertEqual(got.read_bytes(), (bbs.path / ("F%d.BIN" % n)).read_bytes(), n)
            self.assertEqual(int(got.stat().st_mtime), arrival, n)

    def test_escape_during_a_large_file_cancels_it(self):
        bbs, box, caller, data, rx = self.run_send(1 << 20, [PAUSE, 90, ESCAPE])
        caller.wait_rz(timeout=60)
        # rz ends with a failure and removes what it had of the file.
        self.assertNotEqual(caller.rz_status, 0)
        self.assertIn(b"removed", caller.rz_messages.lower(), caller.rz_messages)
        time.sleep(0.5)
        caller.type("Secret\r")
        result = box.wait()
        assert_let_in(self, result, lambda: bytes(caller.received))
        self.assertLess(len((rx / "big.bin").read_bytes()) if (rx / "big.bin").exists() else 0,
                        1 << 20)


class JsCaller:
    """A caller on a web terminal: every byte from the line goes to zmodem.js's Sentry (the node
    script beside this file), one read at a time, and what zmodem.js answers goes back. With
    `split_start`, the first ZRQINIT reaches the terminal cut in two reads (as two WebSocket
    messages), the first of them with the screen's text before it: the way web terminals'
    detectors miss it (zmodem.js keeps only the first 21 bytes of terminal text that holds no
    whole "**" ZDLE "B0", so the "**" at the end of a longer read is lost)."""

    SCRIPT = Path(__file__).with_name("zmodem_js_receiver.js")

    def __init__(self, port, rx_dir, split_start=False):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.split_start = split_start
        self.lock = threading.Condition()
        self.events = []  # (monotonic time, event dict)
        self.starts = []  # monotonic times at which a ZRQINIT came from the line
        self.seen = bytearray()
        self.in_session = False
        self.held = bytearray()  # the text before the first ZRQINIT, with split_start
        self.up = True
        self.node = subprocess.Popen(["node", str(self.SCRIPT), rx_dir], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for target in (self._read, self._from_node, self._events, self._keep_alive):
            threading.Thread(target=target, daemon=True).start()

    def _to_node(self, data):
        try:
            self.node.stdin.write(data)
            self.node.stdin.flush()
        except OSError:
            pass

    def _read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                with self.lock:
                    self.up = False
                    self.lock.notify_all()
                try:
                    self.node.stdin.close()
                except OSError:
                    pass
                return
            with self.lock:
                scan_from = max(0, len(self.seen) - len(ZRQINIT) + 1)
                self.seen += data
                at = self.seen.find(ZRQINIT, scan_from)
                while at >= 0:
                    self.starts.append(time.monotonic())
                    at = self.seen.find(ZRQINIT, at + 1)
            if self.split_start:
                self.held += data
                cut = self.held.find(ZRQINIT)
                if cut < 0:
                    continue
                self.split_start = False
                # The terminal's text and the header's "**", then the rest of it.
                self._to_node(bytes(self.held[:cut + 2]))
                time.sleep(0.3)
                self._to_node(bytes(self.held[cut + 2:]))
                continue
            self._to_node(data)

    def _from_node(self):
        while True:
            data = os.read(self.node.stdout.fileno(), 65536)
            if not data:
                return
            with self.lock:
                try:
                    self.sock.sendall(data)
                except OSError:
                    return

    def _events(self):
        for line in self.node.stderr:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                if event["event"] == "detect":
                    self.in_session = True
                elif event["event"] in ("session_end", "error"):
                    self.in_session = False
                self.events.append((time.monotonic(), event))
                self.lock.notify_all()

    def _keep_alive(self):
        keep_line_alive(self, lambda: self.in_session)

    def shown(self):
        """Everything the terminal showed."""
        with self.lock:
            return b"".join(bytes.fromhex(e["hex"]) for _, e in self.events
                            if e["event"] == "terminal")

    def first(self, name):
        for at, event in self.events:
            if event["event"] == name:
                return at, event
        return None

    def wait_event(self, name, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while self.first(name) is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("zmodem.js gave no %s within %.0f s: %s" %
                                         (name, timeout, [e for _, e in self.events]))
                self.lock.wait(left)
            return self.first(name)

    def type(self, text):
        with self.lock:
            self.sock.sendall(text.encode("cp437"))

    def close(self):
        with self.lock:
            self.up = False
        try:
            self.sock.close()
        except OSError:
            pass
        self.node.kill()
        self.node.wait()


class DoorEndingsTest(unittest.TestCase):
    """The prompt after a send: whatever the receiver sends at the session's end never reaches
    it, so the password typed after the send is taken whole (exit code 0)."""

    def file_gone_case(self, replace):
        bbs = Bbs(self, settings=SETTINGS)
        (bbs.path / "GONE.BIN").write_bytes(os.urandom(5000))
        rxdir = tempfile.TemporaryDirectory(prefix="pd-rx-")
        self.addCleanup(rxdir.cleanup)
        box = bbs.box(keys_typed=[PAUSE, 54, ALT_Z] + keys("GONE.BIN\r") + [PAUSE, 45],
                      before="ANSWERDATA")
        box.start()
        box.wait_for_file("LINE.RDY", timeout=30)

        def take_it_away():
            (bbs.path / "GONE.BIN").unlink()
            if replace:
                (bbs.path / "GONE.BIN").mkdir()

        caller = RzCaller(bbs.tcp_port, rxdir.name, before_rz=take_it_away, with_attention=True)
        self.addCleanup(caller.close)
        caller.wait_rz(timeout=90)
        time.sleep(0.5)
        caller.type("Secret\r")
        result = box.wait()
        assert_let_in(self, result, lambda: bytes(caller.received))
        self.assertFalse((Path(rxdir.name) / "gone.bin").exists())

    def test_file_deleted_after_the_entry(self):
        self.file_gone_case(replace=False)

    def test_file_made_a_directory_after_the_entry(self):
        self.file_gone_case(replace=True)


class DoorZmodemJsTest(unittest.TestCase):
    """Alt+Z to a caller whose terminal receives with zmodem.js, the receiver of web terminals."""

    def run_js(self, size, split_start):
        bbs = Bbs(self, settings=SETTINGS)
        data = os.urandom(size // 2) + (b"1+1=2, a++ or b+c\r\n" * size)[:size - size // 2]
        (bbs.path / "WEB.BIN").write_bytes(data)
        rx = tempfile.TemporaryDirectory(prefix="pd-rx-")
        self.addCleanup(rx.cleanup)
        box = bbs.box(keys_typed=[PAUSE, 54, ALT_Z] + keys("WEB.BIN\r") + [PAUSE, 90],
                      before="ANSWERDATA")
        box.start()
        box.wait_for_file("LINE.RDY", timeout=30)
        caller = JsCaller(bbs.tcp_port, rx.name, split_start=split_start)
        self.addCleanup(caller.close)
        # Well under the minute the old single ZRQINIT cost after a miss.
        detected, _ = caller.wait_event("detect", timeout=40)
        caller.wait_event("session_end", timeout=60)
        self.assertIsNone(caller.first("error"), caller.events)
        got = (Path(rx.name) / "web.bin").read_bytes()
        self.assertTrue(got == data, "%d bytes arrived of %d" % (len(got), size))
        time.sleep(0.5)
        caller.type("Secret\r")
        result = box.wait()
        assert_let_in(self, result, caller.shown)
        with open(os.environ.get("PD_XFER_RATE", os.devnull), "a") as f:
            f.write("zmodem.js split=%s: detected %.2f s after the first ZRQINIT, %d ZRQINIT\n"
                    % (split_start, detected - caller.starts[0], len(caller.starts)))
        return caller, detected

    def test_zmodem_js_receives_whole(self):
        caller, detected = self.run_js(100000, split_start=False)
        # How the line's bytes fall into reads is the machine's: on a loaded one the first start
        # header may come split after text, which zmodem.js misses; the door's repeat still
        # starts the session within seconds.
        self.assertLess(detected - caller.starts[0], 10.0)

    def test_a_missed_start_is_repeated_within_seconds(self):
        caller, detected = self.run_js(20000, split_start=True)
        # Missed the first, took a later one.
        self.assertGreaterEqual(len(caller.starts), 2)
        self.assertLess(detected - caller.starts[0], 10.0)
