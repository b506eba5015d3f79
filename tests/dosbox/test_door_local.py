"""PASSDOOR.EXE in local mode on real DOS: the sysop at the BBS machine types the password.

Each run puts PASSDOOR.EXE, a Mirt_Pas.Ini (and a Mirt_Pas.Ans where the screen flag asks for
one) into the drive, and starts the door under KEYFEED.EXE, which types the keys of KEYS.BIN
into the BIOS keyboard buffer one at a time, as a person at the keyboard would, and ends with
the door's exit code. After the door has ended, SCRDUMP.EXE hands back the local screen, which
is checked cell by cell (character and attribute). One run types through the X keyboard of
DOSBox itself (Xvfb and xdotool), the way a sysop's key presses arrive.
"""

import re
import struct
import tempfile
import time
import unittest
from pathlib import Path

import harness
from harness import LOCAL_NOT_PASSED, DosBox, exe, run_dos

MASK = 254   # the default mask character
ERASE = 250  # the default erase character
PAUSE = 0xFFFF

ENTER = 0x1C0D
BACKSPACE = 0x0E08
ESCAPE = 0x011B
UP = 0x4800


def default_password():
    """The build's default password, as the DOS build was configured."""
    cache = harness.build_dir() / "CMakeCache.txt"
    m = re.search(r"^PD_DEFAULT_PASSWORD:STRING=(.*)$", cache.read_text(), re.M)
    return m.group(1) if m else "Pebble"


def keys(text):
    """Key words for typed text: '\\r' Enter, '\\b' Backspace, other characters as typed."""
    out = []
    for c in text:
        if c == "\r":
            out.append(ENTER)
        elif c == "\b":
            out.append(BACKSPACE)
        else:
            out.append(0x1E00 | ord(c))
    return out


def ini(**sections):
    """Settings file text: ini(General={"PassWord": "x"}, Hidden_Mode={...}); '_' is a blank."""
    lines = []
    for name, values in sections.items():
        lines.append("[%s]" % name.replace("_", " "))
        lines.extend("%s=%s" % kv for kv in values.items())
    return ("\r\n".join(lines) + "\r\n").encode("cp437")


HIDDEN = dict(
    General={"PassWord_Mode": 1, "PassWord": "Secret", "String_iF_Pw_Right": "Come in",
             "X-Position_of_txt": 30, "Y-Position_of_txt": 12},
    Hidden_Mode={"X-Position": 10, "Y-Position": 5})

NORMAL_PROMPT = dict(
    General={"PassWord_Mode": 2, "PassWord": "Secret", "String_iF_Pw_Right": "|14Hi there",
             "X-Position_of_txt": 2, "Y-Position_of_txt": 20},
    Normal_Mode={"Display_Ansi": 0, "X-Position": 5, "Y-Position": 3,
                 "OutPut_Background_Color": 1, "OutPut_Color": 14, "InPut_Color": 13,
                 "InPut_BackGroundColor": 4})

NORMAL_SCREEN = dict(
    General={"PassWord_Mode": 2, "PassWord": "Secret", "String_iF_Pw_Right": "@X1EWelcome",
             "X-Position_of_txt": 40, "Y-Position_of_txt": 2},
    Normal_Mode={"Display_Ansi": 1, "X-Position": 8, "Y-Position": 2, "InPut_Color": 10,
                 "Hide_with": "*"})
SCREEN_FILE = b"\x1b[1;44mTop line of the screen\r\nPass: ########\r\n|12Red @X1FBold\r\n"

NOISE = dict(
    General={"PassWord_Mode": 3, "PassWord": "Secret", "String_iF_Pw_Right": "In",
             "X-Position_of_txt": 5, "Y-Position_of_txt": 6},
    WirrWarr={"X-Position": 20, "Y-Position": 15})


class Door:
    """One door run: the files of the drive, the keys, and what came back."""

    def __init__(self, test, settings=None, screen_file=None, typed=()):
        self.dir = tempfile.TemporaryDirectory(prefix="pd-door-")
        test.addCleanup(self.dir.cleanup)
        self.path = Path(self.dir.name)
        (self.path / "PASSDOOR.EXE").write_bytes(exe("PASSDOOR.EXE").read_bytes())
        if settings is not None:
            (self.path / "Mirt_Pas.Ini").write_bytes(settings)
        if screen_file is not None:
            (self.path / "Mirt_Pas.Ans").write_bytes(screen_file)
        (self.path / "KEYS.BIN").write_bytes(b"".join(struct.pack("<H", k) for k in typed))

    def run(self, **options):
        result = run_dos(exe("KEYFEED.EXE"), self.path, args="PASSDOOR.EXE", screen=True,
                         timeout=60, **options)
        fed, left = (int(n) for n in result.text("FEED.TXT").split())
        return result, fed, left


def cells(screen, row, column, length):
    """(character, attribute) pairs of a row from a 1-based column, rows 1-based too."""
    return [(screen.char(row - 1, c - 1), screen.attr(row - 1, c - 1))
            for c in range(column, column + length)]


class DoorLocalTest(unittest.TestCase):
    def assertBlankExcept(self, screen, attr, keep):
        """Every cell is a blank in attr, except the (row, first column, length) runs in keep."""
        for r in range(1, 26):
            for c in range(1, 81):
                if any(r == kr and kc <= c < kc + n for kr, kc, n in keep):
                    continue
                self.assertEqual((screen.char(r - 1, c - 1), screen.attr(r - 1, c - 1)),
                                 (32, attr), "cell at column %d, row %d" % (c, r))

    def assertText(self, screen, column, row, text, attr=None):
        got = cells(screen, row, column, len(text))
        self.assertEqual(bytes(ch for ch, _ in got).decode("cp437"), text)
        if attr is not None:
            self.assertEqual([a for _, a in got], [attr] * len(text))

    # ---- hidden mode ----

    def test_hidden_mode_right_password(self):
        result, fed, left = Door(self, ini(**HIDDEN), typed=keys("Secret\r")).run()
        self.assertEqual(result.exit_code, 0)
        self.assertEqual((fed, left), (7, 0))
        self.assertText(result.screen, 30, 12, "Come in", 0x07)
        self.assertBlankExcept(result.screen, 0x07, [(12, 30, 7)])

    def test_hidden_mode_wrong_password(self):
        result, _, left = Door(self, ini(**HIDDEN), typed=keys("secret\r")).run()
        self.assertEqual(result.exit_code, LOCAL_NOT_PASSED)
        self.assertEqual(left, 0)
        # Six characters and the Enter: seven masks at the entry position, nothing else.
        self.assertEqual(cells(result.screen, 5, 10, 7), [(MASK, 0x07)] * 7)
        self.assertBlankExcept(result.screen, 0x07, [(5, 10, 7)])

    def test_backspace_writes_the_erase_character_over_the_removed_cell(self):
        # a b c, two Backspaces, Enter: the entry "a" plus the Enter's mask, then the erase
        # character left by the first Backspace.
        result, _, _ = Door(self, ini(**HIDDEN), typed=keys("abc\b\b\r")).run()
        self.assertEqual(result.exit_code, LOCAL_NOT_PASSED)
        self.assertEqual(cells(result.screen, 5, 10, 4),
                         [(MASK, 7), (MASK, 7), (ERASE, 7), (32, 7)])
        self.assertBlankExcept(result.screen, 0x07, [(5, 10, 3)])

    def test_backspace_takes_the_character_out_of_the_entry(self):
        settings = dict(HIDDEN, General=dict(HIDDEN["General"], PassWord="ac"))
        result, _, _ = Door(self, ini(**settings), typed=keys("ab\bc\r")).run()
        self.assertEqual(result.exit_code, 0)
        self.assertText(result.screen, 30, 12, "Come in")
        self.assertBlankExcept(result.screen, 0x07, [(12, 30, 7)])

    def test_an_arrow_key_is_a_character_of_the_entry(self):
        # Up is key code 200: a password holding that byte is typed with the arrow key.
        settings = dict(HIDDEN, General=dict(HIDDEN["General"], PassWord="x\u255a"))
        result, _, _ = Door(self, ini(**settings), typed=keys("x") + [UP, ENTER]).run()
        self.assertEqual(result.exit_code, 0)
        self.assertText(result.screen, 30, 12, "Come in")

    def test_escape_alone_is_a_character_of_the_entry(self):
        # The key after Escape comes a few ticks later, after the door stopped looking for the
        # rest of an escape sequence.
        settings = dict(HIDDEN, General=dict(HIDDEN["General"], PassWord="\x1bq"))
        typed = [ESCAPE, PAUSE, 9] + keys("q\r")
        result, _, _ = Door(self, ini(**settings), typed=typed).run()
        self.assertEqual(result.exit_code, 0)
        self.assertText(result.screen, 30, 12, "Come in")

    # ---- normal mode, prompt text ----

    def test_normal_mode_prompt_text_wrong_password(self):
        result, _, _ = Door(self, ini(**NORMAL_PROMPT), typed=keys("abc\r")).run()
        self.assertEqual(result.exit_code, LOCAL_NOT_PASSED)
        self.assertText(result.screen, 5, 3, "PassWord: ", 0x1E)
        # The first mask follows the ten characters of the prompt, in the entry colours.
        self.assertEqual(cells(result.screen, 3, 15, 4), [(MASK, 0x4D)] * 4)
        self.assertBlankExcept(result.screen, 0x07, [(3, 5, 14)])

    def test_normal_mode_prompt_text_right_password(self):
        result, _, _ = Door(self, ini(**NORMAL_PROMPT), typed=keys("Secret\r")).run()
        self.assertEqual(result.exit_code, 0)
        # The welcome's own pipe code makes it yellow on the cleared screen, which keeps the
        # entry colours.
        self.assertText(result.screen, 2, 20, "Hi there", 0x0E)
        self.assertBlankExcept(result.screen, 0x4D, [(20, 2, 8)])

    # ---- normal mode, screen file ----

    def test_normal_mode_screen_file_wrong_password(self):
        door = Door(self, ini(**NORMAL_SCREEN), SCREEN_FILE, typed=keys("ab\r"))
        result, _, _ = door.run()
        self.assertEqual(result.exit_code, LOCAL_NOT_PASSED)
        self.assertText(result.screen, 1, 1, "Top line of the screen", 0x1F)
        self.assertText(result.screen, 1, 3, "Red ", 0x0C)
        self.assertText(result.screen, 5, 3, "Bold", 0x1F)
        # The entry starts at the normal column over the file's cells, in the entry colour on
        # black.
        self.assertText(result.screen, 1, 2, "Pass: #")
        self.assertEqual(cells(result.screen, 2, 8, 3), [(ord("*"), 0x0A)] * 3)
        self.assertText(result.screen, 11, 2, "####", 0x1F)
        self.assertEqual(result.screen.cursor, (1, 10))

    def test_normal_mode_screen_file_right_password(self):
        door = Door(self, ini(**NORMAL_SCREEN), SCREEN_FILE, typed=keys("Secret\r"))
        result, _, _ = door.run()
        self.assertEqual(result.exit_code, 0)
        self.assertText(result.screen, 40, 2, "Welcome", 0x1E)
        self.assertBlankExcept(result.screen, 0x0A, [(2, 40, 7)])

    def test_screen_file_lines_longer_than_a_text_are_shown_whole(self):
        # ANSI art with a colour change every few cells: a 330-byte line; then a plain line
        # with a pipe code across its 255th character.
        words = ["w%d " % (10 + i) for i in range(30)]
        art = b"".join(b"\x1b[0;3%dm%s" % (1 + i % 7, w.encode()) for i, w in enumerate(words))
        visible = "".join(words)
        pipe = b"x" * 248 + b" two |12red " + b"y" * 40
        settings = dict(NORMAL_SCREEN, Normal_Mode=dict(NORMAL_SCREEN["Normal_Mode"],
                                                        **{"Y-Position": 20}))
        door = Door(self, ini(**settings), art + b"\r\n" + pipe + b"\r\nlast\r\n",
                    typed=keys("ab\r"))
        result, _, _ = door.run()
        self.assertEqual(result.exit_code, LOCAL_NOT_PASSED)
        self.assertText(result.screen, 1, 1, visible[:80])
        self.assertText(result.screen, 1, 2, visible[80:])
        self.assertEqual(result.screen.attr(0, 0), 0x04)  # ESC[0;31m
        self.assertEqual(result.screen.attr(1, len(visible) - 81), 0x02)  # the last, ESC[0;32m
        self.assertText(result.screen, 1, 3, "x" * 80)
        self.assertText(result.screen, 1, 6, "x" * 8 + " two ")
        self.assertText(result.screen, 14, 6, "red ", 0x0C)
        self.assertText(result.screen, 18, 6, "y" * 40, 0x0C)
        self.assertText(result.screen, 1, 7, "last")

    def test_missing_screen_file_ends_in_a_run_time_error(self):
        # The door's exit routine reports the error itself and ends with exit code 0.
        result, fed, left = Door(self, ini(**NORMAL_SCREEN), typed=keys("Secret\r")).run()
        self.assertEqual(result.exit_code, LOCAL_NOT_PASSED)
        self.assertIsNotNone(result.screen.find("  DOS ERROR: File not found"),
                             result.screen.text())
        self.assertIsNone(result.screen.find("Runtime error"), result.screen.text())
        self.assertEqual(fed - left, 0)

    def test_without_settings_file_the_screen_file_and_the_build_password_apply(self):
        password = default_password()
        door = Door(self, None, b"Hello\r\n", typed=keys(password + "\r"))
        result, _, _ = door.run()
        self.assertEqual(result.exit_code, 0)
        self.assertText(result.screen, 1, 1, "Welcome Home", 0x0D)
        self.assertBlankExcept(result.screen, 0x0D, [(1, 1, 12)])

    # ---- noise mode ----

    def test_noise_mode_wrong_password(self):
        result, fed, left = Door(self, ini(**NOISE), typed=keys("abc\r")).run()
        self.assertEqual(result.exit_code, LOCAL_NOT_PASSED)
        self.assertEqual((fed, left), (4, 0))
        # The noise and the random echo are unpredictable; the welcome text must not be there.
        self.assertNotEqual(cells(result.screen, 6, 5, 2), [(ord("I"), 7), (ord("n"), 7)])

    def test_noise_mode_right_password(self):
        result, _, _ = Door(self, ini(**NOISE), typed=keys("Secret\r")).run()
        self.assertEqual(result.exit_code, 0)
        self.assertText(result.screen, 5, 6, "In")
        attr = result.screen.attr(5, 4)
        self.assertBlankExcept(result.screen, attr, [(6, 5, 2)])

    # ---- no prompt ----

    def test_other_prompt_modes_end_at_once(self):
        for mode in (0, 4):
            with self.subTest(mode=mode):
                settings = ini(General={"PassWord_Mode": mode})
                result, fed, left = Door(self, settings, typed=keys("Secret\r")).run()
                self.assertEqual(result.exit_code, 0)
                # The first key went into the buffer and stayed there: nothing was read.
                self.assertEqual(fed - left, 0)
                self.assertBlankExcept(result.screen, 0x07, [])

    # ---- the shipped demo directory ----

    def test_the_demo_directory_runs_on_dos(self):
        demo = harness.REPO / "demo"
        door = Door(self, (demo / "Mirt_Pas.Ini").read_bytes(), (demo / "Mirt_Pas.Ans").read_bytes(),
                    typed=keys(default_password() + "\r"))
        result, _, _ = door.run()
        self.assertEqual(result.exit_code, 0)
        self.assertText(result.screen, 20, 12, "Welcome home. The door lets you pass.")

    # ---- the sysop's own keyboard ----

    def test_keys_typed_on_the_keyboard(self):
        door = Door(self, ini(**HIDDEN))
        with DosBox(exe("PASSDOOR.EXE"), door.path, screen=True, x11=True, timeout=60) as box:
            box.focus()
            # The door reads keys from the BIOS buffer; typing before it waits is fine, but
            # give DOSBox a moment to start the batch file first.
            time.sleep(1.0)
            box.type("Secrex")
            box.key("BackSpace")
            box.type("t")
            box.key("Return")
            result = box.wait()
        self.assertEqual(result.exit_code, 0)
        self.assertText(result.screen, 30, 12, "Come in", 0x07)
        self.assertBlankExcept(result.screen, 0x07, [(12, 30, 7)])

    def test_arrow_and_function_keys_typed_on_the_keyboard(self):
        # Up is key code 200 and Down 208: a password of those bytes is typed with the two keys
        # (without Shift neither is a hot key of the sysop's; F1 would be one).
        settings = dict(HIDDEN, General=dict(HIDDEN["General"], PassWord="x\u255a\u2568"))
        door = Door(self, ini(**settings))
        with DosBox(exe("PASSDOOR.EXE"), door.path, screen=True, x11=True, timeout=60) as box:
            box.focus()
            time.sleep(1.0)
            box.type("x")
            box.key("Up", "Down", "Return")
            result = box.wait()
        self.assertEqual(result.exit_code, 0)
        self.assertText(result.screen, 30, 12, "Come in", 0x07)


if __name__ == "__main__":
    unittest.main()
