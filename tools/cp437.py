"""Code page 437, the PC's character set that a BBS speaks, for callers whose terminal speaks
UTF-8: the board's bytes as the characters a PC screen shows, and what the caller types back
as code page 437 bytes.

    to_screen(b"\\xc9\\xcd\\xbb")      -> "╔═╗"   the board's bytes for the caller's screen
    from_keyboard("Grüße")            -> b"Gr\\x81\\xe1e"   what the caller typed, for the board
    glyph(0x03)                        -> "♥"     one screen cell's character

    line = Translator()                # one call, both directions, bytes in and out
    caller_bytes = line.from_board(data)     # UTF-8 for the caller (raw during a transfer)
    board_bytes = line.from_caller(data)     # code page 437 for the board (UTF-8 may come in
                                             # pieces: a character split between reads waits)

The characters 80h-FFh are those of Python's own 'cp437' codec. In the control range the PC
shows a glyph for every code (01h is a smiling face, 7Fh a house); terminals of the era drew
those glyphs too, except for the few codes they acted on, which stay controls here: NUL (fill,
drawn as nothing), BEL, BS, TAB, LF, FF (a BBS terminal clears its screen), CR and ESC (the
ANSI sequences).

A ZMODEM transfer must reach the caller's receiver byte for byte. The Translator passes the
bytes of both directions through untouched from the sender's first header (ZPAD ZPAD ZDLE "B0")
until the session ends: the sender's "OO" after its ZFIN, a cancel (five CAN in a row from
either side), a sender that gives up unanswered (its next byte is no part of a header), or, as
a last resort, both sides silent for longer than a sender waits for an answer.
"""

import binascii
import codecs
import re
import time

# The PC's glyphs for 01h-1Fh, then 7Fh.
_CONTROL_GLYPHS = ("\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640"
                   "\u266a\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191"
                   "\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")
_HOUSE = "\u2302"

# What a screen cell shows for each byte (00h shows as a blank cell).
GLYPHS = tuple([" "] + list(_CONTROL_GLYPHS) + [chr(b) for b in range(0x20, 0x7f)] + [_HOUSE] +
               [bytes([b]).decode("cp437") for b in range(0x80, 0x100)])

# The codes a terminal acts on instead of drawing them.
CONTROLS = frozenset(b"\x00\x07\x08\x09\x0a\x0c\x0d\x1b")

_SCREEN = tuple(chr(b) if b in CONTROLS else GLYPHS[b] for b in range(256))
# Typed characters: ASCII (controls and DEL included, as keys send them) is itself; the upper
# half comes back from its glyph. The glyphs of the control range are no keys.
_KEYS = {chr(b): bytes([b]) for b in range(0x80)}
_KEYS.update({GLYPHS[b]: bytes([b]) for b in range(0x80, 0x100)})
_KEYS["\u00a0"] = b"\xff"   # no-break space, the last code


def glyph(byte):
    """The character a PC text screen shows for one code page 437 byte."""
    return GLYPHS[byte]


def to_screen(data):
    """The board's bytes as text for a UTF-8 terminal: glyphs, with the terminal's controls
    kept as controls."""
    return "".join(_SCREEN[b] for b in data)


def from_keyboard(text):
    """What the caller typed, as code page 437 bytes. A character the code page does not have
    is dropped: the board could neither take nor show it."""
    return b"".join(_KEYS.get(ch, b"") for ch in text)


# ZMODEM's framing bytes.
_ZPAD, _ZDLE = 0x2a, 0x18
_HEX_START = b"**\x18B0"          # a hex header whose type is below 10h: ZRQINIT first
_CANCEL_RUN = 5                   # CANs in a row that end a session on either side
# What a sender's hex headers are made of: ZPAD, ZDLE, "B", lower-case hex digits, the line
# end (CR, LF, with or without bit 7) and the XON after it.
_HEADER_BYTES = frozenset(b"*\x18B0123456789abcdef\r\n\x8d\x8a\x11")
# A sender waits up to a minute for an answer; both sides quiet for longer than that means the
# session ended in a way the stream did not show.
SILENCE_ENDS_TRANSFER = 75.0


# "**", ZDLE, "B", then the type 08h, four bytes and the CRC-16, all in hex.
_ZFIN_HEADER = re.compile(rb"\*\*\x18B08[0-9a-f]{12}")
_HEX_HEADER_SIZE = 18


def _is_zfin(tail):
    """Whether `tail` (the last bytes) is a whole hex ZFIN header with the right CRC: its four
    bytes vary (the sender puts its file position there), and the CRC tells it from data."""
    if len(tail) != _HEX_HEADER_SIZE or not _ZFIN_HEADER.fullmatch(tail):
        return False
    header = bytes.fromhex(tail[4:14].decode("ascii"))
    return binascii.crc_hqx(header, 0) == int(tail[14:], 16)


_TEXT, _OFFER, _TRANSFER = "text", "offer", "transfer"


class Translator:
    """Both directions of one call. With utf8=False the bytes pass as they are (a terminal that
    speaks code page 437 itself)."""

    def __init__(self, utf8=True, clock=time.monotonic):
        self.utf8 = utf8
        self.clock = clock
        self.state = _TEXT
        self._board_tail = b""     # the board's last bytes, for headers split between reads
        self._held = bytearray()   # a possible header start, not yet shown as text
        self._cans = 0             # CANs in a row from the board
        self._caller_cans = 0
        self._fin = False          # the board has sent its ZFIN
        self._last = clock()
        self._keys = codecs.getincrementaldecoder("utf-8")(errors="replace")

    @property
    def transferring(self):
        """Whether bytes pass untranslated now (a ZMODEM session runs or is offered)."""
        return self.state != _TEXT

    def _end_transfer(self):
        self.state = _TEXT
        self._fin = False
        self._cans = self._caller_cans = 0
        self._board_tail = b""
        self._keys.reset()

    def _idle_check(self):
        now = self.clock()
        if self.state != _TEXT and now - self._last > SILENCE_ENDS_TRANSFER:
            self._end_transfer()
        self._last = now

    def from_board(self, data):
        """The board's bytes for the caller."""
        if not self.utf8:
            return bytes(data)
        self._idle_check()
        out = bytearray()
        text = bytearray()

        def flush_text():
            if text:
                out.extend(to_screen(text).encode("utf-8"))
                text.clear()

        for b in data:
            if self.state == _TEXT:
                held = self._held
                if held or (b == _ZDLE and self._board_tail.endswith(b"**")):
                    # ZPAD ZPAD, then ZDLE "B" "0": the ZDLE and what follows wait until it is
                    # clear whether a header starts (the ZPADs are the same characters either
                    # way, and go at once).
                    held.append(b)
                    if not _HEX_START[2:].startswith(bytes(held)):
                        # Not a header after all: the bytes are text.
                        text += held
                        self._board_tail = (self._board_tail + bytes(held))[-2:]
                        held.clear()
                    elif len(held) == len(_HEX_START) - 2:
                        flush_text()
                        out += held
                        held.clear()
                        self.state = _OFFER
                        self._board_tail = _HEX_START
                    continue
                text.append(b)
                self._board_tail = (self._board_tail + bytes([b]))[-2:]
                continue
            if (self.state == _OFFER and b not in _HEADER_BYTES) or \
                    (self._cans >= _CANCEL_RUN and b != _ZDLE):
                # The sender gave up unanswered and writes text again, or its cancel is over:
                # this byte is text.
                self._end_transfer()
                text.append(b)
                self._board_tail = bytes([b])
                continue
            # A session is offered or runs: the bytes go as they are.
            self._cans = self._cans + 1 if b == _ZDLE else 0
            flush_text()
            out.append(b)
            self._board_tail = (self._board_tail + bytes([b]))[-_HEX_HEADER_SIZE:]
            if _is_zfin(self._board_tail):
                self._fin = True
            elif self._fin and self._board_tail.endswith(b"OO"):
                # The sender's last word: the session is over after it.
                self._end_transfer()
        flush_text()
        return bytes(out)

    def from_caller(self, data):
        """The caller's bytes for the board."""
        if not self.utf8:
            return bytes(data)
        self._idle_check()
        if self.state == _TEXT:
            return from_keyboard(self._keys.decode(bytes(data)))
        for b in data:
            if b == _ZDLE:
                # A receiver answers with headers of its own: the session is on.
                self.state = _TRANSFER
                self._caller_cans += 1
            else:
                self._caller_cans = 0
            if self._caller_cans >= _CANCEL_RUN:
                # The receiver cancelled; the CANs still go to the board, which stops.
                self._end_transfer()
                return bytes(data)
        return bytes(data)
