"""PASSDOOR.EXE started from a BBS directory on real DOS: the drop file and the configuration
file read at the start and written back at the end, the switch help, a malformed switch and the
run-time error report.

The drive holds PASSDOOR.EXE and its settings file in C:\\, and a BBS directory C:\\BBS (named
by PCEXPRESS) with the node's drop file, which says the call is local, and the BBS
configuration file, both of random bytes apart from the fields the door acts on. The door runs
under KEYFEED.EXE, which types the password at the local keyboard; SCRDUMP.EXE hands back the
local screen afterwards.
"""

import random
import struct
import tempfile
import unittest
from pathlib import Path

from harness import LOCAL_NOT_PASSED, exe, run_dos
from test_door_local import HIDDEN, NORMAL_SCREEN, ini, keys

DROP_SIZE = 1704
CONFIG_SIZE = 15211
MINUTES = 1317
ANSI = 1319
LOCAL = 1383
HORIZONTAL = "\u2500"  # code page 437 character 196
PAUSE = 0xFFFF  # KEYFEED: the next word is a number of timer ticks to wait


def drop_record(seed, minutes):
    data = bytearray(random.Random(seed).randbytes(DROP_SIZE))
    data[ANSI] = 0
    data[LOCAL] = 1
    data[MINUTES:MINUTES + 2] = struct.pack("<h", minutes)
    return bytes(data)


def config_record(seed):
    return random.Random(seed).randbytes(CONFIG_SIZE)


class Bbs:
    """A drive with the door in its root and a BBS directory C:\\BBS."""

    def __init__(self, test, settings=None, minutes=45):
        self.dir = tempfile.TemporaryDirectory(prefix="pd-bbs-")
        test.addCleanup(self.dir.cleanup)
        self.path = Path(self.dir.name)
        (self.path / "PASSDOOR.EXE").write_bytes(exe("PASSDOOR.EXE").read_bytes())
        if settings is not None:
            (self.path / "Mirt_Pas.Ini").write_bytes(settings)
        (self.path / "BBS").mkdir()
        self.drop = drop_record(1, minutes)
        self.config = config_record(2)
        (self.path / "BBS" / "PCEDOOR.DA0").write_bytes(self.drop)
        (self.path / "BBS" / "EXPRESS.CF0").write_bytes(self.config)

    def read(self, name):
        return (self.path / "BBS" / name).read_bytes()

    def run_with_keys(self, typed, args="", pcexpress="C:\\BBS"):
        (self.path / "KEYS.BIN").write_bytes(b"".join(struct.pack("<H", k) for k in typed))
        tail = "PASSDOOR.EXE" + (" " + args if args else "")
        return run_dos(exe("KEYFEED.EXE"), self.path, args=tail, env={"PCEXPRESS": pcexpress},
                       screen=True, timeout=120)

    def run(self, args):
        return run_dos(exe("PASSDOOR.EXE"), self.path, args=args,
                       env={"PCEXPRESS": "C:\\BBS"}, screen=True, timeout=60)


def rows(screen, count):
    return [screen.row_text(r).rstrip() for r in range(count)]


class DoorStartupTest(unittest.TestCase):
    def assertOnlyMinutesChanged(self, bbs, allowed):
        drop = bbs.read("PCEDOOR.DA0")
        self.assertEqual(len(drop), DROP_SIZE)
        minutes = struct.unpack_from("<h", drop, MINUTES)[0]
        self.assertIn(minutes, allowed)
        self.assertEqual(drop[:MINUTES] + drop[MINUTES + 2:],
                         bbs.drop[:MINUTES] + bbs.drop[MINUTES + 2:])
        self.assertEqual(bbs.read("EXPRESS.CF0"), bbs.config)

    def test_right_password_writes_the_live_minutes_left_back(self):
        for pcexpress in ("C:\\BBS", "C:\\BBS\\"):
            with self.subTest(pcexpress=pcexpress):
                bbs = Bbs(self, ini(**HIDDEN), minutes=45)
                result = bbs.run_with_keys(keys("Secret\r"), pcexpress=pcexpress)
                self.assertEqual(result.exit_code, 0)
                self.assertIsNotNone(result.screen.find("Come in"), result.screen.text())
                # The run takes seconds: the clock may have passed one minute boundary.
                self.assertOnlyMinutesChanged(bbs, (45, 44))

    def test_the_minutes_left_count_down_while_the_door_runs(self):
        # The caller takes 62 seconds before typing: one or two minute boundaries pass.
        bbs = Bbs(self, ini(**HIDDEN), minutes=45)
        result = bbs.run_with_keys([PAUSE, 62 * 182 // 10] + keys("Secret\r"))
        self.assertEqual(result.exit_code, 0)
        self.assertIsNotNone(result.screen.find("Come in"), result.screen.text())
        self.assertOnlyMinutesChanged(bbs, (44, 43))

    def test_the_minutes_left_become_the_time_limit(self):
        # No time left: the first key wait ends the call with the expiry line.
        bbs = Bbs(self, ini(**HIDDEN), minutes=0)
        result = bbs.run_with_keys(keys("Secret\r"))
        self.assertEqual(result.exit_code, LOCAL_NOT_PASSED)
        self.assertIsNotNone(
            result.screen.find("Your time limit has expired, please call back tomorrow."),
            result.screen.text())
        self.assertIsNone(result.screen.find("Come in"))
        self.assertOnlyMinutesChanged(bbs, (0, -1))
        # With -T the limit is not watched and the drop file keeps its value.
        bbs = Bbs(self, ini(**HIDDEN), minutes=0)
        result = bbs.run_with_keys(keys("Secret\r"), args="-T")
        self.assertEqual(result.exit_code, 0)
        self.assertIsNotNone(result.screen.find("Come in"), result.screen.text())
        self.assertEqual(bbs.read("PCEDOOR.DA0"), bbs.drop)

    def test_switch_help(self):
        bbs = Bbs(self)
        result = bbs.run("-?")
        # The help is no call the door ran: the command-line error's code, never 0.
        self.assertEqual(result.exit_code, 2)
        expected = [
            "",
            " Valid command line switches for all doors written with Torvan Version 2.66",
            "",
            " -A  Force no ANSI color switch",
            " -C  Force no carrier checking switch",
            " -D  Force no direct screen writes switch",
            " -L  Force local mode switch",
            " -N  Node number switch",
            " -T  Time limit override switch",
            " -Q  Local quiet mode switch",
            " -?  This help screen switch",
            "",
            " " + HORIZONTAL * 25 + "[Torvan]" + HORIZONTAL * 25,
        ]
        self.assertEqual(rows(result.screen, len(expected)), expected)
        self.assertEqual(result.screen.text().strip("\n").count("\n"), len(expected) - 2)
        self.assertEqual(bbs.read("PCEDOOR.DA0"), bbs.drop)

    def test_malformed_switch(self):
        for args in ("L", "-N12"):
            with self.subTest(args=args):
                bbs = Bbs(self)
                result = bbs.run(args)
                self.assertEqual(result.exit_code, 2)
                self.assertEqual(rows(result.screen, 6), [
                    "",
                    "Torvan 2.66: Abnormal termination.",
                    'ERROR #2 Invalid or missing value in -N:x. "x" should be 0..9',
                    "",
                    "Use /? or -? for help with command line switches...",
                    "",
                ])
                # The door ended before reading the host files: nothing written back.
                self.assertEqual(bbs.read("PCEDOOR.DA0"), bbs.drop)

    def test_missing_screen_file_gives_the_report_and_the_local_code(self):
        bbs = Bbs(self, ini(**NORMAL_SCREEN), minutes=30)
        result = bbs.run("")
        self.assertEqual(result.exit_code, LOCAL_NOT_PASSED)
        expected = [
            "",
            "  Torvan has intercepted a run-time error!",
            "",
            "  Exception: Your computer has attempted to execute an invalid",
            "  instruction due to an error in one of your programs,",
            "  namely: C:\\PASSDOOR.EXE",
            "",
            "  This is NOT a Torvan error, but Torvan is reporting the error so",
            "  you will know what program caused the error and so you can take",
            "  appropriate steps to prevent this same error from occuring again.",
            "",
            "  Please write down the information below and contact the publisher",
            "  of C:\\PASSDOOR.EXE so they may correct the problem.",
            "  It might also be a good idea to write down WHEN this error occures,",
            "  it may be valuable information for the programmer.",
            "",
            "  " + HORIZONTAL * 7 + "[ ERROR INFORMATION ]" + HORIZONTAL * 37,
            "  DOS ERROR: File not found",
            "  " + HORIZONTAL * 65,
            "",
        ]
        self.assertEqual(rows(result.screen, len(expected)), expected)
        self.assertIsNone(result.screen.find("Runtime error"))
        # The report is drawn in grey on black.
        self.assertEqual(result.screen.attr(1, 2), 0x07)
        self.assertOnlyMinutesChanged(bbs, (30, 29))

    def test_outside_input_that_sends_the_door_local_never_ends_with_0(self):
        # A damaged drop file (every byte FFh): its local byte sends the door local and its time
        # limit of -1 minutes ends the call at once. Nobody typed the password: not exit code 0.
        bbs = Bbs(self, ini(**HIDDEN))
        (bbs.path / "BBS" / "PCEDOOR.DA0").write_bytes(b"\xff" * DROP_SIZE)
        result = bbs.run_with_keys(keys("Secret\r"))
        self.assertEqual(result.exit_code, LOCAL_NOT_PASSED)
        self.assertIsNotNone(
            result.screen.find("Your time limit has expired, please call back tomorrow."),
            result.screen.text())
        self.assertIsNone(result.screen.find("Come in"))

    def test_a_bbs_directory_dos_cannot_find_refuses_the_call(self):
        # A drive this session lacks, a directory not there: DOS answers "path not found", and
        # the board's caller may be on the line all the same.
        for pcexpress in ("Q:\\BBS", "C:\\NOBBS"):
            with self.subTest(pcexpress=pcexpress):
                bbs = Bbs(self, ini(**HIDDEN))
                result = bbs.run_with_keys(keys("Secret\r"), pcexpress=pcexpress)
                self.assertEqual(result.exit_code, 3)
                self.assertEqual(rows(result.screen, 3)[1:], [
                    "Cannot read the BBS file %s\\PCEDOOR.DA0..." % pcexpress,
                    "Error code: 3"])
                self.assertIsNone(result.screen.find("Come in"))
                self.assertEqual(bbs.read("PCEDOOR.DA0"), bbs.drop)


if __name__ == "__main__":
    unittest.main()
