"""Runs DOS executables in DOSBox for the end-to-end tests.

One run, headless (SDL's dummy drivers):

    result = run_dos(exe("EXITCODE.EXE"), workdir, args="7", env={"NAME": "value"}, screen=True)
    result.exit_code              # 0..255, exactly as the program ended
    result.read("RESULT.TXT")     # bytes of a file the program wrote (name case-insensitive)
    result.screen.char(0, 0)      # the text screen as the program left it (screen=True)

The program is copied into `workdir`, which DOSBox mounts as C: and makes the current directory,
so the program sees itself as C:\\NAME.EXE and its files land in `workdir`. Everything else a run
needs (the conf file, the batch file, the exit code, the screen dump, DOSBox's log, captures)
lives in a private temporary directory mounted as Y:, so runs in parallel never share a file and
`workdir` holds only what the test and the program put there.

How the exit code comes back: DOSBox itself always exits with status 0, so the batch file that
runs the program follows it with an `IF ERRORLEVEL n GOTO En` chain from 255 down to 1; each
label writes its own value. Redirections cannot be made conditional in the DOSBox shell (a
redirected ECHO inside a false IF still truncates its file), hence the labels.

The screen: with screen=True, SCRDUMP.EXE (built with the DOS programs) runs after the program
has ended and the exit code is recorded, and writes the 80x25 text page and the cursor; the batch
file clears the screen before the program starts, so the program's output begins at row 0.

Options of run_dos and DosBox:
    args      the command tail (at most 126 characters; no < > | which the shell would take)
    env       {name: value}: SET lines before the program (DOS upper-cases the names; no %)
    settings  {section: {key: value}} added to or overriding the generated conf, for instance
              {"cpu": {"cycles": "fixed 10000"}, "dosbox": {"machine": "hercules"},
               "dos": {"ems": "true", "xms": "true"}}
    serial1   the [serial] serial1= line, e.g. f"nullmodem port:{free_tcp_port()} transparent:1"
              or f"modem listenport:{port}"; see free_tcp_port() and connect_tcp()
    timeout   seconds until DOSBox is killed and DosBoxTimeout raised
    screen    dump the text screen after the program (result.screen)
    x11       run under a private Xvfb display instead of the dummy video driver, for key input
              (DosBox.key, DosBox.type) and screenshots (DosBox.screenshot, ctrl+F5 captures)
    before    [(program, args), ...]: other programs run in the same batch before the program
              (before the screen is cleared), in order, each copied into `workdir` like the
              program; for a step that must happen on the same machine first (a BBS answering a
              call before it runs a door)
    cdrom     a directory mounted as drive D: the way DOSBox mounts a CD-ROM (nothing can be
              created there); the program then runs from D:\ (the test puts it there), the
              `before` programs still from C:\
    after     the same, run after the program's exit code is recorded (and after the screen
              dump), from C:\\; neither list's exit codes are recorded: such a program reports
              through a file of its own
    mounts    [(letter, host path, kind), ...]: more drives, kind "cdrom" (a directory mounted
              as a CD-ROM) or "floppy" (a disk image mounted with IMGMOUNT)

Interactive runs keep DOSBox going while the test acts:

    with DosBox(exe("PASSDOOR.EXE"), workdir, x11=True) as box:
        box.wait_for_file("READY.TXT")     # or any other sign that the program waits for keys
        box.key("F1")                      # xdotool key names
        box.type("secret")
        png = box.screenshot()             # a PNG path in the run's captures directory
        result = box.wait()                # DosResult, as run_dos returns

The private directory is removed when the DosBox is closed (run_dos closes it before returning;
the result keeps what it read). Set PD_KEEP_DOSBOX=1 to keep it for debugging.

The DOS executables are found in the build directory given by PD_DOS_BUILD (run_tests.py sets it
from --build), by default build/dos of this repository: exe(name) returns a path there. Tests are
unittest modules named tests/dosbox/test_*.py; run_tests.py runs each test method in a process
of its own, many at once, so a test gives every run its own workdir.
"""

import atexit
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

__all__ = [
    "DosBox", "DosBoxError", "DosBoxTimeout", "DosResult", "Screen", "Xvfb", "build_dir",
    "connect_tcp", "exe", "free_tcp_port", "run_dos", "LOCAL_NOT_PASSED",
]

# PASSDOOR.EXE's exit code for a local-mode ending without the right password (wrong password,
# time-out, time limit, hang-up, lockout, run-time error): never 0, since the door cannot tell
# that no caller is on the line.
LOCAL_NOT_PASSED = 5

REPO = Path(__file__).resolve().parents[2]
HARNESS_DRIVE = "Y"
SCRDUMP = "SCRDUMP.EXE"
SCREEN_FILE = "SCREEN.BIN"
EXIT_FILE = "EXITCODE.TXT"
BATCH_FILE = "RUN.BAT"
DEFAULT_TIMEOUT = 30.0

# The base conf: no sound hardware to open, no MIDI, and nothing that waits for a person.
BASE_SETTINGS = {
    "sdl": {"output": "surface", "autolock": "false"},
    "dosbox": {},
    "mixer": {"nosound": "true"},
    "midi": {"mpu401": "none", "mididevice": "none"},
    "serial": {},
}


class DosBoxError(Exception):
    """DOSBox did not run the program to its end as asked (the message says what happened)."""


class DosBoxTimeout(DosBoxError):
    """The program did not end within the timeout; DOSBox was killed."""


def build_dir():
    return Path(os.environ.get("PD_DOS_BUILD", REPO / "build" / "dos")).resolve()


def exe(name):
    """The path of a DOS executable of the build; fails clearly when it was not built."""
    path = build_dir() / name
    if not path.is_file():
        raise DosBoxError("%s not found in %s (build it with `make dos`)" % (name, build_dir()))
    return path


def free_tcp_port():
    """A loopback TCP port that was free a moment ago (for serial1=nullmodem / modem)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect_tcp(port, timeout=10.0):
    """Connects to DOSBox listening on a loopback port, retrying while it starts up."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=timeout)
        except OSError:
            if time.monotonic() > deadline:
                raise DosBoxError("nothing accepted a connection on port %d within %.1f s"
                                  % (port, timeout))
            time.sleep(0.05)


def _find(directory, name):
    """The file of that DOS name in directory, compared without case; None when absent."""
    wanted = name.upper()
    for entry in Path(directory).iterdir():
        if entry.name.upper() == wanted:
            return entry
    return None


class Screen:
    """An 80x25 text page as SCRDUMP.EXE saw it: a character and an attribute per cell."""

    ROWS = 25
    COLUMNS = 80

    def __init__(self, data):
        if len(data) != self.ROWS * self.COLUMNS * 2 + 4:
            raise DosBoxError("%s has %d bytes, not %d"
                              % (SCREEN_FILE, len(data), self.ROWS * self.COLUMNS * 2 + 4))
        self.data = bytes(data)
        cells = self.ROWS * self.COLUMNS * 2
        column, row, self.mode, self.page = self.data[cells:cells + 4]
        self.cursor = (row, column)

    def _offset(self, row, column):
        if not (0 <= row < self.ROWS and 0 <= column < self.COLUMNS):
            raise IndexError("cell (%d, %d) is off the screen" % (row, column))
        return (row * self.COLUMNS + column) * 2

    def char(self, row, column):
        """The character code (0..255) of a cell."""
        return self.data[self._offset(row, column)]

    def attr(self, row, column):
        """The attribute byte of a cell (background << 4 | foreground)."""
        return self.data[self._offset(row, column) + 1]

    def row_text(self, row):
        """A row as text (code page 437), trailing blanks kept: 80 characters."""
        start = self._offset(row, 0)
        return self.data[start:start + self.COLUMNS * 2:2].decode("cp437")

    def text(self):
        """The whole page, one line per row, trailing blanks removed."""
        return "\n".join(self.row_text(r).rstrip() for r in range(self.ROWS))

    def find(self, text):
        """(row, column) of the first occurrence of text within a row, or None."""
        for r in range(self.ROWS):
            c = self.row_text(r).find(text)
            if c >= 0:
                return (r, c)
        return None


class DosResult:
    """What a finished run left: its exit code, its files, and its screen when asked for."""

    def __init__(self, exit_code, workdir, elapsed, screen, log):
        self.exit_code = exit_code
        self.workdir = Path(workdir)
        self.elapsed = elapsed
        self.screen = screen
        self.log = log

    def path(self, name):
        """The host path of a file in the run's C: root (case-insensitive); None if absent."""
        return _find(self.workdir, name)

    def exists(self, name):
        return self.path(name) is not None

    def read(self, name):
        found = self.path(name)
        if found is None:
            raise DosBoxError("the program wrote no %s (C:\\ has: %s)"
                              % (name, ", ".join(self.names()) or "nothing"))
        return found.read_bytes()

    def text(self, name):
        return self.read(name).decode("cp437")

    def names(self):
        return sorted(p.name for p in self.workdir.iterdir())


class Xvfb:
    """A private X display (Xvfb -noreset) on a free display number, for one DOSBox."""

    def __init__(self, size="1024x768x24"):
        self.size = size
        self.proc = None
        self.display = None

    def start(self, timeout=10.0):
        if shutil.which("Xvfb") is None or shutil.which("xdotool") is None:
            raise DosBoxError("x11 runs need Xvfb and xdotool (packages xvfb, xdotool)")
        # -displayfd lets the server pick a free display itself, so parallel starts never race
        # for the same number. -noreset keeps it from resetting when its last client leaves,
        # which otherwise makes SDL's second connection fail now and then.
        read_end, write_end = os.pipe()
        try:
            self.proc = _spawn(
                ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
                 "-screen", "0", self.size],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.monotonic() + timeout
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise DosBoxError("Xvfb did not report a display within %.1f s" % timeout)
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise DosBoxError("Xvfb ended before reporting a display")
                number += chunk
            self.display = ":" + number.decode().strip()
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        return self

    def stop(self):
        if self.proc is not None:
            _kill(self.proc, grace=5.0)
            self.proc = None

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# Every DOSBox and Xvfb this process started and has not reaped yet: ended at exit, so that a test
# that dies without closing its DosBox leaves nothing running.
_live = set()


def _spawn(cmd, **kwargs):
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, **kwargs)
    _live.add(proc)
    return proc


def _kill(proc, grace=0.0):
    """Ends a process started by _spawn: SIGTERM first when a grace period is given (Xvfb then
    removes its lock file and socket), SIGKILL otherwise or when it does not go."""
    if proc.poll() is None and grace > 0:
        proc.terminate()
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    _live.discard(proc)


@atexit.register
def _kill_leftovers():
    for proc in list(_live):
        _kill(proc)


def _check_shell_text(what, text, bad_chars="<>|\r\n\x00"):
    # The shell takes < > | as redirections and pipes, whatever the command.
    for bad in bad_chars:
        if bad in text:
            raise ValueError("%s may not contain %r: %r" % (what, bad, text))


def _is_dos_name(name):
    base, _, ext = name.partition(".")
    return (0 < len(base) <= 8 and len(ext) <= 3 and "." not in ext and
            all(c.isalnum() or c in "_-~!#$&" for c in base + ext))


class DosBox:
    """One DOSBox running one program; start() it, then wait() for its DosResult."""

    def __init__(self, program, workdir, *, args="", env=None, settings=None, serial1=None,
                 timeout=DEFAULT_TIMEOUT, screen=False, x11=False, before=(), after=(),
                 cdrom=None, mounts=()):
        self.program = Path(program)
        self.workdir = Path(workdir).resolve()
        self.name = self.program.name.upper()
        if not _is_dos_name(self.name) or not self.name.endswith((".EXE", ".COM")):
            # A .BAT started from the harness's batch file would never return to it.
            raise ValueError("%s is not an 8.3 .EXE or .COM name" % self.program.name)
        if not self.program.is_file():
            raise DosBoxError("%s does not exist" % self.program)
        _check_shell_text("args", args)
        if len(args) > 126:
            raise ValueError("a DOS command tail holds at most 126 characters")
        self.args = args
        self.before = [self._extra_step(p, a) for p, a in before]
        self.after = [self._extra_step(p, a) for p, a in after]
        self.env = dict(env or {})
        for k, v in self.env.items():
            if not k or "=" in k or " " in k:
                raise ValueError("bad environment variable name %r" % k)
            # A batch file's SET drops a % even when it is doubled.
            _check_shell_text("environment value", str(v), "<>|%\r\n\x00")
        self.settings = {s: dict(kv) for s, kv in BASE_SETTINGS.items()}
        for section, values in (settings or {}).items():
            self.settings.setdefault(section, {}).update(values)
        if serial1 is not None:
            self.settings["serial"]["serial1"] = serial1
        self.cdrom = Path(cdrom).resolve() if cdrom else None
        self.mounts = []
        for letter, path, kind in mounts:
            if kind not in ("cdrom", "floppy") or len(letter) != 1 or not letter.isalpha():
                raise ValueError("bad mount %r" % ((letter, path, kind),))
            self.mounts.append((letter.upper(), Path(path).resolve(), kind))
        self.timeout = timeout
        self.screen = screen
        self.x11 = x11
        self.private = None
        self.proc = None
        self.xvfb = None
        self.window = None
        self.started = None
        self.result = None

    @staticmethod
    def _extra_step(program, args):
        program = Path(program)
        name = program.name.upper()
        if not _is_dos_name(name) or not name.endswith((".EXE", ".COM")):
            raise ValueError("%s is not an 8.3 .EXE or .COM name" % program.name)
        if not program.is_file():
            raise DosBoxError("%s does not exist" % program)
        _check_shell_text("args", args)
        if len(args) > 126:
            raise ValueError("a DOS command tail holds at most 126 characters")
        return program, name, args

    # ---- the run ----

    def start(self):
        if not self.workdir.is_dir():
            raise DosBoxError("%s is not a directory" % self.workdir)
        self.private = Path(tempfile.mkdtemp(prefix="pd-dosbox-"))
        try:
            self._prepare()
            if self.x11:
                self.xvfb = Xvfb().start()
                env = self.xvfb.env()
                env["SDL_VIDEODRIVER"] = "x11"
            else:
                env = dict(os.environ)
                env["SDL_VIDEODRIVER"] = "dummy"
                env.pop("DISPLAY", None)
            env["SDL_AUDIODRIVER"] = "dummy"
            self.log_path = self.private / "dosbox.log"
            with open(self.log_path, "wb") as log:
                self.started = time.monotonic()
                self.proc = _spawn(
                    ["dosbox", "-conf", str(self.private / "dosbox.conf"), "-noconsole"],
                    cwd=self.private, env=env, stdout=log, stderr=subprocess.STDOUT)
        except BaseException:
            self.close()
            raise
        return self

    def _prepare(self):
        for program, name in [(self.program, self.name)] + [
                (p, n) for p, n, _ in self.before + self.after]:
            target = self.workdir / name
            if program.resolve() != target.resolve():
                shutil.copyfile(program, target)
        if self.screen:
            shutil.copyfile(exe(SCRDUMP), self.private / SCRDUMP)
        (self.private / "captures").mkdir()
        settings = {s: dict(kv) for s, kv in self.settings.items()}
        settings["dosbox"].setdefault("captures", str(self.private / "captures"))
        lines = []
        for section, values in settings.items():
            lines.append("[%s]" % section)
            lines.extend("%s=%s" % kv for kv in values.items())
        # The [autoexec] section holds only about 4 KB: the real script is a batch file.
        lines += ["[autoexec]", "@ECHO OFF",
                  'MOUNT C "%s"' % self.workdir,
                  'MOUNT %s "%s"' % (HARNESS_DRIVE, self.private)]
        if self.cdrom:
            lines += ['MOUNT D "%s" -t cdrom' % self.cdrom]
        for letter, path, kind in self.mounts:
            if kind == "cdrom":
                lines += ['MOUNT %s "%s" -t cdrom' % (letter, path)]
            else:
                lines += ['IMGMOUNT %s "%s" -t floppy' % (letter, path)]
        lines += ["%s:\\%s" % (HARNESS_DRIVE, BATCH_FILE), "EXIT", ""]
        (self.private / "dosbox.conf").write_text("\n".join(lines))
        (self.private / BATCH_FILE).write_bytes("\r\n".join(self._batch()).encode("cp437"))

    def _batch(self):
        y = HARNESS_DRIVE + ":"
        lines = ["@ECHO OFF"]
        lines += ["SET %s=%s" % (k, v) for k, v in self.env.items()]
        def command_line(name, args):
            return name + (" " + args.replace("%", "%%") if args else "")

        lines += ["C:", "CD \\"]
        lines += [command_line(n, a) for _, n, a in self.before]
        if self.cdrom:
            lines += ["D:", "CD \\"]
        lines += ["CLS", command_line(self.name, self.args)]
        lines += ["IF ERRORLEVEL %d GOTO E%d" % (n, n) for n in range(255, 0, -1)]
        lines += ["ECHO 0>%s\\%s" % (y, EXIT_FILE), "GOTO DONE"]
        for n in range(255, 0, -1):
            lines += [":E%d" % n, "ECHO %d>%s\\%s" % (n, y, EXIT_FILE), "GOTO DONE"]
        lines += [":DONE"]
        if self.screen:
            lines += [y, "CD \\", SCRDUMP]
        if self.after:
            lines += ["C:", "CD \\"] + [command_line(n, a) for _, n, a in self.after]
        lines += ["EXIT", ""]
        return lines

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait(self, timeout=None):
        """Waits for DOSBox to end (at most timeout, by default the run's) and returns the
        DosResult; raises DosBoxTimeout after killing DOSBox, DosBoxError if the batch file
        did not get to record the exit code."""
        if self.result is not None:
            return self.result
        if self.proc is None:
            raise DosBoxError("DosBox.wait() before start()")
        if timeout is None:
            timeout = self.timeout - (time.monotonic() - self.started)
        try:
            self.proc.wait(timeout=max(timeout, 0))
            _live.discard(self.proc)
        except subprocess.TimeoutExpired:
            _kill(self.proc)
            raise DosBoxTimeout("%s %s did not end within %.1f s: DOSBox killed\n%s"
                                % (self.name, self.args, self.timeout, self._log_tail()))
        elapsed = time.monotonic() - self.started
        code_file = _find(self.private, EXIT_FILE)
        if code_file is None:
            raise DosBoxError("DOSBox ended without recording the exit code of %s\n%s"
                              % (self.name, self._log_tail()))
        exit_code = int(code_file.read_text().strip())
        screen = None
        if self.screen:
            dump = _find(self.private, SCREEN_FILE)
            if dump is None:
                raise DosBoxError("%s wrote no %s\n%s" % (SCRDUMP, SCREEN_FILE, self._log_tail()))
            screen = Screen(dump.read_bytes())
        self.result = DosResult(exit_code, self.workdir, elapsed, screen, self._log())
        return self.result

    def run(self):
        """start(), wait() and close(): the one-shot run."""
        try:
            self.start()
            return self.wait()
        finally:
            self.close()

    def close(self):
        if self.proc is not None:
            _kill(self.proc)
        if self.xvfb is not None:
            self.xvfb.stop()
            self.xvfb = None
        if self.private is not None and not os.environ.get("PD_KEEP_DOSBOX"):
            shutil.rmtree(self.private, ignore_errors=True)
            self.private = None

    def __enter__(self):
        return self if self.proc is not None else self.start()

    def __exit__(self, *exc):
        self.close()

    def _log(self):
        try:
            return self.log_path.read_text(errors="replace")
        except (OSError, AttributeError):
            return ""

    def _log_tail(self, lines=15):
        return "DOSBox log (last lines):\n" + "\n".join(self._log().splitlines()[-lines:])

    # ---- waiting on the program ----

    def wait_for_file(self, name, timeout=10.0):
        """Waits until the program has created a file in C:\\ (case-insensitive); its path."""
        deadline = time.monotonic() + timeout
        while True:
            found = _find(self.workdir, name)
            if found is not None:
                return found
            if not self.running():
                raise DosBoxError("DOSBox ended before %s appeared" % name)
            if time.monotonic() > deadline:
                raise DosBoxTimeout("%s did not appear within %.1f s" % (name, timeout))
            time.sleep(0.02)

    # ---- keys and screenshots (x11=True) ----

    def _xdotool(self, *args, timeout=10.0):
        if self.xvfb is None:
            raise DosBoxError("keys and screenshots need DosBox(..., x11=True)")
        res = subprocess.run(["xdotool", *args], env=self.xvfb.env(), capture_output=True,
                             text=True, timeout=timeout)
        if res.returncode != 0:
            raise DosBoxError("xdotool %s failed: %s" % (" ".join(args), res.stderr.strip()))
        return res.stdout

    def focus(self, timeout=10.0):
        """Finds DOSBox's window and gives it the keyboard focus (done before every key)."""
        if self.xvfb is None:
            raise DosBoxError("keys and screenshots need DosBox(..., x11=True)")
        deadline = time.monotonic() + timeout
        while self.window is None:
            # xdotool search exits 1 while no window matches yet.
            res = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "dosbox"],
                                 env=self.xvfb.env(), capture_output=True, text=True,
                                 timeout=timeout)
            if res.returncode == 0 and res.stdout.split():
                self.window = res.stdout.split()[0]
            elif not self.running():
                raise DosBoxError("DOSBox ended before its window appeared")
            elif time.monotonic() > deadline:
                raise DosBoxTimeout("DOSBox's window did not appear within %.1f s" % timeout)
            else:
                time.sleep(0.05)
        self._xdotool("windowfocus", "--sync", self.window)

    def key(self, *keys):
        """Presses keys by their X names, one after the other ("F1", "alt+z", "shift+Up")."""
        self.focus()
        self._xdotool("key", "--delay", "5", *keys)

    def key_held(self, modifier, key, hold=0.3):
        """Presses a key while `modifier` ("shift", "alt"...) stays down for `hold` seconds: a
        program that reads the shift flags when it takes the key from the buffer, not when the
        key went in, still finds the modifier held."""
        self.focus()
        self._xdotool("keydown", modifier)
        try:
            self._xdotool("key", key)
            time.sleep(hold)
        finally:
            self._xdotool("keyup", modifier)

    def type(self, text):
        """Types text as keystrokes (a delay of 0 loses keys, hence 5 ms)."""
        self.focus()
        self._xdotool("type", "--delay", "5", text)

    def screenshot(self, dest=None, timeout=10.0):
        """Has DOSBox capture its screen (ctrl+F5) and returns the PNG's path (copied to dest
        when given). DOSBox writes the native pixels of the current video mode."""
        captures = self.private / "captures"
        before = set(captures.iterdir())
        self.key("ctrl+F5")
        deadline = time.monotonic() + timeout
        size = -1
        while True:
            new = sorted(set(captures.iterdir()) - before)
            if new:
                now = new[0].stat().st_size
                # The file is complete once its size holds still between two looks.
                if now > 0 and now == size:
                    break
                size = now
            if time.monotonic() > deadline:
                raise DosBoxTimeout("no capture appeared within %.1f s" % timeout)
            time.sleep(0.05)
        if dest is None:
            return new[0]
        shutil.copyfile(new[0], dest)
        return Path(dest)


def run_dos(program, workdir, **options):
    """Runs program in DOSBox with workdir as C: and returns its DosResult (see DosBox)."""
    return DosBox(program, workdir, **options).run()
