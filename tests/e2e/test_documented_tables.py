"""The tables of error numbers and location numbers in the guide
(docs/troubleshooting.md) and the manual page say what the program
reports. The program's own tables are the
one source: the documents give the same numbers, each location row names
the operation its number stands for, and for a report the program gives,
the guide has a row that names the operation that failed. On which
systems a number can arise follows from the code as well: the errno and
Win32 tables of each system's file system, the channel table's number for
each failure kind, and the errors the program raises itself; the guide's
"on" column and the numbers the guide and the manual page say cannot
arise must agree with it, so a new row of any of those tables is checked
in the documents."""

import os
import re
import resource
import shutil
import subprocess
import unittest

from failure_harness import SETTINGS, good_listing, stopped
from varnock_e2e import (
    SOURCE_DIR,
    Board,
    banner_rows,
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


# The systems whose file systems the program has, by their names in the
# table of the top CMakeLists.txt, and the word the guide's "on" column
# gives a row that arises on only one of them.
SYSTEMS = {"posix": "Linux", "win32": "Windows"}

# Checks of a call's own arguments that the run, whose file names, channel
# numbers and modes are fixed, never fails: the error number's name and a
# piece of the condition it is raised on.
ARGUMENT_CHECKS = [
    ("kBadFileName", "used.empty()"),
    ("kFileAlreadyOpen", "find_channel(number)"),
    ("kBadFileNumber", "channel == nullptr"),
    ("kBadFileMode", "channel.mode !="),
]


def code_of(path):
    """The source file's text without its comments."""
    return re.sub(r"//[^\n]*", "", source(path))


def program_sources(pattern):
    """The program's sources (tests left out) whose paths match `pattern`."""
    paths = []
    for folder in ("platform", "errors", "console", "textfiles", "conversion"):
        for name in sorted(os.listdir(os.path.join(SOURCE_DIR, folder))):
            path = f"{folder}/{name}"
            if name.endswith(".cc") and not name.endswith("_test.cc") and re.fullmatch(pattern, path):
                paths.append(path)
    return paths


def system_sources(system):
    """The platform sources the table of the top CMakeLists.txt names for
    `system`: its five services and the others it needs."""
    table = re.sub(r"#[^\n]*", "", source("CMakeLists.txt"))
    row = re.search(rf"varnock_system\({system}\s(.*?)\)", table, re.S)
    if row is None:
        raise AssertionError(f"no varnock_system({system} ...) in CMakeLists.txt")
    return [f"platform/{name}" for name in re.findall(r"\b\w+\.cc\b", row.group(1))]


def error_for_kind():
    """{failure kind: error number} from the switch of the failure kinds, where
    the kinds that share a number stand together; a kind it does not name
    takes the number after the switch."""
    number = dict(program_enum("errors/run_time_error.h", "ErrorNumber"))
    text = code_of("errors/os_failure.cc")
    body = re.search(r"ErrorNumber error_for_os_failure\(FsFailure \w+\) \{(.*?)\n\}", text, re.S)
    if body is None:
        raise AssertionError("no error_for_os_failure in errors/os_failure.cc")
    numbers = {}
    pending = []
    for kind, name in re.findall(r"case FsFailure::(k\w+):|return ErrorNumber::(k\w+);", body.group(1)):
        if kind:
            pending.append(kind)
            continue
        numbers.update((k, number[name]) for k in pending)
        pending = []
    otherwise = number[re.findall(r"return ErrorNumber::(k\w+);", body.group(1))[-1]]
    headers = "".join(code_of(f"platform/{name}") for name in sorted(os.listdir(os.path.join(
        SOURCE_DIR, "platform"))) if name.endswith(".h"))
    enum = re.search(r"enum class[^{]*\bFsFailure\s*\{(.*?)\};", headers, re.S)
    if enum is None:
        raise AssertionError("no enum class FsFailure in platform/")
    kinds = re.findall(r"\b(k\w+)\b", enum.group(1))
    return {kind: numbers.get(kind, otherwise) for kind in kinds if kind != "kNone"}


def errors_on(system):
    """The error numbers a run can meet on `system`: those of the failure
    kinds its file system reports (every kind its sources name), and those
    the program raises itself but for the argument checks."""
    number = dict(program_enum("errors/run_time_error.h", "ErrorNumber"))
    to_number = error_for_kind()
    arising = set()
    for path in system_sources(system):
        arising |= {to_number[k] for k in re.findall(r"FsFailure::(k\w+)", code_of(path)) if k in to_number}
    for path in program_sources(r"(errors|console|textfiles|conversion)/\w+\.cc"):
        code = code_of(path)
        for raised in re.finditer(r"(?:throw_error\(|RunTimeError\{)ErrorNumber::(k\w+)", code):
            condition = code[: raised.start()].rsplit("if (", 1)[-1]
            if not any(raised.group(1) == name and piece in condition for name, piece in ARGUMENT_CHECKS):
                arising.add(number[raised.group(1)])
    return arising


def numbers_said_not_to_arise(text):
    """The numbers of the sentence that says which numbers cannot arise."""
    sentence = re.search(r"([^.]*\bcannot arise\b[^.]*)", text.replace("\n", " "))
    if sentence is None:
        raise AssertionError("no sentence names the numbers that cannot arise")
    before = sentence.group(1).split("cannot arise")[0]
    return {int(n) for n in re.findall(r"\b\d+\b", before)}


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


# The page of the guide that lists the error and location numbers.
GUIDE_TABLES = "docs/troubleshooting.md"


def guide_tables(test):
    path = os.path.join(SOURCE_DIR, GUIDE_TABLES)
    if not os.path.exists(path):
        test.fail(f"{GUIDE_TABLES} is missing; it must list the error and location numbers")
    tables = markdown_tables(source(GUIDE_TABLES))

    def named(table, pattern):
        title, header, _ = table
        return re.search(pattern, title + " " + " ".join(header), re.I)

    locations = [t for t in tables if named(t, r"location|pgm-ctr")]
    errors = [t for t in tables if t not in locations and named(t, r"error")]
    test.assertEqual(len(locations), 1, "one location table, under a heading naming locations")
    test.assertEqual(len(errors), 1, "one error table, under a heading naming errors")
    return numbered_rows(errors[0]), numbered_rows(locations[0])


def guide_error_table(test):
    tables = markdown_tables(source(GUIDE_TABLES))
    errors = [t for t in tables if re.search(r"error", t[0], re.I) and not re.search(r"location", t[0], re.I)]
    test.assertEqual(len(errors), 1, "one error table, under a heading naming errors")
    return errors[0]


def guide_error_rows(test):
    """(number, cells after the number) of each row of the guide's error
    table."""
    _, _, body = guide_error_table(test)
    return [(number, cells[1:]) for cells in body for number in numbers_of_cell(cells[0])]


def guide_error_section(test):
    """The guide's text under the error table's heading."""
    title, _, _ = guide_error_table(test)
    match = re.search(r"^#+ " + re.escape(title) + r"\n(.*?)(?=^#|\Z)", source(GUIDE_TABLES), re.S | re.M)
    return match.group(1)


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


class ErrorsOfEachSystemTest(unittest.TestCase):
    """The guide's "on" column, and the numbers the guide and the manual
    page say cannot arise, follow from the program's own tables: the errno
    and Win32 tables of each system's file system, the channel table's
    numbers for their kinds, and the errors the program raises itself."""

    def test_the_guide_says_on_which_systems_each_number_arises(self):
        on = {system: errors_on(system) for system in SYSTEMS}
        for number, cells in guide_error_rows(self):
            where = {SYSTEMS[s] for s in SYSTEMS if number in on[s]}
            expected = "both" if len(where) == len(SYSTEMS) else " and ".join(sorted(where))
            with self.subTest(number=number):
                self.assertEqual(cells[-1], expected,
                                 f"guide's error {number}: the program meets it on {sorted(where) or 'none'}")
        documented = {n for n, _ in guide_error_rows(self)}
        self.assertLessEqual(set().union(*on.values()), documented,
                             "numbers a run can meet that the guide has no row for")

    def test_the_guide_names_the_numbers_that_arise_nowhere(self):
        arising = set().union(*(errors_on(system) for system in SYSTEMS))
        said = numbers_said_not_to_arise(guide_error_section(self))
        self.assertEqual(said & set(error_numbers()), set(error_numbers()) - arising)
        self.assertFalse(said & arising)

    def test_the_manual_names_the_numbers_that_cannot_arise_on_linux(self):
        arising = errors_on("posix")
        text = source("man/varnock.1")
        said = numbers_said_not_to_arise(text)
        self.assertEqual(said & set(error_numbers()), set(error_numbers()) - arising)
        self.assertFalse(said & arising)
        errors, _ = manual_tables(text)
        self.assertEqual({n for n, _ in errors}, arising, "the manual's error table: the numbers Linux meets")


class MakeHelpTest(unittest.TestCase):
    def test_every_target_of_the_makefile_has_a_note_for_make_help(self):
        # make help prints the "## " note of each rule line; a rule without
        # one would be missing from the list.
        rules = [line for line in re.findall(r"^[^\t#=\n][^=\n]*?:(?![=:]).*$", source("Makefile"), re.M)
                 if not line.startswith(".PHONY")]
        self.assertGreater(len(rules), 10)
        for rule in rules:
            with self.subTest(rule=rule):
                self.assertIn(" ## ", rule)


def build_text_defaults():
    """{cache setting or text: its value} as the top CMakeLists.txt sets
    them, and the project's version."""
    text = source("CMakeLists.txt")
    values = dict(re.findall(r'^set\((VARNOCK_\w+) "([^"]*)"', text, re.M))
    values["VERSION"] = re.search(r"^project\(\w+ VERSION (\S+)", text, re.M).group(1)
    cache = re.findall(r'^set\((VARNOCK_\w+) "[^"]*"\s+CACHE STRING', text, re.M)
    return values, cache


class BuildTextsTest(unittest.TestCase):
    """The banner at the top of the README and the table of build settings
    in HACKING.md show what a build of the defaults of CMakeLists.txt
    shows: a new wording there fails until both say it."""

    def test_the_readmes_banner_is_the_default_build_s(self):
        values, _ = build_text_defaults()
        texts = {name: values["VARNOCK_" + name.upper()].encode() for name in (
            "program_title", "author_name", "author_email", "rights_notice", "support_address")}
        texts["version"] = values["VERSION"].encode()
        readme = source("README.md")
        block = re.search(r"^```\n\$ cd [^\n]*\n\$ varnock\n(.*?)^\$\n```", readme, re.S | re.M)
        self.assertIsNotNone(block, "the README shows a run of varnock at its top")
        self.assertEqual(block.group(1).encode().split(b"\n")[:-1], banner_rows(texts))

    def test_the_table_of_build_settings_gives_the_defaults(self):
        values, cache = build_text_defaults()
        (table,) = [t for t in markdown_tables(source("HACKING.md")) if t[0] == "Build-time texts"]
        _, header, body = table
        self.assertEqual(header[:2], ["setting", "default"])
        shown = {row[0].strip("`"): row[1].strip("`") for row in body}
        self.assertEqual(shown, {name: values[name] for name in cache})


def headings_and_links(path):
    """(the anchors of the document's headings, (link target, line) of each
    relative link), code left out: a fenced block's lines and `code`."""
    anchors, links, fenced = set(), [], False
    for number, line in enumerate(source(path).splitlines(), start=1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        heading = re.match(r"#+ (.*)", line)
        if heading:
            anchors.add(re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-"))
        for target in re.findall(r"\]\(([^)\s]+)\)", re.sub(r"`[^`]*`", "", line)):
            if not re.match(r"\w+:", target):
                links.append((target, number))
    return anchors, links


class SystemdNamesTest(unittest.TestCase):
    """The guide's table of the names systemd prints beside an exit status
    has a row for each number of the error table that systemd names, with
    systemd's name and the program's words for it."""

    def test_each_named_number_has_systemds_name_and_the_programs_words(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze names the statuses")
        listed = subprocess.run(["systemd-analyze", "exit-status"], capture_output=True, text=True,
                                check=True, timeout=60).stdout
        systemd = {int(n): name for name, n in re.findall(r"^(\w+)\s+(\d+)\s+\w+$", listed, re.M)}
        (table,) = [t for t in markdown_tables(source(GUIDE_TABLES)) if t[0].startswith("systemd")]
        rows = {number: cells for number, cells in ((int(row[0]), row[1:]) for row in table[2])}
        errors = {number for number, _ in guide_error_rows(self)}
        self.assertEqual(set(rows), {n for n in errors if n in systemd and n < 200})
        words = error_meanings()
        for number, (shown, meaning) in rows.items():
            with self.subTest(number=number):
                self.assertEqual(shown, f"`{number}/{systemd[number]}`")
                self.assertTrue(meaning.startswith(words[number]), meaning)


def guide_pages():
    return ["docs/" + name for name in sorted(os.listdir(os.path.join(SOURCE_DIR, "docs")))
            if name.endswith(".md")]


def linked_path(document, target):
    """The path, from the source tree, of the file a link of `document`
    leads to, and the anchor it names there."""
    file, _, anchor = target.partition("#")
    if not file:
        return document, anchor
    return os.path.normpath(os.path.join(os.path.dirname(document), file)), anchor


class GuideLinksTest(unittest.TestCase):
    def test_every_link_of_the_readme_and_the_guide_leads_somewhere(self):
        for document in ["README.md", "HACKING.md", *guide_pages()]:
            for target, line in headings_and_links(document)[1]:
                with self.subTest(document=document, line=line, target=target):
                    path, anchor = linked_path(document, target)
                    self.assertTrue(os.path.exists(os.path.join(SOURCE_DIR, path)), path)
                    if anchor and path.endswith(".md"):
                        self.assertIn(anchor, headings_and_links(path)[0])

    def test_the_guide_links_no_file_outside_it(self):
        # The packages install the guide's pages in a folder of their own,
        # without the sources around them.
        for page in guide_pages():
            for target, line in headings_and_links(page)[1]:
                with self.subTest(page=page, line=line):
                    self.assertEqual(os.path.dirname(linked_path(page, target)[0]), "docs", target)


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


class GuideTablesTest(unittest.TestCase):
    def test_error_table_lists_only_numbers_of_the_program(self):
        # Numbers the program holds but cannot meet on this platform may be
        # left out; the reports below show the ones it meets are all in.
        errors, _ = guide_tables(self)
        self.assertLessEqual({n for n, _ in errors}, set(error_numbers()))
        words = error_meanings()
        for number, meaning in errors:
            self.assertTrue(meaning.startswith(words[number] + " "),
                            f"error {number}: the program says {words[number]!r}, the guide {meaning!r}")

    def test_location_table_lists_every_location_for_its_operation(self):
        _, rows = guide_tables(self)
        check_location_rows(self, GUIDE_TABLES, rows)

    def test_reports_of_the_program_are_explained(self):
        require_binary(self)
        errors, locations = guide_tables(self)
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
