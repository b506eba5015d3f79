#!/usr/bin/env python3
"""Benchmark (not a test): characters per second through DoorWrite, with colour codes, to the
local screen: on the simulated PC (host wall-clock time) and in DOSBox at a fixed cycles
setting. The door must keep up with a caller at 115200 bps, about 11520 characters a second.

    python3 tools/door_bench.py [--host build/host] [--dos build/dos] [--cycles 10000]

"out" counts the characters after translation (what the caller receives and the local ANSI
terminal draws), "in" the characters of the texts given to DoorWrite, codes included. With
--screen, DOSBox runs a second time with door_remote_bench.py's 51,250-byte ANSI screen as the
load, written line by line as the door writes its prompt screen: the local side alone of that
benchmark.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "dosbox"))

TICKS_PER_SECOND = 1193180 / 65536


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=str(REPO / "build" / "host"))
    parser.add_argument("--dos", default=str(REPO / "build" / "dos"))
    parser.add_argument("--cycles", type=int, default=10000)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--screen", action="store_true")
    args = parser.parse_args()

    bench = Path(args.host) / "tests" / "bench" / "door_write_bench"
    subprocess.run([str(bench), str(args.seconds)], check=True)

    os.environ["PD_DOS_BUILD"] = str(Path(args.dos).resolve())
    from harness import exe, run_dos
    with tempfile.TemporaryDirectory(prefix="pd-bench-") as work:
        result = run_dos(exe("DOORBNCH.EXE"), work, timeout=120,
                         settings={"cpu": {"cycles": "fixed %d" % args.cycles}})
        texts, chars_in, chars_out, ticks = (int(n) for n in result.text("BENCH.TXT").split())
    seconds = ticks / TICKS_PER_SECOND
    print("DOSBox, cycles=fixed %d: %.0f characters/s out (%.0f in, %.0f texts/s) through "
          "DoorWrite" % (args.cycles, chars_out / seconds, chars_in / seconds, texts / seconds))
    if args.screen:
        from door_remote_bench import SCREEN_BYTES, ansi_screen
        with tempfile.TemporaryDirectory(prefix="pd-bench-") as work:
            (Path(work) / "SCREEN.ANS").write_bytes(ansi_screen(SCREEN_BYTES))
            result = run_dos(exe("DOORBNCH.EXE"), work, timeout=120,
                             settings={"cpu": {"cycles": "fixed %d" % args.cycles}})
            texts, chars_in, chars_out, ticks = (int(n) for n in result.text("BENCH.TXT").split())
        seconds = ticks / TICKS_PER_SECOND
        print("DOSBox, cycles=fixed %d: %.0f bytes/s of the ANSI screen drawn locally"
              % (args.cycles, chars_out / seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
