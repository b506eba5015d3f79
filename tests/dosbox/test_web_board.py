"""`make board`'s web page: callers in Debian's headless Chromium (driven by playwright-core
through web_caller.js) on the board tools/board.py runs, with its DOSBox on a private Xvfb
display so that the sysop's keys (Alt+Z) go in through xdotool.

The page's screen is read from xterm.js's buffer and from what the browser drew; a download
is the browser's own download, saved by Playwright and compared byte for byte. A screenshot
of the page at the prompt is kept in build/test-output/web_board_prompt.png.

WebPageTest puts the page on the real bridge (tools/webboard.py) with a scripted far end
instead of the door, for what the door does not send: every glyph, blink, a ZMODEM start cut
at each place.
"""

import json
import os
import queue
import re
import select
import shutil
import socket
import sys
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import REPO, Xvfb

sys.path.insert(0, str(REPO / "tools"))
import webboard  # noqa: E402
from test_board import Board
from test_release import ARCHIVE, FIELD_ROW, SAMPLE_PASSWORD, WELCOME_ROW

WELCOME = "Welcome to the back room, Guest Caller."
TITLE = "T H E   L A N T E R N   R O O M"
BUSY = "The line is busy: one caller at a time. Call again soon."
MASK = "\u25a0"   # the sample settings' Hide_with, code page 437's FEh
OUTPUT = REPO / "build" / "test-output"
DRIVER = Path(__file__).resolve().parent / "web_caller.js"
PLAYWRIGHT = REPO / "tools" / "web" / "node_modules" / "playwright-core"

# Colours by their ANSI numbers (bold as the bright half, 8-15), and as the page must draw
# them: the VGA palette in CSS rgb().
CYAN, DARK_GREY, YELLOW, WHITE = 6, 8, 11, 15
VGA_RGB = {CYAN: "rgb(0, 170, 170)", DARK_GREY: "rgb(85, 85, 85)", YELLOW: "rgb(255, 255, 85)",
           WHITE: "rgb(255, 255, 255)"}


def chromium():
    return os.environ.get("PD_CHROMIUM") or shutil.which("chromium") or \
        shutil.which("chromium-browser")


class Browser:
    """One headless Chromium with a fresh profile; pages are callers."""

    def __init__(self, test):
        self.profile = tempfile.mkdtemp(prefix="pd-chromium-")
        test.addCleanup(shutil.rmtree, self.profile, True)
        self.proc = subprocess.Popen(["node", str(DRIVER), chromium(), self.profile],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, start_new_session=True)
        test.addCleanup(self.quit)
        self.answers = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.answers.put(json.loads(line))
        self.answers.put({"error": "the browser driver ended: " + self.proc.stderr.read()})

    def do(self, wait=60.0, **cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        try:
            answer = self.answers.get(timeout=wait)
        except queue.Empty:
            raise AssertionError("the browser did not answer %r within %.0f s" % (cmd, wait))
        if "error" in answer:
            raise AssertionError("the browser failed %r: %s" % (cmd, answer["error"]))
        return answer

    def open(self, url):
        return Page(self, self.do(op="open", url=url)["page"])

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(json.dumps({"op": "quit"}) + "\n")
                self.proc.stdin.close()
                self.proc.wait(timeout=15)
            except (OSError, subprocess.TimeoutExpired):
                pass
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
        self.proc.stdin.close()


class Page:
    def __init__(self, browser, number):
        self.browser = browser
        self.number = number

    def eval(self, expr):
        return self.browser.do(op="eval", page=self.number, expr=expr)["value"]

    def rows(self):
        return self.eval("""(() => { const b = board.term.buffer.active; const rows = [];
            for (let y = 0; y < board.term.rows; y++)
              rows.push(b.getLine(b.viewportY + y).translateToString(true));
            return rows; })()""")

    def cell(self, x, y):
        """A cell of the screen: its glyph, palette colours (bold as bright) and blink."""
        return self.eval("""(() => { const b = board.term.buffer.active;
            const c = b.getLine(b.viewportY + %d).getCell(%d);
            const bold = c.isBold() ? 8 : 0;
            return { chars: c.getChars(),
                     fg: c.isFgPalette() ? c.getFgColor() + (c.getFgColor() < 8 ? bold : 0)
                         : (c.isFgDefault() ? 7 + bold : -1),
                     bg: c.isBgPalette() ? c.getBgColor() : (c.isBgDefault() ? 0 : -1),
                     blink: c.isBlink() !== 0 }; })()""" % (y, x))

    def drawn_colour(self, text):
        """The colour the browser drew the first span of the screen holding `text` in."""
        return self.eval("""(() => { for (const s of document.querySelectorAll(
                '.xterm-rows span')) if (s.textContent.includes(%s))
              return getComputedStyle(s).color; return null; })()""" % json.dumps(text))

    def status(self):
        return self.eval("document.getElementById('status').textContent")

    def wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("the page did not show %s within %.0f s; screen:\n%s\n"
                                     "status: %s" % (what, timeout, "\n".join(self.rows()),
                                                     self.status()))
            time.sleep(0.2)

    def wait_for_row(self, row, text, timeout=30.0):
        self.wait(lambda: text in self.rows()[row], timeout, "%r on row %d" % (text, row))

    def wait_closed(self, timeout=30.0):
        self.wait(lambda: self.eval("board.state.ended"), timeout, "the line close")

    def enter(self, text):
        self.browser.do(op="type", page=self.number, text=text)
        self.browser.do(op="press", page=self.number, key="Enter")

    def download(self, path, timeout):
        return self.browser.do(wait=timeout + 10, op="download", page=self.number,
                               path=str(path), timeout=int(timeout * 1000))["name"]

    def click(self, selector):
        self.browser.do(op="click", page=self.number, selector=selector)

    def screenshot(self, path):
        self.browser.do(op="screenshot", page=self.number, path=str(path))

    def close(self):
        self.browser.do(op="close", page=self.number)


class Sysop:
    """The sysop's keys on the board's DOSBox window, through xdotool on its Xvfb display."""

    def __init__(self, xvfb):
        self.env = xvfb.env()
        self.window = None

    def _xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              text=True, timeout=10)

    def focus(self):
        deadline = time.monotonic() + 20
        while self.window is None:
            res = self._xdotool("search", "--onlyvisible", "--class", "dosbox")
            if res.returncode == 0 and res.stdout.split():
                self.window = res.stdout.split()[0]
            elif time.monotonic() > deadline:
                raise AssertionError("the board's DOSBox window did not appear")
            else:
                time.sleep(0.1)
        self._xdotool("windowfocus", "--sync", self.window)

    def key(self, *keys):
        self.focus()
        self._xdotool("key", "--delay", "30", *keys)

    def type(self, text):
        self.focus()
        self._xdotool("type", "--delay", "30", text)


class WebBoardTest(unittest.TestCase):
    def setUp(self):
        if not ARCHIVE.is_file():
            self.skipTest("%s has not been built (make release)" % ARCHIVE)
        if shutil.which("node") is None or chromium() is None:
            self.skipTest("the web board's test needs node and chromium")
        if not PLAYWRIGHT.is_dir():
            self.skipTest("playwright-core is not installed (tools/setup.sh)")
        self.xvfb = Xvfb().start()
        self.addCleanup(self.xvfb.stop)
        self.board = Board(self, env=self.xvfb.env(), headless=False)
        self.board.wait_line(r"telnet localhost %d" % self.board.port)
        self.url = self.board.wait_line(r"in a browser:\s+(http://\S+)").group(1)
        self.scratch = Path(self.board.wait_line(r"installed in (\S+)").group(1))
        self.browser = Browser(self)

    def call(self):
        page = self.browser.open(self.url)
        try:
            page.wait_for_row(2, TITLE, timeout=60)
            page.wait_for_row(12, "minutes on the clock.")
        except AssertionError as e:
            raise AssertionError("%s\n%s" % (e, self.board.dump())) from None
        time.sleep(0.6)
        return page

    def test_calls_from_the_browser(self):
        page = self.call()
        rows = page.rows()
        # The box in code page 437's double and single lines, and the shades of the title.
        self.assertEqual(rows[1][2:4] + rows[1][77:], "╔═╗", rows[1])
        self.assertEqual(rows[4][2:4] + rows[4][77:], "╟─╢", rows[4])
        self.assertIn("░▒▓  " + TITLE, rows[2])
        self.assertEqual(rows[10][2:4] + rows[10][77:], "╚═╝", rows[10])
        self.assertIn("Password  [" + "·" * 30 + "]", rows[8])
        # Colours as the ANSI screen gives them: cyan frame, yellow title, dark grey shades.
        self.assertEqual(page.cell(2, 1), {"chars": "╔", "fg": CYAN, "bg": 0, "blink": False})
        self.assertEqual(page.cell(rows[2].index("T"), 2)["fg"], YELLOW)
        self.assertEqual(page.cell(rows[2].index("░"), 2)["fg"], DARK_GREY)
        self.assertEqual(page.cell(rows[8].index("P"), 8)["fg"], WHITE)
        # ...and drawn in the VGA palette, bright where the screen is bold.
        self.assertEqual(page.drawn_colour("T H E"), VGA_RGB[YELLOW])
        self.assertEqual(page.drawn_colour("╔═"), VGA_RGB[CYAN])
        self.assertEqual(page.drawn_colour("░▒▓"), VGA_RGB[DARK_GREY])
        # 80x25 cells, the font sized so that they fill the window's width or height.
        fill = page.eval("""(() => { const r = document.querySelector('.xterm-screen')
            .getBoundingClientRect(); const box = document.getElementById('screen')
            .getBoundingClientRect(); return [board.term.cols, board.term.rows,
            r.width / box.width, r.height / box.height]; })()""")
        self.assertEqual(fill[:2], [80, 25])
        self.assertLessEqual(max(fill[2:]), 1.0, fill)
        self.assertGreater(max(fill[2:]), 0.85, fill)
        OUTPUT.mkdir(parents=True, exist_ok=True)
        page.screenshot(OUTPUT / "web_board_prompt.png")
        self.assertGreater((OUTPUT / "web_board_prompt.png").stat().st_size, 5000)

        # A second browser while the call is up hears that the line is busy; the call goes on.
        second = self.browser.open(self.url)
        second.wait(lambda: any(BUSY in r for r in second.rows()), 20, "the busy text")
        second.wait_closed()
        # So does a telnet caller: it is the same line.
        with socket.create_connection(("127.0.0.1", self.board.port), timeout=20) as s:
            heard = b""
            while True:
                data = s.recv(4096)
                if not data:
                    break
                heard += data
        self.assertIn(BUSY.encode(), heard)

        # A wrong password: the door drops the line.
        page.enter(SAMPLE_PASSWORD.lower())
        page.wait_closed()
        self.assertEqual(page.status(), "The board hung up.")
        self.board.wait_line(r"call 1: the door dropped the line")
        self.board.wait_free(1)

        # The right one on the next call: the welcome, then the board's greeting and hang-up.
        page = self.call()
        page.enter(SAMPLE_PASSWORD)
        page.wait_for_row(WELCOME_ROW, WELCOME)
        # (The greeting follows the welcome on its row and wraps.)
        page.wait(lambda: "Back at the Lantern Room" in "".join(page.rows()), 30,
                  "the board's greeting")
        page.wait_closed()
        self.board.wait_line(r"call 2: the door let the caller in")
        self.board.wait_free(2)

        # A tab closed during a call is the caller hanging up: carrier lost, exit code 99...
        page = self.call()
        page.close()
        self.board.wait_line(r"call 3: the caller hung up during the door \(exit code 99")
        self.board.wait_free(3)
        # ...and the board takes the next call.
        page = self.call()
        page.enter(SAMPLE_PASSWORD)
        page.wait_for_row(WELCOME_ROW, WELCOME)
        self.board.wait_line(r"call 4: the door let the caller in")

    def send_file(self, page, name, data):
        """The sysop sends a file of the door's directory with Alt+Z during the call."""
        (self.scratch / "DOORS" / "PASSDOOR" / name).write_bytes(data)
        sysop = Sysop(self.xvfb)
        # DOSBox lists a directory from its cache, which does not know what the host put
        # there since: Ctrl+F4 rescans its drives.
        sysop.key("ctrl+F4")
        time.sleep(0.5)
        sysop.key("alt+z")
        time.sleep(0.5)
        sysop.type(name)
        sysop.key("Return")
        return sysop

    def wait_progress(self, page):
        """Until the page has received part of LARGE.BIN (1 MiB) in the download it shows."""
        page.wait(lambda: re.search(r"Receiving large.bin: [1-9]\d* of 1048576",
                                    page.eval("(() => { const t = document.getElementById("
                                              "'transfer'); return t.hidden ? '' : "
                                              "t.textContent; })()")), 120,
                  "the download's progress")

    def enter_password_after_send(self, page):
        """The password right after a send: the door drops what the line brings until it has
        been quiet for a moment (the receiver's last words), keys typed at once among them.
        So the first letter goes again until its mask shows, each time after a Backspace that
        takes back an earlier one that did arrive and was slow to show."""
        deadline = time.monotonic() + 30
        while True:
            self.browser.do(op="press", page=page.number, key="Backspace")
            self.browser.do(op="type", page=page.number, text=SAMPLE_PASSWORD[0])
            try:
                page.wait(lambda: MASK in page.rows()[FIELD_ROW], 1.5, "the first mask")
                break
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
        self.assertEqual(page.rows()[FIELD_ROW].count(MASK), 1, page.rows()[FIELD_ROW])
        page.enter(SAMPLE_PASSWORD[1:])

    def assert_prompt_intact(self, page):
        # What the door sent during the download was the receiver's, never the screen's.
        rows = page.rows()
        # Not even the "rz" and the start header that came before it as terminal text.
        self.assertEqual(rows[8][:2], "  ", "\n".join(rows))
        self.assertIn("Password  [" + "·" * 30 + "]", rows[8], "\n".join(rows))
        self.assertIn(TITLE, rows[2], "\n".join(rows))
        self.assertIn("minutes on the clock.", rows[12], "\n".join(rows))
        self.assertFalse([r for r in rows[13:] if r.strip()], "\n".join(rows))

    def test_alt_z_arrives_as_a_download_then_cancels_by_either_side(self):
        page = self.call()
        # Random bytes (every value, ZMODEM's escapes) and text thick with "+".
        data = os.urandom(60000) + (b"1+1=2, a++ or b+c\r\n" * 3000)[:40000]
        self.send_file(page, "BIG.BIN", data)
        out = Path(tempfile.mkdtemp(prefix="pd-download-"))
        self.addCleanup(shutil.rmtree, out, True)
        # (The first ZMODEM start may be missed by zmodem.js's detector; the door sends it
        # again.)
        name = page.download(out / "got.bin", timeout=120)
        self.assertEqual(name, "big.bin")     # the door sends DOS names in lower case
        got = (out / "got.bin").read_bytes()
        self.assertTrue(got == data, "%d bytes arrived of %d" % (len(got), len(data)))
        page.wait(lambda: "Received big.bin (100000 bytes)." == page.status(), 10,
                  "the download's end")
        self.assert_prompt_intact(page)

        # A large file whose download the caller cancels: the door's send ends (cancelled),
        # nothing is saved, the screen stays as it was and the door goes on to its password.
        self.send_file(page, "LARGE.BIN", os.urandom(1 << 20))
        self.wait_progress(page)
        page.click("#cancel")
        page.wait(lambda: page.status() == "Download cancelled.", 10, "the cancel")
        time.sleep(3)
        self.assertEqual(page.eval("board.state.downloads.length"), 1)
        self.assertEqual(page.eval("board.state.session"), None)
        self.assert_prompt_intact(page)

        # The sysop cancels the next one with Escape: the page says so and drops nothing.
        sysop = self.send_file(page, "LARGE.BIN", os.urandom(1 << 20))
        self.wait_progress(page)
        sysop.key("Escape")
        page.wait(lambda: page.status() == "The board cancelled the download.", 20,
                  "the board's cancel")
        self.assertEqual(page.eval("board.state.downloads.length"), 1)
        self.assert_prompt_intact(page)

        self.enter_password_after_send(page)
        page.wait_for_row(WELCOME_ROW, WELCOME)
        self.board.wait_line(r"call 1: the door let the caller in")
        self.board.wait_free(1)

        # A tab closed in the middle of a download: the door's send sees the carrier go.
        page = self.call()
        self.send_file(page, "LARGE.BIN", os.urandom(1 << 20))
        self.wait_progress(page)
        page.close()
        self.board.wait_line(r"call 2: the caller hung up during the door \(exit code 99")


class FakeDoor:
    """The far end of the web board's real bridge (tools/webboard.py) for the page's own cases:
    sends what the test gives it, keeps what the page sends."""

    def __init__(self, test):
        self.outgoing = queue.Queue()
        self.keys = bytearray()
        self.lock = threading.Condition()
        self.stop = threading.Event()
        test.addCleanup(self.stop.set)
        listener = socket.create_server(("127.0.0.1", 0))
        test.addCleanup(listener.close)
        self.url = "http://localhost:%d/" % listener.getsockname()[1]
        threading.Thread(target=webboard.serve, args=(listener, self.call, self.stop),
                         daemon=True).start()

    def call(self, client, line):
        while not self.stop.is_set():
            try:
                data = self.outgoing.get_nowait()
            except queue.Empty:
                data = b""
            if data is None:
                line.hang_up()
                return
            if data:
                client.sendall(line.to_client(data))
                continue
            if select.select([client], [], [], 0.05)[0]:
                got = line.from_client(client.recv(65536))
                with self.lock:
                    if got is None:
                        return
                    self.keys += got
                    self.lock.notify_all()

    def send(self, data):
        self.outgoing.put(data)

    def wait_keys(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not predicate(bytes(self.keys)):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the page sent %r" % bytes(self.keys))
                self.lock.wait(left)


class WebPageTest(unittest.TestCase):
    """The page's screen, keys and ZMODEM start, on fixtures sent through the bridge."""

    def setUp(self):
        if shutil.which("node") is None or chromium() is None:
            self.skipTest("the web board's test needs node and chromium")
        if not PLAYWRIGHT.is_dir():
            self.skipTest("playwright-core is not installed (tools/setup.sh)")
        self.door = FakeDoor(self)
        self.page = Browser(self).open(self.door.url)
        self.page.wait(lambda: self.page.eval("board.state.connected"), 20, "the connection")

    def test_code_page_437_blink_and_keys(self):
        page, door = self.page, self.door
        door.send(b"XYZ\x1b[2J")
        door.send(b"\x1b[0;5;31;44mBLINK\x1b[25m steady\x1b[0m\r\n")
        # Control bytes a DOS screen draws as glyphs; CAN (18h) is the line's and not drawn.
        door.send(b"\x01\x03\x0e\x10\x11\x18\x19\x1a\x1e\x7f\r\n")
        door.send(b"\x80\x82\x9b\xe1\xe3\xf8\xfb\xfd\xb0\xdb\xc9\xcd\xbb\r\n")
        # One frame of more than 64 KiB (the longest length form) of colour changes.
        door.send(b"\x1b[0m" * 17000 + b"END")
        page.wait(lambda: page.rows()[3] == "END", 20, "END on row 3")
        rows = page.rows()
        # ESC[2J homes the cursor as ANSI.SYS does.
        self.assertEqual(rows[0], "BLINK steady")
        self.assertEqual(rows[1], "☺♥♫►◄↓→▲⌂")
        self.assertEqual(rows[2], "Çé¢ßπ°√²░█╔═╗")
        blink, steady = page.cell(0, 0), page.cell(6, 0)
        self.assertEqual((blink["fg"], blink["bg"], blink["blink"]), (1, 4, True))
        self.assertEqual((steady["fg"], steady["bg"], steady["blink"]), (1, 4, False))
        # Blinking text is drawn and hidden in turn over its background; steady text stays.
        seen = set()
        deadline = time.monotonic() + 3
        while len(seen) < 2 and time.monotonic() < deadline:
            seen.add(page.drawn_colour("BLINK"))
            self.assertEqual(page.drawn_colour("steady"), "rgb(170, 0, 0)")
            time.sleep(0.05)
        self.assertEqual(seen, {"rgb(170, 0, 0)", "rgba(0, 0, 0, 0)"})

        # Keys go out in code page 437, Backspace as BS.
        page.browser.do(op="type", page=page.number, text="é")
        page.browser.do(op="press", page=page.number, key="Backspace")
        page.enter("x")
        door.wait_keys(lambda k: k.endswith(b"x\r"))
        self.assertEqual(bytes(door.keys), b"\x82\x08x\r")

        # The board's hang-up closes the line on the page.
        door.send(None)
        page.wait_closed()
        self.assertEqual(page.status(), "The board hung up.")

    def test_only_the_boards_own_page_may_call(self):
        host = self.door.url.split("/")[2]
        for origin, status in (("http://evil.example", b"403"), ("http://" + host, b"101")):
            with socket.create_connection(("127.0.0.1", int(host.split(":")[1]))) as s:
                s.sendall(("GET /line HTTP/1.1\r\nHost: %s\r\nOrigin: %s\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                           "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (host, origin)).encode())
                head = s.recv(4096)
            self.assertTrue(head.startswith(b"HTTP/1.1 " + status), head)
            if status == b"101":
                self.assertIn(b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", head)

    def test_a_zmodem_start_and_the_boards_cancel_split_across_reads(self):
        page, door = self.page, self.door
        start = b"rz\r" + b"**\x18B00000000000000\r\x8a\x11"
        # The board's cancel: eight CANs, ten backspaces.
        cancel = b"\x18" * 8 + b"\x08" * 10
        # Where the start ("rz" CR and the first header) and the cancel are cut into reads,
        # and whether the board asks again with a ZRQINIT (cut where given) while the page's
        # ZRINIT is on its way.
        cases = [
            ((1,), (5,), None),
            ((2,), (4,), None),
            ((3,), (1, 4), None),
            ((4,), (2, 5), 0),
            ((5,), (3,), 4),
            ((7,), (4,), None),
            ((8,), (8,), 9),
            ((12,), (), 0),
            ((1, 6, 9), (2, 4, 6), 2),
        ]
        for start_cuts, cancel_cuts, repeat in cases:
            what = "start cut at %s, cancel at %s, repeat %s" % (start_cuts, cancel_cuts, repeat)
            text = b"\x1b[2Jsome text before the send " * 3
            # Text, then the sender's "rz", then the first header, in reads cut as given.
            for piece in pieces(text + start, [len(text) + c for c in start_cuts]):
                door.send(piece)
                time.sleep(0.1)
            # The receiver answers with its ZRINIT...
            door.wait_keys(lambda k: b"**\x18B01" in k)
            self.assertEqual(page.eval("board.state.session !== null"), True, what)
            if repeat is not None:
                # ...and a ZRQINIT that crossed it changes nothing.
                for piece in pieces(start[3:], [repeat]):
                    door.send(piece)
                    time.sleep(0.1)
                time.sleep(0.3)
                self.assertEqual(page.status(), "The board is sending a file...", what)
                self.assertEqual(page.eval("board.state.errors"), [], what)
            # The board's cancel ends the session; text is text again.
            for piece in pieces(cancel, cancel_cuts):
                door.send(piece)
                time.sleep(0.1)
            page.wait(lambda: page.status() == "The board cancelled the download.", 5,
                      "the end of the download (%s)" % what)
            self.assertEqual(page.eval("board.state.errors"), ["Peer aborted session"], what)
            time.sleep(0.3)
            door.send(b"|after")
            # Neither the header, nor the "rz", nor the cancel went to the screen: the text
            # goes on where it was.
            page.wait(lambda: "after" in page.rows()[0], 5, "text after the cancel (%s)" % what)
            rows = page.rows()
            self.assertEqual(rows, ["some text before the send |after"] + [""] * 24,
                             "%s\n%s" % (what, "\n".join(rows)))
            with door.lock:
                door.keys.clear()
            page.eval("board.state.errors = []")


def pieces(data, cuts):
    """`data` cut at the given offsets."""
    bounds = [0] + list(cuts) + [len(data)]
    return [data[a:b] for a, b in zip(bounds, bounds[1:]) if b > a]


if __name__ == "__main__":
    unittest.main()
