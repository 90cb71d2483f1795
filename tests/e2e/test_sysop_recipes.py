"""The recipes of the README and the guide in docs/ for a sysop on Linux,
each command taken from the documents' own text and run as written (the
board's, the web server's and the system's folders swapped for scratch
ones), then the program: the quick start, trying the packaged example on a
copy, the archive's manual page in and out, making the files with DOS line
ends and running that twice, the checks and the fix of each fault they
name, on boards in either letter case, the words of a failure seen on a
terminal, a log line with date and folder, publishing a copy of the page
only after a good night (from cron, from the systemd unit, as the board's
account, for many areas at once) and what the publisher refuses, the
package's removal of the sysop's timers, and the manual page's examples,
which are the guide's."""

import fcntl
import grp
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

BOARD_IN_DOCS = "/bbs/files/dos"
WEB_IN_DOCS = "/var/www/files"
PUBLISHER_IN_DOCS = "/usr/local/bin/varnock-publish"
BOM = b"\xef\xbb\xbf"
NOBODY = 65534

MAKING = "docs/making-the-files.md"
NIGHTLY = "docs/nightly-runs.md"
TROUBLESHOOTING = "docs/troubleshooting.md"
PUBLISHING = "Publishing the page, and keeping the old one on a bad night"


def section(path, title):
    """The text of the document `path` under the heading `title`, up to the
    next heading of the same or a higher level (a line of a fenced block,
    such as a script's comment, is none)."""
    lines = source(path).splitlines(keepends=True)
    level, taken, fenced = None, [], False
    for line in lines:
        heading = None if fenced else re.match(r"(#+) (.*)\n", line)
        fenced ^= line.startswith("```")
        if level is None:
            if heading and heading.group(2) == title:
                level = len(heading.group(1))
            continue
        if heading and len(heading.group(1)) <= level:
            break
        taken.append(line)
    if level is None:
        raise AssertionError(f"{path} has no heading {title!r}")
    return "".join(taken)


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


def table_rows(text):
    """The cells of each body row of the Markdown tables in `text`, split
    at the bars outside backticks (a command may hold one)."""
    rows = []
    for line in text.splitlines():
        if not line.startswith("|") or re.fullmatch(r"[|:\- ]+", line):
            continue
        cells, cell, quoted = [], "", False
        for char in line.strip()[1:-1]:
            if char == "`":
                quoted = not quoted
            if char == "|" and not quoted:
                cells.append(cell.strip())
                cell = ""
                continue
            cell += char
        rows.append(cells + [cell.strip()])
    return rows[1:]


def cron_job(line):
    """The command of a crontab job line, as cron hands it to /bin/sh: after
    the five time fields, with each escaped percent sign a plain one."""
    return line.split(None, 5)[5].replace("\\%", "%")


def crontab_jobs(path, title):
    return [cron_job(line) for block in code_blocks(section(path, title), "crontab")
            for line in block if re.match(r"[\d*]", line)]


def man_examples():
    """The lines of each example block (.nf to .fi) of the manual page's
    EXAMPLES, with roff's escaped hyphens plain."""
    text = source("man/varnock.1")
    examples = text[text.index(".SH EXAMPLES"): text.index(".SH BUGS")]
    return [block.replace("\\-", "-").splitlines()
            for block in re.findall(r"^\.nf\n(.*?)^\.fi$", examples, re.S | re.M)]


class Scene:
    """A board, a web folder and a PATH whose `varnock` is the program
    under test, and the documents' commands run there."""

    def __init__(self, test):
        skip_on_windows(test, "the recipes are for Linux")
        require_binary(test)
        skip_when_emulated(test, "the recipes run the program by its name")
        self.test = test
        self.board = Board(test)
        self.web = self.scratch("varnock-web-")
        self.bin_dir = self.scratch("varnock-path-")
        os.symlink(BIN, os.path.join(self.bin_dir, "varnock"))
        self.env = {"PATH": self.bin_dir + ":/usr/bin:/bin", "LC_ALL": "C.UTF-8"}

    def scratch(self, prefix):
        path = tempfile.mkdtemp(prefix=prefix)
        self.test.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def here(self, command):
        """`command` with the documents' folders swapped for the scene's,
        and no sudo: the scene's folders are the tester's own."""
        return (command.replace(PUBLISHER_IN_DOCS, os.path.join(self.bin_dir, "varnock-publish"))
                .replace(BOARD_IN_DOCS, self.board.path).replace(WEB_IN_DOCS, self.web)
                .replace("sudo ", ""))

    def sh(self, command, cwd=None, session=True):
        """Runs `command` in the board's folder as /bin/sh does, in a session
        of its own with no terminal, as cron does."""
        return subprocess.run(["/bin/sh", "-c", self.here(command)], cwd=cwd or self.board.path,
                              env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=session, timeout=60)

    def sh_ok(self, command, cwd=None):
        done = self.sh(command, cwd)
        self.test.assertEqual(done.returncode, 0, (command, done.stderr))
        return done.stdout.decode()

    def install_publisher(self):
        """The guide's block that installs varnock-publish, run as written."""
        (block,) = [block for block in code_blocks(section(NIGHTLY, PUBLISHING), "sh")
                    if block[0].startswith("sudo install") and PUBLISHER_IN_DOCS in block[0]]
        self.sh_ok("\n".join(block))

    def names(self):
        return sorted(os.listdir(self.board.path))

    def entries_on_page(self, name="files.htm"):
        return self.board.read(name).count(b"<B>Filename:</B>")


class QuickStartTest(unittest.TestCase):
    """The README's quick start, but for the lines that need root (the
    package, the timer), on a board as it comes: from Linux with LF ends
    and blank lines, or from DOS in capitals and converted twice."""

    def test_a_board_of_either_letter_case_converts(self):
        scene = Scene(self)
        (block,) = code_blocks(section("README.md", "Quick start"), "sh")
        lines = "\n".join(line for line in block if not line.startswith("sudo "))
        listing = good_listing(3)
        for what, files, listing_name in (
            ("from Linux", {"files.bbs": listing.replace(b"\r\n", b"\n\n")}, "files.bbs"),
            ("from DOS", {"FILES.BBS": listing.replace(b"\r\n", b"\r\r\n"),
                          "CONFIG.DAT": b"Old\nold\n"}, "FILES.BBS"),
        ):
            with self.subTest(what):
                for name in scene.names():
                    os.remove(scene.board.file(name))
                for name, data in files.items():
                    scene.board.write(name, data)
                self.assertEqual(scene.sh_ok(lines), "OK\n")
                self.assertEqual(scene.board.read(listing_name), listing)
                made = {"files.htm"} | ({"config.dat"} - {name.lower() for name in files})
                self.assertEqual(scene.names(), sorted({*files, *made}))
                self.assertEqual(scene.entries_on_page(), 3)
                # Pasted again, it changes no byte of the listing.
                self.assertEqual(scene.sh_ok(lines), "OK\n")
                self.assertEqual(scene.board.read(listing_name), listing)


class DownloadTest(unittest.TestCase):
    """The README's commands for the package and the archive, with the
    system's folders under a scratch root."""

    def setUp(self):
        self.scene = Scene(self)
        self.root = self.scene.scratch("varnock-root-")
        self.section = section("README.md", "Download and install")

    def in_root(self, command):
        return command.replace("sudo ", "").replace("/usr/", self.root + "/usr/")

    def test_package_users_copy_the_example_first(self):
        subprocess.run(["cmake", "--install", os.path.dirname(BIN), "--prefix", "/usr"],
                       env={**os.environ, "DESTDIR": self.root}, check=True,
                       capture_output=True, timeout=120)
        examples = os.path.join(self.root, "usr/share/doc/varnock/examples")
        (copy,) = [line for block in code_blocks(self.section, "sh") for line in block
                   if line.startswith("cp ")]
        self.scene.env["HOME"] = self.scene.board.path
        self.scene.sh_ok(self.in_root(copy))
        self.assertEqual(sorted(os.listdir(examples)), ["config.dat", "files.bbs"])
        with open(os.path.join(self.scene.board.path, "varnock-example", "files.htm"), "rb") as page:
            self.assertIn(b"<B>Filename:</B>", page.read())

    def test_the_archive_installs_the_manual_page_and_both_go_again(self):
        board = self.scene.board.path
        folder = os.path.join(board, "varnock-1.00-linux-x86_64")
        os.mkdir(folder)
        shutil.copy(BIN, os.path.join(folder, "varnock"))
        shutil.copy(os.path.join(os.path.dirname(BIN), "varnock.1"), folder)
        subprocess.run(["tar", "-czf", folder + ".tar.gz", "-C", board,
                        os.path.basename(folder)], check=True, timeout=60)
        shutil.rmtree(folder)
        os.makedirs(os.path.join(self.root, "usr/local/bin"))
        (unpack,) = [line for block in code_blocks(self.section, "") for line in block
                     if line.startswith("tar -xzf")]
        (manual, remove), = [block for block in code_blocks(self.section, "sh")
                             if "varnock.1" in block[0]]
        installed = [os.path.join(self.root, "usr/local/bin/varnock"),
                     os.path.join(self.root, "usr/local/share/man/man1/varnock.1")]
        for command in (unpack, manual):
            self.scene.sh_ok(self.in_root(command))
        self.assertEqual([oct(os.stat(path).st_mode & 0o777) for path in installed],
                         ["0o755", "0o644"])
        self.scene.sh_ok(self.in_root(remove))
        self.assertEqual([os.path.exists(path) for path in installed], [False, False])


# Faults of a board as the checks name them: (what, the files, the check's
# lines with {bbs} and {cfg} for the files' names, the program's exit
# status before the fix, the row of the fix table that fixes it).
FAULTS = [
    ("LF ends in the listing",
     {"files.bbs": b"FOO.ZIP      one\nBAR.ZIP      two\r\n", "config.dat": SETTINGS},
     ["{bbs}:1:FOO.ZIP      one"], 0, "does not end in CR LF"),
    ("LF ends in the settings, from DOS",
     {"FILES.BBS": good_listing(2), "Config.Dat": b"Title\nSubtitle\n"},
     ["{cfg}:1:Title", "{cfg}:2:Subtitle", "{cfg}: has fewer than two lines"], 62,
     "does not end in CR LF"),
    ("CR CR LF ends, from DOS",
     {"FILES.BBS": good_listing(2).replace(b"\r\n", b"\r\r\n"), "CONFIG.DAT": SETTINGS},
     ["{bbs}: line 2 is shorter than 13 bytes", "{bbs}: line 4 is shorter than 13 bytes"], 5,
     "every other line"),
    ("blank and short lines",
     {"files.bbs": b"FOO.ZIP      one\r\n\r\nGames\r\nBAR.ZIP      two\r\n\x1a", "config.dat": SETTINGS},
     ["{bbs}: line 2 is shorter than 13 bytes", "{bbs}: line 3 is shorter than 13 bytes"], 5,
     "a blank or short line"),
    ("a byte-order mark in the listing",
     {"files.bbs": BOM + b"PKZ204G.EXE  PKZIP 2.04g\r\n", "config.dat": SETTINGS},
     ["{bbs}: starts with a byte-order mark"], 0, "byte-order mark"),
    ("a byte-order mark in the settings, from DOS",
     {"FILES.BBS": b"PKZ204G.EXE  PKZIP 2.04g\r\n", "CONFIG.DAT": BOM + SETTINGS},
     ["{cfg}: starts with a byte-order mark"], 0, "byte-order mark"),
    ("settings of one line",
     {"files.bbs": good_listing(1), "config.dat": b"Title\r\n"},
     ["{cfg}: has fewer than two lines"], 62, "fewer than two lines"),
]


class MakingTheFilesTest(unittest.TestCase):
    def setUp(self):
        self.scene = Scene(self)
        self.make, self.check = code_blocks(section(MAKING, "Making them on Linux"), "sh") + \
            code_blocks(section(MAKING, "Checking them"), "sh")
        # The lines of the making block that find the files' names, which
        # the checks and the fixes use in the same shell.
        self.names = "\n".join(self.make[:2])
        self.fixes = table_rows(section(MAKING, "A fix for each fault"))
        self.board = self.scene.board

    def fix_for(self, words):
        (command,) = [re.fullmatch(r"`(.*)`", fix).group(1) for fault, fix in self.fixes
                      if words in fault]
        return command

    def checks(self):
        return self.scene.sh_ok(self.names + "\n" + "\n".join(self.check)).splitlines()

    def set_up_board(self, files):
        for name in self.scene.names():
            os.remove(self.board.file(name))
        for name, data in files.items():
            self.board.write(name, data)

    def test_the_block_makes_files_that_convert_and_run_again_changes_nothing(self):
        listing = good_listing(3)
        for what, files, names in (
            ("LF ends", {"files.bbs": listing.replace(b"\r\n", b"\n")}, ("files.bbs", "config.dat")),
            ("DOS ends", {"files.bbs": listing}, ("files.bbs", "config.dat")),
            ("CR CR LF ends, from DOS", {"FILES.BBS": listing.replace(b"\r\n", b"\r\r\n"),
                                         "CONFIG.DAT": b"x\n"}, ("FILES.BBS", "CONFIG.DAT")),
            ("no line end on the last line", {"Files.Bbs": listing[:-2]}, ("Files.Bbs", "config.dat")),
        ):
            with self.subTest(what):
                self.set_up_board(files)
                for _ in range(2):
                    self.scene.sh_ok("\n".join(self.make))
                    self.assertEqual(self.board.read(names[0]), listing if names[0] != "Files.Bbs"
                                     else listing[:-1])
                    self.assertEqual(self.board.read(names[1]), b"Title\r\nSubtitle\r\n")
                    self.assertEqual(self.scene.names(), sorted(names))
                self.assertEqual(self.scene.sh("varnock").returncode, 0)
                self.assertEqual(self.scene.entries_on_page(), 3)
                self.assertEqual(self.checks(), [])

    def test_each_fault_the_checks_name_has_a_fix(self):
        for what, files, said, status, fix in FAULTS:
            with self.subTest(what):
                self.set_up_board(files)
                names = {"bbs": next(n for n in files if n.lower() == "files.bbs"),
                         "cfg": next(n for n in files if n.lower() == "config.dat")}
                self.assertEqual(self.checks(), [line.format(**names) for line in said])
                self.assertEqual(self.scene.sh("varnock").returncode, status)
                self.scene.sh_ok(self.names + "\n" + self.fix_for(fix))
                self.assertEqual(self.checks(), [])
                self.assertEqual(self.scene.sh("varnock").returncode, 0)
                self.assertEqual(self.scene.names(), sorted([*files, "files.htm"]))

    def test_a_byte_order_mark_cuts_the_first_name_short_until_taken_away(self):
        # As the troubleshooting says: exit 0, and the first name cut short.
        self.set_up_board({"files.bbs": BOM + b"PKZ204G.EXE  PKZIP 2.04g\r\n", "config.dat": SETTINGS})
        self.assertEqual(self.scene.sh("varnock").returncode, 0)
        self.assertIn(b'<a href="' + BOM + b'PKZ204G.E">', self.board.read("files.htm"))
        self.scene.sh_ok(self.names + "\n" + self.fix_for("byte-order mark"))
        self.assertEqual(self.scene.sh("varnock").returncode, 0)
        self.assertIn(b'<a href="PKZ204G.EXE ">', self.board.read("files.htm"))

    def test_a_real_listing_with_blank_lines_converts_after_the_fix(self):
        with open(os.path.join(SOURCE_DIR, "tests", "data",
                               "files_bbs-gus_archive-toastednet_org.bbs"), "rb") as f:
            listing = f.read()
        self.set_up_board({"files.bbs": listing, "config.dat": SETTINGS})
        short = self.checks()
        self.assertEqual(len(short), 44, short)
        self.assertEqual(self.scene.sh("varnock").returncode, 5)
        self.scene.sh_ok(self.names + "\n" + self.fix_for("a blank or short line"))
        self.assertEqual(self.checks(), [])
        self.assertEqual(self.scene.sh("varnock").returncode, 0)
        self.assertEqual(self.scene.entries_on_page(), 181 - 44)


class WordsOnATerminalTest(unittest.TestCase):
    """The guide's command for the words of a failure, typed on a
    terminal: the one line comes on it, with no escape sequence."""

    def test_the_line_shows_on_the_terminal(self):
        scene = Scene(self)
        (command,) = code_blocks(section(TROUBLESHOOTING, "Diagnostics without a terminal"), "sh")[0]
        scene.board.write("files.bbs", good_listing(2))
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        process = subprocess.Popen(
            ["/bin/sh", "-c", command], cwd=scene.board.path, env={**scene.env, "TERM": "xterm"},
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


BOX_LISTING = good_listing(2) + b"BOX.ZIP      \xc4\xc4 \xb0\xb1\xb2 Stra\xe1e\r\n"


class NightlyTest(unittest.TestCase):
    def setUp(self):
        self.scene = Scene(self)
        self.board = self.scene.board
        self.board.write("config.dat", SETTINGS)
        self.board.write("files.bbs", BOX_LISTING)
        self.publishing = section(NIGHTLY, PUBLISHING)
        self.scene.install_publisher()
        self.published_dir = os.path.join(self.scene.web, "dos")
        (make_web,) = [line for block in code_blocks(self.publishing, "sh") for line in block
                       if line.startswith("sudo mkdir")]
        self.scene.sh_ok(make_web)

    def test_the_log_line_has_the_date_and_the_folder(self):
        (job,) = [job for job in crontab_jobs(NIGHTLY, "From cron") if "log" in job]
        log = os.path.join(self.scene.web, "varnock.log")
        job = job.replace("/var/log/varnock.log", log)
        self.assertEqual(self.scene.sh(job).returncode, 0)
        self.assertFalse(os.path.exists(log) and os.path.getsize(log))
        os.remove(self.board.file("config.dat"))
        self.scene.sh(job)
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d %s: varnock: Error 53 at "
                         r"pgm-ctr: 4: file not found: config.dat$" % re.escape(self.board.path))

    def published(self):
        with open(os.path.join(self.published_dir, "files.htm"), "rb") as f:
            return f.read(), os.fstat(f.fileno()).st_ino

    def assert_keeps_the_old_page(self, night, page="files.htm"):
        """`night` runs one night and returns its exit status."""
        self.assertEqual(night(), 0)
        first, first_inode = self.published()
        self.assertEqual(first, self.board.read(page).decode("cp437").encode("utf-8"))
        self.assertIn("── ░▒▓ Straße".encode(), first)
        self.assertEqual(os.stat(os.path.join(self.published_dir, "files.htm")).st_mode & 0o777, 0o644)
        # A good night replaces the copy whole: a new file renamed over it.
        self.board.write("files.bbs", good_listing(5))
        self.assertEqual(night(), 0)
        second, second_inode = self.published()
        self.assertEqual(second, self.board.read(page))
        self.assertNotEqual(second_inode, first_inode)
        # A bad night empties the board's page, and leaves the copy alone.
        os.remove(self.board.file("config.dat"))
        self.assertEqual(night(), 53)
        self.assertEqual(self.board.read(page), b"")
        self.assertEqual(self.published(), (second, second_inode))
        self.assertEqual(os.listdir(self.published_dir), ["files.htm"])

    def test_from_cron_on_a_board_of_either_letter_case(self):
        (job,) = crontab_jobs(NIGHTLY, PUBLISHING)
        for page in ("files.htm", "FILES.HTM"):
            with self.subTest(page=page):
                self.board.write("config.dat", SETTINGS)
                self.board.write("files.bbs", BOX_LISTING)
                for name in ("files.htm", "FILES.HTM"):
                    if self.board.exists(name):
                        os.remove(self.board.file(name))
                self.board.write(page, b"the page of an old run\r\n")
                self.assert_keeps_the_old_page(lambda: self.scene.sh(job).returncode, page)

    def test_from_the_systemd_unit(self):
        """The unit's commands as systemd runs them: ExecStart in the
        board's folder, then ExecStartPost only when it exit 0."""
        (drop_in,) = code_blocks(self.publishing, "ini")
        settings = dict(line.split("=", 1) for line in drop_in if "=" in line)
        self.assertEqual(settings["ReadWritePaths"], WEB_IN_DOCS + "/dos")
        unit = dict(line.split("=", 1) for line in source("packaging/varnock@.service").splitlines()
                    if re.match(r"\w+=", line))
        self.assertEqual(unit["WorkingDirectory"], "%f")
        assert_systemd_takes(self, {"varnock@.service.d": drop_in})

        def night():
            started = subprocess.run(shlex.split(unit["ExecStart"]), cwd=self.board.path,
                                     env=self.scene.env, stdin=subprocess.DEVNULL,
                                     capture_output=True, start_new_session=True, timeout=60)
            if started.returncode == 0:
                post = shlex.split(self.scene.here(settings["ExecStartPost"]))
                self.assertEqual(subprocess.run(post, cwd=self.board.path, env=self.scene.env,
                                                timeout=60).returncode, 0)
            return started.returncode

        self.assert_keeps_the_old_page(night)

    def test_a_listing_of_another_character_set_is_published_right(self):
        latin1 = b"MUSIK.LHA    M\xfcsik von J\xf6rg\r\n"
        for command, listing, text in (
            ("varnock-publish /var/www/files/dos UTF-8", "CHEESE.ZIP   Käse\r\n".encode(), "Käse"),
            ("varnock-publish /var/www/files/dos ISO-8859-1", latin1, "Müsik von Jörg"),
        ):
            with self.subTest(command):
                self.assertIn(f"`{command}`", self.publishing.replace("\n", " "))
                self.board.write("files.bbs", listing)
                self.assertEqual(self.scene.sh("varnock && " + command).returncode, 0)
                copy, _ = self.published()
                self.assertIn(text.encode(), copy)
                self.assertNotIn("├".encode(), copy)

    def test_the_publisher_takes_only_a_page_the_run_wrote(self):
        """What an account that may write the board's folder can put in the
        page's place after the run: each is refused, the copy kept, no file
        left in the web folder."""
        secret = os.path.join(self.scene.scratch("varnock-secret-"), "secret")
        with open(secret, "wb") as f:
            f.write(b"root's secret\r\n")
        self.assertEqual(self.scene.sh("varnock && varnock-publish /var/www/files/dos").returncode, 0)
        copy = self.published()
        page = self.board.file("files.htm")
        cases = [("a link to another file", lambda: os.symlink(secret, page)),
                 ("a second link of another file", lambda: os.link(secret, page))]
        if os.geteuid() == 0:
            cases.append(("a file of another account", lambda: (
                shutil.copy(secret, page), os.chown(page, NOBODY, NOBODY))))
        for what, plant in cases:
            with self.subTest(what):
                self.assertEqual(self.scene.sh("varnock").returncode, 0)
                os.remove(page)
                plant()
                refused = self.scene.sh("varnock-publish /var/www/files/dos")
                self.assertEqual(refused.returncode, 1)
                self.assertIn(b"is not a page a run wrote", refused.stderr)
                self.assertEqual(self.published(), copy)
                self.assertEqual(os.listdir(self.published_dir), ["files.htm"])
                os.remove(page)

    def test_a_failed_copy_leaves_nothing_behind(self):
        self.assertEqual(self.scene.sh("varnock && varnock-publish /var/www/files/dos").returncode, 0)
        copy = self.published()
        for what, command in (("an unknown character set", "varnock-publish /var/www/files/dos NOPE"),
                              ("no web folder", "varnock-publish /var/www/files/none")):
            with self.subTest(what):
                self.assertNotEqual(self.scene.sh(command).returncode, 0)
                self.assertEqual(self.published(), copy)
                self.assertEqual(os.listdir(self.published_dir), ["files.htm"])

    def test_the_boards_account_publishes_into_a_folder_of_its_group(self):
        """With User=, the web folder made with the account's group, as the
        guide says; made without it, every night's publishing fails."""
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("runs as root, with setpriv, to be another account")
        group = grp.getgrgid(NOBODY).gr_name
        (make_group_web,) = [line for block in code_blocks(self.publishing, "sh") for line in block
                             if line.startswith("sudo install -d")]
        for path in (self.scene.web, self.board.path, self.scene.bin_dir):
            os.chmod(path, 0o755)
        self.assertEqual(self.scene.sh("varnock").returncode, 0)
        as_account = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                      "/bin/sh", "-c", self.scene.here("varnock-publish /var/www/files/dos")]
        failed = subprocess.run(as_account, cwd=self.board.path, env=self.scene.env,
                                capture_output=True, timeout=60)
        self.assertNotEqual(failed.returncode, 0)
        self.assertIn(b"Permission denied", failed.stderr)
        # On the folder made before, as the guide's order has it.
        self.assertEqual(os.listdir(self.published_dir), [])
        self.scene.sh_ok(make_group_web.replace(" -g bbs ", f" -g {group} "))
        done = subprocess.run(as_account, cwd=self.board.path, env=self.scene.env,
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        published = os.stat(os.path.join(self.published_dir, "files.htm"))
        self.assertEqual((published.st_uid, published.st_gid, published.st_mode & 0o777),
                         (NOBODY, NOBODY, 0o644))

    def test_many_areas_from_one_crontab_line(self):
        areas = self.scene.scratch("varnock-areas-")
        for area, files in (("dos", {"config.dat": SETTINGS, "files.bbs": BOX_LISTING}),
                            ("amiga", {"files.bbs": good_listing(1)})):
            os.mkdir(os.path.join(areas, area))
            for name, data in files.items():
                with open(os.path.join(areas, area, name), "wb") as f:
                    f.write(data)
        text = section(NIGHTLY, "Many file areas at once")
        (job,) = crontab_jobs(NIGHTLY, "Many file areas at once")
        (make_webs,) = [line for block in code_blocks(text, "sh") for line in block
                        if "mkdir" in line and "systemd-escape" not in line]
        os.rmdir(self.published_dir)

        def in_areas(command):
            return command.replace("/bbs/files/", areas + "/")

        self.scene.sh_ok(in_areas(make_webs))
        self.assertEqual(sorted(os.listdir(self.scene.web)), ["amiga", "dos"])
        mailed = self.scene.sh(in_areas(job))
        self.assertEqual(mailed.stdout.decode().splitlines(), [
            f"{areas}/amiga/: varnock: Error 53 at pgm-ctr: 4: file not found: config.dat"])
        self.assertEqual(os.listdir(os.path.join(self.scene.web, "amiga")), [])
        copy, _ = self.published()
        self.assertIn("── ░▒▓ Straße".encode(), copy)

    def test_one_drop_in_publishes_every_area_of_the_template(self):
        if shutil.which("systemd-escape") is None:
            self.skipTest("systemd-escape names the instances")
        text = section(NIGHTLY, "Many file areas at once")
        (drop_in,) = code_blocks(text, "ini")
        settings = dict(line.split("=", 1) for line in drop_in if "=" in line)
        assert_systemd_takes(self, {"varnock@.service.d": drop_in})
        (make_webs,) = [line for block in code_blocks(text, "sh") for line in block
                        if "mkdir" in line and "systemd-escape" in line]
        areas = self.scene.scratch("varnock-areas-")
        area = os.path.join(areas, "dos")
        os.mkdir(area)
        for name in ("config.dat", "files.bbs"):
            shutil.copy(self.board.file(name), area)
        self.scene.sh_ok(make_webs.replace("/bbs/files/", areas + "/"))
        instance = subprocess.run(["systemd-escape", "--path", area], capture_output=True,
                                  text=True, check=True).stdout.strip()
        self.published_dir = os.path.join(self.scene.web, instance)
        self.assertTrue(os.path.isdir(self.published_dir))
        self.assertEqual(self.scene.sh("varnock", cwd=area).returncode, 0)
        # systemd puts the escaped instance for %i as it stands, backslashes
        # and all; so split at blanks alone.
        post = self.scene.here(settings["ExecStartPost"]).replace("%i", instance).split(" ")
        self.assertEqual(subprocess.run(post, cwd=area, env=self.scene.env, timeout=60).returncode, 0)
        copy, _ = self.published()
        self.assertIn("── ░▒▓ Straße".encode(), copy)


def assert_systemd_takes(test, drop_ins):
    """systemd's own check of the shipped units with the guide's drop-ins
    ({folder: lines}): every setting known, every command well-formed. (It
    also looks for the programs in systemd's own search path, where they
    need not be here.)"""
    if shutil.which("systemd-analyze") is None:
        return
    units = tempfile.mkdtemp(prefix="varnock-units-")
    test.addCleanup(shutil.rmtree, units, ignore_errors=True)
    for name in ("varnock@.service", "varnock@.timer"):
        shutil.copy(os.path.join(SOURCE_DIR, "packaging", name), units)
    for folder, lines in drop_ins.items():
        os.mkdir(os.path.join(units, folder))
        with open(os.path.join(units, folder, "publish.conf"), "w") as f:
            f.write("\n".join(lines) + "\n")
    checked = subprocess.run(
        ["systemd-analyze", "verify", "--man=no", os.path.join(units, "varnock@bbs-files-dos.service")],
        env={"PATH": "/usr/bin:/bin", "SYSTEMD_UNIT_PATH": units + ":"}, capture_output=True,
        text=True, timeout=60)
    findings = [line for line in (checked.stdout + checked.stderr).splitlines()
                if not re.search(r"Command \S*varnock(-publish)? is not executable", line)]
    test.assertEqual(findings, [])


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
    def test_its_examples_are_the_guides(self):
        crontab, *_ = code_blocks(section(NIGHTLY, "From cron"), "crontab")
        systemd = section(NIGHTLY, "With systemd")
        timer, path = [line for block in code_blocks(systemd, "") for line in block
                       if "systemctl enable" in line]
        user = next(block for block in code_blocks(systemd, "ini") if "User=bbs" in block)
        self.assertEqual(man_examples(), [crontab, [timer], [path], user])

    def test_it_and_the_readme_name_every_page_of_the_guide(self):
        pages = sorted(name for name in os.listdir(os.path.join(SOURCE_DIR, "docs"))
                       if name.endswith(".md"))
        manual = source("man/varnock.1").replace("\\-", "-")
        self.assertEqual(sorted(re.findall(r"^\.I ([\w-]+\.md)$", manual, re.M)), pages)
        readme = section("README.md", "The guide")
        self.assertEqual(sorted(re.findall(r"^\| \[[^]]*\]\(docs/([\w-]+\.md)\)", readme, re.M)), pages)


if __name__ == "__main__":
    unittest.main()
