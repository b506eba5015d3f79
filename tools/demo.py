#!/usr/bin/env python3
"""Runs the password door in local mode, on the simulated PC, in the terminal it is started from.

The terminal shows the door's local screen (code page 437 drawn as Unicode, PC colours as ANSI
colours) and the keys typed there are the sysop's keys at the BBS machine: type the password and
press Enter. The door runs in a scratch copy of demo/ (its settings file and ANSI screen), so
the shipped files stay as they are.

    tools/demo.py                 # normal mode with the screen file, as demo/ ships it
    tools/demo.py --mode 1        # hidden mode; 3 is the noise mode, 0 no prompt at all
    tools/demo.py --keys 'x\\r'   # types the keys itself and prints the final screen

Without a terminal (standard input or output redirected) the door cannot be shown live: the
keys of --keys (by default the build's default password and Enter) are typed instead and the
final screen is printed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def default_password(build):
    cache = build / "CMakeCache.txt"
    try:
        m = re.search(r"^PD_DEFAULT_PASSWORD:STRING=(.*)$", cache.read_text(), re.M)
    except OSError:
        m = None
    return m.group(1) if m else "Pebble"


def prepare(workdir, mode):
    for entry in (REPO / "demo").iterdir():
        shutil.copyfile(entry, workdir / entry.name)
    if mode is not None:
        ini = workdir / "Mirt_Pas.Ini"
        text = ini.read_bytes()
        text = re.sub(rb"(?m)^PassWord_Mode=.*?\r$", b"PassWord_Mode=%d\r" % mode, text)
        ini.write_bytes(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(REPO / "build" / "host"),
                        help="host build directory (default: build/host)")
    parser.add_argument("--mode", type=int, help="PassWord_Mode for this run (1, 2, 3, or other)")
    parser.add_argument("--keys", help="type these keys instead of reading the terminal "
                        "(\\r is Enter, \\b Backspace)")
    args = parser.parse_args()

    build = Path(args.build)
    program = build / "programs" / "passdoor"
    if not program.is_file():
        sys.exit("%s not found: build the host target first (make host)" % program)

    interactive = args.keys is None and sys.stdin.isatty() and sys.stdout.isatty()
    with tempfile.TemporaryDirectory(prefix="passdoor-demo-") as work:
        workdir = Path(work)
        prepare(workdir, args.mode)
        env = dict(os.environ)
        if interactive:
            size = shutil.get_terminal_size((80, 26))
            if size.columns < 80 or size.lines < 26:
                print("The local screen needs a terminal of at least 80x26 (this one is %dx%d)."
                      % (size.columns, size.lines))
            print("The door starts in local mode. Type the password, then Enter "
                  "(the shipped default is %r)." % default_password(build))
            code = subprocess.call([str(program)], cwd=workdir, env=env)
        else:
            keys = args.keys
            if keys is None:
                keys = default_password(build) + "\r"
            keys = keys.encode("latin-1").decode("unicode_escape")
            # The host program types what it reads from a pipe; a line feed there is Enter.
            proc = subprocess.run([str(program)], cwd=workdir, env=env,
                                  input=keys.replace("\r", "\n").encode("latin-1"),
                                  stdout=subprocess.PIPE)
            # The final screen comes as code page 437 bytes.
            sys.stdout.write(proc.stdout.decode("cp437"))
            code = proc.returncode
    print("passdoor ended with exit code %d" % code)
    return code


if __name__ == "__main__":
    sys.exit(main())
