"""Pictures of the VGA demos for the DOSBox tests: DOSBox's PNG captures read back as palette
indices, and the pictures that the scroller's and the info screen's rules give for a frame.

DOSBox captures a 256-colour mode as an 8-bit paletted PNG of the native pixels (320x200 for mode
13h; 640x400 with doubled columns for the unchained 320x400 mode), so pixels compare as the
colour numbers the program wrote and the PLTE chunk holds the DAC.
"""

import math
import struct
import zlib


class Capture:
    """A paletted PNG: width, height, rows of colour indices, palette of (r, g, b) 0-255."""

    def __init__(self, path):
        data = open(path, "rb").read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("%s is not a PNG" % path)
        pos, idat, self.palette = 8, b"", []
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            pos += 12 + length
            if kind == b"IHDR":
                self.width, self.height, depth, colour, _, _, interlace = struct.unpack(
                    ">IIBBBBB", body)
                if depth != 8 or colour != 3 or interlace:
                    raise ValueError("%s: not an 8-bit paletted PNG" % path)
            elif kind == b"PLTE":
                self.palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
            elif kind == b"IDAT":
                idat += body
        raw = zlib.decompress(idat)
        self.rows = []
        prev = bytearray(self.width)
        stride = self.width + 1
        for y in range(self.height):
            kind = raw[y * stride]
            line = bytearray(raw[y * stride + 1:(y + 1) * stride])
            for x in range(self.width):
                a = line[x - 1] if x else 0
                b = prev[x]
                c = prev[x - 1] if x else 0
                if kind == 1:
                    line[x] = (line[x] + a) & 255
                elif kind == 2:
                    line[x] = (line[x] + b) & 255
                elif kind == 3:
                    line[x] = (line[x] + (a + b) // 2) & 255
                elif kind == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                    line[x] = (line[x] + pred) & 255
            self.rows.append(bytes(line))
            prev = line

    def at(self, x, y):
        return self.rows[y][x]

    def dac(self, index):
        """The palette entry as 6-bit DAC components (DOSBox widens them to 8 bits)."""
        return tuple(round(v * 63 / 255) for v in self.palette[index])

    def halved(self):
        """The columns of a capture with doubled columns, after checking that they are."""
        rows = []
        for y, row in enumerate(self.rows):
            if row[0::2] != row[1::2]:
                raise AssertionError("row %d of the capture has no doubled columns" % y)
            rows.append(row[0::2])
        return rows


def glyph_dot(font, ch, row, column):
    return bool(font[ch * 8 + row] & (0x80 >> column))


# ---- Scroller ----

SCROLLER_PALETTE = ([(0, 0, 0)] + [(0, 4, 10 + n) for n in range(1, 41)] +
                    [(63, n - 8, 2) for n in range(41, 51)] +
                    [(n - 41, 60, 60) for n in range(51, 61)] +
                    [(30 + 3 * (n - 61),) * 3 for n in range(61, 71)] + [(0, 0, 0)])


class ScrollerModel:
    """The scroller's screen below the sampled text (rows 8 to 199) after a number of frames,
    from its background buffer (BG.BIN), the BIOS font (FONT.BIN) and the message."""

    def __init__(self, background, font, message):
        assert len(background) == 64000 and len(font) == 2048 and len(message) == 248
        self.buffer = bytes(background)
        self.font = font
        self.message = message
        self.screen = bytearray(64000)
        self.screen[3200:60800] = self.buffer[3200:60800]
        self.colour = [[0] * 8 for _ in range(107)]
        self.drawn_at = [[25700] * 8 for _ in range(106)]
        self.frames = 0

    def char_of_frame(self, f):
        return self.message[(f // 8) % 248]

    def draw_frame(self):
        ch, p = self.char_of_frame(self.frames), self.frames % 8
        self.colour = self.colour[1:] + [[0] * 8]
        for j in range(8):
            if glyph_dot(self.font, ch, j, p):
                self.colour[106][j] = 70 - j
                self.colour[105][j] = 51 + j
        for k in range(106):
            for j in range(8):
                old = self.drawn_at[k][j]
                self.screen[old:old + 4] = self.buffer[old:old + 4]
                at = (115 + 2 * j) * 320 + 3 * k
                self.drawn_at[k][j] = at
                c = self.colour[k][j]
                if c:
                    self.screen[at:at + (4 if c < 61 else 1)] = bytes([c]) * (4 if c < 61 else 1)
        self.frames += 1


# ---- Info screen ----

def wave_a(n):
    return 159 + _nearest(35 * math.sin(2 * math.pi * n / 255))


def wave_b(n):
    return _nearest(18 * math.cos(4 * math.pi * n / 255))


def _nearest(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def info_phases(frames_drawn):
    """Phases of the picture after the first draw and frames_drawn frames."""
    steps = max(frames_drawn - 1, 0)
    return (2 + steps) % 255, (5 - 2 * steps) % 255


def info_boundary(row, phase_a, phase_b):
    return wave_a((row + phase_a) % 255) + wave_b((row + phase_b) % 255)


INFO_LINE_ROWS = {i: 20 * i - 10 for i in range(1, 20)}


def info_text_dots(lines, font):
    """{(x, y)} of the lit dots of the text lines ({line number: text})."""
    dots = set()
    for i, text in lines.items():
        x0 = (320 - 16 * len(text)) // 2 + 1
        y0 = 20 * i - 10
        for n, ch in enumerate(text.encode("cp437"), 1):
            for j in range(8):
                for k in range(8):
                    if glyph_dot(font, ch, j, k):
                        dots.add((x0 + 16 * (n - 1) - (n % 2) + 2 * k, y0 + 2 * j + 1))
    return dots


def find_phases(rows):
    """The frame phases whose boundaries all even rows of a 320x400 picture show, or None."""
    found = []
    for steps in range(255):
        a, b = (2 + steps) % 255, (5 - 2 * steps) % 255
        if all(row_boundary(rows[r], r) == info_boundary(r, a, b) for r in range(0, 400, 2)):
            found.append((a, b))
    return found


def row_boundary(row, r):
    """The first column of the right colour in even row r, checking the row is two runs."""
    c = (r // 2 + 1) // 2
    left, right = c, 201 - c
    w = 0
    while w < 320 and row[w] == left:
        w += 1
    if any(v != right for v in row[w:]):
        return None
    return w
