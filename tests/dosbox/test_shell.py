"""The DOS shell on real DOS: the memory swap to each target, and the sysop's Alt+J during a call.

One DOSBox session per swap target (EMS only, XMS only, the swap file only), each with several
checks. First SHELLTST.EXE (tests/shell/dos/shelltst.cc) runs the launcher directly: PROBE.EXE
(tests/shell/dos/probe.cc) with the program swapped out and standard output redirected, then a
plain start, then a command tail over 126 characters, then BIG.EXE, which DOS refuses to load.
Then the BBS answers a call on the soft modem and the door runs under KEYFEED, which
types the sysop's keys: Alt+J, and in the shell PROBE.EXE (which scans the interrupt table
against the door's given-away memory and writes the largest free block), SET>SET.TXT (DOSBox's
COMMAND.COM does not show PROMPT) and EXIT. The caller types meanwhile; what he typed is thrown
away, and his password afterwards lets him in.

In the door's shell the sysop first runs PROBE WAITCOM, which shows the test that the shell
runs and then waits for a "g" from the caller; by then "SysOp has left the building..." must
have arrived: the text must leave before the port is
suspended, not after the shell. A snapshot of the screen taken in the shell shows the
interpreter on a clear screen. The door's environment carries a variable of 300 characters and
one that makes the child's block odd or even in length; SET.TXT must list exactly the door's
variables and the shell's PROMPT, whole.

A session of its own runs SHELLTST with PROBE.EXE in chain mode, for the exit code that ends
it. Another has no swap target at all (no EMS, no XMS, the door on a CD-ROM drive with no
TMP or TEMP): Alt+J does not start the shell (101h inside the door) and the door goes on.
Others end SHELLTST where its memory cannot come back (the swap file deleted, a resident
program in the way): exit code 255 with the divide-error vector as before; and make the swap
file in the next directory when TMP is a CD-ROM or a full disk.
"""

import shutil
import struct
import tempfile
import unittest
from pathlib import Path

from harness import exe, run_dos
from test_door_local import PAUSE, keys
# Helpers only: a test class imported here would be found, and run, in this module too.
from test_door_remote import Bbs, sign_in

ALT_J = 0x2400
SNAPSHOT = 0xFFFE
LEFT = "SysOp has left the building..."
BACK = "Thnx for waiting."
SHELL_PROMPT = 'PROMPT=Type "EXIT" to return to Torvan Version 2.66$_$p$g'
# An MZ header that asks for far more memory than a PC has: DOS refuses to load it.
BIG_EXE = (b"MZ" + (0).to_bytes(2, "little") + (0xFFFF).to_bytes(2, "little") +
           bytes(2) + (2).to_bytes(2, "little") + bytes(14) + bytes(6))
TARGETS = {
    "EMS": ({"ems": "true", "xms": "false"}, 1),
    "XMS": ({"ems": "false", "xms": "true"}, 2),
    "file": ({"ems": "false", "xms": "false"}, 4),
}
# A padding variable per session: one or two characters, so that the environment block the
# shell gets is odd in length in one session and even in another, whatever DOSBox puts in it.
PADDING = {"EMS": "x", "XMS": "xx", "file": "x"}
LONG_VALUE = "L" * 300
# A program that stays resident with 20h paragraphs: MOV DX,20h; MOV AX,3100h; INT 21h.
TSR_COM = bytes([0xBA, 0x20, 0x00, 0xB8, 0x00, 0x31, 0xCD, 0x21])


def full_floppy(path):
    """A 360 KB FAT12 floppy image whose every data cluster is marked bad: a file can be
    created in its root, but nothing can be written to it, as on a full disk."""
    sectors, fat_sectors, root_entries = 720, 2, 112
    boot = bytearray(512)
    boot[0:3] = b"\xEB\x3C\x90"
    boot[3:11] = b"PDTEST  "
    struct.pack_into("<HBHBHHBHHHI", boot, 11, 512, 2, 1, 2, root_entries, sectors, 0xFD,
                     fat_sectors, 9, 2, 0)
    boot[510:512] = b"\x55\xAA"
    root_sectors = root_entries * 32 // 512
    clusters = (sectors - 1 - 2 * fat_sectors - root_sectors) // 2
    entries = [0xFFD, 0xFFF] + [0xFF7] * clusters
    if len(entries) % 2:
        entries.append(0)
    fat = bytearray(fat_sectors * 512)
    for i in range(0, len(entries), 2):
        a, b = entries[i], entries[i + 1]
        fat[i * 3 // 2:i * 3 // 2 + 3] = bytes([a & 0xFF, (a >> 8) | ((b & 0xF) << 4), b >> 4])
    Path(path).write_bytes(bytes(boot) + bytes(fat) * 2 +
                           bytes((sectors - 1 - 2 * fat_sectors) * 512))


def probe_report(text):
    values = {}
    for pair in text.split():
        key, _, value = pair.partition("=")
        values[key] = value
    return values


class ShellTest(unittest.TestCase):
    def session(self, target, cpu=None, line_options=""):
        dos, method = TARGETS[target]
        bbs = Bbs(self)
        (bbs.path / "PROBE.EXE").write_bytes(exe("PROBE.EXE").read_bytes())
        (bbs.path / "BIG.EXE").write_bytes(BIG_EXE)
        shelltst = "7"
        typed = ([PAUSE, 36, ALT_J, PAUSE, 36] + keys("PROBE WAITCOM\r") + [PAUSE, 18, SNAPSHOT] +
                 keys("PROBE P.TXT 0 G\r") + keys("SET>SET.TXT\r") + [PAUSE, 9] +
                 keys("EXIT\r") +
                 # Typed ahead by the sysop as the shell ends: thrown away with the caller's.
                 keys("q"))
        settings = {"dos": dos}
        if cpu:
            settings["cpu"] = cpu
        box = bbs.box(keys_typed=typed, settings=settings, after=False,
                      line_options=line_options)
        box.before.insert(0, box._extra_step(exe("SHELLTST.EXE"), shelltst))
        box.env["LONG"] = LONG_VALUE
        box.env["PAD"] = PADDING[target]
        caller = bbs.call(box)
        # The shell runs (PROBE WAITCOM holds it there until the caller types "g"): the door's
        # last text has reached the caller already.
        box.wait_for_file("SHELL.RDY", timeout=60)
        caller.wait_for_bytes(LEFT.encode(), timeout=5)
        self.assertNotIn(BACK.encode(), bytes(caller.received))
        caller.type("g")
        # Typed while the sysop is away: the door must not take it for the password.
        caller.type("zz")
        caller.wait_for_bytes(BACK.encode(), timeout=60)
        sign_in(caller, "Secret")
        caller.wait_for_bytes(b"Come in", timeout=30)
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        # Every key went in, the typed-ahead one included, and none was left over.
        fed = result.text("FEED.TXT").split()
        self.assertEqual(int(fed[0]),
                         len(typed) - 2 * typed.count(PAUSE) - typed.count(SNAPSHOT))
        self.assertEqual(int(fed[1]), 0)

        # The launcher on its own.
        lines = result.text("SHELL.TXT").splitlines()
        self.assertRegex(lines[0], r"^target result=%04X file=" % method)
        self.assertRegex(lines[1], r"^swap result=002A ticks=\d+ intact=1 vectors=1$")
        self.assertRegex(lines[2], r"^plain result=002B ticks=\d+ intact=1 vectors=1$")
        self.assertEqual(lines[3], "tail result=0700")
        # DOS refused the load (not enough memory: error 8) after the swap-out; all came back.
        self.assertRegex(lines[4], r"^refused result=0308 ticks=\d+ intact=1$")
        swapped = probe_report(result.text("PROBE1.TXT"))
        self.assertEqual(swapped["bad_vectors"], "0")
        self.assertEqual(swapped["prompt"], "probe$g")
        # 88 paragraphs and the environment copy (with its variable of 300 characters).
        self.assertLess(int(swapped["parent"]), 88 + 30)
        self.assertEqual(result.text("OUT1.TXT"), "probe output\r\n")
        plain = probe_report(result.text("PROBE2.TXT"))
        self.assertGreater(int(plain["parent"]), 1000)

        # The door's shell.
        inside = probe_report(result.text("P.TXT"))
        self.assertEqual(inside["bad_vectors"], "0")
        # The probe's parent is the command interpreter; the door behind it kept its 88
        # paragraphs and the copy of the shell's environment (about 28 paragraphs with its
        # variable of 300 characters).
        self.assertLess(int(inside["grandparent"]), 88 + 40)
        self.assertGreater(int(inside["free"]), 30000)
        # Exactly the door's variables, whole, and the shell's PROMPT: nothing cut, nothing
        # read past the end of the block.
        variables = result.text("SET.TXT").splitlines()
        self.assertIn(SHELL_PROMPT, variables)
        self.assertIn("LONG=" + LONG_VALUE, variables)
        self.assertIn("PAD=" + PADDING[target], variables)
        self.assertIn("PCEXPRESS=C:\\BBS", variables)
        names = [v.partition("=")[0] for v in variables]
        self.assertEqual(len(names), len(set(names)), variables)
        for v in variables:
            self.assertRegex(v, r"^[A-Z0-9_]+=[ -~]*$")
        # The interpreter started on a clear screen: its first lines at the top, nothing of the
        # door's screen left.
        snap = (bbs.path / "SNAP1.BIN").read_bytes()
        rows = [snap[r * 160:(r + 1) * 160:2].decode("cp437") for r in range(25)]
        self.assertIn("PROBE WAITCOM", "".join(rows))
        self.assertNotIn("PassWord", "".join(rows))
        self.assertNotIn(LEFT, "".join(rows))
        self.assertNotEqual(rows[0].strip(), "", rows)
        self.assertIn((LEFT + BACK).encode(), bytes(caller.received))
        self.assertEqual([n for n in result.names() if n.upper().startswith("TORVAN")], [])
        bbs.assertOnlyMinutesChanged((45, 44))

    def test_swap_to_ems(self):
        self.session("EMS")

    def test_swap_to_xms(self):
        # On a 386 that refuses 486 instructions: the stub and the swap-in routines are 386 code.
        self.session("XMS", cpu={"core": "normal", "cputype": "386_slow"})

    def test_swap_to_a_file(self):
        # At 1200 bps the door's last text before the shell takes 250 ms to leave: long enough
        # to be caught in the ring by the port's suspend unless the door waits for it.
        self.session("file", line_options="BAUD 1200")

    def workdir(self):
        work = Path(tempfile.mkdtemp(prefix="pd-shell-"))
        self.addCleanup(shutil.rmtree, work, True)
        (work / "PROBE.EXE").write_bytes(exe("PROBE.EXE").read_bytes())
        (work / "BIG.EXE").write_bytes(BIG_EXE)
        return work

    def assertDivideVectorAsBefore(self, result):
        # PROBE.EXE ran before SHELLTST and after it: the stub's IRET, freed with the process,
        # is not what a divide overflow reaches afterwards.
        before = probe_report(result.text("BEFORE.TXT"))["int0"]
        self.assertEqual(probe_report(result.text("AFTER.TXT"))["int0"], before)
        self.assertTrue(before.startswith("F000:"), before)

    def test_chain_mode_ends_with_the_programs_exit_code(self):
        work = self.workdir()
        result = run_dos(exe("SHELLTST.EXE"), work, args="7 CHAIN", timeout=60,
                         settings={"dos": TARGETS["file"][0]},
                         before=[(exe("PROBE.EXE"), "BEFORE.TXT")],
                         after=[(exe("PROBE.EXE"), "AFTER.TXT")])
        self.assertEqual(result.exit_code, 3)
        # The door's memory was given back unsaved: only the 88 paragraphs stayed.
        self.assertEqual(probe_report(result.text("PROBE3.TXT"))["parent"], "88")
        self.assertDivideVectorAsBefore(result)

    def test_memory_that_cannot_come_back_ends_with_255(self):
        # GONE: the command interpreter deletes the swap file while the memory is out. TSR: a
        # program stays resident where the PSP block has to grow back.
        for mode in ("GONE", "TSR"):
            with self.subTest(mode=mode):
                work = self.workdir()
                (work / "TSR.COM").write_bytes(TSR_COM)
                result = run_dos(exe("SHELLTST.EXE"), work, args="4 " + mode, timeout=30,
                                 settings={"dos": TARGETS["file"][0]},
                                 before=[(exe("PROBE.EXE"), "BEFORE.TXT")],
                                 after=[(exe("PROBE.EXE"), "AFTER.TXT")])
                self.assertEqual(result.exit_code, 255)
                self.assertDivideVectorAsBefore(result)
                self.assertEqual([n for n in result.names() if n.upper().startswith("TORVAN")],
                                 [])
                if mode == "TSR":
                    # The resident program is still there, with its memory.
                    self.assertLess(int(probe_report(result.text("AFTER.TXT"))["free"]),
                                    int(probe_report(result.text("BEFORE.TXT"))["free"]))

    def test_swap_file_goes_to_the_next_directory_that_takes_it(self):
        # E: a CD-ROM (its root carries no read-only attribute, nothing can be created there),
        # A: a full floppy (a file can be created, not written).
        media = Path(tempfile.mkdtemp(prefix="pd-media-"))
        self.addCleanup(shutil.rmtree, media, True)
        (media / "CD").mkdir()
        full_floppy(media / "FULL.IMG")
        mounts = [("E", media / "CD", "cdrom"), ("A", media / "FULL.IMG", "floppy")]
        cases = [
            ({"TMP": "E:\\", "TEMP": "C:\\SWAP"}, "C:\\SWAP\\TORVAN.$$$"),
            ({"TMP": "A:\\", "TEMP": "C:\\SWAP"}, "C:\\SWAP\\TORVAN.$$$"),
            ({"TMP": "A:\\", "TEMP": "E:\\"}, "C:\\TORVAN.$$$"),
        ]
        for env, used in cases:
            with self.subTest(env=env):
                work = self.workdir()
                (work / "SWAP").mkdir()
                result = run_dos(exe("SHELLTST.EXE"), work, args="4", env=env, timeout=60,
                                 settings={"dos": TARGETS["file"][0]}, mounts=mounts)
                self.assertEqual(result.exit_code, 0)
                lines = result.text("SHELL.TXT").splitlines()
                self.assertEqual(lines[0], "target result=0004 file=" + used)
                self.assertRegex(lines[1], r"^swap result=002A ticks=\d+ intact=1 vectors=1$")
                self.assertEqual(probe_report(result.text("PROBE1.TXT"))["bad_vectors"], "0")
                self.assertEqual(list((work / "SWAP").iterdir()), [])
                self.assertEqual([n for n in result.names() if n.upper().startswith("TORVAN")],
                                 [])

    def test_no_swap_target_leaves_the_door_running(self):
        bbs = Bbs(self)
        cd = Path(tempfile.mkdtemp(prefix="pd-cdrom-"))
        self.addCleanup(shutil.rmtree, cd, True)
        typed = [PAUSE, 36, ALT_J]
        box = bbs.box(keys_typed=typed, settings={"dos": TARGETS["file"][0]}, after=False)
        for name in ("KEYFEED.EXE", "PASSDOOR.EXE", "Mirt_Pas.Ini", "KEYS.BIN"):
            source = bbs.path / name if (bbs.path / name).exists() else exe(name)
            (cd / name).write_bytes(Path(source).read_bytes())
        box.cdrom = cd.resolve()
        caller = bbs.call(box)
        caller.wait_for_bytes((LEFT + BACK).encode(), timeout=60)
        sign_in(caller, "Secret")
        caller.wait_for_bytes(b"Come in", timeout=30)
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        bbs.assertOnlyMinutesChanged((45, 44))


if __name__ == "__main__":
    unittest.main()
