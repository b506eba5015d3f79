"""The sysop's archive dist/PASSDOOR.ZIP (make release), checked as a sysop would install it.

The archive is unpacked into an empty drive laid out as a board: the door's directory is the
drive's root, with what the archive holds and nothing from the build; the BBS directory C:\\PCE
(PCEXPRESS) holds node 1's drop file and configuration file. A caller dials in on the soft modem
(BBSLINE.EXE answers, as in test_door_remote) and the door runs as the BBS would start it for
node 1, with the sample settings and the sample prompt screen exactly as shipped.
"""

import os
import shutil
import struct
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

from harness import REPO, DosBox, exe, free_tcp_port
from test_door_local import ESCAPE, PAUSE, keys
from test_door_remote import BACK_AT_THE_BBS, MINUTES, Caller, report

sys.path.insert(0, str(REPO / "tools"))
from pcexpress import config_file, drop_file  # noqa: E402

ARCHIVE = Path(os.environ.get("PD_RELEASE_ZIP", REPO / "dist" / "PASSDOOR.ZIP"))

EXPECTED = {"FILE_ID.DIZ", "PASSDOOR.TXT", "PASSDOOR.EXE", "SCROLLER.EXE", "INFOSCRN.EXE",
            "MIRT_PAS.INI", "MIRT_PAS.ANS", "DOOR.SYS"} | {
    name + ext for name in ("CHATSTAR", "CHATEND", "LOCKOUT", "TIMEOUT")
    for ext in (".ANS", ".ASC")}

# Every key the door reads, by section.
KEYS = {
    "General": ["PassWord_Mode", "PassWord", "String_iF_Pw_Right", "X-Position_of_txt",
                "Y-Position_of_txt"],
    "Hidden Mode": ["X-Position", "Y-Position"],
    "Normal Mode": ["Display_Ansi", "X-Position", "Y-Position", "OutPut_Background_Color",
                    "OutPut_Color", "InPut_Color", "InPut_BackGroundColor", "OutPut_String",
                    "Hide_with", "BackSpace_Char"],
    "WirrWarr": ["X-Position", "Y-Position"],
}

# Where the sample settings put things (0-based rows and columns of the caller's screen).
FIELD_ROW, FIELD_COLUMN = 8, 24
WELCOME_ROW, WELCOME_COLUMN = 11, 19
SAMPLE_PASSWORD = "Lantern"
LEVEL = 1143
ALT_C, ALT_L = 0x2E00, 0x2600
MASK = "\u25a0"


class QuietCaller(Caller):
    """A caller who sends nothing unless he types: a NUL of the usual keep-alive arriving just
    after the sysop's Escape would be taken for the rest of an escape sequence."""
    keep_alive = False


def archive():
    if not ARCHIVE.is_file():
        raise unittest.SkipTest("%s has not been built (make release)" % ARCHIVE)
    return zipfile.ZipFile(ARCHIVE)


class ArchiveContentsTest(unittest.TestCase):
    def test_what_a_sysop_unpacks(self):
        with archive() as z:
            self.assertIsNone(z.testzip())
            names = z.namelist()
            self.assertEqual(set(names), EXPECTED)
            self.assertEqual(names[0], "FILE_ID.DIZ")
            diz = z.read("FILE_ID.DIZ").decode("cp437").split("\r\n")
            self.assertEqual(diz[-1], "")
            self.assertLessEqual(len(diz) - 1, 10)
            self.assertLessEqual(max(len(line) for line in diz), 45)
            for name in ("PASSDOOR.TXT", "MIRT_PAS.INI", "FILE_ID.DIZ"):
                data = z.read(name)
                # CR LF everywhere: no bare LF, no bare CR.
                self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), name)
                self.assertEqual(data.count(b"\r"), data.count(b"\r\n"), name)
                lines = data.decode("cp437").split("\r\n")
                self.assertLessEqual(max(len(line) for line in lines), 79, name)
            ini = z.read("MIRT_PAS.INI").decode("cp437").split("\r\n")

        # Every key once in its own section, each with its own note on the line before; notes
        # start with ";" so that the reader, which matches a key only at the start of a line,
        # never takes one for a key.
        section, seen = None, {}
        for number, line in enumerate(ini):
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                continue
            key, equals, _ = line.partition("=")
            if equals and not line.startswith(";"):
                seen.setdefault(section, []).append(key)
                self.assertTrue(ini[number - 1].startswith(";"), "no note before " + key)
        self.assertEqual(seen, KEYS)


class ReleaseInstalledOnABoardTest(unittest.TestCase):
    def install(self):
        """The archive unpacked as the door's directory (the drive's root) and node 1's files
        in the BBS directory C:\\PCE, which is also the display-file directory."""
        workdir = Path(tempfile.mkdtemp(prefix="pd-release-"))
        self.addCleanup(shutil.rmtree, workdir, ignore_errors=True)
        with archive() as z:
            z.extractall(workdir)
        pce = workdir / "PCE"
        pce.mkdir()
        drop = drop_file(user="Ada Quill", port=1, minutes=30, node=1)
        config = config_file(display_dir="C:\\PCE\\")
        (pce / "PCEDOOR.DA1").write_bytes(drop)
        (pce / "EXPRESS.CF1").write_bytes(config)
        return workdir, pce, drop, config

    def dial(self, workdir, program, args, caller_class=Caller):
        """The BBS answers on COM1 with its set-up for transfers (BBSLINE ANSWERDATA), runs
        program with args for node 1, then speaks to the caller if he is still there; the
        caller dials once the BBS is ready."""
        tcp_port = free_tcp_port()
        box = DosBox(program, workdir, args=args, env={"PCEXPRESS": "C:\\PCE"},
                     serial1="modem listenport:%d" % tcp_port, timeout=120,
                     before=[(exe("BBSLINE.EXE"), "ANSWERDATA 1")],
                     after=[(exe("BBSLINE.EXE"), "SAY 1 " + BACK_AT_THE_BBS)])
        self.addCleanup(box.close)
        box.start()
        box.wait_for_file("LINE.RDY", timeout=30)
        caller = caller_class(tcp_port)
        self.addCleanup(caller.close)
        return box, caller

    def test_a_call_on_node_1_through_the_unpacked_door(self):
        workdir, pce, drop, config = self.install()
        box, caller = self.dial(workdir, workdir / "PASSDOOR.EXE", "-N1")

        # The shipped prompt screen, with the caller's name and time from node 1's drop file.
        caller.wait_for_row(2, "T H E   L A N T E R N   R O O M")
        caller.wait_for_row(12, "Calling as Ada Quill, with 30 minutes on the clock.")
        field = caller.row(FIELD_ROW)
        self.assertEqual(field[FIELD_COLUMN:FIELD_COLUMN + 30], "\u00b7" * 30)
        time.sleep(0.6)
        caller.type(SAMPLE_PASSWORD[:5])
        # The masks land in the field, in the entry colour.
        caller.wait(lambda: caller.row(FIELD_ROW)[FIELD_COLUMN:FIELD_COLUMN + 6] ==
                    MASK * 5 + "\u00b7", what="five masks in the field")
        mask = caller.screen.buffer[FIELD_ROW][FIELD_COLUMN]
        self.assertEqual((mask.fg, mask.bold, mask.bg), ("brown", True, "default"))
        caller.type(SAMPLE_PASSWORD[5:] + "\r")
        welcome = "Welcome to the back room, Ada Quill."
        caller.wait_for_row(WELCOME_ROW, welcome)
        caller.wait_for_bytes(BACK_AT_THE_BBS.encode() + b"\r\n")
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        # On the cleared screen at its place; the BBS's own text follows it on the line.
        self.assertEqual(caller.row(WELCOME_ROW)[:WELCOME_COLUMN + len(welcome)],
                         " " * WELCOME_COLUMN + welcome)
        self.assertEqual(caller.row(FIELD_ROW).strip(), "")
        self.assertEqual(report(result, "SAY.TXT")["dcd_before"], 1)
        written = (pce / "PCEDOOR.DA1").read_bytes()
        self.assertIn(struct.unpack_from("<h", written, MINUTES)[0], (30, 29))
        self.assertEqual(written[:MINUTES] + written[MINUTES + 2:],
                         drop[:MINUTES] + drop[MINUTES + 2:])
        self.assertEqual((pce / "EXPRESS.CF1").read_bytes(), config)

    def test_the_display_files_under_the_names_dos_opens(self):
        # The sysop at the BBS machine starts a chat (the door asks for CHATSTART, which DOS
        # opens as CHATSTAR), ends it with Esc (CHATEND), then locks the caller out (LOCKOUT).
        # Each display file reaches the caller exactly as the archive holds it; the lockout
        # drops the line and leaves level 0 in the drop file for the board.
        workdir, pce, drop, _ = self.install()
        with archive() as z:
            shown = {name: z.read(name) for name in ("CHATSTAR.ANS", "CHATEND.ANS",
                                                     "LOCKOUT.ANS")}
            for name in z.namelist():
                if name.endswith((".ANS", ".ASC")) and not name.startswith("MIRT_PAS"):
                    (pce / name).write_bytes(z.read(name))
        seconds = 18
        (workdir / "KEYS.BIN").write_bytes(struct.pack(
            "<9H", PAUSE, 2 * seconds, ALT_C, PAUSE, 2 * seconds, ESCAPE, PAUSE, seconds, ALT_L))
        box, caller = self.dial(workdir, exe("KEYFEED.EXE"), "PASSDOOR.EXE -N1", QuietCaller)
        caller.wait_for_bytes(shown["CHATSTAR.ANS"])
        caller.wait_for_bytes(shown["CHATEND.ANS"])
        caller.wait_for_bytes(shown["LOCKOUT.ANS"])
        caller.wait_closed(timeout=30)
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        self.assertEqual(report(result, "SAY.TXT")["dcd_before"], 0)
        received = bytes(caller.received)
        # The chat ended on the sysop's Escape, which is not echoed: CHATEND follows CHATSTART
        # (and the line end the display adds), then the entry's colours of before the chat
        # (InPut_Color=14) come back.
        start = received.index(shown["CHATSTAR.ANS"]) + len(shown["CHATSTAR.ANS"])
        end = received.index(shown["CHATEND.ANS"])
        self.assertIn(received[start:end], (b"", b"\r\n"))
        after = end + len(shown["CHATEND.ANS"])
        rest = received[after:]
        if rest.startswith(b"\r\n"):
            rest = rest[2:]
        self.assertTrue(rest.startswith(b"\x1b[0;33;40m\x1b[1m"), rest[:40])
        written = (pce / "PCEDOOR.DA1").read_bytes()
        self.assertEqual(struct.unpack_from("<H", written, LEVEL)[0], 0)

    def test_the_sample_door_sys_is_a_local_session(self):
        # The sysop tries the door as other boards start it, with nothing but the archive:
        # PASSDOOR.EXE DOOR.SYS at the console, the sample's COM0: a local session.
        workdir, _, _, _ = self.install()
        shipped = (workdir / "DOOR.SYS").read_bytes()
        (workdir / "KEYS.BIN").write_bytes(b"".join(
            struct.pack("<H", k) for k in [PAUSE, 18] + keys(SAMPLE_PASSWORD + "\r")))
        box = DosBox(exe("KEYFEED.EXE"), workdir, args="PASSDOOR.EXE DOOR.SYS", screen=True,
                     timeout=60)
        self.addCleanup(box.close)
        box.start()
        result = box.wait()
        self.assertEqual(result.exit_code, 0)
        self.assertIsNotNone(result.screen.find("Welcome to the back room, Sysop Test."),
                             result.screen.text())
        lines, before = shipped.split(b"\r\n"), (workdir / "DOOR.SYS").read_bytes().split(b"\r\n")
        self.assertIn(before[18], (b"60", b"59"))
        self.assertEqual(before[:17] + before[19:], lines[:17] + lines[19:])


if __name__ == "__main__":
    unittest.main()
