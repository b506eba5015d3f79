#!/usr/bin/env python3
"""Benchmark (not a test): how fast a long DoorWrite stream reaches a caller on a modem line.

PASSDOOR.EXE runs in DOSBox in remote mode on COM1 at 115200 bps (or --baud) (DOSBox's soft modem, the
caller a TCP peer, as in tests/dosbox/test_door_remote.py) in normal mode with a 50 KB ANSI
screen file, which the door sends line by line through DoorWrite to the caller and draws on the
local screen. The caller notes when the screen's first and last bytes arrive; the payload rate
is the screen's bytes over that time, against the line's rate (11,520 bytes per second at 115200: 10 bits a
character). Runs at cycles=fixed 10000 and at DOSBox's default cycles (auto: 3000 in real mode)
unless told otherwise.

    python3 tools/door_remote_bench.py [--dos build/dos] [--cycles "fixed 10000" auto ...]
                                       [--baud 115200] [--bytes 51250]
"""

import argparse
import os
import random
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "dosbox"))

SCREEN_BYTES = 50 * 1024
FIRST = b"\x1b[0;1;37;44m<<SCREEN START>>"
LAST = b"<<SCREEN END>>"


def ansi_screen(size, seed=5):
    """An ANSI screen of about `size` bytes: coloured lines of up to 79 visible characters,
    cursor moves and box characters, no "|" or "@" (so DoorWrite passes every byte on)."""
    rnd = random.Random(seed)
    words = ["BBS", "door", "files", "message", "Sysop", "caller", "ZMODEM", "ANSI", "node"]
    lines = [FIRST]
    total = len(FIRST) + 2
    while total < size - len(LAST) - 2:
        parts = []
        visible = 0
        while visible < 70:
            colour = b"\x1b[%d;%dm" % (rnd.choice((0, 1)), rnd.randint(30, 37))
            word = rnd.choice(words).encode() + b" " + bytes([rnd.choice((176, 177, 178, 196,
                                                                         205, 219))]) * 3
            parts.append(colour + word + b" ")
            visible += len(word) + 1
        if rnd.random() < 0.2:
            parts.insert(0, b"\x1b[%d;%dH" % (rnd.randint(1, 24), rnd.randint(1, 10)))
        line = b"".join(parts)
        lines.append(line)
        total += len(line) + 2
    lines.append(LAST)
    return b"\r\n".join(lines) + b"\r\n"


def measure(cycles, screen, baud):
    from test_door_remote import SETTINGS, Bbs

    class Run(unittest.TestCase):
        def runTest(self):
            pass

    case = Run()
    try:
        settings = dict(SETTINGS)
        settings["Normal_Mode"] = dict(SETTINGS["Normal_Mode"], Display_Ansi=1)
        bbs = Bbs(case, settings=settings)
        (bbs.path / "Mirt_Pas.Ans").write_bytes(screen)
        box = bbs.box(after=False, screen=False, settings={"cpu": {"cycles": cycles}},
                      line_options="BAUD %d" % baud)
        caller = bbs.call(box)
        caller.wait(lambda: LAST in caller.received, timeout=60 + 20 * len(screen) / (baud / 10),
                    what="the end of the screen")
        caller.type("Secret\r")
        box.wait()
        data = bytes(caller.received)
        start = data.index(FIRST)
        end = data.index(LAST) + len(LAST)
        # Each arrival is a piece of the stream: the screen runs from the piece holding its
        # first byte to the piece holding its last.
        t_first = next(t for t, n in caller.arrivals if n > start)
        t_last = next(t for t, n in caller.arrivals if n >= end)
        sent = data[start:end]
        # The door sends every line of the file followed by CR LF, as the file has it.
        expected = screen[:screen.index(LAST) + len(LAST)]
        return len(sent), t_last - t_first, sent == expected
    finally:
        case.doCleanups()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dos", default=str(REPO / "build" / "dos"))
    parser.add_argument("--cycles", nargs="+", default=["fixed 10000", "auto"])
    parser.add_argument("--baud", type=int, default=115200)
    parser.add_argument("--bytes", type=int, default=SCREEN_BYTES, help="size of the screen")
    args = parser.parse_args()
    os.environ["PD_DOS_BUILD"] = str(Path(args.dos).resolve())
    screen = ansi_screen(args.bytes)
    line_rate = args.baud / 10
    for cycles in args.cycles:
        count, seconds, intact = measure(cycles, screen, args.baud)
        rate = count / seconds
        print("%d bps, cycles=%-12s %6d screen bytes in %6.2f s: %6.0f bytes/s = %5.1f %% of "
              "the line's %d%s" % (args.baud, cycles, count, seconds, rate, 100 * rate / line_rate,
                                   line_rate, "" if intact else
                                   "  (bytes differ from the screen file!)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
