"""Runs the real program on a real terminal emulator and reads the screen back.

A private tmux server (its own socket in a temporary directory, no
configuration file) holds one window of a fixed size. Its pane runs this
file as a small runner, which
prepares the terminal (places the cursor, writes earlier "shell" output),
starts the program as a child in the terminal's foreground, waits for it,
and then writes a JSON record: the exit status, the terminal's modes before
and after, any typed input the program left unread, and the cursor as the
terminal itself reports it. The cursor query also makes sure tmux has taken
in every byte the program wrote before the screen is read. Afterwards the
runner sleeps without writing anything, so the screen and the cursor stay as
the program left them.

The module also holds `ScreenModel`, the console's rules for rows, wrapping,
keep-together and scrolling written out in Python, which predicts the screen
a run must leave.
"""

import array
import fcntl
import json
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import varnock_e2e

TMUX = shutil.which("tmux")
SETTINGS = b"Example Board\r\nFile Areas\r\n"
LISTING = b"FOO.ZIP      One\r\nBAR.ZIP      Two\r\n"
F_SETLEASE = 1024  # Linux; the fcntl module has no name for it
TERM = "tmux-256color"
WAIT_SECONDS = varnock_e2e.WAIT_SECONDS


def require_tmux(test):
    varnock_e2e.require_binary(test)
    if TMUX is None:
        raise unittest.SkipTest("tmux is not installed")


class ScreenModel:
    """The screen as the console's rules leave it: a grid of `rows` rows of
    `columns` cells, the cursor (1-based) and the pending wrap."""

    def __init__(self, columns, rows, column, row, lines=()):
        self.columns = columns
        self.rows = rows
        self.column = column
        self.row = row
        self.wrap_pending = False
        self.cells = [[" "] * columns for _ in range(rows)]
        for number, text in enumerate(lines, start=1):
            self.cells[number - 1][: len(text)] = list(text)

    def scroll(self):
        del self.cells[0]
        self.cells.append([" "] * self.columns)

    def new_line(self):
        if self.wrap_pending:
            self.scroll()
            self.wrap_pending = False
        self.column = 1
        if self.row < self.rows:
            self.row += 1
        else:
            self.scroll()

    def put_text(self, text):
        if not text:
            return
        if self.wrap_pending:
            self.scroll()
            self.column, self.row, self.wrap_pending = 1, self.rows, False
        for i, character in enumerate(text):
            self.cells[self.row - 1][self.column - 1] = character
            self.column += 1
            if self.column <= self.columns:
                continue
            self.column = 1
            if self.row < self.rows:
                self.row += 1
            elif i + 1 < len(text):
                self.scroll()
            else:
                self.wrap_pending = True

    def show_text(self, text):
        if not text:
            return
        if not self.wrap_pending and self.column + len(text) - 1 > self.columns and len(text) <= self.columns:
            self.new_line()
        self.put_text(text)

    def banner(self, rows=None):
        """The banner's rows as the program draws them."""
        for text in varnock_e2e.BANNER_ROWS if rows is None else rows:
            if text:
                self.show_text(text.decode("ascii"))
            self.new_line()

    def report(self, line):
        """The report line of a failed run: a fresh row, the line, and the
        row ended after it."""
        self.new_line()
        self.put_text(line)
        self.new_line()

    def screen(self):
        return ["".join(row).rstrip(" ") for row in self.cells]

    def cursor(self):
        """Where the screen shows the cursor: column 1 of the bottom row
        while a wrap is pending."""
        return (1, self.rows) if self.wrap_pending else (self.column, self.row)


def shell_lines(count):
    """Earlier output of a shell on rows 1 to `count`, and the cursor left
    at column 1 of the row below."""
    return "".join(f"shell line {n}\r\n" for n in range(1, count + 1))


class PageOpenHeld:
    """A read lease on files.htm: the program's open of the page for writing
    waits until the lease is let go, so a test can act while the program
    stands still right after its banner. The kernel tells the holder with
    SIGIO when an open starts to wait."""

    def __init__(self, test, board):
        self.test = test
        board.write("files.htm", b"old page")
        self.waiting = False
        previous = signal.signal(signal.SIGIO, self._note)
        test.addCleanup(signal.signal, signal.SIGIO, previous)
        self.fd = os.open(board.file("files.htm"), os.O_RDONLY)
        test.addCleanup(self.release)
        try:
            fcntl.fcntl(self.fd, F_SETLEASE, fcntl.F_RDLCK)
        except OSError as error:
            raise unittest.SkipTest(f"this file system gives no leases: {error}")

    def _note(self, signum, frame):
        self.waiting = True

    def wait_until_the_program_waits(self):
        deadline = time.monotonic() + WAIT_SECONDS
        while not self.waiting and time.monotonic() < deadline:
            time.sleep(0.01)
        self.test.assertTrue(self.waiting, "the program never opened the page")

    def release(self):
        # The lease ends with the file's last close by its holder.
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def program_env(**extra):
    """The program's environment: this one, with the terminal's name, a
    UTF-8 locale and a fixed time zone."""
    env = dict(os.environ)
    for name in ("LC_ALL", "LC_CTYPE", "LANG", "COLUMNS", "LINES"):
        env.pop(name, None)
    env.update({"TERM": TERM, "LANG": "C.UTF-8", "TZ": "UTC"})
    env.update(extra)
    return env


class TmuxRun:
    """One run of the program in a window of `columns` x `rows` of a private
    tmux server. `before` is what the "shell" writes on the terminal first
    (text and escape sequences); `stdout` and `stderr` name files in the
    board's directory to redirect to, or None to leave them on the terminal;
    `after` is what the "shell" writes once the program has ended (a prompt).
    `pending_signals` are blocked and raised in the program's process before
    it starts, so they are pending when it unblocks them. The run starts with
    `start()`; `wait_for_input` makes it wait until that many bytes of typed
    input are waiting, which `send_keys` can provide."""

    def __init__(self, test, board, columns=80, rows=25, before="", stdout=None, stderr=None,
                 pending_signals=(), env=None, wait_for_input=0, argv=None, after=""):
        require_tmux(test)
        self.test = test
        self.columns = columns
        self.rows = rows
        self.work = tempfile.mkdtemp(prefix="varnock-tmux-")
        test.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.socket = os.path.join(self.work, "tmux.socket")
        test.addCleanup(self._kill_server)
        self.result_path = os.path.join(self.work, "result.json")
        self.pid_path = os.path.join(self.work, "pid")
        self.plan = {
            "argv": argv or varnock_e2e.program_command(),
            "cwd": board.path,
            "env": env if env is not None else program_env(),
            "before": before,
            "after": after,
            "stdout": board.file(stdout) if stdout else None,
            "stderr": board.file(stderr) if stderr else None,
            "pending_signals": [int(s) for s in pending_signals],
            "wait_for_input": wait_for_input,
            "result": self.result_path,
            "pid": self.pid_path,
            "ready": os.path.join(self.work, "ready"),
        }
        self.plan_path = os.path.join(self.work, "plan.json")
        with open(self.plan_path, "w") as f:
            json.dump(self.plan, f)
        self._server_started = False

    def _tmux(self, *args, check=True):
        return subprocess.run(
            [TMUX, "-S", self.socket, "-f", os.devnull, *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL,
            check=check,
            timeout=30,
        ).stdout

    def _kill_server(self):
        if self._server_started:
            self._tmux("kill-server", check=False)

    def start(self):
        command = [sys.executable, os.path.abspath(__file__), "run", self.plan_path]
        # tmux hands the pane's command to $SHELL -c; exec makes the runner
        # the pane's process, since a shell that stays (dash does, the
        # /bin/sh of cron) would hold the foreground and take the keys.
        self._tmux("new-session", "-d", "-x", str(self.columns), "-y", str(self.rows),
                   "exec " + " ".join(_quote(word) for word in command))
        self._server_started = True
        return self

    def send_keys(self, *keys):
        self._tmux("send-keys", "-t", "0", *keys)

    def _wait_for_file(self, path, what):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    return f.read()
            time.sleep(0.01)
        self.test.fail(what + self.describe())

    def wait_ready(self):
        """Waits until the runner takes typed input (without echoing it)."""
        self._wait_for_file(self.plan["ready"], "the runner did not get ready: ")

    def program_pid(self):
        """The program's process id, once it has started."""
        return int(self._wait_for_file(self.pid_path, "the program did not start: "))

    def wait_for_screen(self, text):
        """Waits until `text` shows somewhere on the screen."""
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if any(text in row for row in self.screen()):
                return
            time.sleep(0.02)
        self.test.fail(f"{text!r} never showed: " + self.describe())

    def wait(self):
        """Waits for the program's end and returns the runner's record."""
        self.result = json.loads(self._wait_for_file(self.result_path, "the program did not end: "))
        return self.result

    def screen(self):
        """Every row of the pane, trailing blanks removed."""
        text = self._tmux("capture-pane", "-p", "-t", "0").decode("utf-8")
        rows = text.split("\n")[: self.rows]
        rows += [""] * (self.rows - len(rows))
        return [row.rstrip(" ") for row in rows]

    def screen_with_attributes(self):
        """The pane's text with its changes of rendition as escape sequences."""
        return self._tmux("capture-pane", "-p", "-e", "-t", "0").decode("utf-8")

    def pane(self, fmt):
        return self._tmux("display-message", "-p", "-t", "0", fmt).decode().strip()

    def cursor(self):
        """(column, row), 1-based, as tmux shows it."""
        x, y = self.pane("#{cursor_x} #{cursor_y}").split()
        return int(x) + 1, int(y) + 1

    def cursor_visible(self):
        return self.pane("#{cursor_flag}") == "1"

    def describe(self):
        try:
            return "\n" + "\n".join(f"{n:2}|{row}" for n, row in enumerate(self.screen(), 1))
        except Exception as error:  # the screen is only a help in a failure message
            return f"(no screen: {error})"

    def assert_screen(self, model):
        """The screen and the cursor are what `model` predicts."""
        self.test.assertEqual(self.screen(), model.screen(), self.describe())
        self.test.assertEqual(self.cursor(), model.cursor(), self.describe())
        # The terminal's own answer agrees with tmux's picture of it.
        self.test.assertEqual(tuple(self.result["cursor_report"]), model.cursor())

    def assert_terminal_put_back(self):
        """The cursor shows again and the terminal's modes are as before."""
        self.test.assertTrue(self.cursor_visible(), "the cursor is still hidden")
        self.test.assertEqual(self.result["modes_after"], self.result["modes_before"])


class PtyRun:
    """One run of the program on a bare pseudo-terminal that the test plays
    itself: it sees every byte the program sends and answers the cursor
    query only when told to. The terminal is the program's controlling
    terminal, and the program is in its foreground; with `stdin_closed`
    the program starts with no standard input at all. `typed_ahead` waits
    in the terminal's input when the program starts, as keys typed before
    it."""

    def __init__(self, test, board, env=None, columns=80, rows=25, pending_signals=(),
                 stdin_closed=False, typed_ahead=b""):
        varnock_e2e.require_binary(test)
        self.test = test
        self.master, self.slave = pty.openpty()
        test.addCleanup(os.close, self.master)
        test.addCleanup(os.close, self.slave)
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.modes_before = termios.tcgetattr(self.slave)
        self.output = b""
        os.write(self.master, typed_ahead)

        def in_child():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if stdin_closed:
                os.close(0)
            varnock_e2e.make_pending(pending_signals)

        self.process = subprocess.Popen(
            varnock_e2e.program_command(),
            cwd=board.path,
            env=env if env is not None else program_env(),
            stdin=self.slave,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            start_new_session=True,
            preexec_fn=in_child,
        )
        test.addCleanup(self._end)

    def _end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()

    def read_until(self, marker):
        """Reads what the program sends until `marker` has come; returns
        the time it came."""
        deadline = time.monotonic() + WAIT_SECONDS
        while marker not in self.output:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.master], [], [], max(left, 0))
            if not ready:
                self.test.fail(f"{marker!r} never came; got {self.output!r}")
            self.output += os.read(self.master, 4096)
        return time.monotonic()

    def answer(self, data):
        os.write(self.master, data)

    def modes(self):
        return termios.tcgetattr(self.slave)

    def left_for_the_shell(self):
        """What waits in the terminal's input for the next reader, once the
        program has ended: the shell would read it as typed keys."""
        modes = termios.tcgetattr(self.slave)
        raw = list(modes)
        raw[3] &= ~(termios.ICANON | termios.ECHO)
        raw[6] = list(raw[6])
        raw[6][termios.VMIN] = 0
        raw[6][termios.VTIME] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, raw)
        try:
            left = b""
            while select.select([self.slave], [], [], 0.1)[0]:
                chunk = os.read(self.slave, 4096)
                if not chunk:
                    break
                left += chunk
            return left
        finally:
            termios.tcsetattr(self.slave, termios.TCSANOW, modes)

    def wait(self):
        """Waits for the end; returns (exit status, standard output,
        standard error), and keeps everything sent to the terminal."""
        try:
            out, err = self.process.communicate(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self._read_what_is_sent()
            self.test.fail(f"the program did not end in {WAIT_SECONDS} s; the terminal got {self.output!r}")
        self._read_what_is_sent()
        code = self.process.returncode
        return (128 - code if code < 0 else code), out, err

    def _read_what_is_sent(self):
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                break
            self.output += os.read(self.master, 4096)


def plain_env(**extra):
    """program_env for a run without a terminal: no TERM unless `extra`
    names one."""
    env = program_env()
    env.pop("TERM", None)
    env.update(extra)
    return env


def _quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


def exit_status(result):
    """The program's exit status, or 128 + the signal that ended it."""
    code = result["returncode"]
    return 128 - code if code < 0 else code


# --- The runner inside the pane ---


def _read_available(fd, timeout):
    data = b""
    while True:
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            return data
        chunk = os.read(fd, 1024)
        if not chunk:
            return data
        data += chunk
        timeout = 0.05


def _terminal_cursor(fd):
    """Asks the terminal where its cursor is; (column, row) or None."""
    os.write(fd, b"\x1b[6n")
    answer = b""
    deadline = time.monotonic() + WAIT_SECONDS
    while not answer.endswith(b"R") and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if ready:
            answer += os.read(fd, 64)
    start = answer.rfind(b"\x1b[")
    try:
        row, column = answer[start + 2 : -1].split(b";")
        return int(column), int(row)
    except ValueError:
        return None


def _input_waiting(fd):
    count = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return count[0]


def _run(plan_path):
    with open(plan_path) as f:
        plan = json.load(f)
    tty = os.open("/dev/tty", os.O_RDWR)
    # The keys a test sends go to the whole foreground group; only the
    # program is meant to get them.
    for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP):
        signal.signal(sig, signal.SIG_IGN)
    modes = termios.tcgetattr(tty)
    if plan["wait_for_input"]:
        # Typed input waits without being echoed, as keys typed ahead do.
        quiet = termios.tcgetattr(tty)
        quiet[3] &= ~termios.ECHO
        termios.tcsetattr(tty, termios.TCSANOW, quiet)
        modes = quiet
    _write_file(plan["ready"], "")
    if plan["wait_for_input"]:
        while _input_waiting(tty) < plan["wait_for_input"]:
            time.sleep(0.01)
    os.write(tty, plan["before"].encode("utf-8"))

    def in_child():
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP):
            signal.signal(sig, signal.SIG_DFL)
        varnock_e2e.make_pending(plan["pending_signals"])

    streams = {}
    for name in ("stdout", "stderr"):
        streams[name] = open(plan[name], "wb") if plan[name] else tty
    child = subprocess.Popen(plan["argv"], cwd=plan["cwd"], env=plan["env"], stdin=tty,
                             preexec_fn=in_child, **streams)
    _write_file(plan["pid"], str(child.pid))
    returncode = child.wait()
    os.write(tty, plan["after"].encode("utf-8"))
    modes_after = termios.tcgetattr(tty)

    # What is left of the typed input, then where the terminal's cursor is.
    raw = list(modes_after)
    raw[3] &= ~(termios.ICANON | termios.ECHO)
    raw[6] = list(raw[6])
    raw[6][termios.VMIN] = 0
    raw[6][termios.VTIME] = 0
    termios.tcsetattr(tty, termios.TCSANOW, raw)
    unread = _read_available(tty, 0.05)
    cursor = _terminal_cursor(tty)
    termios.tcsetattr(tty, termios.TCSANOW, modes_after)

    result = {
        "returncode": returncode,
        "modes_before": [m if not isinstance(m, list) else [_plain(c) for c in m] for m in modes],
        "modes_after": [m if not isinstance(m, list) else [_plain(c) for c in m] for m in modes_after],
        "unread_input": unread.decode("latin-1"),
        "cursor_report": cursor,
    }
    _write_file(plan["result"], json.dumps(result))
    while True:
        signal.pause()


def _write_file(path, text):
    """Writes a file that appears whole or not at all."""
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


def _plain(value):
    return value.decode("latin-1") if isinstance(value, bytes) else value


if __name__ == "__main__" and sys.argv[1:2] == ["run"]:
    _run(sys.argv[2])
