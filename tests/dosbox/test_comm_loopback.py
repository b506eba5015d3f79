"""Interrupt-driven serial transmit and receive through the UART driver on real DOS.

COMLOOP.EXE (tests/comm/dos/comloop.cc) opens COM1 at 115200 with the 16550 FIFOs on, sends
'S', then sends one pseudo-random stream while it receives and checks another, both at once.
DOSBox's COM1 is a null modem whose other end is a TCP socket of this test
(serial1=nullmodem server:... transparent:1: a clean 8-bit channel, DOSBox connecting to us),
so the peer is a real program on a real line, paced by DOSBox at the baud rate.
"""

import socket
import tempfile
import threading
import time
import unittest

from harness import exe, run_dos


def stream(seed, count):
    x = seed
    out = bytearray()
    for _ in range(count):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def report(result):
    values = {}
    for line in result.text("COMLOOP.TXT").splitlines():
        key, _, value = line.partition("=")
        values[key.strip()] = int(value)
    return values


class Peer:
    """The far end: waits for DOSBox to connect, waits for the program's 'S', then sends its
    stream and collects what the program sends until `count` bytes or the time runs out."""

    def __init__(self, count):
        self.count = count
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.received = bytearray()
        self.sync_at = None
        self.done_at = None
        self.error = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            self.listener.settimeout(30)
            conn, _ = self.listener.accept()
            conn.settimeout(30)
            with conn:
                self._serve(conn)
        except Exception as e:  # reported by the test
            self.error = e
        finally:
            self.listener.close()

    def _serve(self, conn):
        while True:
            b = conn.recv(1)
            if not b:
                raise RuntimeError("closed before the program was ready")
            if b == b"S":
                break
        self.sync_at = time.monotonic()
        sender = threading.Thread(target=conn.sendall, args=(stream(1, self.count),), daemon=True)
        sender.start()
        while len(self.received) < self.count:
            chunk = conn.recv(65536)
            if not chunk:
                break
            self.received += chunk
        self.done_at = time.monotonic()
        sender.join(30)

    def join(self):
        self.thread.join(60)


class TogglingPeer(Peer):
    """The far end of a null modem that carries line state (no transparent:1): FFh in the data is
    doubled both ways, and FF xx sets the other side's modem inputs (bit 0 its CTS, bit 1 its
    DSR). Its stream drops the program's CTS for one character every `every` bytes, so the
    program's modem status interrupts keep arriving while its transmit FIFO drains."""

    def __init__(self, count, every):
        self.every = every
        super().__init__(count)

    def _stream(self):
        out = bytearray(b"\xff\x03")
        for i, byte in enumerate(stream(1, self.count)):
            if i % self.every == self.every - 1:
                out += b"\xff\x02"
            out += b"\xff\xff" if byte == 0xFF else bytes([byte])
            if i % self.every == self.every - 1:
                out += b"\xff\x03"
        return bytes(out)

    def _serve(self, conn):
        # CTS and DSR on before anything else: DOSBox starts them off in this mode.
        conn.sendall(b"\xff\x03")
        escape = False
        started = False
        while len(self.received) < self.count:
            chunk = conn.recv(65536)
            if not chunk:
                break
            for byte in chunk:
                if escape:
                    escape = False
                    if byte != 0xFF:
                        continue  # the program's RTS and DTR
                elif byte == 0xFF:
                    escape = True
                    continue
                if not started:
                    if byte == ord("S"):
                        started = True
                        self.sync_at = time.monotonic()
                        threading.Thread(target=conn.sendall, args=(self._stream(),),
                                         daemon=True).start()
                    continue
                self.received.append(byte)
        self.done_at = time.monotonic()


class CommLoopback(unittest.TestCase):
    def run_loop(self, count, args="", cycles="auto", peer=None):
        transparent = peer is None
        peer = peer or Peer(count)
        with tempfile.TemporaryDirectory() as work:
            result = run_dos(
                exe("COMLOOP.EXE"), work, args=("%d %s" % (count, args)).strip(), timeout=60,
                serial1="nullmodem server:127.0.0.1 port:%d%s"
                % (peer.port, " transparent:1" if transparent else ""),
                settings={"cpu": {"cycles": cycles}})
            values = report(result)
        peer.join()
        self.assertIsNone(peer.error)
        return result, values, peer

    def test_full_duplex_at_115200_with_fifo_is_loss_free(self):
        for cycles in ("auto", "fixed 10000"):
            with self.subTest(cycles=cycles):
                count = 60000
                result, values, peer = self.run_loop(count, cycles=cycles)
                self.assertEqual(values["open_status"], 0, values)
                self.assertEqual(values["kind"], 4, values)  # DOSBox emulates a 16550A
                self.assertEqual(values["fifo"], 1, values)
                self.assertEqual(values["received"], count, values)
                self.assertEqual(values["mismatches"], 0, values)
                self.assertEqual(values["errors"], 0, values)
                self.assertEqual(values["lost"], 0, values)
                self.assertEqual(len(peer.received), count)
                self.assertEqual(bytes(peer.received), stream(2, count))
                self.assertEqual(result.exit_code, 0, values)
                # The rate is a measurement, not a condition: at the default cycles the
                # emulated CPU, not the line, sets it.
                rate = count / (peer.done_at - peer.sync_at)
                print("\ncomloop %s: DOS->peer %.0f bytes/s, %d ticks in DOS"
                      % (cycles, rate, values["ticks"]))

    def test_full_duplex_with_cts_toggling_and_fifo_is_loss_free(self):
        # CTS drops for a character every 200 bytes while both directions run at 115200.
        count = 30000
        result, values, peer = self.run_loop(count, "CTS", peer=TogglingPeer(count, 200))
        self.assertEqual(values["fifo"], 1, values)
        self.assertGreater(values["cts_changes"], 0, values)
        self.assertEqual(values["received"], count, values)
        self.assertEqual(values["mismatches"], 0, values)
        self.assertEqual(values["errors"], 0, values)
        self.assertEqual(values["lost"], 0, values)
        self.assertEqual(bytes(peer.received), stream(2, count))
        self.assertEqual(result.exit_code, 0, values)


if __name__ == "__main__":
    unittest.main()
