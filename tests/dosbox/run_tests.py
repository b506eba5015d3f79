#!/usr/bin/env python3
"""Runs every DOSBox test (tests/dosbox/test_*.py, standard unittest) in parallel.

Each test method runs in its own `python3 -m unittest` process, so a hung or crashing test
cannot take others with it and class fixtures never leak between tests; as many run at once as
--jobs says. The DOS executables come from --build (handed to the tests as PD_DOS_BUILD).

    python3 tests/dosbox/run_tests.py --build build/dos [-j N] [-k SUBSTRING] [-v]

Exits 0 only when at least one test ran and none failed. The last line is the summary
("dosbox: N passed, N failed, N skipped").
"""

import argparse
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent


def discover():
    """Every test case that discovery finds (test_*.py here), and the loader's errors."""
    loader = unittest.TestLoader()
    suite = loader.discover(str(HERE), pattern="test_*.py", top_level_dir=str(HERE))
    tests = []

    def walk(s):
        for t in s:
            if isinstance(t, unittest.TestSuite):
                walk(t)
            else:
                tests.append(t)

    walk(suite)
    return tests, loader.errors


def test_ids():
    tests, errors = discover()
    return [t.id() for t in tests], errors


# The process groups of the tests running now: each test runs in a session of its own, with the
# DOSBox and Xvfb processes it starts, so that a timeout or Ctrl-C ends all of them together.
_running = {}
_lock = threading.Lock()


def _kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_one(test_id, env, timeout):
    start = time.monotonic()
    proc = subprocess.Popen([sys.executable, "-m", "unittest", "-v", test_id], cwd=HERE, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, start_new_session=True)
    with _lock:
        _running[proc.pid] = proc
    try:
        output, _ = proc.communicate(timeout=timeout)
        code = proc.returncode
    except subprocess.TimeoutExpired:
        _kill_group(proc)
        output, _ = proc.communicate()
        output += "\n%s did not finish within %d s: killed" % (test_id, timeout)
        code = -1
    finally:
        with _lock:
            _running.pop(proc.pid, None)
    # Whatever the test left behind in its group goes with it.
    _kill_group(proc)
    elapsed = time.monotonic() - start
    if code != 0:
        status = "FAIL"
    elif re.search(r"^OK \(.*skipped=\d+", output, re.M):
        status = "skip"
    else:
        status = "ok"
    return test_id, status, elapsed, output


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the DOS build directory (build/dos)")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("-k", dest="pattern", help="run only tests whose id contains this")
    parser.add_argument("-v", "--verbose", action="store_true", help="show passing output too")
    parser.add_argument("--timeout", type=int, default=600, help="seconds per test")
    opts = parser.parse_args()

    build = Path(opts.build).resolve()
    if not build.is_dir():
        print("run_tests: %s does not exist (run `make dos`)" % build, file=sys.stderr)
        return 2
    env = dict(os.environ)
    env["PD_DOS_BUILD"] = str(build)
    env["PYTHONPATH"] = os.pathsep.join([str(HERE)] + ([env["PYTHONPATH"]]
                                                        if env.get("PYTHONPATH") else []))
    sys.path.insert(0, str(HERE))
    os.environ["PD_DOS_BUILD"] = str(build)

    ids, load_errors = test_ids()
    for err in load_errors:
        print(err, file=sys.stderr)
    if opts.pattern:
        ids = [i for i in ids if opts.pattern in i]
    if not ids:
        print("run_tests: no DOSBox test found", file=sys.stderr)
        return 1

    start = time.monotonic()
    counts = {"ok": 0, "FAIL": 0, "skip": 0}
    failures = []
    pool = concurrent.futures.ThreadPoolExecutor(max(1, opts.jobs))
    try:
        futures = [pool.submit(run_one, i, env, opts.timeout) for i in ids]
        for future in concurrent.futures.as_completed(futures):
            test_id, status, elapsed, output = future.result()
            counts[status] += 1
            print("%-4s %-70s %6.1f s" % (status, test_id, elapsed), flush=True)
            if status == "FAIL":
                failures.append((test_id, output))
            elif opts.verbose:
                print(output)
    except KeyboardInterrupt:
        pool.shutdown(wait=False, cancel_futures=True)
        with _lock:
            for proc in _running.values():
                _kill_group(proc)
        print("\nrun_tests: interrupted", file=sys.stderr)
        return 130
    pool.shutdown()
    for test_id, output in sorted(failures):
        print("\n" + "=" * 78 + "\nFAIL: %s\n" % test_id + "-" * 78)
        print(output.rstrip())
    print("\n%d DOSBox tests in %.1f s" % (len(ids), time.monotonic() - start))
    print("dosbox: %d passed, %d failed, %d skipped" % (counts["ok"], counts["FAIL"],
                                                        counts["skip"]))
    return 1 if failures or load_errors else 0


if __name__ == "__main__":
    sys.exit(main())
