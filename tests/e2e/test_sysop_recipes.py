"""The README's recipes for a sysop on Linux, each command taken from the
README's own text and run as written (the board's, the web server's and
the system's folders swapped for scratch ones), then the program: trying
the packaged example on a copy, the archive's manual page in and out,
making the files with DOS line ends and checking them, the words of a
failure seen on a terminal, a log line with date and folder, publishing a
copy of the page only after a good night (from cron and from the systemd
unit), the package's removal of the sysop's timers, and the manual page's
examples, which are the README's."""

import fcntl
import os
import pty
import re
import select
import shlex
import shutil
import subprocess
import tempfile
import termios
import unittest

from failure_harness import SETTINGS, good_listing
from test_documented_tables import source
from varnock_e2e import (
    BIN,
    SOURCE_DIR,
    Board,
    require_binary,
    skip_on_windows,
    skip_when_emulated,
)

README_BOARD = "/bbs/files/dos"
README_WEB = "/var/www/files"
BOM = b"\xef\xbb\xbf"


def readme_section(title):
    """The README's text under the heading `title`, up to the next heading
    of the same or a higher level."""
    text = source("README.md")
    heading = re.search(r"^(#+) " + re.escape(title) + r"\n", text, re.M)
    level = len(heading.group(1))
    rest = text[heading.end():]
    end = re.search(r"^#{1,%d} " % level, rest, re.M)
    return rest[: end.start()] if end else rest


def code_blocks(text, language):
    """The lines of each fenced block of `language` (none: "") in `text`."""
    blocks, block, inside = [], None, False
    for line in text.splitlines():
        if not line.startswith("```"):
            if block is not None:
                block.append(line)
            continue
        if inside:
            if block is not None:
                blocks.append(block)
            block, inside = None, False
        else:
            block, inside = ([] if line[3:] == language else None), True
    return blocks


def cron_job(line):
    """The command of a crontab job line, as cron hands it to /bin/sh: after
    the five time fields, with each escaped percent sign a plain one."""
    return line.split(None, 5)[5].replace("\\%", "%")


def crontab_jobs(title):
    return [cron_job(line) for block in code_blocks(readme_section(title), "crontab")
            for line in block if re.match(r"[\d*]", line)]


def man_examples():
    """The lines of each example block (.nf to .fi) of the manual page's
    EXAMPLES, with roff's escaped hyphens plain."""
    text = source("man/varnock.1")
    examples = text[text.index(".SH EXAMPLES"): text.index(".SH BUGS")]
    return [block.replace("\\-", "-").splitlines()
            for block in re.findall(r"^\.nf\n(.*?)^\.fi$", examples, re.S | re.M)]


class Recipes(unittest.TestCase):
    """A board, a web folder and a PATH whose `varnock` is the program
    under test."""

    def setUp(self):
        skip_on_windows(self, "the recipes are for Linux")
        require_binary(self)
        skip_when_emulated(self, "the recipes run the program by its name")
        self.board = Board(self)
        self.web = tempfile.mkdtemp(prefix="varnock-web-")
        self.addCleanup(shutil.rmtree, self.web, ignore_errors=True)
        bin_dir = tempfile.mkdtemp(prefix="varnock-path-")
        self.addCleanup(shutil.rmtree, bin_dir, ignore_errors=True)
        os.symlink(BIN, os.path.join(bin_dir, "varnock"))
        self.env = {"PATH": bin_dir + ":/usr/bin:/bin", "LC_ALL": "C.UTF-8"}

    def here(self, command):
        return command.replace(README_BOARD, self.board.path).replace(README_WEB, self.web)

    def sh(self, command, session=False):
        """Runs `command` in the board's folder as /bin/sh does; with
        `session`, as cron does: a session of its own, no terminal."""
        return subprocess.run(["/bin/sh", "-c", self.here(command)], cwd=self.board.path,
                              env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=session, timeout=60)

    def sh_ok(self, command):
        done = self.sh(command)
        self.assertEqual(done.returncode, 0, (command, done.stderr))
        return done.stdout.decode()

    def entries_on_page(self):
        return self.board.read("files.htm").count(b"<B>Filename:</B>")


class DownloadTest(Recipes):
    """The README's commands for the package and the archive, with the
    system's folders under a scratch root."""

    def setUp(self):
        super().setUp()
        self.root = tempfile.mkdtemp(prefix="varnock-root-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.section = readme_section("Download and install")

    def in_root(self, command):
        return command.replace("sudo ", "").replace("/usr/", self.root + "/usr/")

    def test_package_users_copy_the_example_first(self):
        subprocess.run(["cmake", "--install", os.path.dirname(BIN), "--prefix", "/usr"],
                       env={**os.environ, "DESTDIR": self.root}, check=True,
                       capture_output=True, timeout=120)
        examples = os.path.join(self.root, "usr/share/doc/varnock/examples")
        (copy,) = [line for block in code_blocks(self.section, "sh") for line in block
                   if line.startswith("cp ")]
        self.env["HOME"] = self.board.path
        self.sh_ok(self.in_root(copy))
        self.assertEqual(sorted(os.listdir(examples)), ["config.dat", "files.bbs"])
        with open(os.path.join(self.board.path, "varnock-example", "files.htm"), "rb") as page:
            self.assertIn(b"<B>Filename:</B>", page.read())

    def test_the_archive_installs_the_manual_page_and_both_go_again(self):
        folder = os.path.join(self.board.path, "varnock-1.00-linux-x86_64")
        os.mkdir(folder)
        shutil.copy(BIN, os.path.join(folder, "varnock"))
        shutil.copy(os.path.join(os.path.dirname(BIN), "varnock.1"), folder)
        subprocess.run(["tar", "-czf", folder + ".tar.gz", "-C", self.board.path,
                        os.path.basename(folder)], check=True, timeout=60)
        shutil.rmtree(folder)
        os.makedirs(os.path.join(self.root, "usr/local/bin"))
        (unpack,) = [line for block in code_blocks(self.section, "") for line in block
                     if line.startswith("tar -xzf")]
        (manual, remove), = [block for block in code_blocks(self.section, "sh")
                             if "varnock.1" in block[0]]
        installed = [os.path.join(self.root, "usr/local/bin/varnock"),
                     os.path.join(self.root, "usr/local/share/man/man1/varnock.1")]
        self.sh_ok(self.in_root(unpack))
        self.sh_ok(self.in_root(manual))
        self.assertEqual([oct(os.stat(path).st_mode & 0o777) for path in installed],
                         ["0o755", "0o644"])
        self.sh_ok(self.in_root(remove))
        self.assertEqual([os.path.exists(path) for path in installed], [False, False])


class MakingTheFilesTest(Recipes):
    def setUp(self):
        super().setUp()
        section = readme_section("Making the files on Linux")
        self.make, self.check = code_blocks(section, "sh")
        self.remove_bom = re.search(r"`(sed -i '1s/[^`]*)`", section).group(1)

    def test_settings_and_listing_made_on_linux_convert(self):
        printf, unix2dos, sed = self.make
        if shutil.which("unix2dos") is None:
            self.skipTest("unix2dos (package dos2unix) is needed")
        listing = good_listing(3)
        for fix in (unix2dos, sed):
            with self.subTest(fix=fix):
                self.board.write("files.bbs", listing.replace(b"\r\n", b"\n"))
                self.sh_ok(printf)
                self.sh_ok(fix)
                self.assertEqual(self.board.read("config.dat"), b"Title\r\nSubtitle\r\n")
                self.assertEqual(self.board.read("files.bbs"), listing)
                self.assertEqual(self.sh("varnock").returncode, 0)
                self.assertEqual(self.entries_on_page(), 3)
        # unix2dos leaves DOS line ends as they are.
        self.sh_ok(unix2dos)
        self.assertEqual(self.board.read("files.bbs"), listing)

    def test_the_checks_name_the_lines_that_would_stop_a_run(self):
        line_ends, short_lines, bom = self.check
        self.board.write("config.dat", b"Title\nSubtitle\n")
        self.board.write("files.bbs", b"FOO.ZIP      one\r\n\r\nBAR.ZIP      two\n"
                         b"short\r\nBAZ.ZIP      three\r\n\x1a")
        self.assertEqual(self.sh(line_ends).stdout.decode().splitlines(), [
            "config.dat:1:Title",
            "config.dat:2:Subtitle",
            "files.bbs:3:BAR.ZIP      two",
        ])
        self.assertEqual(self.sh_ok(short_lines).splitlines(), [
            "files.bbs: line 2 is shorter than 13 bytes",
            "files.bbs: line 4 is shorter than 13 bytes",
        ])
        self.assertEqual(self.sh_ok(bom).split(), ["46", "4f", "4f"])
        # What the program says of the same files, once the settings are made.
        self.assertEqual(self.sh(self.make[0] + " && varnock").returncode, 5)

    def test_a_byte_order_mark_is_found_and_taken_away(self):
        _, _, bom = self.check
        self.board.write("config.dat", SETTINGS)
        self.board.write("files.bbs", BOM + b"PKZ204G.EXE  PKZIP 2.04g\r\nFOO.ZIP      other\r\n")
        self.assertEqual(self.sh_ok(bom).split(), ["ef", "bb", "bf"])
        # As the troubleshooting says: exit 0, and the first name cut short.
        self.assertEqual(self.sh("varnock").returncode, 0)
        self.assertIn(b'<a href="' + BOM + b'PKZ204G.E">', self.board.read("files.htm"))
        self.sh_ok(self.remove_bom)
        self.assertEqual(self.sh("varnock").returncode, 0)
        self.assertIn(b'<a href="PKZ204G.EXE ">', self.board.read("files.htm"))


class WordsOnATerminalTest(Recipes):
    """The README's command for the words of a failure, typed on a
    terminal: the one line comes on it, with no escape sequence."""

    def test_the_line_shows_on_the_terminal(self):
        (command,) = code_blocks(readme_section("Diagnostics without a terminal"), "sh")[0]
        self.board.write("files.bbs", good_listing(2))
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        process = subprocess.Popen(
            ["/bin/sh", "-c", command], cwd=self.board.path, env={**self.env, "TERM": "xterm"},
            stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        status = process.wait(timeout=60)
        shown = b""
        while select.select([master], [], [], 0.2)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's last user has gone
                break
            if not chunk:
                break
            shown += chunk
        self.assertEqual(status, 53)
        self.assertEqual(shown, b"varnock: Error 53 at pgm-ctr: 4: file not found: config.dat\r\n")


class NightlyTest(Recipes):
    def setUp(self):
        super().setUp()
        self.board.write("config.dat", SETTINGS)
        self.board.write("files.bbs", good_listing(2) + b"BOX.ZIP      \xc4\xc4 \xb0\xb1\xb2 Stra\xe1e\r\n")

    def test_the_log_line_has_the_date_and_the_folder(self):
        (job,) = [job for job in crontab_jobs("Nightly runs") if "log" in job]
        log = os.path.join(self.web, "varnock.log")
        job = job.replace("/var/log/varnock.log", log)
        self.assertEqual(self.sh(job, session=True).returncode, 0)
        self.assertFalse(os.path.exists(log) and os.path.getsize(log))
        os.remove(self.board.file("config.dat"))
        self.sh(job, session=True)
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d %s: varnock: Error 53 at "
                         r"pgm-ctr: 4: file not found: config.dat$" % re.escape(self.board.path))

    def published(self):
        with open(os.path.join(self.web, "files.htm"), "rb") as f:
            return f.read(), os.fstat(f.fileno()).st_ino

    def assert_keeps_the_old_page(self, night):
        """`night` runs one night and returns its exit status."""
        self.assertEqual(night(), 0)
        page = self.board.read("files.htm")
        first, first_inode = self.published()
        self.assertEqual(first, page.decode("cp437").encode("utf-8"))
        self.assertIn("── ░▒▓ Straße".encode(), first)
        # A good night replaces the copy whole: a new file renamed over it.
        self.board.write("files.bbs", good_listing(5))
        self.assertEqual(night(), 0)
        second, second_inode = self.published()
        self.assertEqual(second, self.board.read("files.htm"))
        self.assertNotEqual(second_inode, first_inode)
        # A bad night empties the board's page, and leaves the copy alone.
        os.remove(self.board.file("config.dat"))
        self.assertEqual(night(), 53)
        self.assertEqual(self.board.read("files.htm"), b"")
        self.assertEqual(self.published(), (second, second_inode))
        self.assertEqual(os.listdir(self.web), ["files.htm"])

    def test_from_cron(self):
        (job,) = crontab_jobs("Keeping the old page on a bad night")
        self.assert_keeps_the_old_page(lambda: self.sh(job, session=True).returncode)

    def test_from_the_systemd_unit(self):
        """The unit's commands as systemd runs them: ExecStart in the
        board's folder, then ExecStartPost only when it exit 0."""
        (drop_in,) = code_blocks(readme_section("Keeping the old page on a bad night"), "ini")
        settings = dict(line.split("=", 1) for line in drop_in if "=" in line)
        self.assertEqual(settings["ReadWritePaths"], README_WEB)
        unit = dict(line.split("=", 1) for line in source("packaging/varnock@.service").splitlines()
                    if re.match(r"\w+=", line))
        self.assertEqual(unit["WorkingDirectory"], "%f")
        self.assert_systemd_takes(drop_in)

        def night():
            started = subprocess.run(shlex.split(unit["ExecStart"]), cwd=self.board.path,
                                     env=self.env, stdin=subprocess.DEVNULL,
                                     capture_output=True, start_new_session=True, timeout=60)
            if started.returncode == 0:
                post = shlex.split(self.here(settings["ExecStartPost"]))
                self.assertEqual(subprocess.run(post, cwd=self.board.path, env=self.env,
                                                timeout=60).returncode, 0)
            return started.returncode

        self.assert_keeps_the_old_page(night)

    def assert_systemd_takes(self, drop_in):
        """systemd's own check of the shipped unit with the drop-in: every
        setting known, every command well-formed. (It also looks for the
        program in systemd's own search path, where it need not be here.)"""
        if shutil.which("systemd-analyze") is None:
            return
        units = tempfile.mkdtemp(prefix="varnock-units-")
        self.addCleanup(shutil.rmtree, units, ignore_errors=True)
        for name in ("varnock@.service", "varnock@.timer"):
            shutil.copy(os.path.join(SOURCE_DIR, "packaging", name), units)
        os.mkdir(os.path.join(units, "varnock@.service.d"))
        with open(os.path.join(units, "varnock@.service.d", "publish.conf"), "w") as f:
            f.write("\n".join(drop_in) + "\n")
        checked = subprocess.run(
            ["systemd-analyze", "verify", "--man=no",
             os.path.join(units, "varnock@bbs-files-dos.service")],
            env={**self.env, "SYSTEMD_UNIT_PATH": units + ":"}, capture_output=True, text=True,
            timeout=60)
        findings = [line for line in (checked.stdout + checked.stderr).splitlines()
                    if "Command varnock is not executable" not in line]
        self.assertEqual(findings, [])


class RemovalTest(unittest.TestCase):
    """The package's prerm, on a scratch root: on removal it takes away the
    links of the timers the sysop enabled, on an upgrade nothing."""

    def test_removal_disables_the_sysops_timers(self):
        skip_on_windows(self, "a Debian package's script")
        root = tempfile.mkdtemp(prefix="varnock-root-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        wants = os.path.join(root, "etc/systemd/system/timers.target.wants")
        os.makedirs(wants)
        links = {"varnock@bbs-files-dos.timer": "/lib/systemd/system/varnock@.timer",
                 "varnock@bbs-files-amiga.timer": "/lib/systemd/system/varnock@.timer",
                 "other.timer": "/lib/systemd/system/other.timer"}
        for name, target in links.items():
            os.symlink(target, os.path.join(wants, name))
        prerm = os.path.join(SOURCE_DIR, "packaging", "prerm")
        env = {"PATH": "/usr/bin:/bin", "DPKG_ROOT": root}
        for action, left in (("upgrade", sorted(links)), ("remove", ["other.timer"])):
            with self.subTest(action=action):
                subprocess.run([prerm, action], env=env, check=True, timeout=60)
                self.assertEqual(sorted(os.listdir(wants)), left)


class ManualPageTest(unittest.TestCase):
    def test_its_examples_are_the_readmes(self):
        nightly = readme_section("Nightly runs")
        crontab, *_ = code_blocks(nightly, "crontab")
        enable = next(line for block in code_blocks(nightly, "") for line in block
                      if "systemctl enable" in line)
        user = next(block for block in code_blocks(nightly, "ini") if "User=bbs" in block)
        self.assertEqual(man_examples(), [crontab, [enable], user])


if __name__ == "__main__":
    unittest.main()
