"""Runs as cron runs them: a new session with no controlling terminal and
standard input from /dev/null. A run that finishes writes nothing at all;
each failure of the guide's error table writes exactly one line on
standard error, "varnock: Error N at pgm-ctr: L: " and an explanation that
begins with the number's meaning from that table and names the file as it
stands in the directory and, for a listing line, its number."""

import fcntl
import os
import pwd
import re
import resource
import shutil
import subprocess
import tempfile
import unittest

from failure_harness import DIAGNOSTIC, SETTINGS, diagnosed, good_listing
from test_documented_tables import guide_tables, source
from varnock_e2e import BIN, SANITIZED, WINDOWS, Board, require_binary, skip_when_emulated

TOO_LONG = b"x" * 32751
# Past the first block the program reads (64 KiB), so the count of lines
# goes on over a refill.
MANY_ENTRIES = 3000


def listing_with(bad_line, before):
    """`before` good entries, then `bad_line`, then one more good entry."""
    return good_listing(before) + bad_line + b"\r\n" + good_listing(1)


def pread_error(path):
    """The errno that reading `path` at offset 0 gives here, or None."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return None
    try:
        os.pread(fd, 65536, 0)
    except OSError as error:
        return error.errno
    finally:
        os.close(fd)
    return None


class Case:
    """One failure: the board's files (bytes, or a function that makes the
    entry given the board), limits for the run, the error and explanation
    expected, and a function that says why the case can't run here (or
    None when it can)."""

    def __init__(self, what, error, explanation, files, limits=(), hold_page=False, cannot=None):
        self.what = what
        self.error = error
        self.explanation = explanation
        self.files = files
        self.limits = limits
        self.hold_page = hold_page
        self.cannot = cannot


def link_to(target):
    return lambda board, name: os.symlink(target, board.file(name))


def make_directory(board, name):
    os.mkdir(board.file(name))


def make_fifo(board, name):
    os.mkfifo(board.file(name))


def link_of_another_user(board, name):
    os.symlink("config.dat", board.file(name))
    os.lchown(board.file(name), pwd.getpwnam("nobody").pw_uid, -1)


def einval_file():
    for path in ("/proc/self/attr/current", "/proc/self/clear_refs"):
        if pread_error(path) == 22:
            return path
    return None


def needs_root_and_nobody():
    if os.geteuid() != 0:
        return "only root can give a link to another user"
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        return "there is no user nobody"
    return None


def needs_einval_file():
    return None if einval_file() else "no file here whose read fails with EINVAL"


def needs_eio_from_proc_mem():
    return None if pread_error("/proc/self/mem") == 5 else "/proc/self/mem reads without EIO here"


def needs_plain_build():
    return "the sanitizers need file handles of their own" if SANITIZED else None


def not_on_windows(why, otherwise=None):
    """For a case a Windows build can't meet or wine can't show: `why`
    says which; `otherwise` is the case's other condition."""
    def cannot():
        if WINDOWS:
            return "Windows build: " + why
        return otherwise() if otherwise else None
    return cannot


LF_LINE_ENDS = "lines end in LF only; DOS line ends (CR LF) are needed"
NO_SIZE_LIMIT = not_on_windows("Windows has no file size limit")
NO_FIFOS = not_on_windows("a Windows directory holds no FIFOs")
UNIX_LINKS = "wine follows a Unix link below the Win32 API, which never sees it"


GOOD = {"config.dat": SETTINGS, "files.bbs": good_listing(2)}

CASES = [
    Case("a short line in an upper-case listing", 5,
         "invalid argument: line 3 of FILES.BBS is shorter than 13 bytes",
         {"config.dat": SETTINGS, "FILES.BBS": listing_with(b"short", 2)}),
    Case("a blank line past the first block", 5,
         "invalid argument: line %d of files.bbs is shorter than 13 bytes" % (MANY_ENTRIES + 1),
         {"config.dat": SETTINGS, "files.bbs": listing_with(b" ", MANY_ENTRIES)}),
    Case("a listing line too long", 15,
         "text too long: line 2 of FILES.BBS is longer than 32750 bytes",
         {"config.dat": SETTINGS, "FILES.BBS": listing_with(TOO_LONG, 1)}),
    Case("a listing with LF line ends past the limit", 15,
         "text too long: line 1 of files.bbs is longer than 32750 bytes, as its " + LF_LINE_ENDS,
         {"config.dat": SETTINGS, "files.bbs": good_listing(2000).replace(b"\r\n", b"\n")}),
    Case("a description too long for its page line", 15,
         "text too long: line 1 of files.bbs makes a line of files.htm longer than 32750 bytes",
         {"config.dat": SETTINGS, "files.bbs": b"FOO.ZIP      " + b"d" * 32737 + b"\r\n"}),
    Case("a read the system rejects", 51, "bad file handle or argument while opening files.bbs",
         {"config.dat": SETTINGS, "files.bbs": lambda board, name: link_to(einval_file())(board, name)},
         cannot=needs_einval_file),
    Case("no listing", 53, "file not found: files.bbs", {"config.dat": SETTINGS}),
    Case("no settings", 53, "file not found: config.dat", {"files.bbs": good_listing(2)}),
    Case("a file size limit on an upper-case page", 61, "disk full while writing FILES.HTM",
         {**GOOD, "FILES.HTM": b"old page"}, limits=[(resource.RLIMIT_FSIZE, 300)],
         cannot=NO_SIZE_LIMIT),
    Case("upper-case settings of one line", 62, "input past end: CONFIG.DAT has no line 2",
         {"CONFIG.DAT": b"Board\r\n", "files.bbs": good_listing(2)}),
    Case("settings written with LF line ends", 62,
         "input past end: config.dat: " + LF_LINE_ENDS,
         {"config.dat": b"Board\nAreas\n", "files.bbs": good_listing(2)}),
    Case("no handle left for the page", 67, "too many files while opening files.htm",
         {**GOOD, "files.htm": b"old page"}, limits=[(resource.RLIMIT_NOFILE, 6)],
         cannot=not_on_windows("a Windows process has millions of handles", needs_plain_build)),
    Case("a FIFO as the page that nobody reads", 68,
         "device unavailable: files.htm is not a regular file",
         {**GOOD, "files.htm": make_fifo}, cannot=NO_FIFOS),
    Case("a FIFO as the listing", 68, "device unavailable: files.bbs is not a regular file",
         {"config.dat": SETTINGS, "files.bbs": make_fifo}, cannot=NO_FIFOS),
    Case("an upper-case listing that is a directory", 70, "permission denied: FILES.BBS",
         {"config.dat": SETTINGS, "FILES.BBS": make_directory}),
    Case("the page held by another run", 70, "another run or process holds files.htm",
         {**GOOD, "files.htm": b"old page"}, hold_page=True,
         cannot=not_on_windows("Windows has no flock; the page's share mode holds it")),
    Case("a listing link of another user", 70,
         "permission denied: files.bbs: a link of user 65534 in a folder of root is not followed",
         {"config.dat": SETTINGS, "files.bbs": link_of_another_user},
         cannot=not_on_windows(UNIX_LINKS, needs_root_and_nobody)),
    Case("a listing that gives a read error", 72, "device I/O error while opening files.bbs",
         {"config.dat": SETTINGS, "files.bbs": link_to("/proc/self/mem")},
         cannot=not_on_windows(UNIX_LINKS, needs_eio_from_proc_mem)),
    Case("a page that is a link to the listing", 55,
         "file already open: files.htm is the same file as files.bbs, which it would destroy",
         {**GOOD, "files.htm": link_to("files.bbs")}, cannot=not_on_windows(UNIX_LINKS)),
    Case("a listing link that points at itself", 76, "path not found: files.bbs",
         {"config.dat": SETTINGS, "files.bbs": link_to("files.bbs")},
         cannot=not_on_windows(UNIX_LINKS)),
]


class DiagnosticsTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)

    def board(self, files):
        board = Board(self)
        for name, content in files.items():
            if callable(content):
                content(board, name)
            else:
                board.write(name, content)
        return board

    def test_a_finished_run_writes_nothing(self):
        board = self.board(GOOD)
        result = board.run()
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertTrue(board.read("files.htm").endswith(b"\r\n"))

    def test_each_failure_is_one_line_that_explains_it(self):
        meaning = dict(guide_tables(self)[0])
        for case in CASES:
            with self.subTest(case.what):
                why_not = case.cannot() if case.cannot else None
                if why_not:
                    self.skipTest(why_not)
                board = self.board(case.files)
                held = None
                if case.hold_page:
                    held = open(board.file("files.htm"), "rb")
                    self.addCleanup(held.close)
                    fcntl.flock(held, fcntl.LOCK_EX)
                error, _, explanation = diagnosed(self, board.run(limits=case.limits))
                self.assertEqual(error, case.error)
                self.assertEqual(explanation, case.explanation)
                if case.hold_page:
                    continue  # no meaning of 70: the line sends the sysop to the other job
                said = re.match(r"(.*?)(:| while | at |$)", explanation).group(1)
                self.assertTrue(meaning[error].startswith(said + " "), (said, meaning[error]))

    def test_out_of_memory_is_explained_too(self):
        """The data limit comes down until a run stops with error 7."""
        if SANITIZED:
            self.skipTest("the sanitizers need far more memory than the limits here")
        skip_when_emulated(self, "the limit falls on the emulator's own memory")
        for kib in range(1024, 0, -4):
            board = self.board(GOOD)
            result = board.run(limits=[(resource.RLIMIT_DATA, kib * 1024)])
            if result.returncode == 7 and result.stderr:
                error, _, explanation = diagnosed(self, result)
                self.assertTrue(explanation.startswith("out of memory"), explanation)
                self.assertFalse(explanation.endswith((" ", "opening")), "names no file")
                return
            if result.returncode == 127 or result.stdout:  # no start, or "Program too big"
                break
        self.skipTest("no limit here stops a run with error 7")

    def test_every_row_of_the_error_table_has_a_case(self):
        # 7 has a test of its own above. No file that the program opens
        # can be made here to fail with a reason outside the other rows,
        # which 75 stands for; the unit tests give it its number. The rows
        # only Windows meets are failures of devices that wine cannot make
        # (a drive not ready, a general failure); the unit test of the
        # Windows error table covers them.
        errors, _ = guide_tables(self)
        meets = {number for number, text in errors if not text.endswith(" Windows")}
        self.assertEqual(meets - {7, 75}, {case.error for case in CASES})


def guide_crontab():
    """(settings, command) of the guide's first crontab: its NAME=value lines,
    and the command of its job line (what follows the five time fields)."""
    block = re.search(r"```crontab\n(.*?)```", source("docs/nightly-runs.md"), re.S)
    lines = block.group(1).splitlines()
    settings = dict(line.split("=", 1) for line in lines if re.match(r"[A-Z]+=", line))
    jobs = [line for line in lines if re.match(r"[\d*]", line)]
    return settings, jobs[0].split(None, 5)[5]


class CronLineTest(unittest.TestCase):
    """The guide's crontab run as cron runs it: a new session, an empty
    environment but the crontab's PATH, standard input from /dev/null, and
    standard output and error together (cron mails both). The program is
    where the package puts it (/usr/bin) or where make install does
    (/usr/local/bin): the folders of that PATH are made under a scratch
    root, the program in one of them."""

    def setUp(self):
        require_binary(self)
        skip_when_emulated(self, "the crontab line runs the installed program itself")
        if shutil.which("setsid") is None:
            self.skipTest("setsid is needed")

    def run_cron_line(self, board, install_dir):
        settings, command = guide_crontab()
        root = tempfile.mkdtemp(prefix="varnock-cron-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        path = []
        for folder in settings["PATH"].split(":"):
            os.makedirs(root + folder, exist_ok=True)
            path.append(root + folder)
        os.symlink(BIN, os.path.join(root + install_dir, "varnock"))
        command = command.replace("/bbs/files/dos", board.path)
        return subprocess.run(
            ["setsid", "--wait", "env", "-i", "PATH=" + ":".join(path), "/bin/sh", "-c", command],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)

    def test_silent_on_success_one_line_on_failure(self):
        for install_dir in ("/usr/bin", "/usr/local/bin"):
            with self.subTest(install_dir=install_dir):
                board = Board(self)
                board.write("files.bbs", good_listing(2))
                board.write("config.dat", SETTINGS)
                finished = self.run_cron_line(board, install_dir)
                self.assertEqual((finished.returncode, finished.stdout), (0, b""))
                os.remove(board.file("config.dat"))
                failed = self.run_cron_line(board, install_dir)
                self.assertEqual(failed.returncode, 53)
                self.assertIsNotNone(DIAGNOSTIC.fullmatch(failed.stdout), failed.stdout)


if __name__ == "__main__":
    unittest.main()
