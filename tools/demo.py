#!/usr/bin/env python3
"""Runs the password door in local mode, on the simulated PC, in the terminal it is started from.

The terminal shows the door's local screen (code page 437 drawn as Unicode, PC colours as ANSI
colours) and the keys typed there are the sysop's keys at the BBS machine: type the password and
press Enter. The door runs in a scratch copy of demo/ (its settings file and ANSI screen), so
the shipped files stay as they are.

    tools/demo.py                 # normal mode with the screen file, as demo/ ships it
    tools/demo.py --mode 1        # hidden mode; 3 is the noise mode, 0 no prompt at all
    tools/demo.py --keys 'x\\r'   # types the keys itself and prints the final screen

The local screen needs a terminal of at least 80x26 characters: 25 rows for the PC's screen
and one under it for the default password's hint and, at the end, the exit code. In a smaller
one the demo says so and waits until the window is made large enough (Ctrl+C gives up).

Without a terminal (standard input or output redirected) the door cannot be shown live: the
demo says so, types the keys of --keys (by default the build's default password and Enter)
itself and prints the final screen.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import release  # noqa: E402  (the sample display files, as the archive ships them)

REPO = Path(__file__).resolve().parents[1]
COLUMNS, ROWS = 80, 26

# What the door's exit codes mean in local mode, as the sysop's guide tells them.
DOOR_ENDINGS = {
    0: "the right password",
    1: "Alt+Q: the caller sent back to the board",
    5: "local mode, the password was not given",
}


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
    # The board's display files (the chat's start and end, lockout, time-out), as the release
    # ships them: without them the sysop's chat starts on the prompt with no sign of it.
    for name in release.DISPLAY_FILES:
        ansi, plain = release.screen(release.SOURCES / "art" / (name + ".art"))
        (workdir / (name + ".ANS")).write_bytes(ansi)
        (workdir / (name + ".ASC")).write_bytes(plain)
    if mode is not None:
        ini = workdir / "Mirt_Pas.Ini"
        text = ini.read_bytes()
        text = re.sub(rb"(?m)^PassWord_Mode=.*?\r$", b"PassWord_Mode=%d\r" % mode, text)
        ini.write_bytes(text)


def terminal_size():
    # The terminal itself, not COLUMNS and LINES, which a shell may have left stale.
    size = os.get_terminal_size(sys.stdout.fileno())
    return size.columns, size.lines


def wait_for_room():
    """Waits until the terminal has room for the local screen; False when the sysop gives up
    (Ctrl+C). The door's first frame clears the terminal, so a warning would be gone at once,
    and a frame larger than the window falls apart."""
    columns, lines = terminal_size()
    if columns >= COLUMNS and lines >= ROWS:
        return True
    print("The door's local screen needs a terminal of at least %dx%d;" % (COLUMNS, ROWS))
    print("this one is %dx%d." % (columns, lines))
    print("Make the window larger and the demo starts (Ctrl+C gives up).", flush=True)
    try:
        # A poll, five times a second, is quick enough for a window being dragged larger.
        while True:
            now = terminal_size()
            if now[0] >= COLUMNS and now[1] >= ROWS:
                return True
            if now != (columns, lines):
                columns, lines = now
                print("Now %dx%d." % now, flush=True)
            time.sleep(0.2)
    except KeyboardInterrupt:
        print("\nThe demo did not start: the terminal is smaller than %dx%d." % (COLUMNS, ROWS))
        return False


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
            if not wait_for_room():
                return 1
            # Under the door's screen, where its frames leave it alone.
            env["PD_TERMINAL_FOOTER"] = ("Local mode: type the password, then Enter (the shipped "
                                         "default is %s)." % default_password(build))[:COLUMNS - 1]
            code = subprocess.call([str(program)], cwd=workdir, env=env)
        else:
            keys = args.keys
            if keys is None:
                password = default_password(build)
                keys = password + "\r"
                print("No terminal to show the door on: the demo types the default password "
                      "%s and Enter itself; the door's last screen follows." % password)
            else:
                print("The demo types the keys of --keys itself; the door's last screen follows.")
            sys.stdout.flush()
            keys = keys.encode("latin-1").decode("unicode_escape")
            # The host program types what it reads from a pipe; a line feed there is Enter.
            proc = subprocess.run([str(program)], cwd=workdir, env=env,
                                  input=keys.replace("\r", "\n").encode("latin-1"),
                                  stdout=subprocess.PIPE)
            # The final screen comes as code page 437 bytes.
            sys.stdout.write(proc.stdout.decode("cp437"))
            code = proc.returncode
    meaning = DOOR_ENDINGS.get(code)
    print("passdoor ended with exit code %d%s" % (code, " (%s)" % meaning if meaning else ""))
    # The door's own endings are the demo's too: a wrong password is not a failure of `make demo`.
    return 0 if meaning else code


if __name__ == "__main__":
    sys.exit(main())
