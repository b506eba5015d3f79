"""The DOSBox harness itself, run against EXITCODE.EXE: what the other DOSBox tests rely on;
and the suite as run_tests.py finds it."""

import collections
import concurrent.futures
import struct
import tempfile
import time
import unittest

import harness
import run_tests
from harness import DosBox, DosBoxTimeout, exe, run_dos


# DOSBox's own variables, whose values depend on the emulated machine.
DOSBOX_VARIABLES = {"PATH", "COMSPEC", "BLASTER"}


def parse_result(text):
    """(command tail, {variable: value} beyond DOSBox's own) from EXITCODE.EXE's RESULT.TXT."""
    lines = text.split("\r\n")
    if lines[-1] != "" or not lines[0].startswith("TAIL=[") or not lines[0].endswith("]"):
        raise AssertionError("RESULT.TXT is malformed: %r" % text)
    env = {}
    for line in lines[1:-1]:
        if not line.startswith("ENV="):
            raise AssertionError("RESULT.TXT has a stray line %r" % line)
        name, _, value = line[4:].partition("=")
        if name not in DOSBOX_VARIABLES:
            env[name] = value
    return lines[0][6:-1], env


def upper_names(env):
    # SET upper-cases the name and keeps the value as given.
    return {k.upper(): v for k, v in env.items()}


class HarnessTest(unittest.TestCase):
    def workdir(self):
        d = tempfile.TemporaryDirectory(prefix="pd-harness-")
        self.addCleanup(d.cleanup)
        return d.name

    def test_exit_code_and_files_come_back_exactly(self):
        # Run side by side, so that the runs also show that parallel DOSBoxes keep apart.
        cases = [0, 1, 2, 99, 199, 255]

        def one(code):
            env = {"PD_CASE": "Case %d" % code}
            return code, env, run_dos(exe("EXITCODE.EXE"), self.workdir(), args="%d" % code,
                                      env=env)

        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = list(pool.map(one, cases))
        for code, env, result in results:
            with self.subTest(code=code):
                self.assertEqual(result.exit_code, code)
                self.assertEqual(parse_result(result.text("result.txt")), (" %d" % code, upper_names(env)))
                self.assertEqual(result.names(), ["EXITCODE.EXE", "RESULT.TXT"])

    def test_two_overlapping_runs_do_not_mix(self):
        runs = [("7 FIRST RUN", {"WHO": "first"}, {}),
                ("8 SECOND", {"Who": "second", "EXTRA": "x Y z"},
                 {"dosbox": {"machine": "hercules"}})]
        boxes = [DosBox(exe("EXITCODE.EXE"), self.workdir(), args=a, env=e, settings=s,
                        screen=True) for a, e, s in runs]
        for box in boxes:
            self.addCleanup(box.close)
            box.start()
        self.assertTrue(all(box.running() for box in boxes), "the runs did not overlap")
        results = [box.wait() for box in boxes]
        for (args, env, _), result in zip(runs, results):
            with self.subTest(args=args):
                self.assertEqual(result.exit_code, int(args.split()[0]))
                self.assertEqual(parse_result(result.text("RESULT.TXT")), (" " + args, upper_names(env)))
                self.assertEqual(result.screen.row_text(0).rstrip(), "EXITCODE: " + args)
        self.assertEqual([r.screen.mode for r in results], [3, 7])

    def test_screen_reads_back_cell_by_cell(self):
        # Colour (B800h) and monochrome (B000h) text memory, chosen through the machine setting.
        for machine, mode in [("vgaonly", 3), ("hercules", 7)]:
            with self.subTest(machine=machine):
                result = run_dos(exe("EXITCODE.EXE"), self.workdir(), args="5 on screen",
                                 settings={"dosbox": {"machine": machine}}, screen=True)
                screen = result.screen
                self.assertEqual(screen.mode, mode)
                self.assertEqual(screen.row_text(0), "EXITCODE: 5 on screen".ljust(80))
                self.assertEqual(screen.attr(0, 0), 0x07)
                self.assertEqual(screen.row_text(5), " " * 10 + "ZZZ" + " " * 67)
                self.assertEqual([screen.attr(5, c) for c in range(9, 14)],
                                 [0x07, 0x4E, 0x4E, 0x4E, 0x07])
                self.assertEqual(screen.cursor, (5, 10))
                self.assertEqual(screen.find("ZZZ"), (5, 10))
                self.assertEqual(screen.text().splitlines()[1:5], ["", "", "", ""])

    def test_timeout_kills_a_hung_program(self):
        box = DosBox(exe("EXITCODE.EXE"), self.workdir(), args="3 HANG", timeout=4)
        self.addCleanup(box.close)
        start = time.monotonic()
        box.start()
        box.wait_for_file("RESULT.TXT")
        with self.assertRaises(DosBoxTimeout) as caught:
            box.wait()
        elapsed = time.monotonic() - start
        self.assertIn("EXITCODE.EXE 3 HANG did not end within 4.0 s", str(caught.exception))
        self.assertGreaterEqual(elapsed, 4)
        self.assertLess(elapsed, 10)
        self.assertIsNotNone(box.proc.poll(), "DOSBox still runs after the timeout")

    def test_serial_setting_reaches_dosbox(self):
        port = harness.free_tcp_port()
        with DosBox(exe("EXITCODE.EXE"), self.workdir(), args="0 HANG",
                    serial1="nullmodem port:%d transparent:1" % port) as box:
            box.wait_for_file("RESULT.TXT")
            with harness.connect_tcp(port, timeout=5):
                pass

    def test_keys_and_screenshot_under_xvfb(self):
        with DosBox(exe("EXITCODE.EXE"), self.workdir(), args="4 KEYS", x11=True) as box:
            box.wait_for_file("RESULT.TXT")
            box.type("aB1")
            box.key("F1", "alt+z", "shift+Up")
            png = box.screenshot().read_bytes()
            box.key("Escape")
            result = box.wait()
        self.assertEqual(result.exit_code, 4)
        self.assertEqual([w for w in result.text("KEYS.TXT").split() if w.startswith("KEY=")],
                         ["KEY=1E61", "KEY=3042", "KEY=0231", "KEY=3B00", "KEY=2C00",
                          "KEY=4800", "KEY=011B"])
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), (640, 400))


class SuiteTest(unittest.TestCase):
    def test_each_test_is_found_once(self):
        # A test class imported into another test module is found there as well, under the
        # same id: run_tests.py would run each of its tests twice.
        tests, errors = run_tests.discover()
        self.assertEqual(errors, [])
        twice = sorted(i for i, n in collections.Counter(t.id() for t in tests).items() if n > 1)
        self.assertEqual(twice, [])

if __name__ == "__main__":
    unittest.main()
