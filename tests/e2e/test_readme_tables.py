"""The README's tables of error numbers and location numbers say what the
program reports: the same numbers as the program's own tables, and for a
report the program gives, a row that names the operation that failed."""

import os
import re
import resource
import unittest

from failure_harness import SETTINGS, good_listing, run, stopped
from varnock_e2e import SOURCE_DIR, Board, require_binary


def source(path):
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as f:
        return f.read()


def enum_values(text, enum_name):
    """(name, value) of each enumerator of `enum class enum_name`, in order."""
    body = re.search(r"enum class " + enum_name + r"\b[^{]*\{(.*?)\};", text, re.S)
    if body is None:
        raise AssertionError(f"no enum class {enum_name}")
    return [(name, int(value)) for name, value in re.findall(r"(k\w+)\s*=\s*(\d+)", body.group(1))]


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
    def test_location_numbers_are_unique_positive_and_in_declared_order(self):
        values = [value for name, value in enum_values(source("conversion/location.h"), "Location")]
        self.assertGreater(len(values), 1)
        self.assertEqual(values, sorted(set(values)))
        self.assertGreater(values[0], 0)

    def test_error_numbers_fit_an_exit_status(self):
        for name, value in enum_values(source("errors/run_time_error.h"), "ErrorNumber"):
            self.assertTrue(1 <= value <= 255, name)


class ReadmeTablesTest(unittest.TestCase):
    def test_error_table_lists_only_numbers_of_the_program(self):
        # Numbers the program holds but cannot meet on this platform may be
        # left out; the reports below show the ones it meets are all in.
        errors, _ = readme_tables(self)
        program = {v for _, v in enum_values(source("errors/run_time_error.h"), "ErrorNumber")}
        self.assertLessEqual({n for n, _ in errors}, program)
        for number, meaning in errors:
            self.assertTrue(meaning.strip(), f"error {number} has no meaning")

    def test_location_table_lists_every_location_in_order(self):
        _, locations = readme_tables(self)
        program = [v for _, v in enum_values(source("conversion/location.h"), "Location")]
        self.assertEqual([n for n, _ in locations], program)
        for number, operation in locations:
            self.assertTrue(operation.strip(), f"location {number} names no operation")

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
                board = Board(self)
                for name, data in files.items():
                    board.write(name, data)
                limits = [(resource.RLIMIT_FSIZE, 0)] if what == "page full at once" else []
                error, location = stopped(self, run(board, limits=limits))
                self.assertIn(error, meaning)
                self.assertIn(location, operation)
                self.assertIn(named, operation[location].lower())


if __name__ == "__main__":
    unittest.main()
