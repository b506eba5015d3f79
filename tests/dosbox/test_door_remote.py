"""PASSDOOR.EXE in remote mode on real DOS, with the caller as a real TCP peer on a modem line.

DOSBox's soft modem (serial1=modem listenport:N) is the BBS's line: a TCP connection to port N
is an incoming call. The BBS's part runs in the same batch as the door: BBSLINE.EXE
(tests/runtime/dos/bbsline.cc) takes COM1 to 115200 8N1 with its FIFOs on, raises DTR, turns the
modem's echo off and creates LINE.RDY; the caller dials (connects); BBSLINE sees RING, answers
quietly (ATQ1A: no result texts, so that NO CARRIER never reaches the door as typed keys) and
ends when the carrier is up, leaving DTR raised. Then the door runs with the drop file naming
COM1 and the UART driver; afterwards, where a test needs to know whether the line is still up,
BBSLINE SAY sends a text to the caller.

The caller reads what arrives through a terminal emulator (pyte, code page 437) and types into
the socket. While connected it sends a NUL every 0.3 s: the soft modem discards outgoing data
with "+" in it after a second without incoming bytes, and the door takes a NUL from the caller
for no key at all.
"""

import random
import socket
import struct
import tempfile
import threading
import time
import unittest
from pathlib import Path

import pyte

from harness import DosBox, exe, free_tcp_port
from test_door_local import PAUSE, ini, keys

DROP_SIZE = 1704
CONFIG_SIZE = 15211
SERIAL_PORT = 1306
MINUTES = 1317
ANSI = 1319
LOCAL = 1383
COMM_TYPE = 1384
CONFIG_IRQ = 5053
CONFIG_BASE = 5054

CARRIER_LOST = "No carrier..., Exiting with error level 99."
BACK_AT_THE_BBS = "Back at the BBS"
# A welcome text long enough that its end is still on its way when the door ends.
WELCOME = "Come in" + "".join(" %d" % n for n in range(100, 160))[:180]
SETTINGS = dict(
    General={"PassWord_Mode": 2, "PassWord": "Secret", "String_iF_Pw_Right": WELCOME,
             "X-Position_of_txt": 1, "Y-Position_of_txt": 12},
    Normal_Mode={"Display_Ansi": 0, "X-Position": 5, "Y-Position": 3, "Hide_with": "*",
                 "OutPut_String": "PassWord: "})
PROMPT_ROW, PROMPT_COLUMN = 2, 4


def drop_record(seed, port_number, minutes=45):
    data = bytearray(random.Random(seed).randbytes(DROP_SIZE))
    data[ANSI] = 1
    data[LOCAL] = 0
    data[SERIAL_PORT] = port_number
    data[COMM_TYPE] = 0
    data[MINUTES:MINUTES + 2] = struct.pack("<h", minutes)
    return bytes(data)


def config_record(seed, irq=0, base=0):
    data = bytearray(random.Random(seed).randbytes(CONFIG_SIZE))
    data[CONFIG_IRQ] = irq
    data[CONFIG_BASE:CONFIG_BASE + 2] = struct.pack("<H", base)
    return bytes(data)


def report(result, name):
    """BBSLINE's report file as a dict of ints."""
    values = {}
    for pair in result.text(name).split():
        key, _, value = pair.partition("=")
        values[key] = int(value)
    return values


class Caller:
    """The caller's end of the line: a TCP connection to the soft modem, a terminal emulator
    fed with everything that arrives, and a NUL every 0.3 s while the line is up."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.received = bytearray()
        # (arrival time, bytes received by then) for every piece that came in.
        self.arrivals = []
        self.closed_at = None
        self.lock = threading.Condition()
        self.up = True
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.keeper = threading.Thread(target=self._keep_alive, daemon=True)
        self.keeper.start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    self.closed_at = time.monotonic()
                    self.up = False
                    self.lock.notify_all()
                    return
                data = self.incoming(data)
                self.received += data
                self.arrivals.append((time.monotonic(), len(self.received)))
                self.stream.feed(data.decode("cp437"))
                self.lock.notify_all()

    def incoming(self, data):
        """What of the bytes that arrived is the call's own (all of it on a modem line)."""
        return data

    # Off for a caller whose NULs would land inside the door's wait for the rest of an escape
    # sequence, on a line whose modem has its escape character moved off "+" anyway.
    keep_alive = True

    def _keep_alive(self):
        while self.keep_alive:
            time.sleep(0.3)
            with self.lock:
                if not self.up:
                    return
                try:
                    self.sock.sendall(b"\0")
                except OSError:
                    return

    def wait(self, predicate, timeout=30.0, what="the text"):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the caller did not see %s within %.0f s; got %r"
                                         % (what, timeout, bytes(self.received[-300:])))
                self.lock.wait(left)

    def row(self, row):
        return self.screen.display[row]

    def wait_for_row(self, row, text, timeout=30.0):
        self.wait(lambda: text in self.screen.display[row], timeout, repr(text))

    def wait_for_bytes(self, data, timeout=30.0):
        self.wait(lambda: data in self.received, timeout, repr(data))

    def wait_closed(self, timeout=30.0):
        self.wait(lambda: not self.up, timeout, "the line close")

    def type(self, text):
        with self.lock:
            self.sock.sendall(text.encode("cp437"))

    def hang_up(self):
        with self.lock:
            self.up = False
            self.sock.close()

    def close(self):
        if self.up:
            self.hang_up()


class Bbs:
    """A drive with the door and BBSLINE in its root and a BBS directory C:\\BBS whose drop
    file names COM`port_number` and the UART driver."""

    def __init__(self, test, port_number=1, config_irq=0, config_base=0, settings=SETTINGS,
                 minutes=45):
        self.test = test
        self.dir = tempfile.TemporaryDirectory(prefix="pd-remote-")
        test.addCleanup(self.dir.cleanup)
        self.path = Path(self.dir.name)
        (self.path / "Mirt_Pas.Ini").write_bytes(ini(**settings))
        (self.path / "BBS").mkdir()
        self.drop = drop_record(1, port_number, minutes)
        self.config = config_record(2, config_irq, config_base)
        (self.path / "BBS" / "PCEDOOR.DA0").write_bytes(self.drop)
        (self.path / "BBS" / "EXPRESS.CF0").write_bytes(self.config)
        self.tcp_port = free_tcp_port()

    def read(self, name):
        return (self.path / "BBS" / name).read_bytes()

    def box(self, *, com=1, irq=None, args="", before="ANSWER", after=True, keys_typed=None,
            settings=None, screen=True, line_options="", x11=False):
        """The DOSBox run: BBSLINE `before` on COM`com` (with `line_options`, such as "BAUD
        2400"), the door (under KEYFEED when the sysop types keys from KEYS.BIN), BBSLINE SAY
        afterwards. With x11 the sysop's keys can be pressed on DOSBox's own keyboard
        (DosBox.key)."""
        line = "modem listenport:%d" % self.tcp_port + (" irq:%d" % irq if irq else "")
        serial = {"serial1": "dummy", "serial2": "dummy"}
        serial["serial%d" % com] = line
        irq_option = " IRQ %d" % irq if irq else ""
        steps_before = [(exe("BBSLINE.EXE"), "%s %d%s %s" % (before, com, irq_option,
                                                            line_options))] if before else []
        steps_after = [(exe("BBSLINE.EXE"), "SAY %d%s %s" % (com, irq_option, BACK_AT_THE_BBS))] \
            if after else []
        conf = {"serial": serial}
        for section, values in (settings or {}).items():
            conf.setdefault(section, {}).update(values)
        if keys_typed is not None:
            (self.path / "KEYS.BIN").write_bytes(b"".join(struct.pack("<H", k)
                                                          for k in keys_typed))
            program, tail = exe("KEYFEED.EXE"), "PASSDOOR.EXE" + (" " + args if args else "")
        else:
            program, tail = exe("PASSDOOR.EXE"), args
        box = DosBox(program, self.path, args=tail, env={"PCEXPRESS": "C:\\BBS"},
                     settings=conf, screen=screen, timeout=120, before=steps_before,
                     after=steps_after, x11=x11)
        if program.name != "PASSDOOR.EXE":
            (self.path / "PASSDOOR.EXE").write_bytes(exe("PASSDOOR.EXE").read_bytes())
        self.test.addCleanup(box.close)
        return box

    def call(self, box):
        """Starts the run, waits until the BBS is ready for a call and dials."""
        box.start()
        box.wait_for_file("LINE.RDY", timeout=30)
        caller = Caller(self.tcp_port)
        self.test.addCleanup(caller.close)
        return caller

    def assertOnlyMinutesChanged(self, allowed):
        drop = self.read("PCEDOOR.DA0")
        self.test.assertEqual(len(drop), DROP_SIZE)
        self.test.assertIn(struct.unpack_from("<h", drop, MINUTES)[0], allowed)
        self.test.assertEqual(drop[:MINUTES] + drop[MINUTES + 2:],
                              self.drop[:MINUTES] + self.drop[MINUTES + 2:])
        self.test.assertEqual(self.read("EXPRESS.CF0"), self.config)


def sign_in(caller, password):
    """The caller types his password at the door's prompt."""
    caller.wait_for_row(PROMPT_ROW, "PassWord: ")
    # One keep-alive NUL reaches the door before the password: the first character the door
    # takes from the line after opening it carries any stale line status with it.
    time.sleep(0.6)
    caller.type(password + "\r")


class DoorRemoteTest(unittest.TestCase):
    def sign_in(self, caller, password):
        sign_in(caller, password)

    def test_right_password_and_the_line_stays_up(self):
        # The last line: a card on the XT bus's IRQ 2, which an AT delivers as IRQ 9.
        for com, irq, config_irq, config_base in ((1, None, 0, 0), (2, None, 0, 0),
                                                  (2, 5, 5, 0x2F8), (1, 9, 2, 0x3F8)):
            with self.subTest(com=com, irq=irq):
                bbs = Bbs(self, port_number=com, config_irq=config_irq, config_base=config_base)
                box = bbs.box(com=com, irq=irq)
                caller = bbs.call(box)
                self.sign_in(caller, "Secret")
                caller.wait_for_row(11, WELCOME[:60])
                # A program the BBS runs after the door reaches the caller: DTR stayed up.
                caller.wait_for_bytes(BACK_AT_THE_BBS.encode() + b"\r\n")
                result = box.wait()
                self.assertEqual(result.exit_code, 0)
                self.assertEqual(report(result, "ANSWER.TXT")["dcd"], 1)
                self.assertEqual(report(result, "SAY.TXT")["dcd_before"], 1)
                # What the caller got: the prompt, a mask for every key, then the cleared screen
                # with the whole welcome text.
                self.assertIn(b"PassWord: ", bytes(caller.received))
                self.assertIn(b"\x1b[3;15H******", bytes(caller.received))
                self.assertEqual(caller.row(PROMPT_ROW).rstrip(), "")
                self.assertEqual(caller.row(11), WELCOME[:80])
                self.assertEqual(caller.row(12), WELCOME[80:160])
                self.assertTrue(bytes(caller.received).endswith(
                    ("\x1b[12;1H" + WELCOME + BACK_AT_THE_BBS + "\r\n").encode()))
                self.assertIsNotNone(result.screen.find("Come in"), result.screen.text())
                bbs.assertOnlyMinutesChanged((45, 44))

    def test_the_end_waits_until_the_last_byte_is_on_the_line(self):
        # DOSBox ends right after the door here: whatever had not left the emulated modem by
        # then is lost, so the whole welcome text arrives only if the door drained the port.
        for cycles in ("auto", "fixed 10000", "max"):
            with self.subTest(cycles=cycles):
                bbs = Bbs(self)
                box = bbs.box(after=False, settings={"cpu": {"cycles": cycles}}, screen=False)
                caller = bbs.call(box)
                self.sign_in(caller, "Secret")
                caller.wait_closed(timeout=60)
                result = box.wait()
                self.assertEqual(result.exit_code, 0)
                self.assertTrue(bytes(caller.received).endswith(WELCOME.encode()),
                                bytes(caller.received[-100:]))

    def test_wrong_password_drops_the_line(self):
        bbs = Bbs(self)
        box = bbs.box()
        caller = bbs.call(box)
        self.sign_in(caller, "secret")
        caller.wait_closed(timeout=30)
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        self.assertEqual(report(result, "SAY.TXT")["dcd_before"], 0)
        self.assertNotIn(BACK_AT_THE_BBS.encode(), bytes(caller.received))
        self.assertNotIn(b"Come in", bytes(caller.received))
        bbs.assertOnlyMinutesChanged((45, 44))

    def test_a_run_time_error_reaches_the_caller_whole_before_the_line_drops(self):
        # Normal mode with the screen file missing: the report goes to the caller (some 1.3 KB,
        # still queued when the door decides to drop the line), then the line is dropped.
        settings = dict(SETTINGS)
        settings["Normal_Mode"] = dict(SETTINGS["Normal_Mode"], Display_Ansi=1)
        bbs = Bbs(self, settings=settings)
        box = bbs.box()
        caller = bbs.call(box)
        caller.wait_closed(timeout=30)
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        self.assertEqual(report(result, "SAY.TXT")["dcd_before"], 0)
        self.assertEqual(caller.row(1).rstrip(), "  Torvan has intercepted a run-time error!")
        self.assertEqual(caller.row(17).rstrip(), "  DOS ERROR: File not found")
        self.assertEqual(caller.row(18).rstrip(), "  " + "\u2500" * 65)
        self.assertTrue(bytes(caller.received).endswith(b"\xc4" * 65 + b"\r\n\r\n"))
        bbs.assertOnlyMinutesChanged((45, 44))

    def test_caller_hanging_up_during_the_prompt(self):
        bbs = Bbs(self)
        box = bbs.box()
        caller = bbs.call(box)
        caller.wait_for_row(PROMPT_ROW, "PassWord: ")
        caller.hang_up()
        result = box.wait()
        self.assertEqual(result.exit_code, 99)
        self.assertIsNotNone(result.screen.find(CARRIER_LOST), result.screen.text())
        self.assertEqual(report(result, "SAY.TXT")["dcd_before"], 0)
        bbs.assertOnlyMinutesChanged((45, 44))

    def test_no_carrier_when_the_door_starts(self):
        # The BBS did not answer: the modem is quiet, DCD is off. Without -C the door refuses
        # to start; with it the door runs and the sysop types the password.
        for args, code in (("", 99), ("-C", 0)):
            with self.subTest(args=args):
                bbs = Bbs(self)
                box = bbs.box(args=args, before="QUIET", after=False,
                              keys_typed=[PAUSE, 36] + keys("Secret\r"))
                result = box.run()
                self.assertEqual(result.exit_code, code, result.screen.text())
                self.assertEqual(report(result, "QUIET.TXT")["dcd"], 0)
                if code == 99:
                    self.assertEqual(result.screen.row_text(1).rstrip(), "No carrier...")
                    self.assertEqual(result.screen.row_text(2).rstrip(), "Error code: 99")
                    self.assertIsNone(result.screen.find("Come in"))
                else:
                    self.assertIsNone(result.screen.find("No carrier"))
                    self.assertIsNotNone(result.screen.find("Come in"), result.screen.text())
                bbs.assertOnlyMinutesChanged((45, 44))

    def test_minus_c_keeps_the_door_going_when_the_caller_hangs_up(self):
        bbs = Bbs(self)
        # The sysop types the password seven seconds after the door started.
        box = bbs.box(args="-C", keys_typed=[PAUSE, 7 * 18] + keys("Secret\r"))
        caller = bbs.call(box)
        caller.wait_for_row(PROMPT_ROW, "PassWord: ")
        caller.hang_up()
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        self.assertIsNone(result.screen.find(CARRIER_LOST))
        self.assertIsNotNone(result.screen.find("Come in"), result.screen.text())
        self.assertEqual(report(result, "SAY.TXT")["dcd_before"], 0)
        bbs.assertOnlyMinutesChanged((45, 44))

    def test_a_port_that_does_not_open(self):
        # COM3 has no UART (DOSBox's serial3 is off): status 8906; port number 9 names no port
        # at all: status 8904. The low byte is the exit code.
        for port_number, code in ((3, 8906 & 0xFF), (9, 8904 & 0xFF)):
            with self.subTest(port_number=port_number):
                bbs = Bbs(self, port_number=port_number)
                box = bbs.box(before=None, after=False)
                result = box.run()
                self.assertEqual(result.exit_code, code)
                self.assertEqual(
                    [result.screen.row_text(r).rstrip() for r in range(4)],
                    ["", "Failed to open port...", "Error code: %d" % code, ""])
                # The bell is rung, not drawn: the text row holds the text alone.
                self.assertNotIn("\u2022", result.screen.row_text(1))
                bbs.assertOnlyMinutesChanged((45, 44))

    def test_a_call_whose_host_files_cannot_be_read_is_refused(self):
        # A caller is on the line and the drop file is there, but the door cannot run the call:
        # it ends with exit code 3 before sending anything, the host files as they were, and
        # the line still up for the BBS. With -L the sysop runs the door at the console.
        def cut(path):
            path.write_bytes(path.read_bytes()[:-1])

        def make_directory(path):
            path.unlink()
            path.mkdir()

        cases = (
            ("EXPRESS.CF0", Path.unlink, "", 3),
            ("EXPRESS.CF0", cut, "", 3),
            ("EXPRESS.CF0", make_directory, "", 3),
            ("PCEDOOR.DA0", cut, "", 3),
            ("PCEDOOR.DA0", make_directory, "", 3),
            ("EXPRESS.CF0", cut, "-L", 0),
            # The door's own settings file: its defaults would bring the built-in password.
            ("Mirt_Pas.Ini", make_directory, "", 3),
        )
        for name, spoil, args, code in cases:
            with self.subTest(name=name, spoil=spoil.__name__, args=args):
                bbs = Bbs(self)
                spoil(bbs.path / name if name == "Mirt_Pas.Ini" else bbs.path / "BBS" / name)
                box = bbs.box(args=args, keys_typed=[PAUSE, 36] + keys("Secret\r") if args else None)
                caller = bbs.call(box)
                caller.wait_for_bytes(BACK_AT_THE_BBS.encode() + b"\r\n")
                result = box.wait()
                self.assertEqual(result.exit_code, code, result.screen.text())
                self.assertEqual(report(result, "SAY.TXT")["dcd_before"], 1)
                # Nothing from the door reached the caller.
                self.assertEqual(bytes(caller.received), BACK_AT_THE_BBS.encode() + b"\r\n")
                if code == 3:
                    message = ("Cannot read the settings file Mirt_Pas.Ini..."
                               if name == "Mirt_Pas.Ini" else
                               "Cannot read the BBS file C:\\BBS\\%s..." % name)
                    self.assertEqual([result.screen.row_text(r).rstrip() for r in range(3)],
                                     ["", message, "Error code: 3"])
                    for other, record in (("PCEDOOR.DA0", bbs.drop), ("EXPRESS.CF0", bbs.config)):
                        if other != name:
                            self.assertEqual(bbs.read(other), record)
                else:
                    self.assertIsNotNone(result.screen.find("Come in"), result.screen.text())
                    # The sysop's run writes the minutes left back; a minute may have passed.
                    drop = bbs.read("PCEDOOR.DA0")
                    self.assertIn(struct.unpack_from("<h", drop, MINUTES)[0], (45, 44))
                    self.assertEqual(drop[:MINUTES] + drop[MINUTES + 2:],
                                     bbs.drop[:MINUTES] + bbs.drop[MINUTES + 2:])


if __name__ == "__main__":
    unittest.main()
