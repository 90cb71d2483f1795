"""A nightly job run as root in a folder a board account owns, the way the
package's systemd unit runs it unless told otherwise: whatever the account
(or an uploader) plants there, a /proc of its own among it, the root run
publishes no file of root's, overwrites none, makes none elsewhere, empties
no page for settings it refuses, tells nothing of what lies behind the
account's links, never takes the page for one of its inputs (an overlay's
layer file included), leaves a page the account can write itself, takes no
disk space the account could not, and never opens a device swapped in for
a checked name. The running user's own links still lead where they point,
however deep. Real accounts, made for the test and removed after, on real
files; private mount namespaces for /proc, an overlay and a small ext4
disk; a FUSE file system for a page whose close fails."""

import ctypes
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from failure_harness import (DIAGNOSTIC, OLD_PAGE, SETTINGS, good_listing, reachable_copy,
                             require_private_tmpfs)
from varnock_e2e import (BIN, SANITIZED, assert_page, program_command, require_binary,
                         skip_on_windows)

# The board's own account, and an account that uploads into a shared folder.
BOARD_ACCOUNT = "vnkboard"
UPLOADER = "vnkupload"
# Past this a run has hung.
HANG_GUARD = 10
SECRET = b"SECRET.TXT   root's password\r\n"
PRECIOUS = b"# root's own file, never to be overwritten\n"
LISTING = good_listing(2)
# Where the page's open and the page's close stand in the run.
LISTING_OPEN, PAGE_OPEN, SETTINGS_OPEN, PAGE_CLOSE = 2, 3, 4, 77
# A sysop's page of some size, which a refused run leaves byte for byte.
SYSOPS_PAGE = OLD_PAGE * 200


def outcome(result):
    """(exit status, location) of a run; location None when it finished,
    and (None, None) for a run that hung."""
    if result is None:
        return None, None
    match = DIAGNOSTIC.fullmatch(result.stderr)
    return result.returncode, int(match.group(2)) if match else None


def run(folder, command=None, as_account=None, timeout=HANG_GUARD):
    """Runs the program in `folder` without a terminal, as root or as
    `as_account`; None when it hung."""
    def drop_rights():
        if as_account is not None:
            os.setgroups([])
            os.setgid(as_account.pw_gid)
            os.setuid(as_account.pw_uid)
    try:
        return subprocess.run(list(command or program_command()), cwd=folder,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                              start_new_session=True, preexec_fn=drop_rights)
    except subprocess.TimeoutExpired:
        return None


def as_user(account, action):
    """Runs `action` in a child process with the rights of `account` (as
    that account plants a file), and checks that it went through."""
    child = os.fork()
    if child == 0:
        try:
            os.setgroups([])
            os.setgid(account.pw_gid)
            os.setuid(account.pw_uid)
            action()
            os._exit(0)
        except BaseException:
            os._exit(1)
    _, status = os.waitpid(child, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise AssertionError(f"{account.pw_name} could not plant its file")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, owner=None, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    if owner is not None:
        os.chown(path, owner.pw_uid, owner.pw_gid)


class Accounts:
    """Throwaway accounts, made once for the tests here."""

    made = []

    @classmethod
    def make(cls, name):
        if shutil.which("useradd") is None or shutil.which("userdel") is None:
            raise unittest.SkipTest("useradd and userdel are needed to make throwaway accounts")
        try:
            pwd.getpwnam(name)
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--user-group",
                            "--shell", "/usr/sbin/nologin", name], check=True, timeout=60)
            cls.made.append(name)
        return pwd.getpwnam(name)

    @classmethod
    def remove(cls):
        while cls.made:
            subprocess.run(["userdel", cls.made.pop()], timeout=60)


def require_root_on_linux(test):
    require_binary(test)
    skip_on_windows(test, "these are the rules of a Unix folder's owners, links and devices")
    if os.geteuid() != 0:
        test.skipTest("only root can make accounts and run as the nightly job does")


class Folder:
    """A folder for one case, under a fresh directory everyone may enter,
    removed when the test ends."""

    def __init__(self, test, owner, mode=0o755):
        self.base = tempfile.mkdtemp(prefix="varnock-root-run-")
        test.addCleanup(shutil.rmtree, self.base, ignore_errors=True)
        os.chmod(self.base, 0o755)
        self.path = os.path.join(self.base, "board")
        os.mkdir(self.path)
        os.chown(self.path, owner.pw_uid, owner.pw_gid)
        os.chmod(self.path, mode)
        # Root's own files, outside the board.
        self.root_files = os.path.join(self.base, "root")
        os.mkdir(self.root_files, 0o700)

    def file(self, name):
        return os.path.join(self.path, name)

    def root_file(self, name, data):
        path = os.path.join(self.root_files, name)
        write(path, data, mode=0o600)
        return path


class PlantedByTheBoardAccountTest(unittest.TestCase):
    """Each case of a board account's folder that a root run refuses, at
    the open of the file concerned, leaving every file as it was."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() == 0:
            cls.board = Accounts.make(BOARD_ACCOUNT)
            cls.uploader = Accounts.make(UPLOADER)

    @classmethod
    def tearDownClass(cls):
        Accounts.remove()

    def setUp(self):
        require_root_on_linux(self)

    def board_folder(self, title=b"Board"):
        """The account's folder with its own settings and listing."""
        folder = Folder(self, self.board)
        write(folder.file("config.dat"), title + b"\r\nAreas\r\n", self.board)
        write(folder.file("files.bbs"), LISTING, self.board)
        return folder

    def plant(self, action):
        as_user(self.board, action)

    def names_the_board_account(self, line):
        return (b"user %d" % self.board.pw_uid in line
                or self.board.pw_name.encode() in line)

    def test_a_link_of_the_account_never_reaches_roots_files(self):
        def creates_a_script(folder):
            script = os.path.join(folder.base, "profile.d", "zz.sh")
            os.mkdir(os.path.dirname(script))
            self.plant(lambda: os.symlink(script, folder.file("files.htm")))
            return PAGE_OPEN, lambda: self.assertFalse(os.path.lexists(script))

        def publishes_a_root_file(folder):
            secret = folder.root_file("secret", SECRET)
            os.remove(folder.file("files.bbs"))
            self.plant(lambda: os.symlink(secret, folder.file("files.bbs")))
            return LISTING_OPEN, lambda: self.assertFalse(os.path.exists(folder.file("files.htm")))

        def overwrites_a_root_file(folder):
            bashrc = folder.root_file(".bashrc", PRECIOUS)
            self.plant(lambda: os.symlink(bashrc, folder.file("files.htm")))
            return PAGE_OPEN, lambda: self.assertEqual(read(bashrc), PRECIOUS)

        cases = [
            ("a page link to a script that does not exist yet", creates_a_script),
            ("a listing link to root's secret", publishes_a_root_file),
            ("a page link to root's file", overwrites_a_root_file),
        ]
        for what, plant in cases:
            with self.subTest(what):
                folder = self.board_folder(title=b"x; id >pwned; #")
                location, unharmed = plant(folder)
                result = run(folder.path)
                self.assertEqual(outcome(result), (70, location))
                unharmed()
                # The report line says whose link it was.
                self.assertTrue(self.names_the_board_account(result.stderr), result.stderr)

    def test_hard_links_of_roots_files(self):
        """Where protected hardlinks are off, any account can hard-link a
        file, or a symbolic link, of root's into a folder it may write."""
        def a_root_link_in_the_board(folder):
            secret = folder.root_file("secret", SECRET)
            root_link = os.path.join(folder.base, "root-link")
            os.symlink(secret, root_link)
            os.remove(folder.file("files.bbs"))
            self.plant(lambda: os.link(root_link, folder.file("files.bbs"), follow_symlinks=False))
            return folder

        def a_root_file_in_an_upload_folder(folder):
            upload = Folder(self, pwd.getpwuid(0), mode=0o1777)
            write(upload.file("config.dat"), SETTINGS)
            secret = os.path.join(upload.base, "secret")
            write(secret, SECRET, mode=0o600)
            as_user(self.uploader, lambda: os.link(secret, upload.file("files.bbs")))
            return upload

        cases = [
            ("root's symbolic link hard-linked into the board", a_root_link_in_the_board),
            ("root's file hard-linked into a root upload folder", a_root_file_in_an_upload_folder),
        ]
        for what, plant in cases:
            with self.subTest(what):
                with protected_hardlinks_off(self):
                    folder = plant(self.board_folder())
                self.assertEqual(outcome(run(folder.path)), (70, LISTING_OPEN))
                self.assertFalse(os.path.exists(folder.file("files.htm")))

    def test_an_uploaders_listing_beside_the_sysops(self):
        upload = Folder(self, pwd.getpwuid(0), mode=0o1777)
        write(upload.file("config.dat"), SETTINGS)
        write(upload.file("FILES.BBS"), LISTING)
        as_user(self.uploader, lambda: write(upload.file("files.bbs"), SECRET))
        self.assertEqual(outcome(run(upload.path)), (70, LISTING_OPEN))
        self.assertFalse(os.path.exists(upload.file("files.htm")))

    def test_an_uploaders_settings_never_empty_the_page(self):
        """In a root upload folder whose settings are the sysop's
        CONFIG.DAT, an uploader's lower-case config.dat is refused at the
        settings' open, before the sysop's page is emptied."""
        cases = [
            ("a file", lambda path: write(path, b"Uploaded\r\nby a stranger\r\n"), 70),
            ("a link", lambda path: os.symlink("CONFIG.DAT", path), 70),
            ("a FIFO", os.mkfifo, 68),
            ("a folder", os.mkdir, 70),
        ]
        for what, plant, error in cases:
            with self.subTest(what):
                upload = Folder(self, pwd.getpwuid(0), mode=0o1777)
                write(upload.file("CONFIG.DAT"), SETTINGS)
                write(upload.file("FILES.BBS"), LISTING)
                write(upload.file("files.htm"), SYSOPS_PAGE)
                as_user(self.uploader, lambda: plant(upload.file("config.dat")))
                self.assertEqual(outcome(run(upload.path)), (error, SETTINGS_OPEN))
                self.assertEqual(read(upload.file("files.htm")), SYSOPS_PAGE)

    def test_a_dangling_page_link_in_any_letter_case(self):
        """The account's link that leads to no file is the page's name
        whatever its letter case: refused, and no page made beside it."""
        for name in ("files.htm", "FILES.HTM", "Files.Htm"):
            with self.subTest(name):
                folder = self.board_folder()
                target = os.path.join(folder.base, "profile.d", "zz.sh")
                os.mkdir(os.path.dirname(target))
                self.plant(lambda: os.symlink(target, folder.file(name)))
                self.assertEqual(outcome(run(folder.path)), (70, PAGE_OPEN))
                self.assertEqual(sorted(os.listdir(folder.path)),
                                 sorted(["config.dat", "files.bbs", name]))
                self.assertFalse(os.path.lexists(target))

    def test_a_link_of_the_accounts_tells_nothing_of_what_it_leads_to(self):
        """Whatever stands behind the account's link, if it is not the
        account's own file: one status and one line, naming the link's
        owner only, so that a run is no way to learn what a folder the
        account may not list holds."""
        def root_file(folder):
            return folder.root_file("X", SECRET)

        def no_file(folder):
            return os.path.join(folder.root_files, "X")

        def folder_of_roots(folder):
            os.mkdir(os.path.join(folder.root_files, "X"))
            return no_file(folder)

        def fifo_of_roots(folder):
            os.mkfifo(no_file(folder), 0o600)
            return no_file(folder)

        cases = [("a root-only file", root_file), ("no file", no_file),
                 ("a folder", folder_of_roots), ("a FIFO", fifo_of_roots)]
        expected = (70, b"varnock: Error 70 at pgm-ctr: 2: permission denied: files.bbs: a link "
                    b"of user %d leads to no file of its owner's\n" % self.board.pw_uid)
        for what, target in cases:
            with self.subTest(what):
                folder = self.board_folder()
                os.remove(folder.file("files.bbs"))
                behind = target(folder)
                self.plant(lambda: os.symlink(behind, folder.file("files.bbs")))
                result = run(folder.path)
                self.assertEqual((result.returncode, result.stderr), expected)
                self.assertFalse(os.path.exists(folder.file("files.htm")))

    def test_a_proc_of_the_accounts_own(self):
        """A chroot the account owns may hold a /proc of its own making,
        whose self/fd links lead wherever the account likes: the run
        trusts only a /proc that the kernel says is procfs, and opens the
        checked names again otherwise. Played here in a private mount
        namespace, with a tmpfs, or a folder of the account's, over /proc."""
        require_private_mounts(self)

        def publishes_roots_secret(folder):
            # The descriptor the listing is looked at through.
            return {3: folder.root_file("secret", SECRET)}, lambda: None

        def overwrites_roots_file(folder):
            # The listing and the settings through the account's own links
            # into a folder: the page is then looked at through a
            # descriptor that neither of them was.
            precious = folder.root_file("precious", PRECIOUS)
            os.mkdir(folder.file("lists"))
            os.chown(folder.file("lists"), self.board.pw_uid, self.board.pw_gid)
            for name, moved in (("files.bbs", "lists/dos.bbs"), ("config.dat", "lists/config.dat")):
                os.rename(folder.file(name), folder.file(moved))
                self.plant(lambda: os.symlink(moved, folder.file(name)))
            write(folder.file("files.htm"), OLD_PAGE, self.board)
            return {3: precious}, lambda: self.assertEqual(read(precious), PRECIOUS)

        for mount in ("tmpfs", "a folder of the account's"):
            for what, plant in (("root's secret for the listing", publishes_roots_secret),
                                ("root's file for the page", overwrites_roots_file)):
                with self.subTest(mount=mount, what=what):
                    folder = self.board_folder()
                    links, unharmed = plant(folder)
                    fake = folder.file("proc")
                    self.plant(lambda: make_fake_proc(fake, links))
                    if mount == "tmpfs":
                        over_proc = 'mount -t tmpfs none /proc && cp -a "$0"/. /proc'
                    else:
                        over_proc = 'mount --bind "$0" /proc'
                    command = ["unshare", "--mount", "--propagation", "private", "--", "sh",
                               "-c", over_proc + ' && exec "$@"', fake, *program_command()]
                    self.assertEqual(outcome(run(folder.path, command)), (0, None))
                    assert_page(self, read(folder.file("files.htm")), b"Board", b"Areas", LISTING)
                    unharmed()

    def test_the_page_as_one_of_the_inputs(self):
        """Through the account's own links or hard links: stopped with 55
        at the page's open, every byte of every file kept."""
        def page_link_to_listing(folder):
            os.symlink("files.bbs", folder.file("files.htm"))

        def page_hard_link_of_listing(folder):
            os.link(folder.file("files.bbs"), folder.file("files.htm"))

        def settings_link_to_page(folder):
            write(folder.file("files.htm"), b"<P>the page of last night</P>\r\n")
            os.remove(folder.file("config.dat"))
            os.symlink("files.htm", folder.file("config.dat"))

        cases = [
            ("files.htm -> files.bbs", page_link_to_listing),
            ("files.htm a hard link of files.bbs", page_hard_link_of_listing),
            ("config.dat -> files.htm", settings_link_to_page),
        ]
        for what, plant in cases:
            with self.subTest(what):
                folder = self.board_folder()
                self.plant(lambda: plant(folder))
                before = {name: read(folder.file(name)) for name in os.listdir(folder.path)}
                self.assertEqual(outcome(run(folder.path)), (55, PAGE_OPEN))
                after = {name: read(folder.file(name)) for name in os.listdir(folder.path)}
                self.assertEqual(after, before)

    def test_a_page_made_by_root_is_the_accounts(self):
        """The account's own run can write it afterwards; one it had keeps
        its owner, group and mode."""
        folder = self.board_folder()
        program = reachable_copy(self)
        self.assertEqual(outcome(run(folder.path, program)), (0, None))
        made = os.stat(folder.file("files.htm"))
        self.assertEqual((made.st_uid, made.st_gid), (self.board.pw_uid, self.board.pw_gid))
        self.assertEqual(outcome(run(folder.path, program, as_account=self.board)), (0, None))
        os.chmod(folder.file("files.htm"), 0o640)
        os.chown(folder.file("files.htm"), self.board.pw_uid, 0)
        self.assertEqual(outcome(run(folder.path, program)), (0, None))
        kept = os.stat(folder.file("files.htm"))
        self.assertEqual((kept.st_uid, kept.st_gid, stat.S_IMODE(kept.st_mode)),
                         (self.board.pw_uid, 0, 0o640))


class OwnLinksTest(unittest.TestCase):
    """The running user's own links lead where they point, to a page that
    exists and to one they make, in a folder of its own."""

    def setUp(self):
        require_root_on_linux(self)

    def test_own_links_are_followed(self):
        root = pwd.getpwuid(0)
        for page_exists in (True, False):
            with self.subTest(page_exists=page_exists):
                folder = Folder(self, root)
                write(folder.file("config.dat"), SETTINGS)
                listing = folder.root_file("dos.bbs", LISTING)
                page = os.path.join(folder.root_files, "files.htm")
                if page_exists:
                    write(page, b"an old page\r\n")
                os.symlink(listing, folder.file("files.bbs"))
                os.symlink(page, folder.file("files.htm"))
                self.assertEqual(outcome(run(folder.path)), (0, None))
                assert_page(self, read(page), b"Board", b"Areas", LISTING)

    def test_a_link_into_folders_deep_down(self):
        """Only links count towards the kernel's 40, not the folders a
        path goes through."""
        folder = Folder(self, pwd.getpwuid(0))
        write(folder.file("config.dat"), SETTINGS)
        deep = os.path.join("deep", *["d%d" % i for i in range(45)])
        os.makedirs(folder.file(deep))
        write(folder.file(os.path.join(deep, "list.bbs")), LISTING)
        os.symlink(os.path.join(deep, "list.bbs"), folder.file("files.bbs"))
        self.assertEqual(outcome(run(folder.path)), (0, None))
        assert_page(self, read(folder.file("files.htm")), b"Board", b"Areas", LISTING)

    def test_a_read_that_would_wait(self):
        """/proc/kmsg calls itself a regular file; with nothing in it a
        read would wait for the kernel's next message."""
        if not os.access("/proc/kmsg", os.R_OK):
            self.skipTest("/proc/kmsg can't be read here")
        folder = Folder(self, pwd.getpwuid(0))
        write(folder.file("config.dat"), SETTINGS)
        os.symlink("/proc/kmsg", folder.file("files.bbs"))
        drain_kernel_messages()
        status, location = outcome(run(folder.path))
        self.assertEqual((status, location), (68, LISTING_OPEN))


class WithoutProcTest(unittest.TestCase):
    """Where no procfs is mounted (a bare chroot) a checked file can't be
    reopened through its descriptor: the run opens the name again and goes
    on with it while it is the file checked."""

    def setUp(self):
        require_root_on_linux(self)
        if SANITIZED:
            self.skipTest("the sanitizers read /proc themselves")
        if shutil.which("umount") is None:
            self.skipTest("umount is needed for a mount namespace without /proc")
        require_private_tmpfs(self)

    def run_without_proc(self, folder):
        command = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                   'umount -l /proc && test ! -e /proc/self && exec "$@"', "sh",
                   *program_command()]
        return run(folder.path, command)

    def test_a_board_converts_and_a_device_is_still_refused(self):
        root = pwd.getpwuid(0)
        for page_exists in (True, False):
            with self.subTest(page_exists=page_exists):
                folder = Folder(self, root)
                write(folder.file("config.dat"), SETTINGS)
                os.symlink(folder.root_file("dos.bbs", LISTING), folder.file("files.bbs"))
                if page_exists:
                    write(folder.file("files.htm"), b"an old page\r\n")
                self.assertEqual(outcome(self.run_without_proc(folder)), (0, None))
                assert_page(self, read(folder.file("files.htm")), b"Board", b"Areas", LISTING)
        folder = Folder(self, root)
        write(folder.file("config.dat"), SETTINGS)
        os.mkfifo(folder.file("files.bbs"))
        self.assertEqual(outcome(self.run_without_proc(folder)), (68, LISTING_OPEN))


def require_private_mounts(test):
    """Skips, saying why, where no private mount namespace can be had."""
    if SANITIZED:
        test.skipTest("the sanitizers read /proc themselves")
    require_private_tmpfs(test)


def make_fake_proc(fake, links):
    """A /proc of an account's making: self/fd/N leads to links[N]."""
    os.makedirs(os.path.join(fake, "self", "fd"))
    for number, target in links.items():
        os.symlink(target, os.path.join(fake, "self", "fd", str(number)))


def drain_kernel_messages():
    """Reads what /proc/kmsg holds, so that its next read would wait. (The
    kernel's log itself stays: dmesg reads it all again.)"""
    fd = os.open("/proc/kmsg", os.O_RDONLY | os.O_NONBLOCK)
    try:
        while os.read(fd, 65536):
            pass
    except BlockingIOError:
        pass
    finally:
        os.close(fd)


class protected_hardlinks_off:
    """The kernel's protected hardlinks turned off while the block runs,
    and put back as they were after it."""

    SETTING = "/proc/sys/fs/protected_hardlinks"

    def __init__(self, test):
        self.test = test

    def __enter__(self):
        try:
            self.was = read(self.SETTING)
            with open(self.SETTING, "wb") as f:
                f.write(b"0")
        except OSError as error:
            self.test.skipTest(f"protected hardlinks can't be turned off here: {error}")

    def __exit__(self, *exception):
        with open(self.SETTING, "wb") as f:
            f.write(self.was)


UNIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                    "varnock@.service")


def unit_setting(name):
    """The values of every `name=` line of the service unit, in order."""
    with open(UNIT) as f:
        return [line.split("=", 1)[1].strip() for line in f if line.startswith(name + "=")]


class ServiceUnitTest(unittest.TestCase):
    """The service the package brings runs as root unless told otherwise:
    its sandbox leaves a run its folder and the two capabilities it needs
    there, and nothing else systemd can take away."""

    def setUp(self):
        require_root_on_linux(self)
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")

    def units_root(self):
        """A root holding the units, the program and this machine's own
        units (the targets they name), as a package installs them."""
        root = tempfile.mkdtemp(prefix="varnock-units-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        units = os.path.join(root, "usr", "lib", "systemd", "system")
        os.makedirs(os.path.join(root, "usr", "bin"))
        shutil.copytree("/usr/lib/systemd/system", units, symlinks=True, dirs_exist_ok=True)
        for unit in ("varnock@.service", "varnock@.timer"):
            shutil.copy(os.path.join(os.path.dirname(UNIT), unit), units)
        shutil.copy(BIN, os.path.join(root, "usr", "bin", "varnock"))
        # The unit starts the program through env, found by its PATH.
        shutil.copy("/usr/bin/env", os.path.join(root, "usr", "bin", "env"))
        return root

    def test_the_unit_is_clean_and_its_exposure_low(self):
        root = self.units_root()
        env = {**os.environ, "SYSTEMD_LOG_LEVEL": "warning"}
        verified = subprocess.run(
            ["systemd-analyze", "verify", "--root=" + root, "--man=no",
             "varnock@srv-bbs-files.service", "varnock@srv-bbs-files.timer"],
            capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual((verified.returncode, verified.stdout + verified.stderr), (0, ""))
        security = subprocess.run(
            ["systemd-analyze", "security", "--offline=yes", "--root=" + root,
             "varnock@srv-bbs-files.service"], capture_output=True, text=True, env=env,
            timeout=120)
        if "--offline" in security.stderr:
            self.skipTest("this systemd-analyze can't judge a unit that is not loaded")
        exposure = float(security.stdout.split("Overall exposure level for")[1].split()[1])
        self.assertLessEqual(exposure, 2.5, security.stdout)

    def test_a_root_run_with_the_units_capabilities_only(self):
        """Without systemd as the first process the unit can't be started
        here; setpriv gives the run the unit's capability bounding set,
        in a folder of another account whose files only their owner may
        read."""
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("setpriv is needed to limit the run's capabilities")
        account = pwd.getpwnam("nobody")
        folder = Folder(self, account, mode=0o700)
        write(folder.file("config.dat"), SETTINGS, account, mode=0o600)
        write(folder.file("files.bbs"), LISTING, account, mode=0o600)
        kept = ",".join("+" + c.lower().removeprefix("cap_")
                        for c in " ".join(unit_setting("CapabilityBoundingSet")).split())
        limited = [setpriv, "--bounding-set=-all," + kept, "--inh-caps=-all", *program_command()]
        self.assertEqual(outcome(run(folder.path, limited)), (0, None))
        made = os.stat(folder.file("files.htm"))
        self.assertEqual(made.st_uid, account.pw_uid)
        self.assertEqual(outcome(run(folder.path, limited)), (0, None))
        assert_page(self, read(folder.file("files.htm")), b"Board", b"Areas", LISTING)


class OverlayTest(unittest.TestCase):
    """A board on an overlay (a container's root, say): an overlay's file
    shows an identity of its own, not that of the layer's file that holds
    its data, so a link of the runner's own to a layer's file makes a page
    that is the listing under another identity. The run asks the kernel
    which file a read through the overlay reaches instead. A real overlay,
    mounted in a private mount namespace."""

    def setUp(self):
        require_root_on_linux(self)
        require_private_mounts(self)
        self.base = tempfile.mkdtemp(prefix="varnock-overlay-")
        self.addCleanup(shutil.rmtree, self.base, ignore_errors=True)
        for part in ("lower", "upper", "work", "board"):
            os.mkdir(self.layer(part))
        tried = self.run_on_overlay(["true"])
        if tried.returncode != 0:
            self.skipTest("no overlay can be mounted here: " + tried.stderr.decode().strip())

    def layer(self, part, name=""):
        return os.path.join(self.base, part, name)

    def run_on_overlay(self, command):
        mount = ('mount -t overlay overlay -o lowerdir="$0/lower",upperdir="$0/upper",'
                 'workdir="$0/work" "$0/board" && cd "$0/board" && exec "$@"')
        return run(self.base, ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                               mount, self.base, *command])

    def test_a_page_that_is_an_input_in_a_layer(self):
        def page_to_the_listings_lower_file():
            os.symlink(self.layer("lower", "files.bbs"), self.layer("lower", "files.htm"))

        def page_to_the_listings_upper_file():
            os.rename(self.layer("lower", "files.bbs"), self.layer("upper", "files.bbs"))
            os.symlink(self.layer("upper", "files.bbs"), self.layer("lower", "files.htm"))

        def settings_to_the_pages_upper_file():
            write(self.layer("upper", "files.htm"), OLD_PAGE)
            os.remove(self.layer("lower", "config.dat"))
            os.symlink(self.layer("upper", "files.htm"), self.layer("lower", "config.dat"))

        def page_to_a_lower_file_copied_up_since():
            # The listing's data is the upper copy now; the lower file is
            # another, which the page may be.
            write(self.layer("upper", "files.bbs"), LISTING)
            write(self.layer("lower", "files.bbs"), b"the listing before its copy up\r\n")
            os.symlink(self.layer("lower", "files.bbs"), self.layer("lower", "files.htm"))

        cases = [
            ("files.htm -> the listing's lower file", page_to_the_listings_lower_file, 55),
            ("files.htm -> the listing's upper file", page_to_the_listings_upper_file, 55),
            ("config.dat -> the page's upper file", settings_to_the_pages_upper_file, 55),
            ("files.htm -> a lower file copied up since", page_to_a_lower_file_copied_up_since, 0),
        ]
        for what, plant, error in cases:
            with self.subTest(what):
                for part in ("lower", "upper", "work"):
                    shutil.rmtree(self.layer(part))
                    os.mkdir(self.layer(part))
                write(self.layer("lower", "config.dat"), SETTINGS)
                write(self.layer("lower", "files.bbs"), LISTING)
                plant()
                before = layer_files(self.base)
                status, location = outcome(self.run_on_overlay(program_command()))
                if error:
                    self.assertEqual((status, location), (error, PAGE_OPEN))
                    self.assertEqual(layer_files(self.base), before)
                    continue
                self.assertEqual((status, location), (0, None))
                self.assertEqual(read(self.layer("upper", "files.bbs")), LISTING)
                assert_page(self, read(self.layer("lower", "files.bbs")), b"Board", b"Areas",
                            LISTING)


def layer_files(base):
    """Every regular file of the layers under `base`, with its bytes."""
    files = {}
    for part in ("lower", "upper"):
        for folder, _, names in os.walk(os.path.join(base, part)):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    files[path] = read(path)
    return files


class ReservedBlocksTest(unittest.TestCase):
    """A root run in an account's folder is no worse for the machine than
    that account's own run: on a disk the account has filled, it takes
    none of the blocks ext4 keeps back for root for the account's page. A
    small ext4 image, mounted in a private mount namespace."""

    def setUp(self):
        require_root_on_linux(self)
        require_private_mounts(self)
        for needed in ("mkfs.ext4", "setpriv"):
            if shutil.which(needed) is None:
                self.skipTest(needed + " is needed for a disk of its own")
        self.board = Accounts.make(BOARD_ACCOUNT)
        self.addCleanup(Accounts.remove)
        self.base = tempfile.mkdtemp(prefix="varnock-reserved-")
        self.addCleanup(shutil.rmtree, self.base, ignore_errors=True)
        os.chmod(self.base, 0o755)

    def disk_of_the_accounts(self):
        """An image whose board folder, listing and settings are the
        account's, half of its blocks kept back for root."""
        board = os.path.join(self.base, "files", "board")
        os.makedirs(board)
        write(os.path.join(board, "config.dat"), SETTINGS, self.board)
        write(os.path.join(board, "files.bbs"), good_listing(400), self.board)
        os.chown(board, self.board.pw_uid, self.board.pw_gid)
        image = os.path.join(self.base, "disk.img")
        made = subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "50", "-d",
                               os.path.join(self.base, "files"), image, "4M"],
                              capture_output=True, text=True, timeout=60)
        if made.returncode != 0:
            self.skipTest("mkfs.ext4 can't make a disk from a folder here: " + made.stderr)
        os.mkdir(os.path.join(self.base, "mnt"))
        return image

    def run_on_full_disk(self, image, as_account):
        """Mounts a copy of `image`, fills it as the account, runs the
        program there as root or as the account: the outcome and the
        page's length."""
        disk = os.path.join(self.base, "run.img")
        shutil.copy(image, disk)
        account = ["setpriv", "--reuid=%d" % self.board.pw_uid, "--regid=%d" % self.board.pw_gid,
                   "--clear-groups"]
        script = ('mount -o loop "$0" mnt || exit 99; '
                  + " ".join(account) + ' dd if=/dev/zero of=mnt/board/fill bs=4k 2>/dev/null; '
                  'cd mnt/board && "$@" </dev/null; status=$?; wc -c <files.htm >&2; exit $status')
        command = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script, disk,
                   *(account if as_account else []), *self.program]
        result = run(self.base, command)
        self.assertNotEqual(result.returncode, 99, result.stderr)
        *report, length, _ = result.stderr.split(b"\n")
        result.stderr = b"".join(line + b"\n" for line in report)
        return outcome(result), int(length)

    def test_a_root_run_takes_no_blocks_kept_for_root(self):
        self.program = reachable_copy(self)
        image = self.disk_of_the_accounts()
        accounts_own = self.run_on_full_disk(image, as_account=True)
        self.assertEqual(accounts_own[0][0], 61)
        self.assertEqual(self.run_on_full_disk(image, as_account=False), accounts_own)


class FailingCloseTest(unittest.TestCase):
    """A page on a file system that reports a failed write only at the
    close (as NFS and SMB do): the run fails with that error at the
    close's location."""

    def setUp(self):
        require_root_on_linux(self)
        for needed in ("cc", "pkg-config", "fusermount3"):
            if shutil.which(needed) is None:
                self.skipTest(needed + " is needed for a FUSE file system")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse here")

    def mounted_failing_close_fs(self):
        place = tempfile.mkdtemp(prefix="varnock-fuse-")
        self.addCleanup(shutil.rmtree, place, ignore_errors=True)
        program = os.path.join(place, "failing_close_fs")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], capture_output=True,
                               text=True, timeout=60)
        if flags.returncode != 0:
            self.skipTest("libfuse3's headers are not installed")
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "failing_close_fs.c")
        subprocess.run(["cc", "-o", program, source, *flags.stdout.split()], check=True,
                       timeout=120)
        mountpoint = os.path.join(place, "board")
        os.mkdir(mountpoint)
        server = subprocess.Popen([program, "-f", "-s", mountpoint])
        self.addCleanup(server.wait, 60)
        self.addCleanup(subprocess.run, ["fusermount3", "-u", "-z", mountpoint], timeout=60)
        give_up = time.monotonic() + 30
        while not os.path.ismount(mountpoint):
            self.assertIsNone(server.poll(), "the FUSE file system did not start")
            self.assertLess(time.monotonic(), give_up, "the FUSE file system was never mounted")
            time.sleep(0.05)
        return mountpoint

    def test_the_close_of_the_page_fails(self):
        board = self.mounted_failing_close_fs()
        result = run(board)
        self.assertEqual(outcome(result), (72, PAGE_CLOSE))
        self.assertEqual(result.stderr.decode(), "varnock: Error 72 at pgm-ctr: 77: device I/O "
                         "error while closing files.htm\n")


class SwappedDeviceTest(unittest.TestCase):
    """A device node renamed over the listing again and again while runs
    open it: the check and the open see the same file, so the device is
    never opened at all (inotify counts its opens)."""

    RUNS = 1000
    LONGEST = 60  # seconds, for all the runs

    def setUp(self):
        require_root_on_linux(self)

    def test_a_device_swapped_in_is_never_opened(self):
        folder = Folder(self, pwd.getpwuid(0))
        write(folder.file("config.dat"), SETTINGS)
        regular = folder.file("regular.keep")
        device = folder.file("device.keep")
        write(regular, LISTING)
        os.mknod(device, 0o644 | stat.S_IFCHR, os.makedev(1, 3))  # the null device
        opens = DeviceOpens(device)
        self.addCleanup(opens.close)
        swapper = subprocess.Popen([sys.executable, "-c", SWAP_AGAIN_AND_AGAIN, folder.path,
                                    regular, device])
        self.addCleanup(swapper.wait, 60)
        self.addCleanup(swapper.kill)
        while not os.path.exists(folder.file("files.bbs")):
            time.sleep(0.01)
        statuses = []
        give_up = time.monotonic() + self.LONGEST
        while len(statuses) < self.RUNS and time.monotonic() < give_up:
            statuses.append(outcome(run(folder.path))[0])
            opens.count()  # after each run: inotify merges an event with an unread one like it
        seen = {status: statuses.count(status) for status in set(statuses)}
        self.assertEqual(opens.count(), 0, f"the device was opened; the runs ended {seen}")
        self.assertTrue(set(seen) <= {0, 68}, seen)


# A process of its own, so that it swaps while a run is between its
# look at the name and its open: puts the regular file as files.bbs, then
# exchanges the two names (renameat2's RENAME_EXCHANGE) as fast as it can,
# for ever.
SWAP_AGAIN_AND_AGAIN = """
import ctypes, os, sys
folder, regular, device = sys.argv[1:]
listing = os.path.join(folder, "files.bbs").encode()
os.rename(regular, listing)
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
while libc.renameat2(AT_FDCWD, listing, AT_FDCWD, device.encode(), RENAME_EXCHANGE) == 0:
    pass
sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
"""


class DeviceOpens:
    """Counts the opens of a file through inotify (IN_OPEN); a look at its
    name through O_PATH is no open. Read it at least once per run: an
    event like the last unread one is merged into it."""

    IN_OPEN = 0x20
    EVENT_SIZE = 16  # with no name: the event is about the watched file itself

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, path.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.seen = 0

    def count(self):
        try:
            while True:
                self.seen += len(os.read(self.fd, 4096)) // self.EVENT_SIZE
        except BlockingIOError:
            return self.seen

    def close(self):
        os.close(self.fd)


if __name__ == "__main__":
    unittest.main()
