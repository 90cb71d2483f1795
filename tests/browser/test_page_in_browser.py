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

The guide's readable copy (the page converted to UTF-8 into a web folder
by its varnock-publish and served from this machine with charset=utf-8) shows the listings'
box-drawing characters and accented letters as the Unicode characters
their code page means. And the picture of the example page in docs/
still shows the page the program makes of it today."""

import functools
import hashlib
import html.parser
import http.server
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
import urllib.parse

import devtools
import sample_page
from test_sysop_recipes import NIGHTLY, PUBLISHING, Scene, section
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


def open_browser(cls):
    """One browser for the tests of `cls`, closed after them. Without a
    browser these tests fail: passing without one would say nothing of
    what a visitor sees."""
    cls.browser = devtools.Browser().__enter__()
    cls.addClassCleanup(cls.browser.__exit__, None, None, None)


class PageInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        open_browser(cls)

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


class ContentTypeHandler(http.server.SimpleHTTPRequestHandler):
    """Serves a folder as a web server configured by the guide does: its
    pages with charset=utf-8 in their Content-Type."""

    def guess_type(self, path):
        return "text/html; charset=utf-8"

    def log_message(self, *args):
        pass


def serve(folder):
    """A web server of `folder` on a free port of this machine, for the
    test's time; returns its address."""
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(ContentTypeHandler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


# The listings with the letters and lines that browsers show wrong, with
# the code page each was written in and characters a visitor must see.
READABLE_CASES = [
    ("files_bbs-gus_archive-toastednet_org.bbs", "CP437", "cp437", "─░▒▓█▄▌▐▀Ç"),
    ("files_bbs-expanding_your_bbs-david_wolfe-1995.bbs", "CP437", "cp437", "ß"),
    ("an Amiga listing", "ISO-8859-1", "latin-1", "üöéÄ"),
]
AMIGA_LISTING = (b"MUSIK.LHA    M\xfcsik von J\xf6rg, caf\xe9 \xc4rger\r\n"
                 b"README.TXT   plain\r\n")


class ReadableCopyTest(unittest.TestCase):
    """The guide's readable copy: the page converted to UTF-8 into a web
    folder by the guide's varnock-publish, and served with charset=utf-8.
    Chromium then shows each description's box-drawing characters and
    accented letters as the Unicode characters the listing's code page
    means."""

    @classmethod
    def setUpClass(cls):
        open_browser(cls)

    def setUp(self):
        self.scene = Scene(self)
        self.scene.install_publisher()
        self.publishing = section(NIGHTLY, PUBLISHING).replace("\n", " ")

    def test_a_visitor_reads_the_letters_and_lines(self):
        for name, code_page, codec, must_show in READABLE_CASES:
            with self.subTest(listing=name):
                listing = AMIGA_LISTING if name.startswith("an ") else source_file(
                    "tests", "data", name)
                # Without the short lines, which a sysop takes out first.
                listing = CRLF.join(line for line in listing_lines(listing)
                                    if len(line) >= 13) + CRLF
                board = Board(self)
                board.write("config.dat", SAMPLE_SETTINGS)
                board.write("files.bbs", listing)
                self.assertEqual(board.run().returncode, 0)
                web = tempfile.mkdtemp(prefix="varnock-web-")
                self.addCleanup(shutil.rmtree, web, ignore_errors=True)
                command = "varnock-publish /var/www/files/dos"
                if code_page != "CP437":
                    command += " " + code_page
                    self.assertIn(f"`{command}`", self.publishing)
                subprocess.run(["/bin/sh", "-c", self.scene.here(command).replace(
                    self.scene.web + "/dos", web)], cwd=board.path, env=self.scene.env,
                    check=True, timeout=60)
                server, address = serve(web)
                self.addCleanup(server.server_close)
                self.addCleanup(server.shutdown)
                tab = self.browser.open(address + "files.htm")
                try:
                    view = tab.evaluate(VIEW)
                finally:
                    tab.close()
                self.assertEqual(view["charset"], "UTF-8")
                entries = [split_line(line) for line in listing_lines(listing)]
                self.assertEqual(len(view["descriptions"]), len(entries))
                self.assert_descriptions(view, entries, codec)
                text = "".join(view["descriptions"])
                self.assertEqual([c for c in must_show if c not in text], [])

    def assert_descriptions(self, view, entries, codec):
        for number, ((_, description), seen) in enumerate(
                zip(entries, view["descriptions"]), start=1):
            self.assertEqual(shown(seen), shown(text_of(description.decode(codec))),
                             f"description of entry {number}")


class SamplePictureTest(unittest.TestCase):
    """The guide's picture: the record beside it names the page it was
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
