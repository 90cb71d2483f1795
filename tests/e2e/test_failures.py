"""Every way a run can fail, on a real file system with the real program:
the report line, the exit status, and the page file's exact bytes
afterwards. The location numbers are never written down here; the tests
compare the numbers of different failure sites with each other, which must
come out distinct and in the order the run meets the sites."""

import os
import resource
import signal
import unittest

from failure_harness import (
    CRLF,
    OLD_PAGE,
    SETTINGS,
    board_with,
    good_listing,
    nobody_prefix,
    page_before_footer,
    read_only_attribute,
    reachable_by_everyone,
    require_private_tmpfs,
    run_on_small_tmpfs,
    stopped,
)
from varnock_e2e import (
    SANITIZED,
    WINDOWS,
    program_command,
    require_binary,
    run_without_terminal,
    skip_on_windows,
    skip_when_emulated,
)

TOO_LONG = b"x" * 32751


def page_requests(page):
    """The write requests that make up `page`: each line's text, then its
    line end, as (first byte, bytes) in order."""
    requests = []
    start = 0
    for line in page.split(CRLF)[:-1]:
        requests.append((start, line))
        requests.append((start + len(line), CRLF))
        start += len(line) + 2
    return requests


def request_at(page, offset):
    """Index of the write request of `page` that holds byte `offset`."""
    for index, (start, data) in enumerate(page_requests(page)):
        if start <= offset < start + len(data):
            return index
    raise ValueError("offset past the page")


def started_not(result):
    """Whether a run died in the C library's start, before the program's
    own code: killed by SIGSEGV, having said nothing."""
    return result.returncode == -signal.SIGSEGV and not result.stdout and not result.stderr


class FailureTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)

    def board(self, listing=good_listing(2), settings=SETTINGS, page=OLD_PAGE):
        return board_with(self, listing, settings, page)

    def assert_page(self, board, expected):
        self.assertEqual(board.read("files.htm"), expected)

    # The failure sites, in the order the run meets them. Each runs one
    # board, checks the page and returns the report's location.

    def no_listing(self):
        board = self.board(listing=None)
        error, location = stopped(self, run_without_terminal(board))
        self.assertEqual(error, 53)
        self.assert_page(board, OLD_PAGE)
        return location

    def page_not_writable(self):
        """As root the program runs as nobody, for whom the root-owned page
        is not writable; otherwise the page is made read-only. A Windows
        build gets the read-only attribute."""
        board = self.board()
        if WINDOWS:
            read_only_attribute(self, board.file("files.htm"))
            error, location = stopped(self, run_without_terminal(board))
            self.assertEqual(error, 70)
            self.assert_page(board, OLD_PAGE)
            return location
        for name in ("files.bbs", "config.dat", "files.htm"):
            os.chmod(board.file(name), 0o644)
        prefix = nobody_prefix(self)
        if prefix is None:
            os.chmod(board.file("files.htm"), 0o444)
            command = program_command()
        else:
            command = (*prefix, *reachable_by_everyone(self, board))
        error, location = stopped(self, run_without_terminal(board, command))
        self.assertEqual(error, 70)
        self.assert_page(board, OLD_PAGE)
        return location

    def no_handle_for_page(self):
        """Standard input, output and error take three handles; the limit
        leaves three more: /proc, held for every reopen once the first is
        made, and two that the listing's open takes at once (the file as
        looked at, then opened for its data through /proc), of which it
        keeps one."""
        if SANITIZED:
            self.skipTest("the sanitizers' checks need file handles of their own")
        skip_on_windows(self, "a Windows process has millions of handles and no limit to lower")
        board = self.board()
        error, location = stopped(self, run_without_terminal(board, limits=[(resource.RLIMIT_NOFILE, 6)]))
        self.assertEqual(error, 67)
        self.assert_page(board, OLD_PAGE)
        return location

    def no_settings(self):
        board = self.board(settings=None)
        error, location = stopped(self, run_without_terminal(board))
        self.assertEqual(error, 53)
        self.assert_page(board, b"")
        return location

    def settings_stop(self, settings, expected_error):
        board = self.board(settings=settings)
        error, location = stopped(self, run_without_terminal(board))
        self.assertEqual(error, expected_error)
        self.assert_page(board, b"")
        return location

    def title_too_long_for_header(self):
        # "<TITLE>" and 32744 bytes of title are one byte over the limit.
        return self.settings_stop(b"T" * 32744 + b"\r\nAreas\r\n", 15)

    def listing_stop(self, bad_line, expected_error):
        """A listing whose third line is `bad_line`: the page holds the
        header and the first two entries, and no footer."""
        listing = good_listing(2)
        board = self.board(listing=listing + bad_line + b"\r\n" + good_listing(1))
        error, location = stopped(self, run_without_terminal(board))
        self.assertEqual(error, expected_error)
        self.assert_page(board, page_before_footer(listing))
        return location

    def page_write_stop(self, listing, limit):
        """The page may grow to `limit` bytes only (a file size limit):
        the run stops with 61 and the page ends with exactly those bytes."""
        skip_on_windows(self, "Windows has no file size limit; the full disk stands for it")
        board = self.board(listing=listing)
        result = run_without_terminal(board, limits=[(resource.RLIMIT_FSIZE, limit)])
        error, location = stopped(self, result)
        self.assertEqual(error, 61)
        self.assert_page(board, page_before_footer(listing)[:limit])
        return location

    # The rows.

    def test_no_listing_leaves_the_page_alone(self):
        self.no_listing()
        board = self.board(listing=None, page=None)
        self.assertEqual(stopped(self, run_without_terminal(board))[0], 53)
        self.assertFalse(board.exists("files.htm"))

    def test_listing_that_is_a_directory_is_refused_at_its_open(self):
        board = self.board(listing=None)
        os.mkdir(board.file("files.bbs"))
        error, location = stopped(self, run_without_terminal(board))
        self.assertEqual(error, 70)
        self.assertEqual(location, self.no_listing())
        self.assert_page(board, OLD_PAGE)

    def test_page_that_may_not_be_written_keeps_its_content(self):
        self.page_not_writable()

    def test_no_handle_left_for_the_page_keeps_its_content(self):
        self.assertEqual(self.no_handle_for_page(), self.page_not_writable())

    def test_no_settings_leaves_an_empty_page(self):
        self.no_settings()

    def test_settings_without_two_lines_or_with_a_line_too_long(self):
        locations = {"first": set(), "second": set()}
        for settings, expected_error, read in (
            (b"", 62, "first"),
            (b"\x1a", 62, "first"),
            (TOO_LONG + b"\r\nAreas\r\n", 15, "first"),
            (b"Board\r\n", 62, "second"),
            (b"Board", 62, "second"),
            (b"Board\nAreas\n", 62, "second"),
            (b"Board\r\n" + TOO_LONG, 15, "second"),
        ):
            with self.subTest(settings=settings[:20]):
                locations[read].add(self.settings_stop(settings, expected_error))
        self.assertEqual(len(locations["first"]), 1)
        self.assertEqual(len(locations["second"]), 1)
        self.assertLess(min(locations["first"]), min(locations["second"]))

    def test_title_too_long_for_the_first_header_line(self):
        self.title_too_long_for_header()

    def test_listing_line_shorter_than_thirteen(self):
        locations = set()
        for length in range(13):
            with self.subTest(length=length):
                locations.add(self.listing_stop(b"x" * length, 5))
        self.assertEqual(len(locations), 1)

    def test_listing_line_too_long(self):
        self.listing_stop(TOO_LONG, 15)

    def test_file_size_limit_at_every_byte_of_an_entry(self):
        """The limit falls on each byte of the first entry's three lines in
        turn: one location per write request, growing with the requests."""
        skip_on_windows(self, "Windows has no file size limit; the full disk stands for it")
        listing = good_listing(2)
        page = page_before_footer(listing)
        header_end = len(page_before_footer(b""))
        entry_end = page.index(b"<HR>\r\n") + 6
        by_request = {}
        for limit in range(header_end, entry_end):
            with self.subTest(limit=limit):
                location = self.page_write_stop(listing, limit)
                by_request.setdefault(request_at(page, limit), set()).add(location)
        self.assertEqual(len(by_request), 6)
        locations = []
        for request in sorted(by_request):
            self.assertEqual(len(by_request[request]), 1, request)
            locations.append(by_request[request].pop())
        self.assertEqual(locations, sorted(set(locations)))

    def test_disk_full_on_a_small_tmpfs(self):
        """A tmpfs of three pages: the settings and the listing take one
        each, the page gets the third and the run stops where it is full,
        in an entry's description line, at its carriage return, or between
        its carriage return and line feed."""
        require_private_tmpfs(self)
        capacity = os.sysconf("SC_PAGESIZE")
        locations = {}
        for where in ("text", "cr", "lf"):
            with self.subTest(where=where):
                listing = listing_filling(capacity, where)
                board = self.board(listing=listing, page=None)
                error, location = stopped(self, run_on_small_tmpfs(self, board, 3 * capacity))
                self.assertEqual(error, 61)
                self.assert_page(board, page_before_footer(listing)[:capacity])
                locations[where] = location
        self.assertLess(locations["text"], locations["cr"])
        self.assertEqual(locations["cr"], locations["lf"])

    def test_program_too_big_under_a_small_memory_limit(self):
        """The data limit comes down in steps until the loader itself can
        no longer start the program. On the way the program finishes, or
        stops with error 7 where a channel's memory can't be had, or, once
        the run's own memory can't be had, refuses to start with "Program
        too big" on standard output, exit status 7 and no file touched.
        It never dies of a signal: memory may be too short even to throw.
        Below the refusal's limits a statically linked program has no loader
        to refuse it with 127; its C library fails in its own start, before
        the program runs, and dies of SIGSEGV: that too ends the steps."""
        if SANITIZED:
            self.skipTest("the sanitizers need far more memory than the limits here")
        skip_when_emulated(self, "the limit falls on the emulator's own memory, which runs out first")
        refused = False
        for kib in range(1024, 0, -4):
            board = self.board(listing=good_listing(1), page=None)
            result = run_without_terminal(board, limits=[(resource.RLIMIT_DATA, kib * 1024)])
            if result.returncode == 127:  # the loader could not start it
                break
            if refused and started_not(result) and not board.exists("files.htm"):
                break
            with self.subTest(limit_kib=kib):
                if result.stdout:
                    self.assertEqual(result.stdout, b"Program too big")
                    self.assertEqual((result.returncode, result.stderr), (7, b""))
                    self.assertFalse(board.exists("files.htm"))
                    refused = True
                elif result.returncode != 0:
                    self.assertEqual(stopped(self, result)[0], 7)
        self.assertTrue(refused, "no limit gave \"Program too big\"")

    def test_locations_come_in_run_order(self):
        listing = good_listing(2)
        requests = page_requests(page_before_footer(listing))
        # After the header's three lines: entry line 1, its end, entry line 2, its end.
        entry_line_1, entry_line_2, entry_line_2_end = (requests[i][0] for i in (6, 8, 9))
        sites = [
            ("open of the listing", self.no_listing()),
            ("open of the page", self.page_not_writable()),
            ("open of the settings", self.no_settings()),
            ("read of the title", self.settings_stop(b"", 62)),
            ("read of the subtitle", self.settings_stop(b"Board\r\n", 62)),
            ("first join of header line 1", self.title_too_long_for_header()),
            ("read of a listing line", self.listing_stop(TOO_LONG, 15)),
            ("split of a listing line", self.listing_stop(b"short", 5)),
        ]
        # The write sites need a file size limit; on Windows the full disk
        # test orders them.
        if not WINDOWS:
            sites += [
                ("write of entry line 1", self.page_write_stop(listing, entry_line_1)),
                ("write of entry line 2", self.page_write_stop(listing, entry_line_2)),
                ("line end of entry line 2", self.page_write_stop(listing, entry_line_2_end)),
            ]
        for (earlier, a), (later, b) in zip(sites, sites[1:]):
            self.assertLess(a, b, f"{earlier} at {a}, {later} at {b}")


def listing_filling(capacity, where):
    """A listing whose page reaches `capacity` bytes inside the text of an
    entry's description line ("text"), right after that text ("cr"), or
    after its carriage return ("lf")."""
    wanted_offset = {"text": None, "cr": 0, "lf": 1}[where]
    for padding in range(200):
        listing = b"FILE0000.ZIP " + b"p" * padding + b"\r\n" + good_listing(capacity // 50)
        requests = page_requests(page_before_footer(listing))
        index = request_at(page_before_footer(listing), capacity)
        start, data = requests[index]
        line = requests[index - 1][1] if data == CRLF else data
        if not line.startswith(b"    <B>Desc:</B> "):
            continue
        offset = capacity - start
        if where == "text" and data != CRLF and offset > 0:
            return listing
        if where != "text" and data == CRLF and offset == wanted_offset:
            return listing
    raise AssertionError("no listing fills the page there")


if __name__ == "__main__":
    unittest.main()
