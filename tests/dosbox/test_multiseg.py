"""A program spread over three code segments runs correctly on real DOS.

MULTISEG.EXE checks each kind of cross-segment call (register and stack arguments, 64-bit and
structure results, function pointers and virtual calls crossing segments, recursion through all
three segments, variadic calls, and cross-segment calls from a timer interrupt handler while the
main flow is between segments) and writes one PASS or FAIL line per check.
"""

import re
import tempfile
import unittest

from harness import exe, run_dos

CHECKS = ["add3", "mul64", "triple", "fnptr-local", "fnptr-far", "virtual", "virtual-scaled",
          "virtual-from-a", "pingpong", "varargs", "hook", "isr-main-consistent",
          "isr-checks-consistent", "isr-loops-ran", "isr-esp-clean"]


class MultiSegment(unittest.TestCase):
    def test_every_cross_segment_call_kind(self):
        for cycles in ("auto", "fixed 3000"):
            with self.subTest(cycles=cycles), tempfile.TemporaryDirectory() as work:
                result = run_dos(exe("MULTISEG.EXE"), work, settings={"cpu": {"cycles": cycles}})
                text = result.read("MULTISEG.TXT").decode("ascii")
                lines = {name: verdict
                         for verdict, name in re.findall(r"^(PASS|FAIL) (\S+)", text, re.M)}
                self.assertEqual(sorted(lines), sorted(CHECKS), text)
                failed = [name for name, verdict in lines.items() if verdict != "PASS"]
                self.assertEqual(failed, [], text)
                self.assertIn("ALL PASSED", text)
                self.assertEqual(result.exit_code, 0)


if __name__ == "__main__":
    unittest.main()
