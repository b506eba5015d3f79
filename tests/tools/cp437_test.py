#!/usr/bin/env python3
"""tools/cp437.py: the board's code page 437 for a UTF-8 caller, and ZMODEM through it.

The table is checked against Python's codec, the PC's glyphs and the release's own screen;
the transfers run the real lrzsz peers (`sz` standing for the door, `rz` for the caller's
terminal) with the translator between them, as the board's relay has it, and a file of every
byte value must arrive whole while the text around the session is translated.
"""

import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))
import cp437  # noqa: E402

BOX = b"\xc9\xcd\xbb\r\n\xba\xfe\xba\r\n"   # a box with a mask in it, as the door draws
BOX_TEXT = "\u2554\u2550\u2557\r\n\u2551\u25a0\u2551\r\n"


class TableTest(unittest.TestCase):
    def test_screen_characters(self):
        for b in range(0x80, 0x100):
            self.assertEqual(cp437.to_screen(bytes([b])), bytes([b]).decode("cp437"), hex(b))
        # The PC's glyphs of the control range, and the codes a terminal acts on.
        cases = {0x01: "\u263a", 0x03: "\u2665", 0x0e: "\u266b", 0x10: "\u25ba",
                 0x13: "\u203c", 0x14: "\u00b6", 0x15: "\u00a7", 0x18: "\u2191",
                 0x1a: "\u2192", 0x1f: "\u25bc", 0x7f: "\u2302", 0x41: "A",
                 0x00: "\x00", 0x07: "\x07", 0x08: "\b", 0x09: "\t", 0x0a: "\n", 0x0c: "\x0c",
                 0x0d: "\r", 0x1b: "\x1b"}
        for b, text in cases.items():
            self.assertEqual(cp437.to_screen(bytes([b])), text, hex(b))
        self.assertEqual(cp437.glyph(0x0d), "\u266a")
        self.assertEqual(cp437.glyph(0x00), " ")
        self.assertEqual(len(set(cp437.GLYPHS[1:])), 255)

    def test_the_release_screen_comes_back_as_drawn(self):
        # The sample prompt screen's source is UTF-8; the archive carries it in code page 437.
        art = (REPO / "release" / "art" / "MIRT_PAS.art").read_text(encoding="utf-8")
        self.assertIn("\u2554", art)
        self.assertEqual(cp437.to_screen(art.encode("cp437")), art)

    def test_typed_characters(self):
        cases = [("Lantern\r", b"Lantern\r"), ("Gr\u00fc\u00dfe", b"Gr\x81\xe1e"),
                 ("\x1b[A\x7f\x08\x03", b"\x1b[A\x7f\x08\x03"), ("\u00a0", b"\xff"),
                 # Not in the code page, or a glyph of the control range: no key.
                 ("a\u20acb\u263ac", b"abc")]
        for text, keys in cases:
            self.assertEqual(cp437.from_keyboard(text), keys, repr(text))

    def test_a_character_split_between_reads(self):
        line = cp437.Translator()
        self.assertEqual(line.from_caller(b"G\xc3"), b"G")
        self.assertEqual(line.from_caller(b"\xbc\xe2\x96"), b"\x81")
        self.assertEqual(line.from_caller(b"\x91x"), b"\xb0x")
        # Bytes that are no UTF-8 at all are no keys either.
        self.assertEqual(line.from_caller(b"\xff\xfeok"), b"ok")

    def test_untranslated(self):
        line = cp437.Translator(utf8=False)
        everything = bytes(range(256))
        self.assertEqual(line.from_board(everything), everything)
        self.assertEqual(line.from_caller(everything), everything)


class FakeClock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


class SessionEdgesTest(unittest.TestCase):
    """The ends of a session that need no receiver."""

    def offer(self):
        """What a real sender puts on the line before any receiver answers."""
        work = tempfile.mkdtemp(prefix="pd-cp437-")
        self.addCleanup(shutil.rmtree, work, True)
        (Path(work) / "f.bin").write_bytes(b"x" * 100)
        sz = subprocess.Popen(["sz", "-q", "f.bin"], cwd=work, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(sz.stdout.close)
        self.addCleanup(sz.stdin.close)
        try:
            data = b""
            deadline = time.monotonic() + 10
            while b"\x11" not in data and time.monotonic() < deadline:
                if select.select([sz.stdout], [], [], 0.5)[0]:
                    data += os.read(sz.stdout.fileno(), 4096)
        finally:
            sz.kill()
            sz.wait()
        self.assertIn(b"**\x18B00", data)
        return data

    def test_a_sender_that_gives_up_unanswered(self):
        line = cp437.Translator()
        offer = self.offer()
        # Split inside the header's start: the ZDLE must not show as a glyph.
        cut = offer.index(b"\x18")
        self.assertEqual(line.from_board(BOX + offer[:cut]), BOX_TEXT.encode() + offer[:cut])
        self.assertEqual(line.from_board(offer[cut:]), offer[cut:])
        self.assertTrue(line.transferring)
        # Text again: the door gave up.
        self.assertEqual(line.from_board(b"\x1b[2J" + BOX), b"\x1b[2J" + BOX_TEXT.encode())
        self.assertFalse(line.transferring)

    def test_text_that_only_looks_like_a_start(self):
        line = cp437.Translator()
        cases = [(b"**\x18", "**"), (b"A", "\u2191A"), (b"**\x18B", "**"), (b"1", "\u2191B1")]
        for data, text in cases:
            self.assertEqual(line.from_board(data), text.encode(), repr(data))
            self.assertFalse(line.transferring)
        # A header's start goes as it is.
        self.assertEqual(line.from_board(b"***\x18B0"), b"***\x18B0")
        self.assertTrue(line.transferring)

    def test_the_board_cancels(self):
        line = cp437.Translator()
        offer = self.offer()
        line.from_board(offer)
        line.from_caller(b"**\x18B0100000023be50\r\x8a\x11")
        cancel = b"\x18" * 8 + b"\b" * 10
        self.assertEqual(line.from_board(b"\x18\x02" + cancel + BOX),
                         b"\x18\x02" + cancel + BOX_TEXT.encode())
        self.assertFalse(line.transferring)

    def test_silence_ends_a_session_the_stream_did_not_end(self):
        clock = FakeClock()
        line = cp437.Translator(clock=clock)
        line.from_board(self.offer())
        line.from_caller(b"**\x18B0100000023be50\r\x8a\x11")
        line.from_board(b"*\x18C\x04\x00\x00\x00\x00\xb8\x81\xfe\xc9")
        clock.now += 60
        self.assertEqual(line.from_board(BOX), BOX)
        clock.now += cp437.SILENCE_ENDS_TRANSFER + 1
        self.assertEqual(line.from_board(BOX), BOX_TEXT.encode())
        self.assertEqual(line.from_caller("\u00fc".encode()), b"\x81")


class ZmodemThroughTheTranslatorTest(unittest.TestCase):
    """sz (the door) and rz (the caller's terminal) talk through the translator."""

    def setUp(self):
        if not (shutil.which("sz") and shutil.which("rz")):
            self.skipTest("lrzsz is not installed")
        self.work = Path(tempfile.mkdtemp(prefix="pd-cp437-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        (self.work / "send").mkdir()
        (self.work / "receive").mkdir()
        self.data = random.Random(437).randbytes(60000) + bytes(range(256)) * 16
        (self.work / "send" / "DATA.BIN").write_bytes(self.data)

    def session(self, interrupt_receiver=False):
        """Door text, the transfer, door text. Returns what reached the caller's screen
        before and after the transfer, and the exit codes of sz and rz."""
        line = cp437.Translator()
        sz = subprocess.Popen(["sz", "-q", "DATA.BIN"], cwd=self.work / "send",
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
        rz = subprocess.Popen(["rz", "-q"], cwd=self.work / "receive", stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs = (sz, rz)
        for p in procs:
            self.addCleanup(p.stdout.close)
            self.addCleanup(lambda p=p: p.poll() is None and (p.kill(), p.wait()))
        before = line.from_board(BOX)
        rz.stdin.write(before)
        open_ends = {sz.stdout.fileno(): (line.from_board, rz.stdin),
                     rz.stdout.fileno(): (line.from_caller, sz.stdin)}
        sent = 0
        interrupted = False
        cancelled = []
        deadline = time.monotonic() + 60
        while open_ends and time.monotonic() < deadline:
            ready, _, _ = select.select(list(open_ends), [], [], 0.2)
            for fd in ready:
                data = os.read(fd, 65536)
                translate, target = open_ends[fd]
                if not data:
                    del open_ends[fd]
                    continue
                if fd == sz.stdout.fileno():
                    sent += len(data)
                try:
                    target.write(translate(data))
                    target.flush()
                except BrokenPipeError:
                    pass
                if fd == rz.stdout.fileno() and b"\x18" * 5 in data:
                    # The receiver's cancel: text again at once, whatever the sender does.
                    cancelled.append(line.transferring)
            if interrupt_receiver and not interrupted and sent > 20000:
                self.assertTrue(line.transferring)
                rz.send_signal(signal.SIGINT)
                interrupted = True
        for p in procs:
            try:
                p.stdin.close()
            except BrokenPipeError:
                pass
        codes = (sz.wait(timeout=30), rz.wait(timeout=30))
        self.assertFalse(line.transferring)
        self.assertEqual(cancelled, [False] if interrupt_receiver else [])
        after = line.from_board(b"\r\n" + BOX)
        return before, after, codes

    def test_a_file_of_every_byte_arrives_whole(self):
        before, after, codes = self.session()
        self.assertEqual(codes, (0, 0))
        self.assertEqual((self.work / "receive" / "DATA.BIN").read_bytes(), self.data)
        self.assertEqual(before, BOX_TEXT.encode())
        self.assertEqual(after, ("\r\n" + BOX_TEXT).encode())

    def test_the_receiver_cancels(self):
        before, after, codes = self.session(interrupt_receiver=True)
        self.assertNotEqual(codes[0], 0)
        self.assertEqual(after, ("\r\n" + BOX_TEXT).encode())


if __name__ == "__main__":
    unittest.main()
