"""A build for another machine, run under its emulator, does what this
machine's own build does: on the example board, the real listings and a
failing board, the same page bytes (the clock aside), the same exit status
and the same report.

The native program comes from VARNOCK_NATIVE_BIN, which the cross test
targets (make test-arm64, make test-armhf) set."""

import os
import unittest

from varnock_e2e import CRLF, EMULATED, LAST_LINE, SOURCE_DIR, Board, program_command, require_binary

NATIVE_BIN = os.environ.get("VARNOCK_NATIVE_BIN", "")
SAMPLES_DIR = os.path.join(SOURCE_DIR, "tests", "data")
EXAMPLE_DIR = os.path.join(SOURCE_DIR, "example")
SAMPLE_SETTINGS = b"Night Owl Files" + CRLF + b"Area 7: Utilities & Games" + CRLF


def read(path):
    with open(path, "rb") as f:
        return f.read()


def boards():
    """(name, listing, settings or None): the example board, each real
    listing, and a board without its settings file."""
    yield "example", read(os.path.join(EXAMPLE_DIR, "files.bbs")), read(
        os.path.join(EXAMPLE_DIR, "config.dat"))
    for name in sorted(os.listdir(SAMPLES_DIR)):
        if name.endswith(".bbs"):
            yield name, read(os.path.join(SAMPLES_DIR, name)), SAMPLE_SETTINGS
    yield "no config.dat", read(os.path.join(EXAMPLE_DIR, "files.bbs")), None


def without_clock(page):
    """The page with its last line cut off when that line is the clock's."""
    if not page.endswith(CRLF):
        return page
    head, _, last = page[: -len(CRLF)].rpartition(CRLF)
    if LAST_LINE.fullmatch(last):
        return head + CRLF
    return page


class NativeMatchTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        if not EMULATED:
            self.skipTest("the program under test is this machine's own")
        if not NATIVE_BIN or not os.access(NATIVE_BIN, os.X_OK):
            self.skipTest("VARNOCK_NATIVE_BIN does not name this machine's build of the program")

    def outcome(self, command, listing, settings):
        board = Board(self)
        board.write("files.bbs", listing)
        if settings is not None:
            board.write("config.dat", settings)
        result = board.run(command=command, env=dict(os.environ, TZ="UTC"), timeout=120)
        page = without_clock(board.read("files.htm")) if board.exists("files.htm") else None
        return result.returncode, result.stdout, result.stderr, page

    def test_same_outcome_as_the_native_program(self):
        for name, listing, settings in boards():
            with self.subTest(board=name):
                native = self.outcome([NATIVE_BIN], listing, settings)
                emulated = self.outcome(program_command(), listing, settings)
                # Field by field, so that a failure names what differs.
                for what, mine, theirs in zip(("exit status", "stdout", "stderr", "page"),
                                              emulated, native):
                    self.assertEqual(mine, theirs, what)


if __name__ == "__main__":
    unittest.main()
