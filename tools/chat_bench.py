#!/usr/bin/env python3
"""Benchmark (not a test): the sysop's chat with a key held down, in DOSBox with a caller on
the soft modem at 115200.

    python3 tools/chat_bench.py [--dos build/dos] [--cycles auto] [--seconds 4]

Every key of the chat makes a round trip through the door's output (DoorWrite: the colour and
the character to the caller and through the local terminal). The sysop holds a key down under
Xvfb for `seconds`, so that DOSBox's typematic repeat types it at about 30 a second; the caller
counts the echoes that arrive, their rate while the repeat runs steadily, and how long after
the key's release the last one came (a door that falls behind the repeat shows a backlog
there). The local screen's count comes from the screen after the door has ended.
"""

import argparse
import os
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "dosbox"))


class Cleanups:
    """What the DOSBox test helpers need of a test case: somewhere to put their clean-ups."""

    def __init__(self):
        self.calls = []

    def addCleanup(self, function, *args):
        self.calls.append((function, args))

    def run(self):
        for function, args in reversed(self.calls):
            function(*args)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dos", default=str(REPO / "build" / "dos"))
    parser.add_argument("--cycles", default="auto")
    parser.add_argument("--seconds", type=float, default=4.0)
    args = parser.parse_args()
    os.environ["PD_DOS_BUILD"] = str(Path(args.dos).resolve())
    from test_sysop_keys import SYSOP_COLOUR, SysopKeys

    helpers = Cleanups()
    case = SysopKeys()
    case.addCleanup = helpers.addCleanup
    try:
        bbs = case.bbs()
        box = bbs.box(x11=True, settings={"cpu": {"cycles": args.cycles}})
        caller = case.call(bbs, box)
        box.key("alt+c")
        time.sleep(0.5)
        start = case.mark(caller)
        box.focus()
        pressed = time.monotonic()
        box._xdotool("keydown", "a")
        time.sleep(args.seconds)
        box._xdotool("keyup", "a")
        released = time.monotonic()
        time.sleep(2.0)
        with caller.lock:
            data = bytes(caller.received[start:])
            arrivals = [(t, n - start) for t, n in caller.arrivals if n > start]
        echo = SYSOP_COLOUR + b"a"

        def echoes_by(moment):
            count = 0
            for t, n in arrivals:
                if t <= moment:
                    count = n
            return data[:count].count(echo)

        # The repeat starts about half a second after the press.
        steady_from, steady_to = pressed + 1.0, released - 0.1
        rate = (echoes_by(steady_to) - echoes_by(steady_from)) / (steady_to - steady_from)
        last = max((t for t, _ in arrivals), default=released)
        caller.type("\x1b")
        time.sleep(1.0)
        box.key("alt+h")
        result = box.wait()
        # The sysop's echoes on the local screen: the character in the sysop's chat colour.
        screen = result.screen
        local = sum(1 for r in range(screen.ROWS) for c in range(screen.COLUMNS)
                    if screen.char(r, c) == ord("a") and screen.attr(r, c) == 0x02)
        print("cycles %s: %d echoes at the caller, %.1f a second while the key repeated, the last"
              " %+.0f ms from the release (negative: none came after it); %d on the local screen"
              % (args.cycles, data.count(echo), rate, (last - released) * 1000, local))
    finally:
        helpers.run()


if __name__ == "__main__":
    main()
