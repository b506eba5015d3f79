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

A session of its own runs SHELLTST with PROBE.EXE in chain mode, for the exit code that ends
it. Another has no swap target at all (no EMS, no XMS, the door on a CD-ROM drive with no
TMP or TEMP): Alt+J does not start the shell (101h inside the door) and the door goes on.
"""

import shutil
import tempfile
import unittest
from pathlib import Path

from harness import exe, run_dos
from test_door_local import PAUSE, keys
# Helpers only: a test class imported here would be found, and run, in this module too.
from test_door_remote import Bbs, sign_in

ALT_J = 0x2400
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


def probe_report(text):
    values = {}
    for pair in text.split():
        key, _, value = pair.partition("=")
        values[key] = value
    return values


class ShellTest(unittest.TestCase):
    def session(self, target, cpu=None):
        dos, method = TARGETS[target]
        bbs = Bbs(self)
        (bbs.path / "PROBE.EXE").write_bytes(exe("PROBE.EXE").read_bytes())
        (bbs.path / "BIG.EXE").write_bytes(BIG_EXE)
        shelltst = "7"
        typed = ([PAUSE, 36, ALT_J, PAUSE, 36] + keys("PROBE P.TXT 0 G\r") +
                 keys("SET>SET.TXT\r") + [PAUSE, 9] + keys("EXIT\r") +
                 # Typed ahead by the sysop as the shell ends: thrown away with the caller's.
                 keys("q"))
        settings = {"dos": dos}
        if cpu:
            settings["cpu"] = cpu
        box = bbs.box(keys_typed=typed, settings=settings, after=False)
        box.before.insert(0, box._extra_step(exe("SHELLTST.EXE"), shelltst))
        caller = bbs.call(box)
        caller.wait_for_bytes(LEFT.encode(), timeout=60)
        # Typed while the sysop is away: the door must not take it for the password.
        caller.type("zz")
        caller.wait_for_bytes(BACK.encode(), timeout=60)
        sign_in(caller, "Secret")
        caller.wait_for_bytes(b"Come in", timeout=30)
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        # Every key went in, the typed-ahead one included, and none was left over.
        fed = result.text("FEED.TXT").split()
        self.assertEqual(int(fed[0]), len(typed) - 2 * typed.count(PAUSE))
        self.assertEqual(int(fed[1]), 0)

        # The launcher on its own.
        lines = result.text("SHELL.TXT").splitlines()
        self.assertEqual(lines[0], "target result=%04X" % method)
        self.assertRegex(lines[1], r"^swap result=002A ticks=\d+ intact=1$")
        self.assertRegex(lines[2], r"^plain result=002B ticks=\d+ intact=1$")
        self.assertEqual(lines[3], "tail result=0700")
        # DOS refused the load (not enough memory: error 8) after the swap-out; all came back.
        self.assertRegex(lines[4], r"^refused result=0308 ticks=\d+ intact=1$")
        swapped = probe_report(result.text("PROBE1.TXT"))
        self.assertEqual(swapped["bad_vectors"], "0")
        self.assertEqual(swapped["prompt"], "probe$g")
        self.assertLess(int(swapped["parent"]), 88 + 8)
        self.assertEqual(result.text("OUT1.TXT"), "probe output\r\n")
        plain = probe_report(result.text("PROBE2.TXT"))
        self.assertGreater(int(plain["parent"]), 1000)

        # The door's shell.
        inside = probe_report(result.text("P.TXT"))
        self.assertEqual(inside["bad_vectors"], "0")
        # The probe's parent is the command interpreter; the door behind it kept its 88
        # paragraphs and the copy of the shell's environment.
        self.assertLess(int(inside["grandparent"]), 88 + 16)
        self.assertGreater(int(inside["free"]), 30000)
        self.assertIn(SHELL_PROMPT, result.text("SET.TXT"))
        self.assertIn((LEFT + BACK).encode(), bytes(caller.received))
        self.assertEqual([n for n in result.names() if n.upper().startswith("TORVAN")], [])
        bbs.assertOnlyMinutesChanged((45, 44))

    def test_swap_to_ems(self):
        self.session("EMS")

    def test_swap_to_xms(self):
        # On a 386 that refuses 486 instructions: the stub and the swap-in routines are 386 code.
        self.session("XMS", cpu={"core": "normal", "cputype": "386_slow"})

    def test_swap_to_a_file(self):
        self.session("file")

    def test_chain_mode_ends_with_the_programs_exit_code(self):
        work = Path(tempfile.mkdtemp(prefix="pd-chain-"))
        self.addCleanup(shutil.rmtree, work, True)
        (work / "PROBE.EXE").write_bytes(exe("PROBE.EXE").read_bytes())
        (work / "BIG.EXE").write_bytes(BIG_EXE)
        result = run_dos(exe("SHELLTST.EXE"), work, args="7 CHAIN", timeout=60,
                         settings={"dos": TARGETS["file"][0]})
        self.assertEqual(result.exit_code, 3)
        # The door's memory was given back unsaved: only the 88 paragraphs stayed.
        self.assertEqual(probe_report(result.text("PROBE3.TXT"))["parent"], "88")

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
