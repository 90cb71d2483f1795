"""A board directory shared with other runs and other accounts, on real
files with the real program: a run that finds the page held by another
run, symbolic links planted among the three names, and FIFOs in their
place. Each refused run stops with a numbered report at the open of the
file concerned and leaves everything it refused as it was."""

import fcntl
import os
import signal
import subprocess
import shutil
import tempfile
import time
import unittest

from failure_harness import SETTINGS, good_listing, page_before_footer, stopped
from varnock_e2e import (
    Board,
    assert_page,
    program_command,
    require_binary,
    run_without_terminal,
    skip_on_windows,
)

OLD_PAGE = b"<P>the page of the last run</P>\r\n"
PRECIOUS = b"a file the board's owner never meant to publish or lose\r\n"
SECRET_LISTING = b"SECRET.TXT   the password of the board\r\n"
# An account other than the one running the tests, as which a link is
# planted; and the owner given to the board directory where that matters.
OTHER_USER = 65534
DIRECTORY_OWNER = 65533


def board_with(test, listing=good_listing(2), settings=SETTINGS, page=OLD_PAGE):
    """A board with the given files; None leaves a file out."""
    board = Board(test)
    for name, data in (("files.bbs", listing), ("config.dat", settings), ("files.htm", page)):
        if data is not None:
            board.write(name, data)
    return board


def open_locations(test):
    """The locations of the three opens, each from a run that fails there
    for a reason of its own: the listing missing, the page a directory,
    the settings missing."""
    no_listing = board_with(test, listing=None)
    page_a_directory = board_with(test, page=None)
    os.mkdir(page_a_directory.file("files.htm"))
    no_settings = board_with(test, settings=None)
    return {
        "files.bbs": stopped(test, run_without_terminal(no_listing))[1],
        "files.htm": stopped(test, run_without_terminal(page_a_directory))[1],
        "config.dat": stopped(test, run_without_terminal(no_settings))[1],
    }


def stop_once_the_page_changes(test, board, old_page):
    """Starts a run on the board and stops it (SIGSTOP) as soon as its
    page is no longer `old_page`: it has opened the page and emptied it.
    Returns the stopped process."""
    process = subprocess.Popen(
        program_command(),
        cwd=board.path,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
    )
    test.addCleanup(end_if_running, process)
    give_up = time.monotonic() + 60
    while os.stat(board.file("files.htm")).st_size == len(old_page):
        test.assertIsNone(process.poll(), "the run ended before its page could be seen emptied")
        test.assertLess(time.monotonic(), give_up, "the run never emptied its page")
    os.kill(process.pid, signal.SIGSTOP)
    return process


class PageHeldTest(unittest.TestCase):
    """One run at a time per page: the page is held from its open to the
    run's end, and a run that finds it held leaves it alone."""

    def setUp(self):
        require_binary(self)
        self.page_open = open_locations(self)["files.htm"]

    def assert_refused_at_the_page(self, board):
        before = board.read("files.htm")
        error, location = stopped(self, run_without_terminal(board))
        self.assertEqual((error, location), (70, self.page_open))
        self.assertEqual(board.read("files.htm"), before)

    def test_a_second_run_leaves_the_page_of_a_running_one_alone(self):
        # Long enough that the first run is still writing when it is seen.
        listing = good_listing(200000)
        board = board_with(self, listing=listing)
        first = stop_once_the_page_changes(self, board, OLD_PAGE)
        self.assert_refused_at_the_page(board)
        os.kill(first.pid, signal.SIGCONT)
        self.assertEqual(first.wait(timeout=300), 0)
        assert_page(self, board.read("files.htm"), b"Board", b"Areas", listing)

    def test_a_page_held_by_the_sysops_own_script(self):
        """flock(1) in a script takes the same lock; reading the page
        takes none and is never kept out."""
        skip_on_windows(self, "Windows has no flock; the page's share mode holds it")
        board = board_with(self)
        with open(board.file("files.htm"), "rb") as script:
            fcntl.flock(script, fcntl.LOCK_EX)
            self.assert_refused_at_the_page(board)
        result = run_without_terminal(board)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(board.read("files.htm").startswith(page_before_footer(good_listing(2))))


class PlantedLinkTest(unittest.TestCase):
    """A symbolic link among the three names is followed only when it
    belongs to the user running the program or to the directory's owner.
    Links of other owners can be made by the superuser only."""

    def setUp(self):
        require_binary(self)
        skip_on_windows(self, "wine follows a Unix link below the Win32 API, which never sees it")
        self.locations = open_locations(self)
        self.elsewhere = tempfile.mkdtemp(prefix="varnock-elsewhere-")
        self.addCleanup(shutil.rmtree, self.elsewhere, ignore_errors=True)

    def board_with_link(self, name, target, link_owner, directory_owner):
        """A board whose `name` is a link to `target`, the other two of its
        files ordinary ones; link and directory belong to the given users
        (None: the running user)."""
        page = None if name.lower() == "files.htm" else OLD_PAGE
        board = board_with(self, page=page)
        if name.lower() != "files.htm":
            os.remove(board.file(name.lower()))
        os.symlink(target, board.file(name))
        if link_owner is not None:
            os.lchown(board.file(name), link_owner, -1)
        if directory_owner is not None:
            os.chown(board.path, directory_owner, -1)
        return board

    def victim(self, name, content):
        path = os.path.join(self.elsewhere, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_links_by_their_owner(self):
        me = None
        cases = [
            # (what, name, link owner, directory owner, followed)
            ("another user's page link", "files.htm", OTHER_USER, me, False),
            ("another user's page link in upper case", "FILES.HTM", OTHER_USER, me, False),
            ("another user's listing link", "files.bbs", OTHER_USER, me, False),
            ("another user's settings link", "config.dat", OTHER_USER, me, False),
            ("a link of neither the user nor the directory's owner", "files.htm", OTHER_USER,
             DIRECTORY_OWNER, False),
            ("the user's own page link", "files.htm", me, me, True),
            ("the user's own listing link", "files.bbs", me, me, True),
            ("the directory owner's page link", "FILES.HTM", DIRECTORY_OWNER, DIRECTORY_OWNER, True),
            ("the directory owner's listing link", "files.bbs", DIRECTORY_OWNER, DIRECTORY_OWNER,
             True),
        ]
        for what, name, link_owner, directory_owner, followed in cases:
            with self.subTest(what):
                if (link_owner, directory_owner) != (me, me) and os.geteuid() != 0:
                    self.skipTest("only the superuser can give a link or a directory to another user")
                if name.lower() == "files.htm":
                    self.page_link(what, name, link_owner, directory_owner, followed)
                else:
                    self.input_link(what, name, link_owner, directory_owner, followed)

    def page_link(self, what, name, link_owner, directory_owner, followed):
        target = self.victim(what, PRECIOUS)
        board = self.board_with_link(name, target, link_owner, directory_owner)
        result = run_without_terminal(board)
        if followed:
            self.assertEqual(result.returncode, 0, result.stderr)
            assert_page(self, read(target), b"Board", b"Areas", good_listing(2))
        else:
            self.assertEqual(stopped(self, result), (70, self.locations["files.htm"]))
            self.assertEqual(read(target), PRECIOUS)
        self.assertEqual(sorted(os.listdir(board.path)), sorted(["config.dat", "files.bbs", name]))

    def input_link(self, what, name, link_owner, directory_owner, followed):
        if name == "files.bbs":
            target = self.victim(what, SECRET_LISTING)
        else:
            target = self.victim(what, b"Secret title\r\nSecret subtitle\r\n")
        board = self.board_with_link(name, target, link_owner, directory_owner)
        result = run_without_terminal(board)
        page = board.read("files.htm")
        if followed:
            self.assertEqual(result.returncode, 0, result.stderr)
            assert_page(self, page, b"Board", b"Areas", SECRET_LISTING)
            return
        self.assertEqual(stopped(self, result), (70, self.locations[name]))
        self.assertNotIn(b"Secret", page)
        self.assertNotIn(b"SECRET", page)


class FifoTest(unittest.TestCase):
    """A FIFO with nobody at its other end in place of one of the three
    files: the run ends at once with the number its open or first read
    gives, at that file's open."""

    def setUp(self):
        require_binary(self)
        skip_on_windows(self, "a Windows directory holds no FIFOs")
        self.locations = open_locations(self)

    def test_a_fifo_as_each_file(self):
        cases = [
            # (name, error, page afterwards)
            ("files.bbs", 75, OLD_PAGE),  # opens; its first read can't seek (ESPIPE)
            ("config.dat", 75, b""),  # the same, once the page is emptied
            ("files.htm", 68, None),  # no reader: no such device (ENXIO)
            ("FILES.HTM", 68, None),
        ]
        for name, error, page in cases:
            with self.subTest(name):
                board = board_with(self)
                os.remove(board.file(name.lower()))
                os.mkfifo(board.file(name))
                started = time.monotonic()
                result = run_without_terminal(board, timeout=30)
                self.assertLess(time.monotonic() - started, 20)
                self.assertEqual(stopped(self, result), (error, self.locations[name.lower()]))
                if page is not None:
                    self.assertEqual(board.read("files.htm"), page)


def end_if_running(process):
    if process.poll() is None:
        process.kill()
        process.wait(timeout=60)


def read(path):
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    unittest.main()
