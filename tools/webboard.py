"""The board's web terminal: an HTTP server for the page and a WebSocket line into the relay.

    serve(listener, call, stop)

serves on `listener` until `stop` is set. A GET of the page or of one of its files is answered
from tools/web (the page) and tools/web/node_modules (xterm.js, its CSS and fit addon,
zmodem.js's browser bundle), so nothing is fetched from anywhere at run time. A WebSocket
upgrade of /line is a call: `call(client, line)` gets the socket and a WebSocketLine, the same
interface the relay's telnet side has (greet, from_client, to_client, hang_up), and runs the
call on the board's one line, busy answer included.

The line carries the door's bytes as they are, in binary frames both ways: the page turns code
page 437 into Unicode itself, after its ZMODEM sentry has taken out what belongs to a download,
with the one table served as /cp437.js (glyph_table: the board's shared code page 437 module
for 80h-FFh where the tree has one, the DOS screen's glyphs for the control bytes).
"""

import base64
import hashlib
import json
import socket
import struct
import threading
from pathlib import Path
from urllib.parse import urlsplit

from cp437 import GLYPHS

WEB = Path(__file__).resolve().parent / "web"
MODULES = WEB / "node_modules"

# Path -> (file, content type). Only these are served: no path of the request reaches the file
# system.
FILES = {
    "/": (WEB / "index.html", "text/html; charset=utf-8"),
    "/board.js": (WEB / "board.js", "text/javascript; charset=utf-8"),
    "/board.css": (WEB / "board.css", "text/css; charset=utf-8"),
    "/xterm.js": (MODULES / "@xterm" / "xterm" / "lib" / "xterm.js",
                  "text/javascript; charset=utf-8"),
    "/xterm.css": (MODULES / "@xterm" / "xterm" / "css" / "xterm.css", "text/css; charset=utf-8"),
    "/addon-fit.js": (MODULES / "@xterm" / "addon-fit" / "lib" / "addon-fit.js",
                      "text/javascript; charset=utf-8"),
    "/zmodem.js": (MODULES / "zmodem.js" / "dist" / "zmodem.js", "text/javascript; charset=utf-8"),
}
LINE_PATH = "/line"
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
HEAD_MAX = 16384
# A caller's frames are keys; anything this large is not a terminal talking.
FRAME_MAX = 1 << 20

def glyph_table():
    """The 256 characters the page draws for the bytes 00h-FFh of code page 437; the page
    keeps BEL, BS, HT, LF, CR, ESC and CAN as controls and clears its screen on FF."""
    return list(GLYPHS)


def glyph_script():
    return ("// Code page 437 as the board's web page draws it, byte 00h first.\n"
            "const CP437 = %s;\n" % json.dumps(glyph_table()))


def accept_key(key):
    return base64.b64encode(hashlib.sha1(key.encode("ascii") + WS_GUID).digest()).decode()


class WebSocketLine:
    """The WebSocket side of the relay (after the handshake): binary frames to the page,
    the page's frames unmasked to the line, pings answered, a close frame ends the call."""

    def __init__(self, client, pending=b""):
        self.client = client
        self.buffer = bytearray(pending)
        self.closed = False

    def greet(self):
        pass

    def from_client(self, data):
        """The line's bytes in what arrived; None once the page has closed the call."""
        if self.closed:
            return None
        self.buffer += data
        out = bytearray()
        while True:
            frame = self._frame()
            if frame is None:
                return bytes(out)
            opcode, payload = frame
            if opcode in (0, 1, 2):
                out += payload
            elif opcode == 9:
                self._send(10, payload)
            elif opcode == 8:
                # The page hung up (a closed tab, the caller's hang-up): answer the close
                # and end the call; keys in the same read as the close no longer matter.
                self.hang_up(payload[:2] if len(payload) >= 2 else b"")
                return None
            elif opcode != 10:
                self.hang_up(struct.pack(">H", 1002))
                return None

    def _frame(self):
        """The next whole frame of the buffer as (opcode, payload), or None."""
        b = self.buffer
        if len(b) < 2:
            return None
        opcode, masked, length = b[0] & 0x0F, b[1] & 0x80, b[1] & 0x7F
        at = 2
        if length == 126:
            if len(b) < 4:
                return None
            length, at = struct.unpack(">H", b[2:4])[0], 4
        elif length == 127:
            if len(b) < 10:
                return None
            length, at = struct.unpack(">Q", b[2:10])[0], 10
        if not masked or length > FRAME_MAX:
            # A browser masks every frame; an unmasked or huge one is not a page of ours.
            raise OSError("bad WebSocket frame from the caller")
        if len(b) < at + 4 + length:
            return None
        mask = b[at:at + 4]
        body = bytes(b[at + 4:at + 4 + length])
        del b[:at + 4 + length]
        if length:
            key = (mask * (length // 4 + 1))[:length]
            body = (int.from_bytes(body, "big") ^ int.from_bytes(key, "big")).to_bytes(
                length, "big")
        return opcode, body

    def to_client(self, data):
        return self._frame_bytes(2, data)

    def hang_up(self, payload=struct.pack(">H", 1000)):
        """Ends the call from the board's side with a close frame (once)."""
        if not self.closed:
            self.closed = True
            try:
                self._send(8, payload)
            except OSError:
                pass

    @staticmethod
    def _frame_bytes(opcode, data):
        n = len(data)
        if n < 126:
            head = struct.pack(">BB", 0x80 | opcode, n)
        elif n < 65536:
            head = struct.pack(">BBH", 0x80 | opcode, 126, n)
        else:
            head = struct.pack(">BBQ", 0x80 | opcode, 127, n)
        return head + data

    def _send(self, opcode, data):
        self.client.sendall(self._frame_bytes(opcode, data))


def read_head(client):
    """The request head (bytes up to the blank line) and what came after it, or None."""
    data = bytearray()
    while b"\r\n\r\n" not in data:
        if len(data) > HEAD_MAX:
            return None
        chunk = client.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, _, rest = bytes(data).partition(b"\r\n\r\n")
    return head, rest


def respond(client, status, body=b"", content_type="text/plain; charset=utf-8", send_body=True,
            extra=()):
    lines = ["HTTP/1.1 %s" % status, "Content-Type: %s" % content_type,
             "Content-Length: %d" % len(body), "Cache-Control: no-cache", "Connection: close"]
    lines += list(extra)
    client.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") +
                   (body if send_body else b""))


def handle(client, call):
    client.settimeout(15)
    got = read_head(client)
    if got is None:
        return
    head, rest = got
    request, *header_lines = head.decode("latin-1").split("\r\n")
    parts = request.split()
    if len(parts) != 3:
        respond(client, "400 Bad Request", b"bad request\n")
        return
    method, target, _ = parts
    path = target.split("?", 1)[0]
    headers = {}
    for line in header_lines:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if path == LINE_PATH:
        key = headers.get("sec-websocket-key", "")
        if (method != "GET" or "websocket" not in headers.get("upgrade", "").lower()
                or headers.get("sec-websocket-version") != "13" or not key):
            respond(client, "426 Upgrade Required", b"the line is a WebSocket\n",
                    extra=["Sec-WebSocket-Version: 13"])
            return
        origin = headers.get("origin")
        if origin is not None and urlsplit(origin).netloc.lower() != headers.get("host",
                                                                                "").lower():
            # Another site's page in the caller's browser may not dial the board for him.
            respond(client, "403 Forbidden", b"calls come from the board's own page\n")
            return
        client.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n"
                        % accept_key(key)).encode("latin-1"))
        client.settimeout(None)
        # Keys go out as they are typed, not gathered by Nagle's algorithm.
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        call(client, WebSocketLine(client, rest))
        return
    if method not in ("GET", "HEAD"):
        respond(client, "405 Method Not Allowed", b"GET only\n", extra=["Allow: GET, HEAD"])
        return
    if path == "/cp437.js":
        body, kind = glyph_script().encode("utf-8"), "text/javascript; charset=utf-8"
    elif path in FILES:
        file, kind = FILES[path]
        try:
            body = file.read_bytes()
        except OSError:
            respond(client, "500 Internal Server Error",
                    b"%s is missing: run tools/setup.sh\n" % file.name.encode())
            return
    else:
        respond(client, "404 Not Found", b"not found\n")
        return
    respond(client, "200 OK", body, kind, send_body=method == "GET")


def missing_files():
    """The page's files that are not there (the npm packages come from tools/setup.sh)."""
    return [str(file) for file, _ in FILES.values() if not file.is_file()]


def serve(listener, call, stop):
    def connection(client):
        with client:
            try:
                handle(client, call)
            except OSError:
                pass

    accept_calls(listener, connection, stop)


def accept_calls(listener, connection, stop):
    """Runs connection(client) in a thread of its own for every client the listener accepts,
    until stop is set or the listener closes."""
    listener.settimeout(0.2)
    while not stop.is_set():
        try:
            client, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        threading.Thread(target=connection, args=(client,), daemon=True).start()
