#!/usr/bin/env python3
"""Benchmark (not a test): the sysop's DOS shell in DOSBox at its default speed, for each swap
target (EMS only, XMS only, the swap file only).

    python3 tools/shell_bench.py [--dos build/dos] [--runs 20] [--extra 6400]

Free memory: the largest block that PROBE.EXE finds inside the door's shell (the door in local
mode under KEYFEED, Alt+J, PROBE, EXIT) against the one it finds in a command interpreter
started the same way without the door; the goal is at least 99 %. Resident: the paragraphs the
door keeps while the shell runs. Swap time: SHELLTST.EXE's LOOP runs PROBE.EXE `runs` times with
its memory swapped out and back and `runs` times without, with `extra` paragraphs more memory
taken first so that it swaps about as much as the door; the difference per run is the time to
swap out and back in (BIOS ticks, 54.9 ms each).
"""

import argparse
import os
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "dosbox"))

TARGETS = {
    "EMS": {"ems": "true", "xms": "false"},
    "XMS": {"ems": "false", "xms": "true"},
    "file": {"ems": "false", "xms": "false"},
}
ALT_J = 0x2400
TICK_MS = 65536 / 1193180 * 1000


def report(text):
    return dict(pair.partition("=")[::2] for pair in text.split())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dos", default=str(REPO / "build" / "dos"))
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--extra", type=int, default=6400)
    args = parser.parse_args()
    os.environ["PD_DOS_BUILD"] = str(Path(args.dos).resolve())
    from harness import exe, run_dos
    from test_door_local import PAUSE, ini, keys
    import struct

    def keyfeed(work, words):
        (Path(work) / "KEYS.BIN").write_bytes(b"".join(struct.pack("<H", k) for k in words))
        (Path(work) / "PROBE.EXE").write_bytes(exe("PROBE.EXE").read_bytes())

    with tempfile.TemporaryDirectory(prefix="pd-bench-") as work:
        keyfeed(work, [PAUSE, 18] + keys("PROBE BASE.TXT 0\r") + [PAUSE, 9] + keys("EXIT\r"))
        base = run_dos(exe("KEYFEED.EXE"), work, args="Z:\\COMMAND.COM", timeout=60)
        base_free = int(report(base.text("BASE.TXT"))["free"])
    print("free in a command interpreter without the door: %d paragraphs (%d bytes)"
          % (base_free, base_free * 16))

    settings = dict(General={"PassWord_Mode": 2, "PassWord": "Secret",
                             "String_iF_Pw_Right": "Come in", "X-Position_of_txt": 1,
                             "Y-Position_of_txt": 12},
                    Normal_Mode={"Display_Ansi": 0, "X-Position": 5, "Y-Position": 3,
                                 "Hide_with": "*", "OutPut_String": "PassWord: "})
    for name, dos in TARGETS.items():
        with tempfile.TemporaryDirectory(prefix="pd-bench-") as work:
            (Path(work) / "Mirt_Pas.Ini").write_bytes(ini(**settings))
            (Path(work) / "PASSDOOR.EXE").write_bytes(exe("PASSDOOR.EXE").read_bytes())
            keyfeed(work, [PAUSE, 36, ALT_J, PAUSE, 36] + keys("PROBE P.TXT 0\r") +
                    [PAUSE, 9] + keys("EXIT\r") + [PAUSE, 18] + keys("Secret\r"))
            run_dos(exe("KEYFEED.EXE"), work, args="PASSDOOR.EXE -L", timeout=60,
                    settings={"dos": dos})
            inside = report(Path(work, "P.TXT").read_text())
        with tempfile.TemporaryDirectory(prefix="pd-bench-") as work:
            (Path(work) / "PROBE.EXE").write_bytes(exe("PROBE.EXE").read_bytes())
            run_dos(exe("SHELLTST.EXE"), work, args="7 LOOP %d %d" % (args.runs, args.extra),
                    timeout=300, settings={"dos": dos})
            loop = report(Path(work, "LOOP.TXT").read_text())
        free = int(inside["free"])
        per_run = (int(loop["swap"]) - int(loop["plain"])) / int(loop["runs"]) * TICK_MS
        print("%-4s free inside the shell %d paragraphs = %.2f %% of %d; resident %d bytes; "
              "swap out and in of %d KB: %.0f ms"
              % (name, free, 100.0 * free / base_free, base_free, int(inside["grandparent"]) * 16,
                 int(loop["paragraphs"]) * 16 // 1024, per_run))


if __name__ == "__main__":
    main()
