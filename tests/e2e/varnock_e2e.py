"""Shared helpers of the end-to-end tests: run the real program in a fresh
temporary directory and build the page that the rules predict."""

import json
import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest

import page_oracle
from page_oracle import (  # noqa: F401 (the tests take them from here)
    CRLF,
    LAST_LINE,
    entry_lines,
    header_lines,
    listing_lines,
    page_bytes,
    split_line,
)

BIN = os.environ.get("VARNOCK_BIN", "")
# A program built for another machine runs through an emulator, named with
# its options: "qemu-aarch64 -L /usr/aarch64-linux-gnu", "wine". Empty
# for a program of this machine.
EMULATOR = shlex.split(os.environ.get("VARNOCK_EMULATOR", ""))
EMULATED = bool(EMULATOR)
# A Windows build (varnock.exe under wine) has no POSIX terminal, signals,
# resource limits, flock or FIFOs; the checks that need them say so.
WINDOWS = BIN.lower().endswith(".exe")
SANITIZED = os.environ.get("VARNOCK_SANITIZED", "0") == "1"
# How long a test waits for the program, or for a terminal, before it
# gives up: generously, since the machine may be loaded and the sanitizers
# and the emulators slow every run down; every wait ends as soon as what
# it waits for has come.
WAIT_SECONDS = 60 * (4 if SANITIZED or EMULATED else 1)
SOURCE_DIR = os.environ.get(
    "VARNOCK_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
)


def build_texts():
    """The texts the program was built with (its title and version, the
    author, the rights notice, the support address), from the JSON file the
    build makes beside the generated header the program takes them from:
    the one VARNOCK_BUILD_TEXTS names, else the one of the program's build
    folder."""
    path = os.environ.get("VARNOCK_BUILD_TEXTS") or os.path.join(
        os.path.dirname(os.path.abspath(BIN)), "generated", "build_texts.json")
    try:
        with open(path, encoding="utf-8") as f:
            return {name: text.encode("utf-8") for name, text in json.load(f).items()}
    except OSError as error:
        raise unittest.SkipTest(f"no build texts ({error}): run the tests through ctest") from None


TEXTS = build_texts() if BIN else {}
SUPPORT_ADDRESS = TEXTS.get("support_address", b"")
VERSION = TEXTS.get("version", b"")


def banner_rows(texts):
    """The banner's rows made of `texts`, as the program draws them."""
    return [
        b"",
        texts.get("program_title", b""),
        b"Version " + texts.get("version", b""),
        b"Programming by " + texts.get("author_name", b"") + b" (" + texts.get("author_email", b"") + b")",
        texts.get("rights_notice", b""),
        b"",
        b"Support BBS:  " + texts.get("support_address", b""),
        b"",
    ]


BANNER_ROWS = banner_rows(TEXTS)

# The banner as plain lines, as a terminal that takes no escape sequences
# gets it.
PLAIN_BANNER = b"".join(row + b"\n" for row in BANNER_ROWS)


def program_enum(path, enum_name):
    """(name, value) of each enumerator of `enum class enum_name` in the
    program's source file `path` (relative to the source tree), in order."""
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as f:
        text = f.read()
    body = re.search(r"enum class " + enum_name + r"\b[^{]*\{(.*?)\};", text, re.S)
    if body is None:
        raise AssertionError(f"no enum class {enum_name} in {path}")
    return [(name, int(value)) for name, value in re.findall(r"(k\w+)\s*=\s*(\d+)", body.group(1))]


def locations():
    """(name, number) of every location of the run, from the program's own
    table, in order."""
    return program_enum("conversion/location.h", "Location")


def location_number(name):
    """The location number the report names for the operation `name`
    ("kOpenListing", say)."""
    return dict(locations())[name]


def require_binary(test):
    if not BIN or not os.access(BIN, os.X_OK):
        raise unittest.SkipTest("VARNOCK_BIN does not name the built program")


def program_command(program=None):
    """The command that runs the program (the built one, or a copy of it at
    `program`): through the emulator when there is one."""
    return [*EMULATOR, program or BIN]


def skip_when_emulated(test, why):
    """For the few checks that need the program to run natively: `why`
    says what the emulator stands in the way of."""
    if EMULATED:
        test.skipTest("under %s: %s" % (EMULATOR[0], why))


def skip_on_windows(test, why):
    """For the checks a Windows build cannot meet, or wine cannot show:
    `why` says which."""
    if WINDOWS:
        test.skipTest("Windows build: " + why)


class Board:
    """A fresh board directory: write files into it, run the program, read
    the page back. Removed when the test ends."""

    def __init__(self, test):
        self.path = tempfile.mkdtemp(prefix="varnock-e2e-")
        test.addCleanup(shutil.rmtree, self.path, ignore_errors=True)

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        with open(self.file(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.file(name))

    def run(self, **options):
        """Runs the program here with no terminal (see run_without_terminal)."""
        return run_without_terminal(self, **options)


def run_without_terminal(board, command=None, env=None, limits=(), pending_signals=(),
                         before_exec=None, timeout=WAIT_SECONDS):
    """Runs `command`, by default the program, in the board's directory with
    no controlling terminal (a new session, as from cron or a service):
    standard input is empty, standard output and error are caught (a
    failure is reported on standard error). `env` is the whole
    environment (by default this one). In the child, before the program
    starts: the resource `limits`, pairs of (resource, value), are set;
    `pending_signals` are blocked and raised, so that they are pending when
    the program unblocks them; then `before_exec` runs. Returns the
    CompletedProcess; a run still going after `timeout` seconds is killed
    and fails the test with what it wrote until then."""

    def prepare():
        for which, value in limits:
            resource.setrlimit(which, (value, value))
        make_pending(pending_signals)
        if before_exec is not None:
            before_exec()

    try:
        return subprocess.run(
            list(command or program_command()),
            cwd=board.path,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
            timeout=timeout,
            start_new_session=True,
            preexec_fn=prepare,
        )
    except subprocess.TimeoutExpired as expired:
        raise AssertionError(
            f"{expired.cmd} still ran after {timeout} s; standard output "
            f"{expired.stdout!r}, standard error {expired.stderr!r}") from None


def make_pending(signals):
    """Blocks `signals` in this process and raises them, so that they are
    pending when the program it is about to become unblocks them."""
    pending = {int(s) for s in signals}
    if pending:
        signal.pthread_sigmask(signal.SIG_BLOCK, pending)
        for sig in pending:
            os.kill(os.getpid(), sig)


def footer_lines():
    """The footer's lines but the last (which holds the clock), without line
    ends, with this build's texts."""
    return page_oracle.footer_lines(VERSION, SUPPORT_ADDRESS)


def expected_page_lines(title, subtitle, listing_data):
    """Every page line but the last (which holds the clock), without line
    ends, with this build's texts."""
    return page_oracle.expected_page_lines(title, subtitle, listing_data, VERSION, SUPPORT_ADDRESS)


def assert_page(test, page, title, subtitle, listing_data):
    """The page is the predicted lines, each ended by CR LF, then a last line
    of the clock's form ended by CR LF, and nothing after it."""
    prefix = page_bytes(expected_page_lines(title, subtitle, listing_data))
    test.assertEqual(page[: len(prefix)], prefix)
    last = page[len(prefix) :]
    test.assertTrue(last.endswith(CRLF), last)
    test.assertRegex(last[:-2], LAST_LINE)
