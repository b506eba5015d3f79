#!/usr/bin/env python3
"""Runs every libFuzzer target of build/fuzz for a given time and reports what each did.

Each target starts from its saved corpus (tests/fuzz/corpus/<name>/, read only) and from what
earlier runs kept (build/fuzz/found/<name>/corpus/, where new inputs go); a crash, a sanitizer
report or a difference from the target's reference leaves the input in build/fuzz/found/<name>/
as crash-*, leak-* or timeout-*. To keep a new input for the saved corpus, minimise it first
(fuzz_<name> -merge=1 tests/fuzz/corpus/<name> build/fuzz/found/<name>/corpus).

Exit status 1 when any target found something.
"""

import argparse
import concurrent.futures
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def run_target(exe, seconds, build):
    name = exe.name[len("fuzz_"):]
    found = build / "found" / name
    (found / "corpus").mkdir(parents=True, exist_ok=True)
    cmd = [str(exe), "-max_total_time=%d" % seconds, "-print_final_stats=1",
           "-artifact_prefix=%s/" % found, "-timeout=20", str(found / "corpus"),
           str(ROOT / "tests" / "fuzz" / "corpus" / name)]
    res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         errors="replace")
    runs = re.findall(r"stat::number_of_executed_units:\s*(\d+)", res.stdout)
    cov = re.findall(r"cov: (\d+)", res.stdout)
    artifacts = sorted(str(p) for p in found.glob("*-*") if p.is_file())
    return name, res.returncode, int(runs[-1]) if runs else 0, cov[-1] if cov else "?", \
        artifacts, res.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build" / "fuzz"))
    ap.add_argument("--time", type=int, default=60, help="seconds per target")
    ap.add_argument("-j", type=int, default=1, help="targets run at once")
    ap.add_argument("-k", default="", help="only targets whose name contains this")
    args = ap.parse_args()
    build = Path(args.build)
    exes = sorted(p for p in (build / "tests" / "fuzz").glob("fuzz_*")
                  if p.is_file() and p.stat().st_mode & 0o111 and args.k in p.name)
    if not exes:
        print("fuzz: no targets in %s (make fuzz builds them)" % build, file=sys.stderr)
        return 1
    bad = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.j) as pool:
        for name, code, runs, cov, artifacts, out in pool.map(
                lambda e: run_target(e, args.time, build), exes):
            print("%-20s %10d executions  coverage %s  %s" % (
                name, runs, cov, "ok" if code == 0 else "FOUND (exit %d)" % code))
            if code != 0:
                bad += 1
                # The finding itself, not the run's progress lines.
                lines = out.splitlines()
                start = next((i for i, l in enumerate(lines)
                              if "fuzz finding" in l or "ERROR" in l or "No such" in l), 0)
                print("\n".join(lines[start:start + 40]))
            for a in artifacts:
                print("    " + a)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
