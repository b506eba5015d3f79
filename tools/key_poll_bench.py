#!/usr/bin/env python3
"""Benchmark (not a test): what one key poll of the door costs, and how long the wait for the
rest of a cursor key's sequence after a lone Escape lasts, on the simulated PC (in its virtual
time, which `make demo` holds to real time) and in DOSBox (the BIOS clock of the emulated PC).

    python3 tools/key_poll_bench.py [--host build/host] [--dos build/dos] [--cycles auto]

Both run the same load (tests/bench/key_poll_load.cc) in local mode, one keyboard status call
per poll.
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


def report(where, polls, poll_ticks, escapes, escape_ticks):
    poll_us = poll_ticks / TICKS_PER_SECOND / polls * 1e6
    escape_ms = escape_ticks / TICKS_PER_SECOND / escapes * 1e3
    print("%s: %.1f us per key poll (%d polls in %d ticks); a lone Escape waits %.1f ms "
          "(%d in %d ticks)" % (where, poll_us, polls, poll_ticks, escape_ms, escapes,
                                escape_ticks))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=str(REPO / "build" / "host"))
    parser.add_argument("--dos", default=str(REPO / "build" / "dos"))
    parser.add_argument("--cycles", default="auto")
    args = parser.parse_args()

    bench = Path(args.host) / "tests" / "bench" / "key_poll_bench"
    out = subprocess.run([str(bench)], check=True, capture_output=True, text=True).stdout
    report("simulated PC", *(int(n) for n in out.split()))

    os.environ["PD_DOS_BUILD"] = str(Path(args.dos).resolve())
    from harness import exe, run_dos
    cycles = args.cycles if args.cycles in ("auto", "max") else "fixed %s" % args.cycles
    with tempfile.TemporaryDirectory(prefix="pd-bench-") as work:
        result = run_dos(exe("KEYPOLL.EXE"), work, timeout=120,
                         settings={"cpu": {"cycles": cycles}})
        figures = [int(n) for n in result.text("POLL.TXT").split()]
    report("DOSBox, cycles=%s" % cycles, *figures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
