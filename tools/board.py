#!/usr/bin/env python3
"""A small Pc-Express board in DOSBox with the door installed, to call as a caller would.

    tools/board.py [--archive dist/PASSDOOR.ZIP] [--build build/dos] [--port N] [--headless]
                   [--raw] [--cp437] [--web-port N]

It unpacks the release archive into a scratch board directory, starts DOSBox with the soft modem
on COM1 and prints the TCP port to call:

    telnet localhost PORT

and the address of its web page (tools/webboard.py), a terminal in the browser on the same line:

    http://localhost:WEBPORT/

The board's loop in DOSBox (BOARD.BAT) answers each call, writes a fresh drop file for node 0,
runs the door from its own directory as the BBS would, and shows how the door ended, on the
DOSBox screen and here. After a right password the board greets the caller and hangs up; after
a wrong one the door has already dropped the line. Ctrl+C ends DOSBox and removes the scratch
directory: nothing stays running.

The board answers with the soft modem's escape character moved off "+" (BBSLINE ANSWERDATA), as
a board on DOSBox should: otherwise the modem swallows "+" characters of the door's output after
a second in which the caller sent nothing, and ZMODEM downloads (Alt+Z) fail.

Between the caller and the soft modem this script relays the call. It speaks telnet to the
caller: it asks the client to leave echo and line editing to the door, strips the client's
telnet commands and doubles FFh towards it (--raw turns that off for plain TCP clients). One
call at a time, whichever way he calls; a second caller hears that the line is busy.

The board speaks code page 437, as a BBS does; the relay shows it to the caller in UTF-8, which
a terminal of today expects, and turns what he types back into code page 437 (tools/cp437.py;
a ZMODEM transfer passes untouched). --cp437 sends the board's bytes as they are, for terminals
that speak code page 437 themselves (SyncTERM, NetRunner, a terminal set to code page 437).

With a display (DISPLAY set, no --headless) DOSBox opens its window, which is the sysop's
screen at the BBS machine; without one it runs unseen.
"""

import argparse
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))
from cp437 import Translator  # noqa: E402
from doorsys import door_sys, dorinfo  # noqa: E402
from pcexpress import config_file, drop_file  # noqa: E402
import webboard  # noqa: E402

PASSWORD_HINT = "Lantern"   # the sample settings' password
CALLER = "Guest Caller"
LOG = "CALLS.LOG"
GREETING = "Back at the Lantern Room: the door let you in. Goodbye for now!"

BUSY = b"\r\nThe line is busy: one caller at a time. Call again soon.\r\n"

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA = 0, 1, 3


def say(text):
    print("board: " + text, flush=True)


def tcp_port(text):
    port = int(text)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError("%s is no TCP port (0 to 65535)" % text)
    return port


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def board_batch(dropfile="pcexpress"):
    """BOARD.BAT: the board's endless loop of calls (DOS text, CR LF). With dropfile "doorsys"
    the board writes C:\\NODE1\\DOOR.SYS for each call and starts the door with its path, as
    the boards that write DOOR.SYS start a door; "dorinfo" the same with DORINFO1.DEF."""
    # What the board writes for the call, and the door's command line.
    copy, door = {
        "pcexpress": ("COPY C:\\BBS\\DROP.TPL C:\\BBS\\PCEDOOR.DA0 > NUL", "PASSDOOR.EXE"),
        "doorsys": ("COPY C:\\BBS\\DOORSYS.TPL C:\\NODE1\\DOOR.SYS > NUL",
                    "PASSDOOR.EXE C:\\NODE1\\DOOR.SYS"),
        "dorinfo": ("COPY C:\\BBS\\DORINFO.TPL C:\\NODE1\\DORINFO1.DEF > NUL",
                    "PASSDOOR.EXE C:\\NODE1\\DORINFO1.DEF"),
    }[dropfile]
    lines = [
        "@ECHO OFF",
        "SET PCEXPRESS=C:\\BBS",
        ":NEXT",
        "C:",
        "CD \\BBS",
        "ECHO.",
        "ECHO Waiting for a call...",
        # ANSWER gives up after a minute without a ring; the loop simply waits again.
        "BBSLINE ANSWERDATA 1",
        "IF ERRORLEVEL 1 GOTO NEXT",
        copy,
        "ECHO A caller is on the line: running the door.",
        "CD \\DOORS\\PASSDOOR",
        door,
    ]
    lines += ["IF ERRORLEVEL %d GOTO E%d" % (n, n) for n in range(255, 0, -1)]
    lines += ["GOTO E0"]
    for n in range(255, -1, -1):
        lines += [":E%d" % n, "ECHO The door ended with exit code %d." % n,
                  "ECHO exit=%d >> C:\\%s" % (n, LOG), "GOTO AFTER"]
    lines += [
        ":AFTER",
        "CD \\BBS",
        # The door leaves the cursor after its last text: the greeting starts a line of its own.
        "BBSLINE SAY 1",
        "BBSLINE SAY 1 " + GREETING,
        "TYPE SAY.TXT >> C:\\" + LOG,
        "BBSLINE HANGUP 1",
        "ECHO end >> C:\\" + LOG,
        "GOTO NEXT",
        "",
    ]
    return "\r\n".join(lines).encode("cp437")


def prepare(root, archive, build, dropfile="pcexpress"):
    door = root / "DOORS" / "PASSDOOR"
    door.mkdir(parents=True)
    with zipfile.ZipFile(archive) as z:
        z.extractall(door)
    bbs = root / "BBS"
    display = bbs / "DISPLAY"
    display.mkdir(parents=True)
    # The BBS's display files: the samples of the archive, where the configuration points.
    for entry in door.iterdir():
        if entry.suffix in (".ANS", ".ASC") and not entry.name.startswith("MIRT_PAS"):
            shutil.copyfile(entry, display / entry.name)
    shutil.copyfile(build / "BBSLINE.EXE", bbs / "BBSLINE.EXE")
    (bbs / "DROP.TPL").write_bytes(drop_file(user=CALLER, port=1, minutes=30))
    (bbs / "EXPRESS.CF0").write_bytes(config_file(display_dir="C:\\BBS\\DISPLAY\\"))
    (bbs / "DOORSYS.TPL").write_bytes(door_sys(user=CALLER, port=1, minutes=30))
    (bbs / "DORINFO.TPL").write_bytes(dorinfo(user=CALLER, port=1, minutes=30))
    (root / "NODE1").mkdir()
    (root / "BOARD.BAT").write_bytes(board_batch(dropfile))
    (root / LOG).write_bytes(b"")


def dosbox_conf(root, modem_port):
    return "\n".join([
        "[sdl]", "output=surface", "autolock=false",
        "[dosbox]", "memsize=16",
        "[cpu]", "core=normal", "cputype=386_slow", "cycles=auto",
        "[mixer]", "nosound=true",
        "[midi]", "mpu401=none", "mididevice=none",
        "[dos]", "ems=true", "xms=true",
        "[serial]", "serial1=modem listenport:%d" % modem_port, "serial2=dummy",
        "[autoexec]", "@ECHO OFF", 'MOUNT C "%s"' % root, "C:", "CALL C:\\BOARD.BAT", "",
    ])


class Telnet:
    """The telnet side of the relay: strips the client's commands, maps its Enter to CR,
    doubles FFh towards it."""

    def __init__(self, client, raw):
        self.client = client
        self.raw = raw
        self.state = "data"
        self.last_cr = False
        self.binary = False

    def greet(self):
        if not self.raw:
            # The door echoes what it wants the caller to see (masks, not the password): the
            # client must neither echo nor wait for a whole line. Binary both ways keeps the
            # line 8-bit clean, for code page 437 and for ZMODEM.
            self.client.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA,
                                       IAC, WILL, BINARY, IAC, DO, BINARY]))

    def from_client(self, data):
        if self.raw:
            return data
        out = bytearray()
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                    continue
                if self.last_cr and b in (0, 10) and not self.binary:
                    self.last_cr = False     # CR NUL and CR LF are one Enter
                    continue
                self.last_cr = b == 13
                out.append(b)
            elif self.state == "iac":
                if b == IAC:
                    out.append(IAC)
                    self.state = "data"
                elif b in (DO, DONT, WILL, WONT):
                    self.state = b
                elif b == SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state in (DO, DONT, WILL, WONT):
                self._option(self.state, b)
                self.state = "data"
            elif self.state == "sb":
                if b == IAC:
                    self.state = "sb-iac"
            elif self.state == "sb-iac":
                self.state = "data" if b == SE else "sb"
        return bytes(out)

    def _option(self, verb, option):
        # What the client offers or asks beyond what the board asked for is declined.
        if option == BINARY and verb in (WILL, WONT):
            self.binary = verb == WILL
        if option in (ECHO, SGA, BINARY):
            return
        if verb == DO:
            self.client.sendall(bytes([IAC, WONT, option]))
        elif verb == WILL:
            self.client.sendall(bytes([IAC, DONT, option]))

    def to_client(self, data):
        return data if self.raw else data.replace(b"\xff", b"\xff\xff")

    def hang_up(self):
        pass    # closing the connection says it all


class TranslatedLine:
    """A telnet caller's line with the code page 437 translation between it and the board."""

    def __init__(self, telnet, utf8):
        self.telnet = telnet
        self.translator = Translator(utf8)

    def greet(self):
        self.telnet.greet()

    def from_client(self, data):
        data = self.translator.from_caller(self.telnet.from_client(data))
        # The Backspace key of today's terminals (Debian's telnet in an xterm among them) sends
        # DEL, which the door takes for a character of the password; a BBS terminal sends BS.
        # Outside a file transfer it goes to the board as BS.
        if not self.translator.transferring:
            data = data.replace(b"\x7f", b"\x08")
        return data

    def to_client(self, data):
        return self.telnet.to_client(self.translator.from_board(data))

    def hang_up(self):
        self.telnet.hang_up()


def relay(client, line, modem_port, stop):
    """One call: client <-> soft modem until either side closes. False when the board did not
    answer at all."""
    # Right after the start DOSBox may not be listening yet: the call waits for it.
    deadline = time.monotonic() + 30
    while True:
        try:
            modem = socket.create_connection(("127.0.0.1", modem_port), timeout=10)
            break
        except OSError as e:
            if stop.is_set() or time.monotonic() > deadline:
                client.sendall(line.to_client(b"The board is not answering (%s).\r\n"
                                              % str(e).encode()))
                line.hang_up()
                return False
            time.sleep(0.2)
    say("a caller is on the line")
    line.greet()
    sel = selectors.DefaultSelector()
    sel.register(client, selectors.EVENT_READ, "client")
    sel.register(modem, selectors.EVENT_READ, "modem")
    try:
        while not stop.is_set():
            for key, _ in sel.select(0.2):
                data = key.fileobj.recv(65536)
                if not data:
                    return True
                if key.data == "client":
                    data = line.from_client(data)
                    if data is None:    # the caller's side ended the call
                        return True
                    modem.sendall(data)
                else:
                    client.sendall(line.to_client(data))
    except OSError:
        pass
    finally:
        sel.close()
        modem.close()
        line.hang_up()
    return True


def answerer(modem_port, calls, stop):
    """The board's one line: call(client, line) runs a call that came by telnet or from the
    web page, or tells the caller that the line is busy."""
    busy = threading.Lock()

    def call(client, line):
        if not busy.acquire(blocking=False):
            try:
                client.sendall(line.to_client(BUSY))
                line.hang_up()
            except OSError:
                pass
            return
        answered = False
        try:
            before = calls.finished()
            answered = relay(client, line, modem_port, stop)
            if answered:
                client.close()
                # The board's loop still ends the call: the line is free once it has logged
                # the outcome, or waits for the next caller without one.
                calls.wait_after(before, stop)
        finally:
            busy.release()
        # Only once it is: a caller who dials as soon as he reads it must not find it busy.
        if answered:
            say("the line is free")

    return call


def serve(listener, call, raw, utf8, stop):
    def telnet_call(client):
        with client:
            call(client, TranslatedLine(Telnet(client, raw), utf8))

    webboard.accept_calls(listener, telnet_call, stop)


OUTCOMES = {
    1: "the sysop sent the caller back to the board (exit code 1)",
    2: "the door's command line is wrong (exit code 2)",
    99: "the caller hung up during the door (exit code 99, carrier lost)",
    255: "the door was stopped with Ctrl-Break at the BBS machine (exit code 255)",
}


def outcome(code, carrier):
    if code == 0:
        if carrier:
            return "the door let the caller in (exit code 0, line kept); the board hung up"
        return "the door dropped the line: wrong password or time-out (exit code 0)"
    return OUTCOMES.get(code, "the door could not run the call (exit code %d)" % code)


class CallLog:
    """The board's log of finished calls, where an "end" line closes a call: prints each
    call's outcome once."""

    def __init__(self, path, ready):
        self.path = path
        self.ready = ready          # LINE.RDY, which the board's loop makes when it answers
        self.done = 0
        self.lock = threading.Lock()

    def scan(self):
        with self.lock:
            try:
                text = self.path.read_bytes().decode("cp437", "replace")
            except OSError:
                return self.done
            calls = re.split(r"(?m)^end\s*$", text)[:-1]
            for number, block in enumerate(calls[self.done:], self.done + 1):
                code = re.search(r"exit=(\d+)", block)
                carrier = re.search(r"dcd_before=(\d)", block)
                say("call %d: %s" % (number, outcome(int(code.group(1)) if code else -1,
                                                      bool(carrier and carrier.group(1) == "1"))))
            self.done = max(self.done, len(calls))
            return self.done

    def finished(self):
        return self.scan()

    def wait_after(self, before, stop):
        """Waits until the call after `before` finished calls has its outcome printed, or the
        board's loop is back at answering without one (the caller left before the door ran):
        the loop logs a call's end before it answers again."""
        try:
            self.ready.unlink()
        except FileNotFoundError:
            pass
        while not stop.is_set():
            if self.scan() > before:
                return
            if self.ready.exists():
                self.scan()
                return
            stop.wait(0.2)

    def watch(self, stop):
        while not stop.wait(0.2):
            self.scan()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--archive", default=str(REPO / "dist" / "PASSDOOR.ZIP"))
    parser.add_argument("--build", default=str(REPO / "build" / "dos"),
                        help="DOS build directory, for the board's modem tool BBSLINE.EXE")
    parser.add_argument("--port", type=tcp_port, default=0,
                        help="TCP port to call (default: any free one)")
    parser.add_argument("--headless", action="store_true", help="no DOSBox window")
    parser.add_argument("--raw", action="store_true", help="plain TCP, no telnet commands")
    parser.add_argument("--cp437", action="store_true",
                        help="send the board's code page 437 as it is, for a terminal that "
                        "speaks it (SyncTERM, NetRunner); by default the caller gets UTF-8")
    parser.add_argument("--web-port", type=tcp_port, default=0,
                        help="TCP port of the web page (default: any free one)")
    parser.add_argument("--dropfile", choices=("pcexpress", "doorsys", "dorinfo"),
                        default="pcexpress", help="the board writes Pc-Express's files (default), "
                        "or a node's DOOR.SYS or DORINFO1.DEF and names it to the door")
    args = parser.parse_args()

    archive, build = Path(args.archive), Path(args.build)
    for path in (archive, build / "BBSLINE.EXE"):
        if not path.is_file():
            say("%s is missing: run `make board`, which builds it" % path)
            return 2
    if shutil.which("dosbox") is None:
        say("DOSBox is not installed (make setup installs it)")
        return 2

    # The callers' port before anything else: one that another program holds, or that needs
    # root, is the sysop's to sort out, and nothing is set up meanwhile.
    try:
        listener = socket.create_server(("127.0.0.1", args.port))
    except OSError as e:
        reason = os.strerror(e.errno) if e.errno else str(e)
        say("cannot answer calls on port %d: %s" % (args.port, reason))
        return 2
    web_listener = None
    if args.web_port != 0 and args.web_port == args.port:
        listener.close()
        say("the web page needs a port of its own: --port and --web-port are both %d"
            % args.port)
        return 2
    missing = webboard.missing_files()
    if missing:
        say("no web page: %s is missing (tools/setup.sh installs it)" % missing[0])
    else:
        try:
            web_listener = socket.create_server(("127.0.0.1", args.web_port))
        except OSError as e:
            listener.close()
            reason = os.strerror(e.errno) if e.errno else str(e)
            say("cannot serve the web page on port %d: %s" % (args.web_port, reason))
            return 2
    root = Path(tempfile.mkdtemp(prefix="pd-board-"))
    stop = threading.Event()
    dosbox = None

    # Ctrl+C and SIGTERM only ask the loops below to stop: an exception thrown into the middle
    # of the process bookkeeping could leave DOSBox unreaped, and the board hanging.
    def finish(*_):
        stop.set()

    signal.signal(signal.SIGINT, finish)
    signal.signal(signal.SIGTERM, finish)
    try:
        prepare(root, archive, build, args.dropfile)
        modem_port = free_port()
        (root / "dosbox.conf").write_text(dosbox_conf(root, modem_port))
        port = listener.getsockname()[1]

        env = dict(os.environ, SDL_AUDIODRIVER="dummy")
        if args.headless or not env.get("DISPLAY"):
            env["SDL_VIDEODRIVER"] = "dummy"
            env.pop("DISPLAY", None)
        dosbox = subprocess.Popen(["dosbox", "-conf", str(root / "dosbox.conf"), "-noconsole"],
                                  cwd=root, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        say("the door is installed in %s (C:\\DOORS\\PASSDOOR)" % root)
        # The modem turns calls away until the board's loop has raised DTR and waits for a
        # ring, which it marks with LINE.RDY; callers who come earlier wait to be let in.
        while not (root / "BBS" / "LINE.RDY").exists():
            if dosbox.poll() is not None:
                say("DOSBox ended before the board was ready")
                return 1
            if stop.wait(0.1):
                say("stopping")
                return 0
        calls = CallLog(root / LOG, root / "BBS" / "LINE.RDY")
        call = answerer(modem_port, calls, stop)
        threading.Thread(target=serve, args=(listener, call, args.raw, not args.cp437, stop),
                         daemon=True).start()
        if web_listener is not None:
            threading.Thread(target=webboard.serve, args=(web_listener, call, stop),
                             daemon=True).start()
        threading.Thread(target=calls.watch, args=(stop,), daemon=True).start()
        if args.raw:
            say("call it:  nc localhost %d   (plain TCP: a telnet client would echo what "
                "it sends, the password too)" % port)
        else:
            say("call it:  telnet localhost %d" % port)
        if web_listener is not None:
            say("or in a browser:  http://localhost:%d/" % web_listener.getsockname()[1])
        say("the password of the sample settings is %s; Ctrl+C stops the board" % PASSWORD_HINT)
        while dosbox.poll() is None:
            if stop.wait(0.2):
                say("stopping")
                return 0
        say("DOSBox ended (exit status %d)" % dosbox.returncode)
        return 1
    finally:
        stop.set()
        for sock in (listener, web_listener):
            if sock is not None:
                sock.close()
        if dosbox is not None and dosbox.poll() is None:
            dosbox.terminate()
            try:
                dosbox.wait(timeout=5)
            except subprocess.TimeoutExpired:
                dosbox.kill()
                dosbox.wait()
        shutil.rmtree(root, ignore_errors=True)
        say("stopped; nothing is left running")


if __name__ == "__main__":
    sys.exit(main())
