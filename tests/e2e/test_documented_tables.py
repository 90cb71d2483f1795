"""The tables of error numbers and location numbers in the README and the
manual page say what the program reports. The program's own tables are the
one source: the documents give the same numbers, each location row names
the operation its number stands for, and for a report the program gives,
the README has a row that names the operation that failed."""

import os
import re
import resource
import unittest

from failure_harness import SETTINGS, good_listing, stopped
from varnock_e2e import (
    SOURCE_DIR,
    Board,
    locations,
    program_enum,
    require_binary,
    run_without_terminal,
    skip_on_windows,
)


def source(path):
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as f:
        return f.read()


def error_numbers():
    return [value for _, value in program_enum("errors/run_time_error.h", "ErrorNumber")]


def error_meanings():
    """{number: the program's words for it} from the switch of
    errors/run_time_error.cc, where cases that share words stand together."""
    number = dict(program_enum("errors/run_time_error.h", "ErrorNumber"))
    words = {}
    pending = []
    for name, said in re.findall(r'case ErrorNumber::(k\w+):|return "([^"]*)";',
                                 source("errors/run_time_error.cc")):
        if name:
            pending.append(number[name])
            continue
        words.update((n, said) for n in pending)
        pending = []
    return words


# What a location's name says of its operation, and so what a row of a
# document for it must say: (pattern of the name, words the row holds,
# words it must not hold). Page lines are "header line 1", "entry line 2"
# and so on.
STEP_WORDS = [
    (r"kBanner", ["banner"], []),
    (r"kOpenListing", ["opening", "files.bbs"], []),
    (r"kOpenPage", ["opening", "files.htm"], []),
    (r"kOpenSettings", ["opening", "config.dat"], []),
    (r"kReadTitle", ["reading", "title"], ["subtitle"]),
    (r"kReadSubtitle", ["reading", "subtitle"], []),
    (r"kListingEndTest", ["end"], []),
    (r"kReadListingLine", ["reading", "listing line"], []),
    (r"kSplit\w+", ["split"], []),
    (r"k(?P<part>Header|Entry|Footer)(?P<line>\d)Piece\d+", ["taking up"], ["joining"]),
    (r"k(?P<part>Header|Entry|Footer)(?P<line>\d)Join\w+", ["joining"], ["taking up"]),
    (r"k(?P<part>Header|Entry|Footer)(?P<line>\d)Write", ["writing"], ["line end"]),
    (r"k(?P<part>Header|Entry|Footer)(?P<line>\d)End", ["line end"], []),
    (r"k(?P<part>Header|Entry|Footer)(?P<line>\d)DateText", ["date"], ["joining"]),
    (r"k(?P<part>Header|Entry|Footer)(?P<line>\d)TimeText", ["time"], ["joining"]),
    (r"kClosePage", ["closing", "files.htm"], []),
]


def step_words(name):
    """(words a row for location `name` holds, words it must not hold)."""
    for pattern, words, absent in STEP_WORDS:
        match = re.fullmatch(pattern, name)
        if match is None:
            continue
        if "part" in match.groupdict():
            words = [f"{match['part'].lower()} line {match['line']}", *words]
        return words, absent
    raise AssertionError(f"no words known for location {name}")


def check_location_rows(test, document, rows):
    """`rows`, (number, text) of a document's location table, give every
    location of the program in order, each describing its own operation."""
    test.assertEqual([n for n, _ in rows], [v for _, v in locations()], document)
    for (name, number), (_, text) in zip(locations(), rows):
        words, absent = step_words(name)
        for word in words:
            test.assertIn(word, text.lower(), f"{document}, location {number} ({name})")
        for word in absent:
            test.assertNotIn(word, text.lower(), f"{document}, location {number} ({name})")


def manual_tables(text):
    """Every tbl table of the manual page as (number, text) rows, the text
    with the font and quote escapes taken out."""
    tables = []
    for block in re.findall(r"^\.TS\n(.*?)^\.TE$", text, re.S | re.M):
        rows = re.findall(r"^(\d+)\tT\{\n(.*?)\nT\}$", block, re.S | re.M)
        plain = [
            (int(n), re.sub(r"\\f[BIRP]|\\\(lq|\\\(rq", "", cell).replace("\n", " "))
            for n, cell in rows
        ]
        tables.append(plain)
    return tables


def markdown_tables(text):
    """Every table of the text as (title, header cells, body rows of cells),
    the title being the nearest heading above it."""
    tables = []
    title = ""
    block = []
    for line in text.splitlines() + [""]:
        if line.strip().startswith("|"):
            block.append([cell.strip() for cell in line.strip().strip("|").split("|")])
            continue
        if len(block) >= 2:
            body = [row for row in block[1:] if not all(re.fullmatch(r":?-+:?", c) for c in row)]
            tables.append((title, block[0], body))
        block = []
        if line.startswith("#"):
            title = line.lstrip("#").strip()
    return tables


def numbers_of_cell(cell):
    """The numbers a first cell names: one, or a list ("51, 57 and 67")."""
    plain = cell.replace("`", "").replace("*", "")
    if re.sub(r"\d+|,|\band\b|\bor\b|\s", "", plain):
        return []
    return [int(n) for n in re.findall(r"\d+", plain)]


def numbered_rows(table):
    """(number, text of the row's other cells) for each row of the table."""
    _, _, body = table
    rows = []
    for cells in body:
        for number in numbers_of_cell(cells[0]):
            rows.append((number, " ".join(cells[1:])))
    return rows


def readme_tables(test):
    path = os.path.join(SOURCE_DIR, "README.md")
    if not os.path.exists(path):
        test.fail("README.md is missing; it must list the error and location numbers")
    tables = markdown_tables(source("README.md"))

    def named(table, pattern):
        title, header, _ = table
        return re.search(pattern, title + " " + " ".join(header), re.I)

    locations = [t for t in tables if named(t, r"location|pgm-ctr")]
    errors = [t for t in tables if t not in locations and named(t, r"error")]
    test.assertEqual(len(locations), 1, "one location table, under a heading naming locations")
    test.assertEqual(len(errors), 1, "one error table, under a heading naming errors")
    return numbered_rows(errors[0]), numbered_rows(locations[0])


class ProgramTablesTest(unittest.TestCase):
    def test_every_error_number_has_words_of_its_own(self):
        words = error_meanings()
        self.assertEqual(sorted(words), sorted(error_numbers()))
        self.assertEqual(len(set(words.values())), len(words))

    def test_location_numbers_are_unique_positive_and_in_declared_order(self):
        values = [value for _, value in locations()]
        self.assertGreater(len(values), 1)
        self.assertEqual(values, sorted(set(values)))
        self.assertGreater(values[0], 0)

    def test_error_numbers_fit_an_exit_status(self):
        for value in error_numbers():
            self.assertTrue(1 <= value <= 255, value)


class ManualTablesTest(unittest.TestCase):
    def tables(self):
        tables = manual_tables(source("man/varnock.1"))
        self.assertEqual(len(tables), 2, "an error table, then a location table")
        return tables

    def test_error_table_lists_only_numbers_of_the_program(self):
        errors, _ = self.tables()
        self.assertTrue(errors)
        self.assertLessEqual({n for n, _ in errors}, set(error_numbers()))

    def test_location_table_lists_every_location_for_its_operation(self):
        _, rows = self.tables()
        check_location_rows(self, "man/varnock.1", rows)


class ReadmeTablesTest(unittest.TestCase):
    def test_error_table_lists_only_numbers_of_the_program(self):
        # Numbers the program holds but cannot meet on this platform may be
        # left out; the reports below show the ones it meets are all in.
        errors, _ = readme_tables(self)
        self.assertLessEqual({n for n, _ in errors}, set(error_numbers()))
        words = error_meanings()
        for number, meaning in errors:
            self.assertTrue(meaning.startswith(words[number] + " "),
                            f"error {number}: the program says {words[number]!r}, the README {meaning!r}")

    def test_location_table_lists_every_location_for_its_operation(self):
        _, rows = readme_tables(self)
        check_location_rows(self, "README.md", rows)

    def test_reports_of_the_program_are_explained(self):
        require_binary(self)
        errors, locations = readme_tables(self)
        meaning = dict(errors)
        operation = dict(locations)
        for what, files, named in (
            ("no listing", {"config.dat": SETTINGS}, "files.bbs"),
            ("no settings", {"files.bbs": good_listing(1)}, "config.dat"),
            ("empty settings", {"files.bbs": b"", "config.dat": b""}, "title"),
            ("settings of one line", {"files.bbs": b"", "config.dat": b"Board\r\n"}, "subtitle"),
            ("title too long", {"files.bbs": b"", "config.dat": b"T" * 32744 + b"\r\n\r\n"}, "join"),
            ("listing line too short", {"files.bbs": b"x\r\n", "config.dat": SETTINGS}, "split"),
            ("page full at once", {"files.bbs": b"", "config.dat": SETTINGS}, "writ"),
        ):
            with self.subTest(what):
                if what == "page full at once":
                    skip_on_windows(self, "Windows has no file size limit")
                board = Board(self)
                for name, data in files.items():
                    board.write(name, data)
                limits = [(resource.RLIMIT_FSIZE, 0)] if what == "page full at once" else []
                error, location = stopped(self, run_without_terminal(board, limits=limits))
                self.assertIn(error, meaning)
                self.assertIn(location, operation)
                self.assertIn(named, operation[location].lower())


if __name__ == "__main__":
    unittest.main()
