#!/usr/bin/env python3
"""Benchmark of the VGA demos in DOSBox (not a test): for each demo, the lowest `cycles=fixed`
setting at which none of 1000 frames misses its retrace, beside the same figure for a plain byte
copy (rep movsb) of as many bytes per frame as the demo's frame touches on the screen.

    python3 tools/demo_bench.py [--build build/dos] [--frames 1000] [--jobs 12]

The test builds SCRPROBE.EXE and INFPROBE.EXE run the real demo code with a frame hook that times
each frame against the system timer ("B n" tail, tests/bench/frame_probe.h); FRAMECPY.EXE is the
baseline. A setting passes when BENCH.TXT reports 0 missed retraces. The search tries a spread of
settings at once and narrows in on the first one that passes, to a resolution of --step cycles.
"""

import argparse
import concurrent.futures
import math
import os
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "dosbox"))


def scroller_touched():
    # Eight band rows of 106 overlapping 4-byte cells: columns 0 to 318.
    return 8 * 319


def infoscreen_touched():
    """The most pixels (bytes of one plane each) that one frame of the info screen repaints."""
    from demo_pictures import info_boundary
    worst = 0
    for steps in range(255):
        a0, b0 = (2 + steps) % 255, (5 - 2 * steps) % 255
        a1, b1 = (a0 + 1) % 255, (b0 - 2) % 255
        n = 0
        for r in range(0, 400, 2):
            old, w = info_boundary(r, a0, b0), info_boundary(r, a1, b1)
            n += (w - old) if w > old else (old - w + 1)
        worst = max(worst, n)
    return worst


def run(program, tail, cycles, frames):
    from harness import exe, run_dos
    with tempfile.TemporaryDirectory() as work:
        # The scroller's set-up alone is some 15 million cycles.
        timeout = 60 + frames / 70 * 2 + 3e7 / (cycles * 1000)
        result = run_dos(exe(program), work, args=tail, timeout=timeout,
                         settings={"cpu": {"core": "normal", "cycles": "fixed %d" % cycles}})
        fields = result.text("BENCH.TXT").split()
        counts = dict(zip(fields[0::2], map(int, fields[1::2])))
        if counts["frames"] != frames:
            raise RuntimeError("%s %s: %r" % (program, tail, counts))
        return counts


def lowest_passing(pool, name, program, tail, frames, low, high, step, width):
    """Narrows [low, high] (low failing, high passing) down to step, width settings a round."""
    print("%s: searching %d..%d" % (name, low, high), flush=True)
    while high - low > step:
        points = sorted({int(round(low + (high - low) * (i + 1) / (width + 1)))
                         for i in range(width)} - {low, high})
        results = dict(zip(points, pool.map(lambda c: run(program, tail, c, frames), points)))
        for c in points:
            print("  %s cycles=fixed %d: missed %d of %d retraces (worst gap %d)"
                  % (name, c, results[c]["missed"], results[c]["retraces"], results[c]["worst"]),
                  flush=True)
        passing = [c for c in points if results[c]["missed"] == 0]
        failing = [c for c in points if results[c]["missed"] > 0]
        new_high = min(passing) if passing else high
        below = [c for c in failing if c < new_high]
        low, high = (max(below) if below else low), new_high
    return high


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=str(REPO / "build" / "dos"))
    ap.add_argument("--frames", type=int, default=1000)
    ap.add_argument("--jobs", type=int, default=12)
    ap.add_argument("--step", type=int, default=25)
    ap.add_argument("--low", type=int, default=100)
    ap.add_argument("--high", type=int, default=20000)
    args = ap.parse_args()
    os.environ["PD_DOS_BUILD"] = str(Path(args.build).resolve())
    f = args.frames
    cases = [
        ("scroller", "SCRPROBE.EXE", "B %d" % f, scroller_touched()),
        ("infoscreen", "INFPROBE.EXE", "B %d" % f, infoscreen_touched()),
    ]
    width = max(2, args.jobs // (2 * len(cases)))
    results = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool, \
            concurrent.futures.ThreadPoolExecutor(2 * len(cases)) as outer:
        jobs = {}
        for name, program, tail, touched in cases:
            jobs[name] = outer.submit(lowest_passing, pool, name, program, tail, f, args.low,
                                      args.high, args.step, width)
            copy = "%s byte copy" % name
            jobs[copy] = outer.submit(lowest_passing, pool, copy, "FRAMECPY.EXE",
                                      "B %d %d" % (f, touched), f, args.low, args.high,
                                      args.step, width)
        for k, job in jobs.items():
            results[k] = job.result()
    print()
    print("%-12s %14s %22s %24s %7s" % ("demo", "bytes/frame", "lowest cycles (demo)",
                                        "lowest cycles (copy)", "ratio"))
    for name, _, _, touched in cases:
        demo, copy = results[name], results["%s byte copy" % name]
        print("%-12s %14d %22d %24d %7.1f" % (name, touched, demo, copy, demo / copy))
    print("(%d frames each, resolution %d cycles)" % (f, args.step))


if __name__ == "__main__":
    main()
