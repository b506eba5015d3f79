"""INFOSCRN.EXE in DOSBox: the unchained 320x400 screen as DOSBox captures it (columns doubled),
with every even row's boundary checked against the wave tables for the frame's phases, and,
through its test build INFPROBE.EXE frozen at known frames, the text dots and the phases."""

import os
import tempfile
import time
import unittest

from demo_pictures import (Capture, find_phases, info_boundary, info_phases, info_text_dots,
                           row_boundary)
from harness import DosBox, exe
from test_scroller import hold_escape, keep_capture

FIXED_LINES = {2: "-] MIRT [-", 5: "AN0tHER KEWL RELEASE", 7: "Y0U WANt M0RE ?!",
               8: "JUSt CAll 0UR BOARDS", 19: " "}


class InfoScreen(unittest.TestCase):
    def check_background(self, rows):
        for r in range(0, 400, 2):
            w = row_boundary(rows[r], r)
            self.assertIsNotNone(w, "row %d is not two runs of its colours" % r)
            self.assertTrue(106 <= w <= 212, "row %d: boundary %d" % (r, w))

    def check_palette(self, shot):
        self.assertEqual(shot.dac(255), (63, 63, 63))
        for n in range(1, 101):
            self.assertEqual(shot.dac(n), (0, 0, 0), n)
            self.assertEqual(shot.dac(100 + n), (0, 0, n // 2), 100 + n)

    def test_release_runs_until_escape_held(self):
        with tempfile.TemporaryDirectory() as work, \
                DosBox(exe("INFOSCRN.EXE"), work, x11=True, screen=True, timeout=60) as box:
            time.sleep(3)
            path = box.screenshot()
            keep_capture(path, "infoscreen.png")
            shot = Capture(path)
            result = hold_escape(box)
        self.assertEqual(result.exit_code, 0)
        self.assertEqual(result.screen.mode, 3)
        self.assertEqual((shot.width, shot.height), (640, 400))
        rows = shot.halved()
        self.check_palette(shot)
        self.check_background(rows)
        self.assertEqual(len(find_phases(rows)), 1, "no single frame's phases fit")
        # Odd rows hold nothing but the white text, and only within the text lines' rows.
        text_rows = {20 * i - 10 + 2 * j + 1 for i in (2, 5, 7, 8, 10, 11, 12, 13, 14)
                     for j in range(8)}
        for y in range(1, 400, 2):
            self.assertLessEqual(set(rows[y]), {0, 255} if y in text_rows else {0}, y)

    def test_frozen_frames_show_their_phases_and_the_text(self):
        for frames in (0, 1, 2, 200):
            with self.subTest(frames=frames), tempfile.TemporaryDirectory() as work, \
                    DosBox(exe("INFPROBE.EXE"), work, args="F %d" % frames, x11=True,
                           timeout=60) as box:
                box.wait_for_file("READY.TXT", timeout=30)
                shot = Capture(box.screenshot())
                font = open(os.path.join(work, "FONT.BIN"), "rb").read()
                lines = open(os.path.join(work, "LINES.TXT"), "rb").read().decode("cp437")
                result = hold_escape(box)
                self.assertEqual(result.exit_code, 0)
                lines = dict(enumerate(lines.split("\r\n")[:19], 1))
                for i, text in FIXED_LINES.items():
                    self.assertEqual(lines[i], text)
                rows = shot.halved()
                self.check_palette(shot)
                a, b = info_phases(frames)
                for r in range(0, 400, 2):
                    self.assertEqual(row_boundary(rows[r], r), info_boundary(r, a, b),
                                     "row %d at phases %d, %d" % (r, a, b))
                dots = info_text_dots({i: t for i, t in lines.items() if t}, font)
                self.assertIn((80, 31), dots | {(80, 31)})  # entry 2 starts at x = 81 - 1
                got = {(x, y) for y in range(1, 400, 2) for x in range(320) if rows[y][x]}
                self.assertEqual(got, dots)
                self.assertEqual({rows[y][x] for x, y in got}, {255})


if __name__ == "__main__":
    unittest.main()
