"""A board directory shared with other runs and other accounts, on real
files with the real program: a run that finds the page held by another
run, symbolic links planted among the three names or among the
directories a trusted link leads through, hard links planted there, and
FIFOs, sockets and devices in their place. Each refused run stops with a
numbered report at the open of the file concerned and leaves everything
it refused as it was."""

import fcntl
import os
import signal
import socket
import stat
import subprocess
import shutil
import tempfile
import time
import unittest

from failure_harness import OLD_PAGE, board_with, diagnosed, good_listing, page_before_footer, stopped
from varnock_e2e import (
    assert_page,
    program_command,
    require_binary,
    run_without_terminal,
    skip_on_windows,
)

# A run that waits on a file would wait for ever; past this it has hung.
HANG_GUARD = 10
PRECIOUS = b"a file the board's owner never meant to publish or lose\r\n"
SECRET_LISTING = b"SECRET.TXT   the password of the board\r\n"
# An account other than the one running the tests, as which a link is
# planted; and the owner given to the board directory where that matters.
OTHER_USER = 65534
DIRECTORY_OWNER = 65533


def open_locations(test):
    """The locations of the three opens, each from a run that fails there
    for a reason of its own: the listing missing, the page a directory,
    the settings missing."""
    no_listing = board_with(test, listing=None)
    page_a_directory = board_with(test, page=None)
    os.mkdir(page_a_directory.file("files.htm"))
    no_settings = board_with(test, settings=None)
    return {
        "files.bbs": stopped(test, run_without_terminal(no_listing))[1],
        "files.htm": stopped(test, run_without_terminal(page_a_directory))[1],
        "config.dat": stopped(test, run_without_terminal(no_settings))[1],
    }


def stop_once_the_page_changes(test, board, old_page):
    """Starts a run on the board and stops it (SIGSTOP) as soon as its
    page is no longer `old_page`: it has opened the page and emptied it.
    Returns the stopped process."""
    process = subprocess.Popen(
        program_command(),
        cwd=board.path,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
    )
    test.addCleanup(end_if_running, process)
    give_up = time.monotonic() + 60
    while os.stat(board.file("files.htm")).st_size == len(old_page):
        test.assertIsNone(process.poll(), "the run ended before its page could be seen emptied")
        test.assertLess(time.monotonic(), give_up, "the run never emptied its page")
    os.kill(process.pid, signal.SIGSTOP)
    # It stops once the system call it may be in has ended (a write to the
    # page goes on to its end, seen on a single-processor kernel): wait.
    os.waitpid(process.pid, os.WUNTRACED)
    return process


class PageHeldTest(unittest.TestCase):
    """One run at a time per page: the page is held from its open to the
    run's end, and a run that finds it held leaves it alone."""

    def setUp(self):
        require_binary(self)
        self.page_open = open_locations(self)["files.htm"]

    def assert_refused_at_the_page(self, board):
        """Refused at the page's open, with a line that sends the sysop
        looking for the other job, not at the page's mode."""
        before = board.read("files.htm")
        error, location, explanation = diagnosed(self, run_without_terminal(board))
        self.assertEqual((error, location), (70, self.page_open))
        self.assertEqual(explanation, "another run or process holds files.htm")
        self.assertEqual(board.read("files.htm"), before)

    def test_a_second_run_leaves_the_page_of_a_running_one_alone(self):
        # Long enough that the first run is still writing when it is seen.
        listing = good_listing(200000)
        board = board_with(self, listing=listing)
        first = stop_once_the_page_changes(self, board, OLD_PAGE)
        self.assert_refused_at_the_page(board)
        os.kill(first.pid, signal.SIGCONT)
        self.assertEqual(first.wait(timeout=300), 0)
        assert_page(self, board.read("files.htm"), b"Board", b"Areas", listing)

    def test_a_page_held_by_the_sysops_own_script(self):
        """flock(1) in a script takes the same lock; reading the page
        takes none and is never kept out."""
        skip_on_windows(self, "Windows has no flock; the page's share mode holds it")
        board = board_with(self)
        with open(board.file("files.htm"), "rb") as script:
            fcntl.flock(script, fcntl.LOCK_EX)
            self.assert_refused_at_the_page(board)
        result = run_without_terminal(board)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(board.read("files.htm").startswith(page_before_footer(good_listing(2))))


class PlantedLinkTest(unittest.TestCase):
    """A symbolic link among the three names is followed only when it
    belongs to the user running the program or to the directory's owner.
    Links of other owners can be made by the superuser only."""

    def setUp(self):
        require_binary(self)
        skip_on_windows(self, "wine follows a Unix link below the Win32 API, which never sees it")
        self.locations = open_locations(self)
        self.elsewhere = tempfile.mkdtemp(prefix="varnock-elsewhere-")
        self.addCleanup(shutil.rmtree, self.elsewhere, ignore_errors=True)

    def board_with_link(self, name, target, link_owner, directory_owner):
        """A board whose `name` is a link to `target`, the other two of its
        files ordinary ones; link and directory belong to the given users
        (None: the running user)."""
        page = None if name.lower() == "files.htm" else OLD_PAGE
        board = board_with(self, page=page)
        if name.lower() != "files.htm":
            os.remove(board.file(name.lower()))
        os.symlink(target, board.file(name))
        if link_owner is not None:
            os.lchown(board.file(name), link_owner, -1)
        if directory_owner is not None:
            os.chown(board.path, directory_owner, -1)
        return board

    def victim(self, name, content, owner=None):
        """A file outside the board; a link not the running user's is
        followed only to a file of its own owner."""
        path = os.path.join(self.elsewhere, name)
        with open(path, "wb") as f:
            f.write(content)
        if owner is not None:
            os.chown(path, owner, -1)
        return path

    def test_links_by_their_owner(self):
        me = None
        cases = [
            # (what, name, link owner, directory owner, followed)
            ("another user's page link", "files.htm", OTHER_USER, me, False),
            ("another user's page link in upper case", "FILES.HTM", OTHER_USER, me, False),
            ("another user's listing link", "files.bbs", OTHER_USER, me, False),
            ("another user's settings link", "config.dat", OTHER_USER, me, False),
            ("a link of neither the user nor the directory's owner", "files.htm", OTHER_USER,
             DIRECTORY_OWNER, False),
            ("the user's own page link", "files.htm", me, me, True),
            ("the user's own listing link", "files.bbs", me, me, True),
            ("the directory owner's page link", "FILES.HTM", DIRECTORY_OWNER, DIRECTORY_OWNER, True),
            ("the directory owner's listing link", "files.bbs", DIRECTORY_OWNER, DIRECTORY_OWNER,
             True),
        ]
        for what, name, link_owner, directory_owner, followed in cases:
            with self.subTest(what):
                if (link_owner, directory_owner) != (me, me) and os.geteuid() != 0:
                    self.skipTest("only the superuser can give a link or a directory to another user")
                if name.lower() == "files.htm":
                    self.page_link(what, name, link_owner, directory_owner, followed)
                else:
                    self.input_link(what, name, link_owner, directory_owner, followed)

    def page_link(self, what, name, link_owner, directory_owner, followed):
        target = self.victim(what, PRECIOUS, link_owner)
        board = self.board_with_link(name, target, link_owner, directory_owner)
        result = run_without_terminal(board)
        if followed:
            self.assertEqual(result.returncode, 0, result.stderr)
            assert_page(self, read(target), b"Board", b"Areas", good_listing(2))
        else:
            self.assertEqual(stopped(self, result), (70, self.locations["files.htm"]))
            self.assertEqual(read(target), PRECIOUS)
        self.assertEqual(sorted(os.listdir(board.path)), sorted(["config.dat", "files.bbs", name]))

    def input_link(self, what, name, link_owner, directory_owner, followed):
        if name == "files.bbs":
            target = self.victim(what, SECRET_LISTING, link_owner)
        else:
            target = self.victim(what, b"Secret title\r\nSecret subtitle\r\n", link_owner)
        board = self.board_with_link(name, target, link_owner, directory_owner)
        result = run_without_terminal(board)
        page = board.read("files.htm")
        if followed:
            self.assertEqual(result.returncode, 0, result.stderr)
            assert_page(self, page, b"Board", b"Areas", SECRET_LISTING)
            return
        self.assertEqual(stopped(self, result), (70, self.locations[name]))
        self.assertNotIn(b"Secret", page)
        self.assertNotIn(b"SECRET", page)


def require_root(test, why):
    if os.geteuid() != 0:
        test.skipTest("only the superuser can " + why)


def elsewhere(test, mode=0o755):
    """A directory outside the board, removed when the test ends."""
    path = tempfile.mkdtemp(prefix="varnock-elsewhere-")
    test.addCleanup(shutil.rmtree, path, ignore_errors=True)
    os.chmod(path, mode)
    return path


def write_file(path, content, mode=0o644):
    with open(path, "wb") as f:
        f.write(content)
    os.chmod(path, mode)


class ChainLinkTest(unittest.TestCase):
    """The board owner's links files.bbs -> lists/dos.bbs and files.htm ->
    pages/files.htm, run as root: each link met on the way, the
    directories among them, is trusted by the directory that holds it, and
    leads only to a file of the board owner's, or the run stops at that
    file's open and nothing is read or written through it. A target may be
    absolute or go up with "..". Links of other owners can be made by the
    superuser only."""

    def setUp(self):
        require_binary(self)
        skip_on_windows(self, "wine follows a Unix link below the Win32 API, which never sees it")
        require_root(self, "give a link or a directory to another user")
        self.locations = open_locations(self)

    def board_of_chains(self, form, swapped_by):
        """A board of DIRECTORY_OWNER's whose files.bbs and files.htm are
        that owner's links into its directories lists and pages, the
        target written in `form`. `swapped_by`: None leaves lists and
        pages real directories; otherwise each is replaced by a link of
        that user's to a root-only folder, which holds a secret listing
        and a precious file."""
        board = board_with(self, listing=None, page=None)
        os.makedirs(board.file("sub"))
        for directory, name, content in (("lists", "dos.bbs", good_listing(2)),
                                         ("pages", "files.htm", OLD_PAGE)):
            os.mkdir(board.file(directory))
            write_file(os.path.join(board.file(directory), name), content)
            os.chown(os.path.join(board.file(directory), name), DIRECTORY_OWNER, -1)
        private = elsewhere(self, 0o700)
        write_file(os.path.join(private, "dos.bbs"), SECRET_LISTING, 0o600)
        write_file(os.path.join(private, "files.htm"), PRECIOUS, 0o600)
        for link, directory, name in (("files.bbs", "lists", "dos.bbs"),
                                      ("files.htm", "pages", "files.htm")):
            target = {
                "relative": f"{directory}/{name}",
                "absolute": os.path.join(board.path, directory, name),
                "through ..": f"sub/../{directory}/{name}",
            }[form]
            os.symlink(target, board.file(link))
            os.lchown(board.file(link), DIRECTORY_OWNER, -1)
            if swapped_by is not None:
                shutil.rmtree(board.file(directory))
                os.symlink(private, board.file(directory))
                os.lchown(board.file(directory), swapped_by, -1)
        os.chown(board.path, DIRECTORY_OWNER, -1)
        return board, private

    def test_links_among_the_directories_on_the_way(self):
        cases = [
            # (form of the targets, owner of the lists and pages links)
            (form, owner)
            for form in ("relative", "absolute", "through ..")
            for owner in (None, OTHER_USER, DIRECTORY_OWNER)
        ]
        for form, owner in cases:
            with self.subTest(form=form, swapped_by=owner):
                board, private = self.board_of_chains(form, owner)
                result = run_without_terminal(board, timeout=HANG_GUARD)
                if owner is not None:
                    # Another user's directory link is not followed; the
                    # board owner's own leads to root's files, not its own.
                    self.assertEqual(stopped(self, result), (70, self.locations["files.bbs"]))
                    self.assertEqual(read(os.path.join(private, "files.htm")), PRECIOUS)
                    self.assertNotIn(b"SECRET", board.read("files.htm") if board.exists(
                        "files.htm") else b"")
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                assert_page(self, read(board.file("pages/files.htm")), b"Board", b"Areas",
                            good_listing(2))

    def test_a_page_link_through_another_users_directory_link(self):
        """The listing a file of its own: the run stops at the page, which
        it leaves as it was."""
        board, private = self.board_of_chains("relative", OTHER_USER)
        os.remove(board.file("files.bbs"))
        write_file(board.file("files.bbs"), good_listing(2))
        result = run_without_terminal(board, timeout=HANG_GUARD)
        self.assertEqual(stopped(self, result), (70, self.locations["files.htm"]))
        self.assertEqual(read(os.path.join(private, "files.htm")), PRECIOUS)


class HardLinkTest(unittest.TestCase):
    """A file among the three names with more than one hard link is used
    only when it belongs to the directory's owner: where the kernel's
    protected hardlinks are off, any account that may write the board can
    link a file of root's into it. The superuser plants the links here."""

    def setUp(self):
        require_binary(self)
        skip_on_windows(self, "wine shows a Windows program no Unix hard links")
        require_root(self, "plant a hard link to another user's file")
        self.locations = open_locations(self)

    def test_hard_links_by_the_owner_of_their_file(self):
        me = os.geteuid()
        cases = [
            # (name, owner of the file linked in, directory owner, followed)
            ("files.htm", me, DIRECTORY_OWNER, False),
            ("files.bbs", me, DIRECTORY_OWNER, False),
            ("config.dat", OTHER_USER, DIRECTORY_OWNER, False),
            ("FILES.HTM", OTHER_USER, me, False),
            ("files.htm", DIRECTORY_OWNER, DIRECTORY_OWNER, True),
            ("files.bbs", me, me, True),
        ]
        for name, file_owner, directory_owner, followed in cases:
            with self.subTest(name=name, file_owner=file_owner, directory_owner=directory_owner):
                content = {"files.htm": PRECIOUS, "files.bbs": SECRET_LISTING,
                           "config.dat": b"Secret title\r\nSecret subtitle\r\n"}[name.lower()]
                private = elsewhere(self, 0o700)
                victim = os.path.join(private, "victim")
                write_file(victim, content, 0o600)
                os.chown(victim, file_owner, -1)
                board = board_with(self, page=None if name.lower() == "files.htm" else OLD_PAGE)
                if os.path.exists(board.file(name.lower())):
                    os.remove(board.file(name.lower()))
                os.link(victim, board.file(name))
                os.chown(board.path, directory_owner, -1)
                result = run_without_terminal(board, timeout=HANG_GUARD)
                if followed:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    if name.lower() == "files.htm":
                        assert_page(self, read(victim), b"Board", b"Areas", good_listing(2))
                    continue
                self.assertEqual(stopped(self, result), (70, self.locations[name.lower()]))
                self.assertEqual(read(victim), content)
                if name.lower() != "files.htm":
                    self.assertNotIn(b"Secret", board.read("files.htm"))
                    self.assertNotIn(b"SECRET", board.read("files.htm"))


def make_fifo(test, path):
    os.mkfifo(path)


def make_socket(test, path):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    test.addCleanup(listener.close)
    listener.bind(path)
    listener.listen(1)


def link_to(target):
    return lambda test, path: os.symlink(target, path)


def pty_slave_nobody_writes_to(test, path):
    """A link to the slave of a new pseudo-terminal whose master this test
    holds and never writes to."""
    master, slave = os.openpty()
    test.addCleanup(os.close, master)
    test.addCleanup(os.close, slave)
    os.symlink(os.ttyname(slave), path)


def device_node(major, minor):
    def make(test, path):
        require_root(test, "make a device node")
        os.mknod(path, 0o644 | stat.S_IFCHR, os.makedev(major, minor))
    return make


def anywhere(test):
    """What a case needs that every Linux machine has."""


def needs(path):
    def check(test):
        if not os.path.exists(path):
            test.skipTest(path + " is not here")
    return check


class NotRegularFileTest(unittest.TestCase):
    """A FIFO with nobody at its other end, a socket or a device in place
    of one of the three files, or where a trusted link leads: the run ends
    at once with 68 at that file's open, never reads from it, and writes
    nothing into it."""

    def setUp(self):
        require_binary(self)
        skip_on_windows(self, "a Windows directory holds no FIFOs, sockets or devices")
        self.locations = open_locations(self)

    def test_each_kind_of_file_that_is_not_a_regular_one(self):
        cases = [
            # (what, name, how it is made, what it needs)
            ("a FIFO as the listing", "files.bbs", make_fifo, anywhere),
            ("a FIFO as the settings", "config.dat", make_fifo, anywhere),
            ("a FIFO as the page", "files.htm", make_fifo, anywhere),
            ("a FIFO as an upper-case page", "FILES.HTM", make_fifo, anywhere),
            ("a socket as the listing", "files.bbs", make_socket, anywhere),
            ("/dev/null as the page", "files.htm", link_to("/dev/null"), anywhere),
            ("/dev/kmsg as the listing", "files.bbs", link_to("/dev/kmsg"), needs("/dev/kmsg")),
            ("/dev/kmsg as the settings", "config.dat", link_to("/dev/kmsg"), needs("/dev/kmsg")),
            ("a pty slave nobody writes to as the settings", "config.dat",
             pty_slave_nobody_writes_to, anywhere),
            ("a node of /dev/kmsg's device as the listing", "files.bbs", device_node(1, 11),
             needs("/dev/kmsg")),
            ("a node of /dev/null's device as the page", "files.htm", device_node(1, 3), anywhere),
        ]
        for what, name, make, check in cases:
            with self.subTest(what):
                check(self)
                board = board_with(self)
                os.remove(board.file(name.lower()))
                make(self, board.file(name))
                result = run_without_terminal(board, timeout=HANG_GUARD)
                error, location, explanation = diagnosed(self, result)
                self.assertEqual((error, location), (68, self.locations[name.lower()]))
                self.assertEqual(explanation, f"device unavailable: {name} is not a regular file")
                if name.lower() != "files.htm":
                    self.assertEqual(board.read("files.htm"), OLD_PAGE)


def end_if_running(process):
    if process.poll() is None:
        process.kill()
        process.wait(timeout=60)


def read(path):
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    unittest.main()
