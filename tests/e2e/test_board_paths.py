"""Where the three files are and what they are: a board deeper than
MAX_PATH, names that match in several letter cases, a listing with a
second hard link of the board's owner, and, on Windows, names that are
no disk files. Each
runs the real program on a board of real files."""

import os
import time
import unittest

from failure_harness import SETTINGS, good_listing, stopped
from varnock_e2e import (
    BIN,
    WINDOWS,
    Board,
    assert_page,
    location_number,
    require_binary,
    run_without_terminal,
    skip_on_windows,
)

OLD_PAGE = b"<P>the page of the last run</P>\r\n"


def converted(test, board, listing):
    result = board.run()
    test.assertEqual(result.returncode, 0, result.stderr)
    assert_page(test, board.read("files.htm"), b"Board", b"Areas", listing)


class BoardPathTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)

    def test_a_board_deeper_than_max_path(self):
        """260 characters are more than a plain Windows path may hold; the
        program takes the long form of its files' paths there."""
        skip_on_windows(self, "wine starts no program in a folder that deep (it falls back on "
                        "its Windows folder); the unit tests enter one from inside the program")
        board = Board(self)
        deep = board.path
        while len(deep) <= 300:
            deep = os.path.join(deep, "abcdefghijklmnopqrstuvwxyz")
        os.makedirs(deep)
        board.path = deep
        listing = good_listing(3)
        board.write("files.bbs", listing)
        board.write("config.dat", SETTINGS)
        converted(self, board, listing)

    def test_of_several_matching_names_the_first_in_byte_order(self):
        """Made here, so the folder holds each spelling as a name of its own
        (as a case-sensitive Windows folder does): the program lists the
        folder itself rather than leave the choice to the file system."""
        board = Board(self)
        chosen = b"CHOSEN.ZIP   first in byte order\r\n"
        board.write("Files.Bbs", b"OTHER.ZIP    mixed case\r\n")
        board.write("FILES.BBS", chosen)
        board.write("files.BBS", b"OTHER.ZIP    lower case name\r\n")
        board.write("config.dat", SETTINGS)
        converted(self, board, chosen)

    def test_a_listing_with_a_second_hard_link_of_the_board_owner(self):
        board = Board(self)
        listing = good_listing(2)
        board.write("dos.bbs", listing)
        os.link(board.file("dos.bbs"), board.file("files.bbs"))
        board.write("config.dat", SETTINGS)
        converted(self, board, listing)


class WindowsFileKindTest(unittest.TestCase):
    """A FIFO (a pipe to Windows) or a device in place of one of the three
    files stops the Windows program at that file's open with error 68,
    before anything is read or written, and at once. wine shows it with a
    FIFO made here and with a link to /dev/null, which it follows below
    the Win32 API; a link or junction made by Windows itself it cannot
    make."""

    def setUp(self):
        require_binary(self)
        if not WINDOWS:
            self.skipTest("the Linux build's special files are tested with the shared board")

    def test_no_disk_file_stops_at_its_open(self):
        makers = {
            "a FIFO": os.mkfifo,
            "a device": lambda path: os.symlink("/dev/null", path),
        }
        for what, make in makers.items():
            for name, location, page in (
                ("files.bbs", "kOpenListing", OLD_PAGE),
                ("files.htm", "kOpenPage", None),
                ("config.dat", "kOpenSettings", OLD_PAGE),
            ):
                with self.subTest(what=what, name=name):
                    board = Board(self)
                    board.write("files.bbs", good_listing(2))
                    board.write("config.dat", SETTINGS)
                    board.write("files.htm", OLD_PAGE)
                    os.remove(board.file(name))
                    make(board.file(name))
                    started = time.monotonic()
                    result = run_without_terminal(board, timeout=30)
                    self.assertLess(time.monotonic() - started, 20)
                    self.assertEqual(stopped(self, result), (68, location_number(location)))
                    self.assertIn(b"is not a regular file", result.stderr)
                    if page is not None:
                        self.assertEqual(board.read("files.htm"), page)


class WindowsManifestTest(unittest.TestCase):
    def test_the_program_carries_its_manifest(self):
        require_binary(self)
        if not WINDOWS:
            self.skipTest("only a Windows program has an application manifest")
        with open(BIN, "rb") as f:
            program = f.read()
        for setting in (b">true</longPathAware>", b'level="asInvoker"',
                        b"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
                        b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):  # Windows 10 and 11
            self.assertTrue(setting in program, setting)


if __name__ == "__main__":
    unittest.main()
