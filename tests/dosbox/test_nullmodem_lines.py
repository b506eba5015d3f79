"""What DOSBox's null-modem serial port shows a DOS program as DCD, DSR and CTS, before, during
and after a TCP connection, and what it does with DTR: the facts the door's carrier watch on a
null-modem line rests on (runtime/remote_port.cc, the guide's section on other boards).

LINESTAT.EXE (tests/comm/dos/linestat.cc) raises DTR and RTS on COM1 and logs every change of
the modem status register's inputs for a number of seconds, dropping DTR for one second after
two thirds of them. DOSBox listens (serial1=nullmodem port:N); the test connects after a few
seconds, stays, and closes.
"""

import socket
import tempfile
import time
import unittest

from harness import DosBox, exe, free_tcp_port, connect_tcp

CTS, DSR, DCD = 0x10, 0x20, 0x80
TICK = 0.0549


def log_lines(result):
    events = []
    for line in result.text("LINESTAT.TXT").splitlines():
        fields = dict(part.split("=") for part in line.split())
        events.append((int(fields["t"]) * TICK, "msr" if "msr" in fields else "dtr",
                       int(fields.get("msr", fields.get("dtr")))))
    return events


def inputs_at(events, seconds):
    value = None
    for at, kind, v in events:
        if kind == "msr" and at <= seconds:
            value = v
    return value


class NullModemLines(unittest.TestCase):
    def run_line(self, transparent, line_state=b"", close_at=9.0, seconds=15):
        """Connects at about 3 s, sends `line_state`, closes at `close_at` s of the program's
        run (the DTR drop comes at 10 s); returns the log and what the peer received, with
        whether the peer saw the connection close before DOSBox ended."""
        port = free_tcp_port()
        serial = "nullmodem port:%d%s" % (port, " transparent:1" if transparent else "")
        with tempfile.TemporaryDirectory() as work:
            box = DosBox(exe("LINESTAT.EXE"), work, args=str(seconds), serial1=serial,
                         timeout=seconds + 40)
            with box:
                box.wait_for_file("LINESTAT.TXT", timeout=30)
                started = time.monotonic()
                time.sleep(3)
                conn = connect_tcp(port, timeout=10)
                if line_state:
                    conn.sendall(line_state)
                received, closed_by_dosbox = bytearray(), False
                conn.settimeout(0.1)
                while time.monotonic() - started < close_at:
                    try:
                        data = conn.recv(100)
                        if not data:
                            closed_by_dosbox = True
                            break
                        received += data
                    except socket.timeout:
                        pass
                conn.close()
                events = log_lines(box.wait())
        return events, bytes(received), closed_by_dosbox

    def test_transparent_line(self):
        events, received, closed = self.run_line(True, close_at=12.0)
        # CTS and DSR are on before anyone connects, DCD never; nothing but data reaches the
        # peer, and dropping DTR (at 10 s) does not end the connection.
        self.assertEqual(inputs_at(events, 1.0), CTS | DSR)
        self.assertEqual(inputs_at(events, 8.0), CTS | DSR)
        self.assertEqual(received, b"")
        self.assertFalse(closed)
        self.assertFalse(any(v & DCD for _, kind, v in events if kind == "msr"))
        # After the peer closes: CTS and DSR off.
        self.assertEqual(inputs_at(events, 14.5), 0)

    def test_line_with_line_states(self):
        events, received, closed = self.run_line(False, line_state=b"\xff\x03", close_at=12.0)
        # Off until the peer sends FF 03, on after it, off once it closes; DCD never.
        self.assertEqual(inputs_at(events, 1.0), 0)
        self.assertEqual(inputs_at(events, 8.0), CTS | DSR)
        self.assertEqual(inputs_at(events, 14.5), 0)
        self.assertFalse(any(v & DCD for _, kind, v in events if kind == "msr"))
        # The program's RTS and DTR reach the peer as FF xx (bit 0 RTS, bit 1 DTR): up, down
        # for the drop (FF 01), up again; the connection stays.
        self.assertIn(b"\xff\x03", received)
        self.assertIn(b"\xff\x01\xff\x03", received)
        self.assertFalse(closed)

    def test_client_with_usedtr(self):
        # DOSBox connects to the peer (server:...) and, with usedtr:1, shows DCD as well while
        # the program's DTR is up; DCD then stays on after the peer has gone, CTS and DSR drop.
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        serial = "nullmodem server:127.0.0.1 port:%d usedtr:1" % listener.getsockname()[1]
        with tempfile.TemporaryDirectory() as work:
            with DosBox(exe("LINESTAT.EXE"), work, args="15", serial1=serial, timeout=55) as box:
                listener.settimeout(30)
                conn, _ = listener.accept()
                box.wait_for_file("LINESTAT.TXT", timeout=30)
                started = time.monotonic()
                conn.settimeout(0.1)
                closed = False
                while time.monotonic() - started < 12.0:
                    try:
                        if not conn.recv(100):
                            closed = True
                            break
                    except socket.timeout:
                        pass
                conn.close()
                events = log_lines(box.wait())
        self.assertEqual(inputs_at(events, 5.0), DCD | DSR | CTS)
        self.assertFalse(closed)  # the DTR drop at 10 s did not end the connection
        self.assertEqual(inputs_at(events, 14.5), DCD)


if __name__ == "__main__":
    unittest.main()
