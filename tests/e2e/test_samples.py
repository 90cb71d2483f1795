"""Real historical listings, converted whole: each one's outcome (how many
entries, which error at which line) is what the byte and column rules
predict for it, and the page holds exactly the predicted lines.

The listings are kept in tests/data byte for byte as published, so this
test always has them; a missing one fails it."""

import hashlib
import os
import unittest

from varnock_e2e import (
    SOURCE_DIR,
    Board,
    CRLF,
    assert_page,
    entry_lines,
    header_lines,
    listing_lines,
    location_number,
    page_bytes,
    require_binary,
)

SAMPLES_DIR = os.path.join(SOURCE_DIR, "tests", "data")
TITLE = b"Night Owl Files"
SUBTITLE = b"Area 7: Utilities & Games"
SETTINGS = TITLE + CRLF + SUBTITLE + CRLF

# What each listing is known to hold (the sources' own description of
# them): its checksum, the entries the page gets, and, for one that stops,
# the 1-based line that stops it and the error.
CASES = [
    # file, sha256, entries, (line, error) or None
    ("files_bbs-night_owl_7-1992.bbs",
     "39438d22f691f7264b8957e6893d9912fa598ebb1e970e091407d2838a4fbe0d", 667, None),
    ("files_bbs-expanding_your_bbs-david_wolfe-1995.bbs",
     "b657797b5b63455b91a8c2bc8882cd8cb82c4193f15ec764ef10491f1ea94b27", 1246, None),
    # Line feeds only and no carriage return: the whole file is one line.
    ("files_bbs-aminet_cd_10-1996.bbs",
     "c9eab37618432dc1c1fad557e793232ebf8428f2c51bcfdb6337de881a389c3a", 1, None),
    # A one-blank separator line after five entries.
    ("files_bbs-gus_archive-toastednet_org.bbs",
     "481e6e5bb2d54101eee31d774ad4ad3f285f69a22451c470c6c67ffd4651df3d", 5, (6, 5)),
]

# Where each error that stops a listing is reported: the split of a short
# line, the read of a long one.
STOP_LOCATIONS = {5: "kSplitDescription", 15: "kReadListingLine"}
# What the report line of a run without a terminal says of it.
STOP_EXPLANATIONS = {
    5: b"invalid argument: line %d of files.bbs is shorter than 13 bytes",
    15: b"text too long: line %d of files.bbs is longer than 32750 bytes",
}


def predict(data):
    """(entries, (line, error) or None) by the rules: every line becomes an
    entry until the first one shorter than 13 bytes, which stops the run
    with error 5 (or longer than 32750 bytes, error 15)."""
    for number, line in enumerate(listing_lines(data), start=1):
        if len(line) > 32750:
            return number - 1, (number, 15)
        if len(line) < 13:
            return number - 1, (number, 5)
    return len(listing_lines(data)), None


class RealListingsTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)

    def test_each_listing_converts_as_the_rules_predict(self):
        for name, sha256, entries, stop in CASES:
            with self.subTest(listing=name):
                with open(os.path.join(SAMPLES_DIR, name), "rb") as f:
                    data = f.read()
                # Byte for byte as published: a checkout that rewrote line
                # ends would test something else.
                self.assertEqual(hashlib.sha256(data).hexdigest(), sha256)
                self.assertEqual(predict(data), (entries, stop))

                board = Board(self)
                board.write("files.bbs", data)
                board.write("config.dat", SETTINGS)
                result = board.run()
                page = board.read("files.htm")
                if stop is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    assert_page(self, page, TITLE, SUBTITLE, data)
                    self.assertEqual(page.count(b"\r\n<HR>\r\n"), entries)
                    continue
                line, error = stop
                self.assertEqual(result.returncode, error, result.stderr)
                location = location_number(STOP_LOCATIONS[error])
                self.assertEqual(result.stderr, b"varnock: Error %d at pgm-ctr: %d: %s\n" % (
                    error, location, STOP_EXPLANATIONS[error] % line))
                expected = header_lines(TITLE, SUBTITLE)
                for kept in listing_lines(data)[: line - 1]:
                    expected += entry_lines(kept)
                self.assertEqual(page, page_bytes(expected))


if __name__ == "__main__":
    unittest.main()
