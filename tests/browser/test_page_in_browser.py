"""What a visitor gets: the pages of the example board and of the real
listings, made by the real program, opened in headless Chromium. From the
browser's own view of each page (its document, its resolved links, the
text it shows), checked against what the listing and the settings say:

- the window's title is "title | subtitle", the headings the two settings
  lines;
- one link per listing entry, in listing order, that shows the file name
  field without its blanks and leads to that name in the page's folder (a
  field of blanks leads to the page itself);
- each description shows as its text, markup taken as markup;
- the footer's last line shows the run's date and time;
- a page cut short by a listing line shorter than 13 bytes still renders,
  with the entries written before it and no footer.

And the picture of the example page in docs/ still shows the page the
program makes of it today."""

import hashlib
import html.parser
import os
import pathlib
import re
import unittest
import urllib.parse

import devtools
import sample_page
from varnock_e2e import (
    CRLF,
    LAST_LINE,
    SOURCE_DIR,
    SUPPORT_ADDRESS,
    Board,
    listing_lines,
    require_binary,
    split_line,
)

SAMPLES_DIR = os.path.join(SOURCE_DIR, "tests", "data")
SAMPLE_SETTINGS = b"Night Owl Files" + CRLF + b"Area 7: Utilities & Games" + CRLF


def source_file(*path):
    with open(os.path.join(SOURCE_DIR, *path), "rb") as f:
        return f.read()


def with_blank_line(listing, after):
    """The listing with an empty line after its first `after` lines."""
    lines = listing_lines(listing)
    return CRLF.join(lines[:after] + [b""] + lines[after:]) + CRLF


EXAMPLE_SETTINGS = source_file("example", "config.dat")
EXAMPLE_LISTING = source_file("example", "files.bbs")

# name, settings, listing. Which entries reach the page, and whether the
# run stops before the footer, follows from the listing.
CASES = [
    ("example board", EXAMPLE_SETTINGS, EXAMPLE_LISTING),
    # The run stops at the empty line, after the description with markup.
    ("example board, blank line", EXAMPLE_SETTINGS, with_blank_line(EXAMPLE_LISTING, 8)),
    *((name, SAMPLE_SETTINGS, source_file("tests", "data", name))
      for name in sorted(os.listdir(SAMPLES_DIR)) if name.endswith(".bbs")),
]

# The browser's view of the open page, as one JSON value. A description
# is the text from its "Desc:" label to the entry's rule as the browser
# shows it: what a visitor who selects it gets.
VIEW = r"""(() => {
  const shown = element => element ? element.innerText : null;
  const labels = Array.from(document.querySelectorAll("b"))
      .filter(b => b.textContent === "Desc:");
  const rules = document.querySelectorAll("hr");
  const selection = getSelection();
  const descriptions = labels.map((label, i) => {
    const range = document.createRange();
    range.setStartAfter(label);
    if (i < rules.length) range.setEndBefore(rules[i]);
    else range.setEndAfter(document.body.lastChild);
    selection.removeAllRanges();
    selection.addRange(range);
    return selection.toString();
  });
  selection.removeAllRanges();
  return {
    title: document.title,
    charset: document.characterSet,
    headings: [shown(document.querySelector("h1")), shown(document.querySelector("h2"))],
    links: Array.from(document.links, a => [a.innerText, a.href]),
    descriptions: descriptions,
    lines: document.body.innerText.split("\n").filter(line => line.trim() !== ""),
  };
})()"""

WHITESPACE = re.compile(r"[ \t\n\r\f]+")


def shown(text):
    """Text as a browser lays it out in a line: runs of blanks, tabs and
    line ends are one blank, none at either end."""
    return WHITESPACE.sub(" ", text).strip(" ")


def decoded(data, charset):
    """The page's bytes as the browser reads them in `charset`, which it
    chose itself (the page names none). In windows-1252 the five bytes the
    codec leaves out stand for the control characters of their values."""
    if charset.lower() != "windows-1252":
        return data.decode(charset, errors="replace")
    return "".join(chr(b) if b in b"\x81\x8d\x8f\x90\x9d" else bytes([b]).decode("cp1252")
                   for b in data)


class TextOnly(html.parser.HTMLParser):
    """The text of a piece of markup: tags dropped, character references
    replaced."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []

    def handle_data(self, data):
        self.parts.append(data)


def text_of(markup):
    parser = TextOnly()
    parser.feed(markup)
    parser.close()
    return "".join(parser.parts)


# The bytes a URL path holds as they are; others are percent-encoded.
PATH_KEEPS = frozenset(range(0x21, 0x7F)) - frozenset(b'"#<>?`{}')


def link_target(field, page_url):
    """Where a link whose href is `field` leads from the page: a URL drops
    the blanks and control characters at its ends and every tab and line
    end, and is resolved against the page's address."""
    path = field.strip("".join(map(chr, range(0x21))))
    path = re.sub(r"[\t\n\r]", "", path)
    escaped = "".join(chr(b) if b in PATH_KEEPS else "%%%02X" % b for b in path.encode())
    return urllib.parse.urljoin(page_url, escaped)


class PageInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Without a browser these tests fail: passing without one would say
        # nothing of what a visitor sees.
        cls.browser = devtools.Browser().__enter__()
        cls.addClassCleanup(cls.browser.__exit__, None, None, None)

    def setUp(self):
        require_binary(self)

    def view(self, board):
        """The browser's view of the board's page."""
        page_url = pathlib.Path(board.file("files.htm")).as_uri()
        tab = self.browser.open(page_url)
        try:
            return tab.evaluate(VIEW), page_url
        finally:
            tab.close()

    def assert_same(self, what, got, expected):
        """Equal lists, or a message that names the first entry that
        differs."""
        for number, (seen, wanted) in enumerate(zip(got, expected), start=1):
            self.assertEqual(seen, wanted, f"{what} of entry {number}")
        self.assertEqual(len(got), len(expected), f"number of {what}s")

    def test_what_a_visitor_sees(self):
        for name, settings, listing in CASES:
            with self.subTest(page=name):
                board = Board(self)
                board.write("config.dat", settings)
                board.write("files.bbs", listing)
                lines = listing_lines(listing)
                entries = []
                for line in lines:
                    if len(line) < 13:
                        break
                    entries.append(split_line(line))
                cut = len(entries) < len(lines)
                result = board.run()
                self.assertEqual(result.returncode, 5 if cut else 0, result.stderr)
                page = board.read("files.htm")

                view, page_url = self.view(board)
                charset = view["charset"]
                title, subtitle = (shown(decoded(line, charset))
                                   for line in listing_lines(settings)[:2])
                self.assertEqual(view["title"], f"{title} | {subtitle}")
                self.assertEqual([shown(h) for h in view["headings"]], [title, subtitle])

                fields = [decoded(field, charset) for field, _ in entries]
                self.assert_same("link text", [shown(text) for text, _ in view["links"]],
                                 [shown(field) for field in fields])
                self.assert_same("link target", [href for _, href in view["links"]],
                                 [link_target(field, page_url) for field in fields])
                self.assert_same("description", [shown(text) for text in view["descriptions"]],
                                 [shown(text_of(decoded(d, charset))) for _, d in entries])

                if cut:
                    self.assertFalse(any("Last Updated" in line for line in view["lines"]))
                    continue
                clock = LAST_LINE.search(page[: -len(CRLF)]).groups()
                footer = [shown(line) for line in view["lines"][-3:]]
                self.assertEqual(footer, [
                    "Generated by Varnock v1.00 for DOS",
                    "Visit our Support BBS today at " + SUPPORT_ADDRESS.decode(),
                    "Last Updated: %s-%s-%s at %s:%s:%s" % tuple(g.decode() for g in clock),
                ])


class SamplePictureTest(unittest.TestCase):
    """The README's picture: the record beside it names the page it was
    made from and the picture itself, so neither can change alone."""

    def setUp(self):
        require_binary(self)

    def test_the_picture_shows_todays_example_page(self):
        record = sample_page.read_record()
        board = Board(self)
        board.write("config.dat", EXAMPLE_SETTINGS)
        board.write("files.bbs", EXAMPLE_LISTING)
        self.assertEqual(board.run().returncode, 0)
        redo = "; make screenshot renders it anew"
        self.assertEqual(sample_page.page_digest(board.read("files.htm")), record["page-sha256"],
                         "the example's page is not the one the picture shows" + redo)
        with open(sample_page.PICTURE, "rb") as f:
            picture = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(picture, record["picture-sha256"],
                         f"{sample_page.PICTURE} is not the picture its record names" + redo)


if __name__ == "__main__":
    unittest.main()
