"""The console on real terminals: the banner and the report drawn on the
controlling terminal (never on standard output), row by row as the console's
rules predict, in 80 and 40 columns, from any start row and on the bottom
row; the cursor hidden for the run and the terminal put back on every way
out, also when the process is ended by SIGTERM or SIGHUP; after a report
the shell's prompt on a fresh row. Without a terminal: silence, or one
line on standard error."""

import fcntl
import os
import pty
import re
import signal
import subprocess
import sys
import termios
import time
import unittest

from terminal_harness import (
    LISTING,
    SETTINGS,
    WAIT_SECONDS,
    PageOpenHeld,
    PtyRun,
    ScreenModel,
    TmuxRun,
    exit_status,
    plain_env,
    program_env,
    require_tmux,
    shell_lines,
)
from varnock_e2e import (
    BANNER_ROWS,
    PLAIN_BANNER,
    Board,
    assert_page,
    location_number,
    program_command,
    require_binary,
    run_without_terminal,
    skip_on_windows,
)

# The console of a Windows build is a Win32 console, which wine in a
# terminal shows only through a screen of its own; the console model's
# unit tests cover what the program draws there.
NO_WINDOWS_CONSOLE = "wine shows no Win32 console that a terminal test can read"


def legacy_tiocsti():
    try:
        with open("/proc/sys/dev/tty/legacy_tiocsti") as f:
            return f.read().strip() == "1"
    except OSError:  # a kernel from before the setting: always on
        return True


# Whether the program may give typed keys back to its own terminal: a
# kernel with TIOCSTI turned off allows it to root alone.
KEYS_GO_BACK = os.geteuid() == 0 or legacy_tiocsti()

TITLE = BANNER_ROWS[1].decode()


def report_line(error_number, location_name):
    return f"Error {error_number} at pgm-ctr: {location_number(location_name)}"


class TerminalTest(unittest.TestCase):
    def setUp(self):
        skip_on_windows(self, NO_WINDOWS_CONSOLE)
        require_tmux(self)
        self.board = Board(self)
        self.board.write("config.dat", SETTINGS)
        self.board.write("files.bbs", LISTING)

    def run_on_screen(self, columns=80, rows=25, **kwargs):
        run = TmuxRun(self, self.board, columns, rows, **kwargs).start()
        run.wait()
        return run

    def assert_finished(self, run):
        self.assertEqual(exit_status(run.result), 0, run.describe())
        assert_page(self, self.board.read("files.htm"), b"Example Board", b"File Areas", LISTING)

    def test_the_shell_left_the_cursor_on_row_ten(self):
        for columns in (80, 40):
            with self.subTest(columns=columns):
                run = self.run_on_screen(columns, 25, before=shell_lines(9))
                model = ScreenModel(columns, 25, 1, 10, [f"shell line {n}" for n in range(1, 10)])
                model.banner()
                run.assert_screen(model)
                run.assert_terminal_put_back()
                self.assert_finished(run)
                screen = run.screen()
                self.assertEqual(screen[9], "")
                self.assertEqual(screen[10], TITLE)

    def test_forty_columns_wrap_the_long_rows(self):
        # The build's own texts: each row wider than the screen goes on in
        # column 1 of the rows below it, cut every 40 cells.
        long_rows = [row.decode() for row in BANNER_ROWS if len(row) > 40]
        if not long_rows:
            self.skipTest("no banner row of this build is wider than 40 columns")
        run = self.run_on_screen(40, 25, before="\x1b[10;1H")
        screen = run.screen()
        for row in long_rows:
            cut = [row[i : i + 40] for i in range(0, len(row), 40)]
            first = screen.index(cut[0])
            self.assertEqual(screen[first : first + len(cut)], cut, run.describe())

    def test_started_on_the_bottom_row_every_new_line_scrolls(self):
        for columns in (80, 40):
            with self.subTest(columns=columns):
                run = self.run_on_screen(columns, 25, before=shell_lines(24))
                model = ScreenModel(columns, 25, 1, 25, [f"shell line {n}" for n in range(1, 25)])
                model.banner()
                run.assert_screen(model)
                run.assert_terminal_put_back()
                # Each banner row takes a row of the screen, and one more
                # for every full width of its text; each moves the shell's
                # lines one row up.
                taken = sum(len(row) // columns + 1 for row in BANNER_ROWS)
                self.assertEqual(run.screen()[0], f"shell line {taken + 1}")

    def test_a_text_as_wide_as_the_screen_leaves_one_empty_row(self):
        # The title is exactly as long as the screen is wide: it fills its
        # row, and the new line after it leaves the next row empty.
        columns = len(TITLE)
        for start_row in (5, 25):
            with self.subTest(start_row=start_row):
                run = self.run_on_screen(columns, 25, before=f"\x1b[{start_row};1H")
                model = ScreenModel(columns, 25, 1, start_row)
                model.banner()
                run.assert_screen(model)
                screen = run.screen()
                title_row = screen.index(TITLE)
                self.assertEqual(screen[title_row + 1], "")
                self.assertEqual(screen[title_row + 2], BANNER_ROWS[2].decode())

    def test_after_a_report_the_prompt_starts_on_a_row_of_its_own(self):
        """A failure at mid-screen and on the bottom row: the report line,
        then the shell's prompt at column 1 of the next row, and every row
        above as the shell and the banner left it."""
        os.remove(self.board.file("files.bbs"))
        line = report_line(53, "kOpenListing")
        prompt = "$ "
        cases = [(80, 9), (80, 24), (40, 24)]
        for columns, shell_rows in cases:
            with self.subTest(columns=columns, start_row=shell_rows + 1):
                run = self.run_on_screen(columns, 25, before=shell_lines(shell_rows), after=prompt)
                self.assertEqual(exit_status(run.result), 53)
                shell = [f"shell line {n}" for n in range(1, shell_rows + 1)]
                model = ScreenModel(columns, 25, 1, shell_rows + 1, shell)
                model.banner()
                model.report(line)
                model.put_text(prompt)
                run.assert_screen(model)
                run.assert_terminal_put_back()
                column, row = run.cursor()
                self.assertEqual(run.screen()[row - 2 : row], [line, prompt.rstrip()])
                self.assertEqual(column, len(prompt) + 1)
                self.assertFalse(self.board.exists("files.htm"))

    def test_a_report_line_that_ends_in_the_last_column(self):
        os.remove(self.board.file("files.bbs"))
        line = report_line(53, "kOpenListing")
        for start_row in (10, 25):
            with self.subTest(start_row=start_row):
                run = self.run_on_screen(len(line), 25, before=f"\x1b[{start_row};1H")
                model = ScreenModel(len(line), 25, 1, start_row)
                model.banner()
                model.report(line)
                run.assert_screen(model)

    def test_started_in_the_middle_of_a_row(self):
        run = self.run_on_screen(80, 25, before="\x1b[5;1H$ no line end here")
        model = ScreenModel(80, 25, 19, 5, ["", "", "", "", "$ no line end here"])
        model.banner()
        run.assert_screen(model)

    def test_redirected_output_catches_nothing_while_the_banner_shows(self):
        run = self.run_on_screen(80, 25, before="\x1b[10;1H", stdout="out.txt", stderr="err.txt")
        model = ScreenModel(80, 25, 1, 10)
        model.banner()
        run.assert_screen(model)
        self.assertEqual(self.board.read("out.txt"), b"")
        self.assertEqual(self.board.read("err.txt"), b"")
        self.assert_finished(run)

    def test_drawn_in_the_normal_rendition_after_a_coloured_prompt(self):
        run = self.run_on_screen(80, 25, before="\x1b[10;1H\x1b[1;31;44mcoloured\r\n")
        # The screen with its attributes: tmux writes the changes of
        # rendition between cells as escape sequences.
        text = run.screen_with_attributes()
        between = text[text.index("coloured") : text.index(TITLE)]
        self.assertIn("\x1b[0m", between)
        after_reset = between[between.rindex("\x1b[0m") :]
        self.assertEqual(re.sub(r"\x1b\[(0|39|49)m|\n", "", after_reset), "", repr(between))

    def test_ended_by_sigterm_or_sighup_the_terminal_is_put_back(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                held = PageOpenHeld(self, self.board)
                run = TmuxRun(self, self.board, 80, 25, before="\x1b[10;1H").start()
                held.wait_until_the_program_waits()
                self.assertFalse(run.cursor_visible())
                os.kill(run.program_pid(), sig)
                run.wait()
                held.release()
                self.assertEqual(exit_status(run.result), 128 + sig)
                run.assert_terminal_put_back()
                model = ScreenModel(80, 25, 1, 10)
                model.banner()
                run.assert_screen(model)
                self.assertEqual(self.board.read("files.htm"), b"old page")


def wait_until_stopped(test, pid):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "T":
                return
        time.sleep(0.01)
    test.fail(f"process {pid} did not stop")


def played_board(test):
    """A board for a run on a terminal that the test plays, which sees
    every byte the program sends."""
    skip_on_windows(test, NO_WINDOWS_CONSOLE)
    require_binary(test)
    board = Board(test)
    board.write("config.dat", SETTINGS)
    board.write("files.bbs", LISTING)
    return board


class RawTerminalTest(unittest.TestCase):
    """Every byte the program sends to a terminal that the test plays."""

    def setUp(self):
        self.board = played_board(self)

    def test_asks_for_the_cursor_hides_it_and_shows_it_again(self):
        run = PtyRun(self, self.board)
        run.read_until(b"\x1b[6n")
        run.answer(b"\x1b[7;1R")
        status, out, err = run.wait()
        self.assertEqual((status, out, err), (0, b"", b""))
        output = run.output
        self.assertTrue(output.startswith(b"\x1b[6n\x1b[?25l"), output[:40])
        self.assertTrue(output.endswith(b"\x1b[?25h"), output[-40:])
        self.assertEqual(output.count(b"\x1b[?25l"), 1)
        self.assertEqual(output.count(b"\x1b[?25h"), 1)
        # The first new line goes from row 7 to row 8, where the title is drawn.
        self.assertIn(b"\x1b[8;1H\x1b[m" + BANNER_ROWS[1], output)
        self.assertEqual(run.modes(), run.modes_before)

    def test_no_answer_starts_on_the_bottom_row_after_the_time_out(self):
        run = PtyRun(self, self.board, rows=30)
        asked = run.read_until(b"\x1b[6n")
        hidden = run.read_until(b"\x1b[?25l")
        status, _, _ = run.wait()
        self.assertEqual(status, 0)
        waited = hidden - asked
        self.assertGreaterEqual(waited, 0.4)
        self.assertLess(waited, WAIT_SECONDS / 2)
        # The first new line scrolls from the bottom row.
        self.assertIn(b"\x1b[?25l\x1b[30;1H\x1b[m\r\n", run.output)
        self.assertEqual(run.modes(), run.modes_before)

    def test_the_size_the_terminal_gives_down_to_one_column_else_80_by_25(self):
        title = BANNER_ROWS[1]
        for columns, rows in ((0, 0), (1, 25)):
            with self.subTest(columns=columns, rows=rows):
                run = PtyRun(self, self.board, columns=columns, rows=rows)
                run.read_until(b"\x1b[6n")
                run.answer(b"\x1b[25;1R")
                status, _, _ = run.wait()
                self.assertEqual(status, 0)
                moves_to_columns = set(re.findall(rb"\x1b\[\d+;(\d+)H", run.output))
                if columns == 0:
                    # 80 by 25: the title on one row, and from the bottom
                    # row every new line scrolls.
                    self.assertIn(b"\x1b[m" + title, run.output)
                    self.assertEqual(run.output.count(b"\x1b[25;1H\x1b[m\r\n"), 8)
                else:
                    # One cell a row: each byte drawn on its own, and the
                    # cursor never anywhere but in column 1.
                    self.assertIn(b"\x1b[m" + title[:1] + b"\x1b[", run.output)
                    self.assertEqual(moves_to_columns, {b"1"})

    def test_a_dumb_or_unnamed_terminal_gets_plain_lines(self):
        for term in ("dumb", None):
            with self.subTest(term=term):
                env = program_env()
                if term is None:
                    del env["TERM"]
                else:
                    env["TERM"] = term
                run = PtyRun(self, self.board, env=env)
                status, out, err = run.wait()
                self.assertEqual((status, out, err), (0, b"", b""))
                self.assertNotIn(b"\x1b", run.output)
                self.assertEqual(run.output.replace(b"\r\n", b"\n"), PLAIN_BANNER)

    def test_ended_during_the_cursor_query_the_modes_are_put_back(self):
        # The query waits a quarter of a second for its answer, which a
        # loaded machine may let pass before the signal comes. So the
        # program is stopped once it has asked, and the signal is sent only
        # while the terminal's modes are still the query's: it is handled
        # as soon as the program goes on. A run stopped too late is
        # started again.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                for _ in range(10):
                    board = Board(self)
                    board.write("config.dat", SETTINGS)
                    board.write("files.bbs", LISTING)
                    run = PtyRun(self, board)
                    run.read_until(b"\x1b[6n")
                    run.process.send_signal(signal.SIGSTOP)
                    wait_until_stopped(self, run.process.pid)
                    if run.modes() != run.modes_before:
                        break
                    run.process.send_signal(signal.SIGCONT)
                    run.wait()
                else:
                    self.fail("the query was always over before the program stopped")
                run.process.send_signal(sig)
                run.process.send_signal(signal.SIGCONT)
                status, _, _ = run.wait()
                self.assertEqual(status, 128 + sig)
                self.assertEqual(run.modes(), run.modes_before)
                self.assertFalse(board.exists("files.htm"))


class TerminalAsDescriptor0Test(unittest.TestCase):
    """With standard input closed, the terminal the program opens is descriptor 0."""

    def setUp(self):
        self.board = played_board(self)

    def test_with_standard_input_closed_the_terminal_is_descriptor_0(self):
        # The terminal the program opens gets the lowest free descriptor,
        # 0, and is a terminal like any other: the banner shows on it.
        run = PtyRun(self, self.board, stdin_closed=True)
        status, out, err = run.wait()
        self.assertEqual((status, out, err), (0, b"", b""))
        self.assertIn(b"\x1b[m" + BANNER_ROWS[1], run.output)
        self.assertTrue(run.output.endswith(b"\x1b[?25h"), run.output[-40:])

    def test_ended_from_outside_with_the_terminal_as_descriptor_0(self):
        # Standard input closed, the terminal the program opens is
        # descriptor 0, and the end on a signal puts it back all the same.
        # The run is held at its open of the page, after the banner, so the
        # signal comes while the cursor is hidden.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                board = Board(self)
                board.write("config.dat", SETTINGS)
                board.write("files.bbs", LISTING)
                held = PageOpenHeld(self, board)
                run = PtyRun(self, board, stdin_closed=True)
                held.wait_until_the_program_waits()
                run.read_until(b"\x1b[?25l")
                run.process.send_signal(sig)
                status, _, _ = run.wait()
                self.assertEqual(status, 128 + sig)
                self.assertTrue(run.output.endswith(b"\x1b[?25h"), run.output[-40:])
                self.assertEqual(run.modes(), run.modes_before)


class LateCursorAnswerTest(unittest.TestCase):
    """A terminal whose answer to the cursor query comes late, as over a slow link."""

    def setUp(self):
        self.board = played_board(self)

    def test_a_late_answer_is_never_left_for_the_shell(self):
        """As over a slow link: the answer comes after the program has
        stopped waiting for it, while it draws, or once it has done, with a
        key typed before it. The answer is taken before the program ends,
        never echoed, and the key is the shell's."""
        for when in ("while it draws", "once it has done"):
            with self.subTest(when=when):
                run = PtyRun(self, self.board, rows=30)
                asked = run.read_until(b"\x1b[6n")
                run.read_until(b"\x1b[?25l")
                if when == "once it has done":
                    run.read_until(b"\x1b[m" + BANNER_ROWS[6])
                    time.sleep(max(0, asked + 1.0 - time.monotonic()))
                run.answer(b"x\x1b[10;1R")
                status, out, err = run.wait()
                self.assertEqual((status, out, err), (0, b"", b""))
                self.assertEqual(run.left_for_the_shell(), b"x" if KEYS_GO_BACK else b"")
                self.assertNotIn(b"[10;1R", run.output)
                self.assertEqual(run.modes(), run.modes_before)


class NoTerminalTest(unittest.TestCase):
    """Without a controlling terminal a run that finishes writes nothing at
    all, and a failure one line on standard error."""

    def setUp(self):
        require_binary(self)
        self.board = Board(self)
        self.board.write("config.dat", SETTINGS)
        self.board.write("files.bbs", LISTING)

    def test_a_finished_run_is_silent_whatever_the_terminal_type(self):
        for term in ("xterm-256color", "dumb", None):
            with self.subTest(term=term):
                result = run_without_terminal(
                    self.board, env=plain_env(**({"TERM": term} if term else {})),
                    timeout=WAIT_SECONDS)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual((result.stdout, result.stderr), (b"", b""))

    def test_the_report_as_one_explained_line(self):
        os.remove(self.board.file("files.bbs"))
        result = run_without_terminal(
            self.board, env=plain_env(TERM="xterm-256color"), timeout=WAIT_SECONDS)
        self.assertEqual(result.returncode, 53)
        self.assertEqual(result.stdout, b"")
        line = report_line(53, "kOpenListing").encode()
        self.assertEqual(result.stderr, b"varnock: " + line + b": file not found: files.bbs\n")

    def test_ended_by_sigterm_it_writes_nothing_anywhere(self):
        # With no terminal there is no cursor to show again: not even a
        # standard input open for writing gets a byte.
        skip_on_windows(self, "Windows has no SIGTERM")
        held = PageOpenHeld(self, self.board)
        with open(self.board.file("input"), "w+b") as standard_input:
            process = subprocess.Popen(
                program_command(), cwd=self.board.path, env=plain_env(TERM="xterm-256color"),
                stdin=standard_input, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                start_new_session=True)
            held.wait_until_the_program_waits()
            process.send_signal(signal.SIGTERM)
            out, err = process.communicate(timeout=WAIT_SECONDS)
        held.release()
        self.assertEqual(process.returncode, 128 + signal.SIGTERM)
        self.assertEqual((out, err), (b"", b""))
        self.assertEqual(self.board.read("input"), b"")
        self.assertEqual(self.board.read("files.htm"), b"old page")

    def test_a_background_job_is_silent_and_leaves_the_terminal_alone(self):
        skip_on_windows(self, "Windows has no background jobs of a terminal")
        # A terminal whose foreground is another process group, as for
        # "varnock &" from an interactive shell.
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        in_background = (
            "import os, sys\n"
            "pid = os.fork()\n"
            "if pid == 0:\n"
            "    os.setpgid(0, 0)\n"
            "    os.execvp(sys.argv[1], sys.argv[1:])\n"
            "sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))\n"
        )
        process = subprocess.Popen(
            [sys.executable, "-c", in_background, *program_command()],
            cwd=self.board.path,
            env=program_env(),
            stdin=slave,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
        )
        out, err = process.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual((out, err), (b"", b""))
        os.set_blocking(master, False)
        try:
            drawn = os.read(master, 4096)
        except BlockingIOError:
            drawn = b""
        self.assertEqual(drawn, b"")


if __name__ == "__main__":
    unittest.main()
