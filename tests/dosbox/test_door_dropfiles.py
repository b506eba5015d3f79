"""PASSDOOR.EXE started as the boards that write DOOR.SYS or DORINFO1.DEF start a door.

One DOSBox per call, as such a board runs a door under DOSBox: the node's drop file is in
C:\\NODE1 (written by the test the way a board writes it, 52 or 13 lines of CR LF text) and the
door is started with its path on the command line. The caller is on the soft modem (BBSLINE.EXE
answers the call first, as in test_door_remote.py) or on a null-modem socket line, DOSBox
listening (serial1=nullmodem port:N), the caller connecting to it while LINESTAT.EXE (the
board's part before the door) holds the line for four seconds, so that the call is up when the
door starts, as a board's bridge has it.

On the null-modem line DOSBox never shows DCD; DSR is on while the TCP connection is there
(transparent:1 from the start, otherwise once the peer has sent FF 03) and goes when it closes.
The door watches DSR on such a line, so a caller who goes is seen; dropping DTR does not close
the connection, so a caller whom the door means to drop stays on it, and the door says so with
exit code 4 instead of 0.
"""

import os
import socket
import tempfile
import time
import unittest
from pathlib import Path

from harness import DosBox, exe
from test_door_local import PAUSE, keys
from test_door_remote import BACK_AT_THE_BBS, WELCOME, Bbs, Caller, report, sign_in
from test_door_transfer import ALT_Z, RzCaller

ALT_L = 0x2600


def door_sys(port="COM1:", minutes=45, level=110):
    lines = [port, "115200", "8", "1", "115200", "Y", "Y", "Y", "Y", "Jane Caller", "Leeds, UK",
             "0113 496 0000", "0113 496 0001", "SECRET", str(level), "42", "12/30/26",
             str(minutes * 60), str(minutes), "GR", "24", "N", "1,2,3", "1", "12/31/99", "17",
             "Z", "5", "9", "0", "9999", "04/01/80", "C:\\BBS\\MAIN", "C:\\BBS\\GEN",
             "Sam Sysop", "Janey", "00:00", "Y", "N", "Y", "7", "0", "12/29/26", "11:05",
             "21:40", "99", "0", "1200", "3400", "Knows the way", "3", "77"]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def dorinfo(port="COM1"):
    lines = ["Dark Side BBS", "Sam", "Sysop", port, "115200 BAUD,N,8,1", "0", "JANE", "CALLER",
             "Leeds UK", "1", "60", "45", "-1"]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def door_sys_lines(data):
    return data.decode("ascii").split("\r\n")


class Node(Bbs):
    """The board's node directory C:\\NODE1 with its drop file; the Pc-Express files of the
    base class stay in C:\\BBS to show that nothing reads or writes them."""

    def __init__(self, test, name, data):
        super().__init__(test)
        (self.path / "NODE1").mkdir()
        self.name, self.data = name, data
        (self.path / "NODE1" / name).write_bytes(data)

    def node_file(self):
        return (self.path / "NODE1" / self.name).read_bytes()

    def assertPcExpressUntouched(self):
        self.test.assertEqual(self.read("PCEDOOR.DA0"), self.drop)
        self.test.assertEqual(self.read("EXPRESS.CF0"), self.config)

    def null_modem_box(self, transparent, args=None):
        serial = "nullmodem port:%d%s" % (self.tcp_port, " transparent:1" if transparent else "")
        box = DosBox(exe("PASSDOOR.EXE"), self.path, args=args or "C:\\NODE1\\" + self.name,
                     settings={"serial": {"serial1": serial}}, screen=True, timeout=120,
                     before=[(exe("LINESTAT.EXE"), "4")])
        self.test.addCleanup(box.close)
        return box


class NullModemCaller(Caller):
    """A caller on DOSBox's null-modem socket. Without transparent:1 the line carries its own
    states: FF 03 raises the door's CTS and DSR, FFh in the data is doubled both ways."""

    keep_alive = False

    def __init__(self, port, transparent):
        self.transparent = transparent
        self.escape = False
        deadline = time.monotonic() + 30
        while True:
            try:
                super().__init__(port)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        if not transparent:
            self.sock.sendall(b"\xff\x03")

    # A bridge that ends the call when the door lowers DTR (FF xx with bit 1 clear), once set.
    hang_up_on_dtr = False

    def incoming(self, data):
        if self.transparent:
            return data
        out = bytearray()
        for byte in data:
            if self.escape:
                self.escape = False
                if byte == 0xFF:
                    out.append(byte)
                elif self.hang_up_on_dtr and not byte & 0x02:
                    self.sock.shutdown(socket.SHUT_RDWR)
            elif byte == 0xFF:
                self.escape = True
            else:
                out.append(byte)
        return bytes(out)


class DropFileDoorTest(unittest.TestCase):
    def sign_in(self, caller, password):
        sign_in(caller, password)

    def modem_call(self, name, data, keys_typed=None, args=None):
        node = Node(self, name, data)
        box = node.box(args=args or "C:\\NODE1\\" + name, keys_typed=keys_typed)
        return node, box, node.call(box)

    def test_door_sys_right_password_keeps_the_line_and_writes_back_only_the_time(self):
        node, box, caller = self.modem_call("DOOR.SYS", door_sys())
        self.sign_in(caller, "Secret")
        caller.wait_for_row(11, WELCOME[:60])
        caller.wait_for_bytes(BACK_AT_THE_BBS.encode() + b"\r\n")
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        lines, before = door_sys_lines(node.node_file()), door_sys_lines(node.data)
        self.assertIn(lines[18], ("45", "44"))
        self.assertEqual(lines[17], str(int(lines[18]) * 60))
        self.assertEqual(lines[:17] + lines[19:], before[:17] + before[19:])
        node.assertPcExpressUntouched()

    def test_dorinfo_wrong_password_drops_the_line_and_the_file_stays(self):
        node, box, caller = self.modem_call("DORINFO1.DEF", dorinfo(), args="C:\\NODE1")
        # A directory with DORINFO1.DEF in it and no DOOR.SYS: the door finds it there.
        self.sign_in(caller, "secret")
        caller.wait_closed(timeout=30)
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        self.assertEqual(report(result, "SAY.TXT")["dcd_before"], 0)
        self.assertNotIn(b"Come in", bytes(caller.received))
        self.assertEqual(node.node_file(), node.data)
        node.assertPcExpressUntouched()

    def test_door_sys_caller_hangs_up_and_alt_l_locks_him_out(self):
        node, box, caller = self.modem_call("DOOR.SYS", door_sys())
        caller.wait_for_row(2, "PassWord: ")
        caller.hang_up()
        result = box.wait()
        self.assertEqual(result.exit_code, 99)
        self.assertIn(door_sys_lines(node.node_file())[14], ("110",))

        node, box, caller = self.modem_call("DOOR.SYS", door_sys(), keys_typed=[ALT_L])
        caller.wait_closed(timeout=30)
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        lines = door_sys_lines(node.node_file())
        self.assertEqual(lines[14], "0")
        before = door_sys_lines(node.data)
        self.assertEqual(lines[:14] + lines[15:17] + lines[19:], before[:14] + before[15:17] +
                         before[19:])

    def test_door_sys_alt_z_sends_a_file_to_the_caller(self):
        node = Node(self, "DOOR.SYS", door_sys())
        data = os.urandom(20000) + b"1+1=2, a++ or b+c\r\n" * 500
        (node.path / "BIG.BIN").write_bytes(data)
        rx = tempfile.TemporaryDirectory(prefix="pd-rx-")
        self.addCleanup(rx.cleanup)
        box = node.box(args="C:\\NODE1\\DOOR.SYS", before="ANSWERDATA",
                       keys_typed=[PAUSE, 54, ALT_Z] + keys("BIG.BIN\r"))
        box.start()
        box.wait_for_file("LINE.RDY", timeout=30)
        caller = RzCaller(node.tcp_port, rx.name)
        self.addCleanup(caller.close)
        caller.wait_rz(timeout=90)
        self.assertEqual(caller.rz_status, 0, caller.rz_messages)
        self.assertEqual((Path(rx.name) / "big.bin").read_bytes(), data)
        time.sleep(0.5)
        caller.type("Secret\r")
        self.assertEqual(box.wait().exit_code, 0)
        lines, before = door_sys_lines(node.node_file()), door_sys_lines(node.data)
        self.assertEqual(lines[:17] + lines[19:], before[:17] + before[19:])

    def test_null_modem_line_right_password_and_hang_up(self):
        for transparent in (True, False):
            with self.subTest(transparent=transparent):
                node = Node(self, "DOOR.SYS", door_sys())
                box = node.null_modem_box(transparent)
                box.start()
                caller = NullModemCaller(node.tcp_port, transparent)
                self.addCleanup(caller.close)
                self.sign_in(caller, "Secret")
                caller.wait_for_row(11, WELCOME[:60])
                result = box.wait()
                self.assertEqual(result.exit_code, 0)
                self.assertTrue(bytes(caller.received).endswith(WELCOME.encode()))

                node = Node(self, "DOOR.SYS", door_sys())
                box = node.null_modem_box(transparent)
                box.start()
                caller = NullModemCaller(node.tcp_port, transparent)
                caller.wait_for_row(2, "PassWord: ")
                caller.hang_up()
                # DSR goes with the connection: the carrier watch sees the caller go.
                self.assertEqual(box.wait().exit_code, 99)

    def test_null_modem_line_wrong_password_cannot_end_as_a_pass(self):
        node = Node(self, "DOOR.SYS", door_sys())
        box = node.null_modem_box(True)
        box.start()
        caller = NullModemCaller(node.tcp_port, True)
        self.addCleanup(caller.close)
        self.sign_in(caller, "secret")
        result = box.wait()
        # DTR down does not close DOSBox's null-modem connection: the caller is still there,
        # and the door ends with the code that says so.
        self.assertEqual(result.exit_code, 4)
        self.assertNotIn(b"Come in", bytes(caller.received))

    def test_null_modem_bridge_that_takes_dtr_as_the_hang_up(self):
        # Without transparent:1 DOSBox tells the far end about DTR: a bridge that ends the call
        # on it makes the wrong password's hang-up real, and the door sees DSR go.
        node = Node(self, "DOOR.SYS", door_sys())
        box = node.null_modem_box(False)
        box.start()
        caller = NullModemCaller(node.tcp_port, False)
        self.addCleanup(caller.close)
        caller.wait_for_row(2, "PassWord: ")
        caller.hang_up_on_dtr = True
        self.sign_in(caller, "secret")
        caller.wait_closed(timeout=30)
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        self.assertNotIn(b"Come in", bytes(caller.received))
        lines, before = door_sys_lines(node.node_file()), door_sys_lines(node.data)
        self.assertEqual(lines[:17] + lines[19:], before[:17] + before[19:])

    def test_a_word_that_names_no_drop_file_is_a_command_line_error(self):
        node = Node(self, "DOOR.SYS", door_sys(port="COM0:"))
        for args, code in (("C:\\NODE2\\DOOR.SYS", 2), ("C:\\NODE1\\README.TXT", 2)):
            with self.subTest(args=args):
                box = DosBox(exe("PASSDOOR.EXE"), node.path, args=args, screen=True, timeout=60)
                self.addCleanup(box.close)
                box.start()
                self.assertEqual(box.wait().exit_code, code)
        self.assertEqual(node.node_file(), node.data)


if __name__ == "__main__":
    unittest.main()
