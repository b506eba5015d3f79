"""The language run time on real DOS: SELFTEST.EXE in DOSBox.

The default run performs the run time's checks (heap, far memory and DOS blocks, text and record
files, sharing-mode opens, a child program in the memory the start-up code gave back, the program
path). The other runs end the program in each way and check the exit-routine chain's order, the
exit code, and the run-time error report with its address, which must point into the function of
the second code segment that raised the error.
"""

import re
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import build_dir, exe, run_dos


def symbol_table():
    """Addresses of SELFTEST.EXE's symbols, from the linker tool's ELF image."""
    elf = Path(build_dir()) / "tests" / "rtl" / "dos" / "selftest.link" / "program.elf"
    out = subprocess.run(["nm", "-S", "-C", str(elf)], capture_output=True, text=True,
                         check=True).stdout
    table = {}
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]+) (?:([0-9a-f]+) )?\w (.+)$", line)
        if m:
            table[m.group(3)] = (int(m.group(1), 16), int(m.group(2) or "0", 16))
    return table


class RunTimeSelfTest(unittest.TestCase):
    def test_checks(self):
        with tempfile.TemporaryDirectory() as work:
            result = run_dos(exe("SELFTEST.EXE"), work)
            text = result.read("SELFTEST.TXT").decode("ascii")
            self.assertIn("ALL PASSED", text)
            self.assertNotIn("FAIL", text)
            self.assertGreaterEqual(text.count("PASS "), 15, text)
            self.assertEqual(result.exit_code, 0)

    def test_endings(self):
        table = symbol_table()
        seg2 = table["__pd_seg_rel_2"][0]
        fail_deep, fail_size = table["SelfTestFailDeep(unsigned short)"]
        cases = [
            # tail, exit code, exit routine lines, whether the report shows
            ("HALT", 7, ["exit3 code=7 noerror", "exit2 code=7 noerror", "exit1 code=7 noerror"],
             False),
            ("RUNERR", 201, ["exit3 code=201 error", "exit2 code=201 error",
                             "exit1 code=201 error"], True),
            ("CLEAR", 0, ["clearing code=150 error"], False),
        ]
        for tail, code, lines, report in cases:
            with self.subTest(tail), tempfile.TemporaryDirectory() as work:
                result = run_dos(exe("SELFTEST.EXE"), work, args=tail, screen=True)
                self.assertEqual(result.exit_code, code)
                log = result.read("EXITS.TXT").decode("ascii").split()
                self.assertEqual(" ".join(log), " ".join(lines))
                screen = result.screen.text()
                found = re.search(r"Runtime error (\d+) at ([0-9A-F]{4}):([0-9A-F]{4})\.", screen)
                self.assertEqual(bool(found), report, screen)
                if found:
                    self.assertEqual(int(found.group(1)), code)
                    segment, offset = int(found.group(2), 16), int(found.group(3), 16)
                    self.assertEqual(segment, seg2)
                    start = fail_deep - 0x20000
                    self.assertTrue(start < offset <= start + fail_size,
                                    "%04X not inside SelfTestFailDeep" % offset)

    def test_ctrl_break(self):
        # The console library's rule: "^C" and a line end at the next console write, then the
        # program ends with exit code 255 through its exit routines. (The BIOS raises INT 1Bh
        # for Ctrl-Break; DOSBox 0.74 has no key for it, so the program raises it itself.)
        with tempfile.TemporaryDirectory() as work:
            result = run_dos(exe("SELFTEST.EXE"), work, args="BREAK", screen=True)
            self.assertEqual(result.exit_code, 255)
            self.assertEqual(result.read("EXITS.TXT").decode("ascii").split(),
                             ["exit1", "code=255", "noerror"])
            text = result.screen.text()
            self.assertRegex(text, r"^\.\.\.\^C\n")


if __name__ == "__main__":
    unittest.main()
