"""A listing and a page past the 2 GiB and 4 GiB marks, where 32-bit file
offsets would wrap: the entries after each mark reach the page and the page
ends with the footer.

The listing is sparse (lines of NULs whose bytes are holes, only their line
ends written), so it takes little room on disk; the page is real data, a
little larger than the listing. Where the file system keeps no holes or
has no room for the page, the test says so and skips."""

import os
import shutil
import unittest

from varnock_e2e import (
    CRLF,
    LAST_LINE,
    Board,
    entry_lines,
    footer_lines,
    header_lines,
    page_bytes,
    require_binary,
)

GIB = 1 << 30
TITLE = b"Big Board"
SUBTITLE = b"Everything"
SETTINGS = TITLE + CRLF + SUBTITLE + CRLF
# The long lines: 32000 bytes of NULs, then CR LF.
LONG_LINE = 32000
FIRST = b"BEFORE.ZIP   the entry before the long lines"
LAST = b"AFTER.ZIP    the entry after the long lines"
# Each mark gets an entry right after it, in the listing and so in the page.
MARKS = {2 * GIB: b"PAST2GB.ZIP  the first entry past 2 GiB",
         4 * GIB: b"PAST4GB.ZIP  the first entry past 4 GiB"}
# Room kept free beside the page, for whatever else runs on the machine.
SPARE_ROOM = 1 * GIB


def write_listing(path, long_lines_past, marks=MARKS):
    """Writes the sparse listing: FIRST, long lines up to `long_lines_past`
    bytes, an entry after each mark as soon as a line starts past it, and
    LAST. Returns the listing's lines in order as (line, count): `count`
    long lines, or one short one."""
    layout = [(FIRST, 1)]
    pending = sorted(marks.items())
    with open(path, "wb") as f:
        f.write(FIRST + CRLF)
        offset = f.tell()
        run = 0
        while offset < long_lines_past or pending:
            if pending and offset >= pending[0][0]:
                if run:
                    layout.append((bytes(LONG_LINE), run))
                    run = 0
                line = pending.pop(0)[1]
                f.seek(offset)
                f.write(line + CRLF)
                layout.append((line, 1))
                offset += len(line) + 2
                continue
            offset += LONG_LINE
            f.seek(offset)
            f.write(CRLF)
            offset += 2
            run += 1
        if run:
            layout.append((bytes(LONG_LINE), run))
        f.seek(offset)
        f.write(LAST + CRLF)
        layout.append((LAST, 1))
    return layout


def page_segments(layout):
    """The page but its last line (the clock) as (bytes, count) pieces."""
    segments = [(page_bytes(header_lines(TITLE, SUBTITLE)), 1)]
    segments += [(page_bytes(entry_lines(line)), count) for line, count in layout]
    segments.append((page_bytes(footer_lines()), 1))
    return segments


class LargeListingTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        self.board = Board(self)

    def test_entries_past_the_2_and_4_gib_marks(self):
        listing = self.board.file("files.bbs")
        layout = write_listing(listing, 4 * GIB + 4 * LONG_LINE)
        stat = os.stat(listing)
        if stat.st_blocks * 512 > stat.st_size // 4:
            self.skipTest("the file system at %s keeps no holes: the listing would take %d bytes"
                          % (self.board.path, stat.st_size))
        segments = page_segments(layout)
        clock_line = len(b"<BR><BR>Last Updated: 01-01-2000 at 00:00:00") + 2
        page_size = sum(len(piece) * count for piece, count in segments) + clock_line
        free = shutil.disk_usage(self.board.path).free
        if free < page_size + SPARE_ROOM:
            self.skipTest("%d bytes free at %s, the page needs %d"
                          % (free, self.board.path, page_size + SPARE_ROOM))
        self.board.write("config.dat", SETTINGS)

        result = self.board.run(timeout=3600)
        self.assertEqual(result.returncode, 0, result.stderr[-300:])
        self.assertEqual(os.path.getsize(self.board.file("files.htm")), page_size)
        self.assert_page_is(segments)

    def assert_page_is(self, segments):
        """Reads the page piece by piece against the prediction (a page of
        gigabytes is not held in memory), then the clock line at its end."""
        with open(self.board.file("files.htm"), "rb") as page:
            for piece, count in segments:
                for _ in range(count):
                    offset = page.tell()
                    got = page.read(len(piece))
                    if got != piece:
                        self.fail("page differs at byte %d: %r, expected %r"
                                  % (offset, got[:120], piece[:120]))
            last = page.read()
        self.assertTrue(last.endswith(CRLF), last)
        self.assertRegex(last[:-2], LAST_LINE)


if __name__ == "__main__":
    unittest.main()
