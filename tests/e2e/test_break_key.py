"""The break key. A break request is honoured at the next banner row that has
text, before any file is opened: the run ends with exit status 130, the keys
typed ahead are thrown away and the terminal is put back. A break after the
banner is never acted on, and Ctrl+\\ and Ctrl+Z never stop the run.

A break that comes "while the banner is drawn" is made deterministic by
starting the program with SIGINT already pending: blocked and raised before
the program starts, delivered when the program unblocks it at its set-up.
The listing is a named pipe, so an open of it would wait for ever: a run
that ends at once opened nothing."""

import os
import signal
import time
import unittest

from terminal_harness import (
    LISTING,
    SETTINGS,
    PageOpenHeld,
    PtyRun,
    ScreenModel,
    TmuxRun,
    exit_status,
    plain_env,
    require_tmux,
    shell_lines,
)
from varnock_e2e import Board, assert_page, require_binary, run_without_terminal, skip_on_windows

OLD_PAGE = b"old page, not to be touched"


# On Windows the break key is a console control event, which no signal
# sent to wine stands for; the console model's unit tests cover it.
NO_WINDOWS_BREAK_KEY = "the break key is a Win32 console event, not a signal"


class BreakTest(unittest.TestCase):
    def setUp(self):
        skip_on_windows(self, NO_WINDOWS_BREAK_KEY)
        require_binary(self)
        self.board = Board(self)
        self.board.write("config.dat", SETTINGS)
        os.mkfifo(self.board.file("files.bbs"))
        self.board.write("files.htm", OLD_PAGE)
        past = time.time() - 3600
        os.utime(self.board.file("files.htm"), (past, past))
        self.page_times = os.stat(self.board.file("files.htm")).st_mtime_ns

    def assert_nothing_touched(self):
        self.assertEqual(self.board.read("files.htm"), OLD_PAGE)
        self.assertEqual(os.stat(self.board.file("files.htm")).st_mtime_ns, self.page_times)

    def test_a_pending_break_ends_the_run_at_the_first_banner_text(self):
        require_tmux(self)
        for columns in (80, 40):
            with self.subTest(columns=columns):
                run = TmuxRun(self, self.board, columns, 25, before=shell_lines(9),
                              pending_signals=[signal.SIGINT]).start()
                run.wait()
                self.assertEqual(exit_status(run.result), 130, run.describe())
                # The first banner row is empty: its new line is made, and
                # the break is honoured before the title is drawn.
                model = ScreenModel(columns, 25, 1, 10, [f"shell line {n}" for n in range(1, 10)])
                model.new_line()
                run.assert_screen(model)
                run.assert_terminal_put_back()
                self.assert_nothing_touched()

    def test_a_break_throws_away_the_keys_typed_ahead(self):
        require_tmux(self)
        run = TmuxRun(self, self.board, 80, 25, before="\x1b[10;1H", pending_signals=[signal.SIGINT],
                      wait_for_input=len("abc\n")).start()
        run.wait_ready()
        run.send_keys("abc", "Enter")
        run.wait()
        self.assertEqual(exit_status(run.result), 130, run.describe())
        self.assertEqual(run.result["unread_input"], "")
        run.assert_terminal_put_back()
        self.assert_nothing_touched()

    def test_a_break_throws_away_the_keys_typed_ahead_on_descriptor_0(self):
        # Standard input closed: the terminal the program opens is
        # descriptor 0, and its typed keys go all the same.
        run = PtyRun(self, self.board, stdin_closed=True, pending_signals=[signal.SIGINT],
                     typed_ahead=b"abc\n")
        status, _, _ = run.wait()
        self.assertEqual(status, 130)
        self.assertEqual(run.left_for_the_shell(), b"")
        self.assertEqual(run.modes(), run.modes_before)
        self.assert_nothing_touched()

    def test_without_a_break_the_keys_typed_ahead_stay_for_the_shell(self):
        # The counterpart of the test above: neither the finished run nor its
        # cursor query takes them. With keys waiting the terminal is not
        # asked where its cursor is, so the banner starts on the bottom row.
        require_tmux(self)
        os.remove(self.board.file("files.bbs"))
        self.board.write("files.bbs", LISTING)
        run = TmuxRun(self, self.board, 80, 25, before=shell_lines(9),
                      wait_for_input=len("abc\n")).start()
        run.wait_ready()
        run.send_keys("abc", "Enter")
        run.wait()
        self.assertEqual(exit_status(run.result), 0, run.describe())
        self.assertEqual(run.result["unread_input"], "abc\n")
        model = ScreenModel(80, 25, 1, 25, [f"shell line {n}" for n in range(1, 10)])
        model.banner()
        run.assert_screen(model)

    def test_a_pending_break_without_a_terminal(self):
        result = run_without_terminal(
            self.board, env=plain_env(), pending_signals=[signal.SIGINT], timeout=30)
        self.assertEqual(result.returncode, 130, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"")
        self.assert_nothing_touched()


class KeysAfterTheBannerTest(unittest.TestCase):
    def test_break_quit_and_suspend_keys_after_the_banner_do_not_stop_the_run(self):
        skip_on_windows(self, NO_WINDOWS_BREAK_KEY)
        require_tmux(self)
        board = Board(self)
        board.write("config.dat", SETTINGS)
        board.write("files.bbs", LISTING)
        held = PageOpenHeld(self, board)
        run = TmuxRun(self, board, 80, 25, before="\x1b[10;1H").start()
        held.wait_until_the_program_waits()
        # The terminal echoes each key once it has sent its signal. One key
        # at a time: each of them also throws away the terminal's output not
        # yet taken in, which may be the echo of the key before.
        echoed = ""
        for key, echo in (("C-\\", "^\\"), ("C-z", "^Z"), ("C-c", "^C")):
            run.send_keys(key)
            echoed += echo
            run.wait_for_screen(echoed)
        with open(f"/proc/{run.program_pid()}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        self.assertNotEqual(state, "T", "the program was stopped")
        held.release()
        run.wait()
        self.assertEqual(exit_status(run.result), 0, run.describe())
        assert_page(self, board.read("files.htm"), b"Example Board", b"File Areas", LISTING)
        model = ScreenModel(80, 25, 1, 10)
        model.banner()
        model.put_text("^\\^Z^C")
        run.assert_screen(model)
        run.assert_terminal_put_back()


if __name__ == "__main__":
    unittest.main()
