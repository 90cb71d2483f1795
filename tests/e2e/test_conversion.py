"""The built program converts real board directories: the page bytes are the
ones the listing and settings rules predict, whatever the input's bytes."""

import os
import unittest

from varnock_e2e import (
    CRLF,
    SOURCE_DIR,
    Board,
    assert_page,
    listing_lines,
    program_command,
    require_binary,
)


class ConversionTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        self.board = Board(self)

    def convert(self, listing, settings=b"Example Board\r\nFile Areas\r\n"):
        self.board.write("files.bbs", listing)
        self.board.write("config.dat", settings)
        result = self.board.run()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"")
        return self.board.read("files.htm")

    def test_example_board(self):
        example = os.path.join(SOURCE_DIR, "example")
        listing = read_file(os.path.join(example, "files.bbs"))
        settings = read_file(os.path.join(example, "config.dat"))
        page = self.convert(listing, settings)
        title, subtitle = listing_lines(settings)[:2]
        assert_page(self, page, title, subtitle, listing)
        self.assertEqual(page.count(b"<HR>\r\n"), len(listing_lines(listing)))

    def test_byte_rules_of_the_listing(self):
        cases = {
            "empty listing": b"",
            "only the end mark": b"\x1a",
            "no line end on the last line": b"FOO.ZIP      One\r\nBAR.ZIP      Two",
            "lone CR line ends": b"FOO.ZIP      One\rBAR.ZIP      Two\r",
            "LF inside a line is a byte of it": b"FOO.ZIP      One\nstill one\r\n",
            "data ends at 0x1A mid-line": b"FOO.ZIP      One\x1aBAR.ZIP      lost\r\n",
            "continuation lines": b"FOO.ZIP      One\r\n" + b" " * 31 + b"| more text\r\n",
            "markup and quotes copied": b'NEW.ZIP      <b>new</b> & "improved"\r\n',
            "tabs, NUL and high bytes": b"\xb0\xb1\xb2.ZIP\t\x00    \x00\t\xc4\xcd\xff \r\n",
            "13 and 14 byte lines": b"ABCDEFGHIJKL \r\nABCDEFGHIJKLx \r\n",
            "long line of 32729 bytes": b"BIG.ZIP      " + b"d" * 32716 + b"\r\n",
        }
        for what, listing in cases.items():
            with self.subTest(what):
                page = self.convert(listing)
                assert_page(self, page, b"Example Board", b"File Areas", listing)

    def test_settings_lines_copied_as_they_are(self):
        settings = b"  <i>Bob's</i> & \"Alice's\" BBS \t\r\nFiles\xb0\r\nignored third line\r\n"
        page = self.convert(b"FOO.ZIP      One\r\n", settings)
        assert_page(self, page, b"  <i>Bob's</i> & \"Alice's\" BBS \t", b"Files\xb0", b"FOO.ZIP      One\r\n")

    def test_existing_page_is_replaced_not_appended(self):
        self.board.write("files.htm", b"x" * 100000)
        page = self.convert(b"FOO.ZIP      One\r\n")
        assert_page(self, page, b"Example Board", b"File Areas", b"FOO.ZIP      One\r\n")

    def test_names_found_whatever_their_letter_case(self):
        for listing, settings, page in (
            ("FILES.BBS", "Config.Dat", "FILES.HTM"),
            ("Files.Bbs", "CONFIG.DAT", "fIlEs.HtM"),
        ):
            with self.subTest(settings):
                board = Board(self)
                board.write(listing, b"FOO.ZIP      One\r\n")
                board.write(settings, b"T\r\nS\r\n")
                board.write(page, b"old page")
                result = board.run()
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(os.listdir(board.path)), sorted([listing, settings, page]))
                assert_page(self, board.read(page), b"T", b"S", b"FOO.ZIP      One\r\n")

    def test_standard_input_closed(self):
        """The listing then opens as descriptor 0, a file like any other."""
        self.board.write("files.bbs", b"FOO.ZIP      One\r\n")
        self.board.write("config.dat", b"T\r\nS\r\n")
        result = self.board.run(before_exec=lambda: os.close(0))
        self.assertEqual(result.returncode, 0, result.stderr)
        assert_page(self, self.board.read("files.htm"), b"T", b"S", b"FOO.ZIP      One\r\n")

    def test_lower_case_name_preferred_when_both_exist(self):
        self.board.write("files.bbs", b"LOWER.ZIP    chosen\r\n")
        self.board.write("FILES.BBS", b"UPPER.ZIP    not chosen\r\n")
        page = self.convert(b"LOWER.ZIP    chosen\r\n")
        self.assertIn(b"LOWER.ZIP", page)
        self.assertNotIn(b"UPPER.ZIP", page)

    def test_new_page_is_created_with_ordinary_permissions(self):
        self.convert(b"")
        mode = os.stat(self.board.file("files.htm")).st_mode & 0o777
        self.assertEqual(mode, 0o666 & ~current_umask())

    def test_arguments_are_ignored(self):
        self.board.write("files.bbs", b"FOO.ZIP      One\r\n")
        self.board.write("config.dat", b"T\r\nS\r\n")
        result = self.board.run(command=[*program_command(), "--help", "other.bbs"])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"")
        assert_page(self, self.board.read("files.htm"), b"T", b"S", b"FOO.ZIP      One\r\n")

    def test_page_ends_with_the_last_line_end(self):
        page = self.convert(b"FOO.ZIP      One\r\n\x1a")
        self.assertTrue(page.endswith(CRLF))
        self.assertNotIn(b"\x1a", page)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    unittest.main()
