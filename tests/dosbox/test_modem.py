"""The modem layer on real DOS against DOSBox's own soft modem.

MODEMTST.EXE (tests/comm/dos/modemtst.cc) opens COM1 through the UART driver and runs the modem
commands of a script (MODEM.SCR), writing each step's outcome to MODEM.TXT. COM1 is
`serial1=modem listenport:N`: a TCP connect to N is an incoming call (RING), ATA answers it
(CONNECT with a rate, DCD up), the peer closing is NO CARRIER, and dropping DTR hangs up (the peer
sees the connection close). The test is the caller: it connects when the script says it is
ready, exchanges data and hangs up or waits to be hung up on.

What the soft modem answers, as this test found it: echo on, verbal answers framed CR LF text CR
LF; numeric answers (V0) framed the same way with three digits (CR LF 000 CR LF); CONNECT 57600
whatever the UART's rate; ATO without a call is ERROR; ATH0 during a call is NO CARRIER. Data
containing '+' reaches the peer intact only while the peer keeps sending now and then (the
modem's escape guard).
"""

import os
import re
import socket
import tempfile
import threading
import time
import unittest

from harness import DosBox, exe, free_tcp_port, connect_tcp

TICKS_20S = 364
STEP = re.compile(r"(\w+)=(\[[^\]]*\]|\S+)")
R = 10000  # the reported class


def parse(report):
    steps = []
    for line in report.splitlines():
        verb, _, rest = line.partition(" ")
        values = {}
        for key, value in STEP.findall(rest):
            if value.startswith("["):
                values[key] = value[1:-1]
            else:
                values[key] = int(value)
        steps.append((verb, values))
    return steps


class Caller:
    """The far end of the call: a TCP connection to the soft modem."""

    def __init__(self, port):
        self.sock = connect_tcp(port)
        self.sock.settimeout(0.2)
        self.received = bytearray()
        self.closed_at = None

    def read_for(self, seconds):
        """Collects what arrives for a while; notes when the modem closes the connection."""
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.closed_at is None:
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                self.closed_at = time.monotonic()
                break
            self.received += chunk
        return bytes(self.received)

    def read_until(self, text, seconds):
        end = time.monotonic() + seconds
        while text not in self.received and time.monotonic() < end and self.closed_at is None:
            self.read_for(0.2)
        return text in self.received

    def close(self):
        self.sock.close()


class SoftModem(unittest.TestCase):
    def run_script(self, script, caller_part):
        """Runs MODEMTST.EXE with the script; caller_part(box, port, workdir) plays the
        caller while it runs. Returns the parsed steps (the OPEN line first)."""
        port = free_tcp_port()
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "MODEM.SCR"), "w", newline="\r\n") as f:
                f.write(script.strip() + "\n")
            with DosBox(exe("MODEMTST.EXE"), work, serial1="modem listenport:%d" % port,
                        timeout=120) as box:
                caller_part(box, port, work)
                result = box.wait()
            self.assertEqual(result.exit_code, 0)
            steps = parse(result.text("MODEM.TXT"))
        self.assertEqual(steps[0], ("OPEN", {"status": 0, "modem": 1}))
        return steps[1:]

    def assertStep(self, step, verb, **expected):
        self.assertEqual(step[0], verb, step)
        for key, value in expected.items():
            self.assertEqual(step[1][key], value, step)

    def test_commands_get_ok_error_and_numeric_answers(self):
        steps = self.run_script("""
            CMD 16 -1   ; ATZ
            CMD 5 1     ; ATE1
            CMD 14 0    ; ATV0
            CMD 14 1    ; ATV1
            CMD 9 -1    ; ATO without a call
            CMD 18 -1   ; not in the table
            CMD 7 0     ; ATH0
        """, lambda box, port, work: None)
        self.assertStep(steps[0], "CMD", status=0, result=0, verbal=1, response="OK")
        self.assertStep(steps[1], "CMD", status=0, result=0, verbal=1, response="OK")
        # The soft modem frames its numeric codes like texts: CR LF 000 CR LF.
        self.assertStep(steps[2], "CMD", status=0, result=0, verbal=0, numeric=0, response="000")
        self.assertStep(steps[3], "CMD", status=0, result=0, verbal=1, response="OK")
        self.assertStep(steps[4], "CMD", status=R + 9950, result=4, response="ERROR")
        self.assertStep(steps[5], "CMD", status=R + 2931)
        self.assertStep(steps[6], "CMD", status=0, result=0, response="OK")

    def test_a_call_answered_then_lost_when_the_caller_hangs_up(self):
        def caller_part(box, port, work):
            box.wait_for_file("READY", 60)
            caller = Caller(port)
            self.assertTrue(caller.read_until(b"Password: ", 30), caller.received)
            caller.sock.sendall(b"secret\r")
            box.wait_for_file("GOTIT", 30)
            caller.close()
        steps = self.run_script("""
            CMD 16 -1
            SIGNAL READY
            AWAIT 364
            CMD 1 -1     ; ATA
            DCD
            SEND Password:\x20
            RECV 7 364
            SIGNAL GOTIT
            AWAIT 364
            DCD
        """, caller_part)
        self.assertStep(steps[0], "CMD", status=0)
        self.assertStep(steps[2], "AWAIT", status=9942, result=2, response="RING")
        ring, connect = steps[2][1], steps[3][1]
        self.assertStep(steps[3], "CMD", status=9941, result=1, verbal=1)
        # CONNECT with a rate: the number the text gives is the record's connect rate.
        match = re.fullmatch(r"CONNECT (\d+)", connect["response"])
        self.assertIsNotNone(match, connect)
        self.assertEqual(connect["rate"], int(match.group(1)))
        self.assertGreater(connect["rate"], 0)
        print("\nsoft modem: %s (after %s)" % (connect["response"], ring["response"]))
        self.assertStep(steps[4], "DCD", dcd=1)
        self.assertStep(steps[6], "RECV", text="secret\\x0D")
        self.assertStep(steps[8], "AWAIT", status=R + 9943, result=3, response="NO CARRIER")
        self.assertStep(steps[9], "DCD", dcd=0)

    def test_numeric_answers_during_a_call(self):
        def caller_part(box, port, work):
            box.wait_for_file("READY", 60)
            caller = Caller(port)
            box.wait_for_file("UP", 30)
            caller.close()
        steps = self.run_script("""
            CMD 14 0
            SIGNAL READY
            AWAIT 364
            CMD 1 -1
            SIGNAL UP
            AWAIT 364
            CMD 14 1
        """, caller_part)
        self.assertStep(steps[0], "CMD", status=0, verbal=0, numeric=0)
        self.assertStep(steps[2], "AWAIT", status=9942, result=2, verbal=0, numeric=2)
        # Numeric 1 is CONNECT without a rate.
        self.assertStep(steps[3], "CMD", status=9941, result=1, verbal=0, numeric=1, rate=0)
        self.assertStep(steps[5], "AWAIT", status=R + 9943, result=3, verbal=0, numeric=3)
        self.assertStep(steps[6], "CMD", status=0, verbal=1)

    def test_dropping_dtr_hangs_up_and_the_caller_sees_the_line_close(self):
        seen = {}

        def caller_part(box, port, work):
            box.wait_for_file("READY", 60)
            caller = Caller(port)
            box.wait_for_file("UP", 30)
            seen["before"] = caller.closed_at
            box.wait_for_file("DOWN", 30)
            caller.read_for(3.0)
            seen["closed"] = caller.closed_at is not None
            caller.close()
        steps = self.run_script("""
            SIGNAL READY
            AWAIT 364
            CMD 1 -1
            SIGNAL UP
            SLEEP 18
            HANGUP DTR
            SIGNAL DOWN
            AWAIT 364
            DCD
        """, caller_part)
        self.assertStep(steps[2], "CMD", status=9941)
        self.assertIsNone(seen["before"])
        # DTR low for 8 ticks: the wait ends in the ninth tick after the drop.
        self.assertStep(steps[5], "HANGUP", dtr=1, status=0, ticks=9, rate=0)
        self.assertTrue(seen["closed"], "the caller still has the connection")
        self.assertStep(steps[7], "AWAIT", status=R + 9943, response="NO CARRIER")
        self.assertStep(steps[8], "DCD", dcd=0)

    def test_hang_up_by_escape_and_h_command(self):
        seen = {}

        def caller_part(box, port, work):
            box.wait_for_file("READY", 60)
            caller = Caller(port)
            box.wait_for_file("UP", 30)
            caller.read_for(15.0)
            seen["closed"] = caller.closed_at is not None
            seen["received"] = bytes(caller.received)
            caller.close()
        steps = self.run_script("""
            SIGNAL READY
            AWAIT 364
            CMD 1 -1
            SIGNAL UP
            HANGUP CMD
            DCD
        """, caller_part)
        self.assertStep(steps[2], "CMD", status=9941)
        # The escape gets the modem's OK; ATH0 during a call is answered NO CARRIER.
        self.assertStep(steps[4], "HANGUP", dtr=0, status=R + 9943, rate=0,
                        response="NO CARRIER")
        self.assertStep(steps[5], "DCD", dcd=0)
        self.assertTrue(seen["closed"])
        # The escape sequence stays in the modem; the caller gets nothing of it.
        self.assertNotIn(b"+", seen["received"])

    def test_plus_signs_reach_a_caller_who_keeps_the_line_busy(self):
        # The soft modem's escape guard eats data with '+' after a second of silence from
        # the caller; a caller that sends a byte every 0.3 s gets everything.
        seen = {}

        def caller_part(box, port, work):
            box.wait_for_file("READY", 60)
            caller = Caller(port)
            stop = threading.Event()

            def keep_busy():
                while not stop.is_set():
                    try:
                        caller.sock.sendall(b".")
                    except OSError:
                        return
                    stop.wait(0.3)
            t = threading.Thread(target=keep_busy, daemon=True)
            t.start()
            box.wait_for_file("UP", 30)
            caller.read_until(b"1+2+3", 20)
            stop.set()
            t.join()
            seen["received"] = bytes(caller.received)
            caller.close()
        steps = self.run_script("""
            SIGNAL READY
            AWAIT 364
            CMD 1 -1
            SIGNAL UP
            SLEEP 27
            SEND A+B
            SLEEP 27
            SEND C++D
            SLEEP 27
            SEND 1+2+3
            SLEEP 18
        """, caller_part)
        self.assertStep(steps[2], "CMD", status=9941)
        self.assertEqual(seen["received"], b"A+BC++D1+2+3")


if __name__ == "__main__":
    unittest.main()
