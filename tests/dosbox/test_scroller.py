"""SCROLLER.EXE in DOSBox: exit codes, the screen as DOSBox captures it, and, through its test
build SCRPROBE.EXE frozen at known frames, every pixel below the sampled text."""

import os
import re
import shutil
import tempfile
import time
import unittest

from demo_pictures import SCROLLER_PALETTE, Capture, ScrollerModel, glyph_dot
from harness import DosBox, build_dir, exe, run_dos

MESSAGE_SHAPE = re.compile(
    rb" \xf8\xf8WE DiD iT AGAiN ! YOU HAVE LEECHED AN0tHER mirt RELEASE - F0R M0RE RELEASES "
    rb"CALL 0UR B0ARDS -  (THE [^\[\]]+ \[[A-Z]{3}\] - ){4}THE [^\[\]]+ BOARD \[[A-Z]{3}\] - "
    rb"SO, WATCH OUT F0R M0RE, DEWD\xf8\xf8 *")


def hold_escape(box):
    """Holds Escape down until the program has ended (the scroller looks once a character)."""
    box.focus()
    box._xdotool("keydown", "Escape")
    try:
        return box.wait(timeout=20)
    finally:
        if box.running():
            box._xdotool("keyup", "Escape")


def keep_capture(path, name):
    """Leaves a copy of a capture in the build directory for a person to look at."""
    out = build_dir() / "demo_captures"
    out.mkdir(exist_ok=True)
    shutil.copyfile(path, out / name)


class Scroller(unittest.TestCase):
    def test_without_vga_ends_with_code_one_and_draws_nothing(self):
        for program in ("SCROLLER.EXE", "INFOSCRN.EXE"):
            with self.subTest(program=program), tempfile.TemporaryDirectory() as work:
                result = run_dos(exe(program), work, screen=True,
                                 settings={"dosbox": {"machine": "ega"}})
                self.assertEqual(result.exit_code, 1)
                self.assertEqual(result.screen.mode, 3)
                self.assertEqual(result.screen.text().strip(), "")

    def test_release_runs_until_escape_held(self):
        with tempfile.TemporaryDirectory() as work, \
                DosBox(exe("SCROLLER.EXE"), work, x11=True, screen=True, timeout=60) as box:
            # The set-up (the noise walk) takes a few seconds: capture until the band moves.
            deadline = time.monotonic() + 40
            first = second = None
            time.sleep(4)
            while time.monotonic() < deadline:
                time.sleep(1)
                path = box.screenshot()
                first, second = second, Capture(path)
                if first is not None and first.rows[115] != second.rows[115]:
                    break
            keep_capture(path, "scroller.png")
            result = hold_escape(box)
        self.assertEqual(result.exit_code, 0)
        self.assertEqual(result.screen.mode, 3)
        for shot in (first, second):
            self.assertEqual((shot.width, shot.height), (320, 200))
            for n, colour in enumerate(SCROLLER_PALETTE):
                self.assertEqual(shot.dac(n), colour, "colour %d" % n)
            # Rows 190-199 and 8-9 stay black; the sampled text at the top is colour 71 on 0.
            for y in list(range(8, 10)) + list(range(190, 200)):
                self.assertEqual(set(shot.rows[y]), {0}, "row %d" % y)
            for y in range(8):
                self.assertLessEqual(set(shot.rows[y]), {0, 71}, "row %d" % y)
        # Between two moments only the band (rows 115-129, every second one, columns 0-318) and
        # the sampled character changed.
        changed = {(x, y) for y in range(8, 200) for x in range(320)
                   if first.at(x, y) != second.at(x, y)}
        self.assertTrue(changed, "the band did not move")
        self.assertEqual({(x, y) for x, y in changed
                          if y not in range(115, 130, 2) or x > 318}, set())

    def frozen(self, frames):
        """SCRPROBE.EXE frozen after a number of frames: its capture and files."""
        with tempfile.TemporaryDirectory() as work, \
                DosBox(exe("SCRPROBE.EXE"), work, args="F %d" % frames, x11=True,
                       timeout=60) as box:
            box.wait_for_file("READY.TXT", timeout=30)
            shot = Capture(box.screenshot())
            files = {n: open(os.path.join(work, n), "rb").read()
                     for n in ("FONT.BIN", "BG.BIN", "MSG.BIN")}
            result = hold_escape(box)
        self.assertEqual(result.exit_code, 0)
        return shot, files

    def test_frames_match_the_rules_exactly(self):
        for frames in (0, 37, 300):
            with self.subTest(frames=frames):
                shot, files = self.frozen(frames)
                font, background, message = files["FONT.BIN"], files["BG.BIN"], files["MSG.BIN"]
                self.assertRegex(message, MESSAGE_SHAPE)
                model = ScrollerModel(background, font, message)
                for _ in range(frames):
                    model.draw_frame()
                picture = b"".join(shot.rows)
                wrong = [(i % 320, i // 320, picture[i], model.screen[i])
                         for i in range(8 * 320, 64000) if picture[i] != model.screen[i]]
                self.assertEqual(wrong[:5], [], "%d pixels differ" % len(wrong))
                # The character of this frame is sampled at the top left in colour 71.
                ch = model.char_of_frame(frames)
                for y in range(8):
                    for x in range(8):
                        if glyph_dot(font, ch, y, x):
                            self.assertEqual(shot.at(x, y), 71, (x, y))
                # Titles: centred, every lit dash of their first row in the brightest orange.
                if frames == 0:
                    for text, row in ((b" -] MIRT [-", 20), (b"0NE M0RE tiME", 170)):
                        x0 = (320 - 24 * len(text)) // 2 - 1
                        for c in range(8 * len(text)):
                            if glyph_dot(font, text[c // 8], 0, c % 8):
                                self.assertEqual(shot.at(x0 + 3 * c, row), 49, (c, row))


if __name__ == "__main__":
    unittest.main()
