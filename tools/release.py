#!/usr/bin/env python3
"""Builds the sysop's archive dist/PASSDOOR.ZIP from the DOS build and release/.

    tools/release.py [--build build/dos] [--out dist/PASSDOOR.ZIP] [--stage build/release]

What goes in, all under 8.3 names in upper case, flat, as DOS unpackers expect:
- the three executables of the DOS build;
- FILE_ID.DIZ, the sysop's guide PASSDOOR.TXT, the sample MIRT_PAS.INI and the sample DOOR.SYS (a
  local session, for trying the door the way other boards start it): kept in release/ as
  UTF-8 text with LF, shipped as code page 437 with CR LF;
- the screens: each release/art/NAME.art becomes NAME.ANS (ANSI colours) and, for the BBS's
  display files, NAME.ASC (the same text without colours). An .art file is text in which
  {f} or {f,b} sets the PC colours (foreground 0-15, background 0-7) of what follows, and {H}
  puts the cursor top left (many terminals leave it where it was on a clear screen).

Everything is checked before the archive is written: a character that code page 437 lacks, a
control character in a screen, a line wider than 79 columns (an 80th column would wrap on the
caller's terminal), a screen line over 255 bytes, a FILE_ID.DIZ of more than 10 lines or a line
of more than 45 characters, or a name that is not 8.3 stops the build with the reason.

The archive is made with Info-ZIP's zip (Debian package zip). Every file carries the time of
the last commit (or SOURCE_DATE_EPOCH), so the same tree gives the same archive.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
SOURCES = REPO / "release"

EXECUTABLES = ["PASSDOOR.EXE", "SCROLLER.EXE", "INFOSCRN.EXE"]
TEXTS = ["FILE_ID.DIZ", "PASSDOOR.TXT", "MIRT_PAS.INI", "DOOR.SYS"]
# The door's own prompt screen is always drawn with ANSI; the BBS's display files come in both
# forms, because the door picks the .ASC file for a caller without ANSI.
PROMPT_SCREEN = "MIRT_PAS"
DISPLAY_FILES = ["CHATSTAR", "CHATEND", "LOCKOUT", "TIMEOUT"]

MAX_COLUMNS = 79
MAX_SCREEN_LINE = 255
DIZ_LINES, DIZ_COLUMNS = 10, 45
ESC = "\x1b"
# PC colour numbers 0-7 in ANSI order: ANSI 1 is red where the PC's 1 is blue.
ANSI_OF_PC = [0, 4, 2, 6, 1, 5, 3, 7]
MARKUP = re.compile(r"\{(?:(\d+)(?:,(\d+))?|(H))\}")


class ReleaseError(Exception):
    pass


def is_dos_name(name):
    base, dot, ext = name.partition(".")
    return (0 < len(base) <= 8 and len(ext) <= 3 and "." not in ext and name == name.upper()
            and all(c.isalnum() or c in "_-$~!#&" for c in base + ext))


def cp437(text, where):
    try:
        return text.encode("cp437")
    except UnicodeEncodeError as e:
        line = text.count("\n", 0, e.start) + 1
        raise ReleaseError("%s:%d: %r is not in code page 437" % (where, line, text[e.start]))


def check_width(lines, where, limit=MAX_COLUMNS):
    for number, line in enumerate(lines, 1):
        if len(line) > limit:
            raise ReleaseError("%s:%d: %d columns, at most %d fit"
                               % (where, number, len(line), limit))


def dos_text(path):
    """A UTF-8 source text as code page 437 with CR LF line ends."""
    text = path.read_text(encoding="utf-8")
    if "\r" in text or "\t" in text:
        raise ReleaseError("%s: keep the source with LF line ends and no tabs" % path)
    lines = text.rstrip("\n").split("\n")
    check_width(lines, path)
    if path.name == "FILE_ID.DIZ":
        if len(lines) > DIZ_LINES:
            raise ReleaseError("%s: %d lines, at most %d" % (path, len(lines), DIZ_LINES))
        check_width(lines, path, DIZ_COLUMNS)
    return cp437("\r\n".join(lines) + "\r\n", path)


def sgr(foreground, background):
    codes = ["0"]
    if foreground >= 8:
        codes.append("1")
    codes.append("3%d" % ANSI_OF_PC[foreground & 7])
    codes.append("4%d" % ANSI_OF_PC[background & 7])
    return ESC + "[" + ";".join(codes) + "m"


def screen(path):
    """An .art source as (ANSI bytes, plain bytes)."""
    ansi_lines, plain_lines = [], []
    for number, line in enumerate(path.read_text(encoding="utf-8").rstrip("\n").split("\n"), 1):
        where = "%s:%d" % (path, number)
        if any(ord(c) < 32 for c in line):
            raise ReleaseError("%s: a control character would act on the caller's terminal"
                               % where)
        ansi, plain, at = [], [], 0
        for m in MARKUP.finditer(line):
            ansi.append(line[at:m.start()])
            plain.append(line[at:m.start()])
            at = m.end()
            if m.group(3):
                ansi.append(ESC + "[H")
                continue
            foreground, background = int(m.group(1)), int(m.group(2) or 0)
            if foreground > 15 or background > 7:
                raise ReleaseError("%s: colour {%s} out of range" % (where, m.group(0)[1:-1]))
            ansi.append(sgr(foreground, background))
        ansi.append(line[at:])
        plain.append(line[at:])
        plain_line = "".join(plain)
        if "{" in plain_line or "}" in plain_line:
            raise ReleaseError("%s: malformed colour mark" % where)
        check_width([plain_line], where)
        ansi_line = cp437("".join(ansi), where)
        if len(ansi_line) > MAX_SCREEN_LINE:
            raise ReleaseError("%s: %d bytes with its colour codes, at most %d"
                               % (where, len(ansi_line), MAX_SCREEN_LINE))
        ansi_lines.append(ansi_line)
        plain_lines.append(cp437(plain_line.rstrip(), where))
    ansi = b"\r\n".join(ansi_lines) + b"\r\n"
    plain = b"\r\n".join(plain_lines) + b"\r\n"
    return ansi, plain


def stage(build, staging):
    """Writes every file of the archive into staging; returns the names in archive order."""
    if staging.exists():
        shutil.rmtree(staging)
    staging.mkdir(parents=True)
    files = {}
    for name in TEXTS:
        files[name] = dos_text(SOURCES / name)
    ansi, _ = screen(SOURCES / "art" / (PROMPT_SCREEN + ".art"))
    files[PROMPT_SCREEN + ".ANS"] = ansi
    for name in DISPLAY_FILES:
        ansi, plain = screen(SOURCES / "art" / (name + ".art"))
        files[name + ".ANS"] = ansi
        files[name + ".ASC"] = plain
    for name in EXECUTABLES:
        path = build / name
        if not path.is_file():
            raise ReleaseError("%s is missing: build the DOS programs first (make dos)" % path)
        files[name] = path.read_bytes()
    order = ["FILE_ID.DIZ", "PASSDOOR.TXT", "PASSDOOR.EXE", "MIRT_PAS.INI", "MIRT_PAS.ANS"]
    order += [n for n in files if n not in order]
    for name in order:
        if not is_dos_name(name):
            raise ReleaseError("%s is not an 8.3 name" % name)
        (staging / name).write_bytes(files[name])
    return order


def release_time():
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", str(REPO), "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return 946684800  # 2000-01-01, for a tree without its history


def make_zip(staging, names, out):
    if shutil.which("zip") is None:
        raise ReleaseError("zip is not installed (Debian package zip; make setup installs it)")
    stamp = release_time()
    for name in names:
        os.utime(staging / name, (stamp, stamp))
    out.parent.mkdir(parents=True, exist_ok=True)
    if out.exists():
        out.unlink()
    # zip stores local times: fix the zone so that the archive does not depend on the machine.
    env = dict(os.environ, TZ="UTC")
    subprocess.run(["zip", "-q", "-X", "-D", str(out.resolve())] + names, cwd=staging, env=env,
                   check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(REPO / "build" / "dos"))
    parser.add_argument("--out", default=str(REPO / "dist" / "PASSDOOR.ZIP"))
    parser.add_argument("--stage", default=str(REPO / "build" / "release"))
    args = parser.parse_args()
    try:
        names = stage(Path(args.build), Path(args.stage))
        make_zip(Path(args.stage), names, Path(args.out))
    except ReleaseError as e:
        print("release: %s" % e, file=sys.stderr)
        return 1
    size = Path(args.out).stat().st_size
    print("release: %s, %d files, %d bytes" % (args.out, len(names), size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
