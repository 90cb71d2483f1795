"""Installing and packaging: `cmake --install` honours the prefix and
DESTDIR and puts the program, its compressed manual page, the copyright
file, the changelog, the guide, the example board and the systemd units
in place;
the Debian package that CPack builds carries the right control fields
(no Depends for a static program) and a program that converts the
example board, and lintian reports neither an error nor a warning on it;
its maintainer scripts keep the sysop's timers and path units over an
upgrade and take them and the timers' stamps away on removal and purge. A
Windows build's package is a zip of the program, the licence, the README,
the manual page and the guide as HTML and the example board.

Both work on the build tree the tested program comes from."""

import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from varnock_e2e import (
    BIN,
    SOURCE_DIR,
    WINDOWS,
    Board,
    assert_page,
    program_command,
    require_binary,
    skip_on_windows,
)


def build_dir():
    return os.path.dirname(os.path.abspath(BIN))


def built_static():
    """Whether the tested program is linked statically: its ELF program
    headers name no interpreter (PT_INTERP)."""
    data = read(BIN)
    wide = data[4] == 2  # ELFCLASS64
    order = "<" if data[5] == 1 else ">"
    if wide:
        phoff, = struct.unpack_from(order + "Q", data, 0x20)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
    else:
        phoff, = struct.unpack_from(order + "I", data, 0x1C)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x2A)
    kinds = [struct.unpack_from(order + "I", data, phoff + i * phentsize)[0] for i in range(phnum)]
    return 3 not in kinds


def read(path):
    with open(path, "rb") as f:
        return f.read()


def example(name):
    return read(os.path.join(SOURCE_DIR, "example", name))


def newest_changelog_entry():
    """(version, date as YYYY-MM-DD) of the newest entry of the changelog."""
    text = read(os.path.join(SOURCE_DIR, "packaging", "changelog")).decode()
    version = re.match(r"varnock \(([^)]+)\)", text).group(1)
    stamp = re.search(r"^ -- .*  \w\w\w, (\d+ \w\w\w \d{4}) ", text, re.M).group(1)
    return version, time.strftime("%Y-%m-%d", time.strptime(stamp, "%d %b %Y"))


def guide():
    """The README and the pages of docs/ (and their pictures)."""
    pages = glob.glob(os.path.join(SOURCE_DIR, "docs", "*.md"))
    pages += glob.glob(os.path.join(SOURCE_DIR, "docs", "*.png"))
    return ["README.md"] + sorted(os.path.relpath(p, SOURCE_DIR) for p in pages)


def converts_example(test, program):
    board = Board(test)
    board.write("files.bbs", example("files.bbs"))
    board.write("config.dat", example("config.dat"))
    result = board.run(command=program_command(program))
    test.assertEqual(result.returncode, 0, result.stderr)
    title, subtitle = example("config.dat").split(b"\r\n")[:2]
    assert_page(test, board.read("files.htm"), title, subtitle, example("files.bbs"))


class InstallTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        skip_on_windows(self, "a Windows build is packaged as a zip")
        self.root = tempfile.mkdtemp(prefix="varnock-install-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def test_install_honours_prefix_and_destdir(self):
        env = dict(os.environ, DESTDIR=self.root)
        subprocess.run(["cmake", "--install", build_dir(), "--prefix", "/opt/varnock"],
                       env=env, check=True, capture_output=True, timeout=120)
        installed = os.path.join(self.root, "opt", "varnock")
        self.assertTrue(os.access(os.path.join(installed, "bin", "varnock"), os.X_OK))
        self.assert_documents(installed)
        converts_example(self, os.path.join(installed, "bin", "varnock"))

    def test_make_install_builds_nothing_and_uninstall_removes_it_all(self):
        def make(target, release_dir):
            return subprocess.run(["make", "-C", SOURCE_DIR, target, "RELEASE_DIR=" + release_dir,
                                   "DESTDIR=" + self.root, "PREFIX=/usr/local"],
                                  capture_output=True, text=True, timeout=120)

        # Nothing built: nothing is built either (a root's build would leave
        # files the user can't replace), and nothing is installed.
        unbuilt = os.path.join(self.root, "unbuilt")
        os.mkdir(unbuilt)
        result = make("install", unbuilt)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("run make program first", result.stderr)
        self.assertEqual(os.listdir(unbuilt), [])
        self.assertEqual(sorted(os.listdir(self.root)), ["unbuilt"])

        self.assertEqual(make("install", build_dir()).returncode, 0)
        installed = os.path.join(self.root, "usr", "local")
        self.assert_documents(installed)
        # Beside varnock's files, a folder of the system that held one of
        # them before stays.
        os.makedirs(os.path.join(installed, "share", "man", "man1", "kept"))
        result = make("uninstall", build_dir())
        self.assertEqual(result.returncode, 0, result.stderr)
        left = sorted(os.path.relpath(os.path.join(d, n), installed)
                      for d, dirs, files in os.walk(installed) for n in dirs + files)
        self.assertEqual([p for p in left if "varnock" in p], [])
        self.assertIn(os.path.join("share", "man", "man1", "kept"), left)

    def assert_documents(self, prefix):
        with gzip.open(os.path.join(prefix, "share", "man", "man1", "varnock.1.gz")) as f:
            self.assertIn(b".SH EXIT STATUS", f.read())
        docs = os.path.join(prefix, "share", "doc", "varnock")
        with open(os.path.join(docs, "copyright"), "rb") as f:
            copyright_file = f.read()
        self.assertTrue(copyright_file.startswith(b"Format: https://www.debian.org/doc/"))
        self.assertIn(b"\nCopyright: 2026 The Varnock Developers\nLicense: Expat\n", copyright_file)
        with gzip.open(os.path.join(docs, "changelog.gz")) as f:
            changelog = f.read()
        self.assertTrue(changelog.startswith(b"varnock (1.00) "))
        # The manual page's title line names the version and the date of
        # the newest changelog entry.
        with gzip.open(os.path.join(prefix, "share", "man", "man1", "varnock.1.gz")) as f:
            title = [line for line in f.read().splitlines() if line.startswith(b".TH ")]
        version, date = newest_changelog_entry()
        self.assertEqual(version, "1.00")
        self.assertEqual(title, [b'.TH VARNOCK 1 "%s" "varnock %s" "User Commands"'
                                 % (date.encode(), version.encode())])
        for name in ("config.dat", "files.bbs"):
            self.assertEqual(read(os.path.join(docs, "examples", name)), example(name))
        # The guide as it stands in the source tree, so that its links lead
        # where they do there.
        for page in guide():
            self.assertEqual(read(os.path.join(docs, page)), read(os.path.join(SOURCE_DIR, page)))
        units = os.path.join(prefix, "lib", "systemd", "system")
        service = read(os.path.join(units, "varnock@.service"))
        # The instance is the board's folder; the program is found on the
        # service's PATH, /usr/local/bin before /usr/bin.
        self.assertIn(b"\nWorkingDirectory=%f\n", service)
        self.assertIn(b"\nExecStart=/usr/bin/env varnock\n", service)
        self.assertIn(b"\nWantedBy=timers.target\n", read(os.path.join(units, "varnock@.timer")))
        path = read(os.path.join(units, "varnock@.path"))
        self.assertIn(b"\nUnit=varnock@%i.service\n", path)
        self.assertIn(b"\nWantedBy=paths.target\n", path)

    def test_debian_package(self):
        for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps"):
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed" % tool)
        out = os.path.join(self.root, "out")
        subprocess.run(["cpack", "-G", "DEB", "--config",
                        os.path.join(build_dir(), "CPackConfig.cmake"), "-B", out],
                       check=True, capture_output=True, timeout=300)
        # One package, named for the architecture the program was built for.
        packages = glob.glob(os.path.join(out, "varnock_1.00_*.deb"))
        self.assertEqual(len(packages), 1, packages)
        package = packages[0]
        fields = {}
        info = subprocess.run(["dpkg-deb", "-f", package], check=True, capture_output=True)
        for line in info.stdout.decode().splitlines():
            if ":" in line and not line.startswith(" "):
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        self.assertEqual(fields["Package"], "varnock")
        self.assertEqual(fields["Version"], "1.00")
        self.assertIn("<", fields["Maintainer"])
        if built_static():
            # Nothing to depend on: it installs on every release.
            self.assertNotIn("Depends", fields)
        else:
            self.assertIn("libc6", fields["Depends"])
        self.assertTrue(fields["Description"])

        unpacked = os.path.join(self.root, "unpacked")
        subprocess.run(["dpkg-deb", "-x", package, unpacked], check=True, capture_output=True)
        self.assert_documents(os.path.join(unpacked, "usr"))
        converts_example(self, os.path.join(unpacked, "usr", "bin", "varnock"))
        self.assert_lintian_clean(package)

    def assert_lintian_clean(self, package):
        self.assertIsNotNone(shutil.which("lintian"), "lintian is not installed")
        result = subprocess.run(["lintian", package], capture_output=True, text=True, timeout=600)
        findings = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(findings, [], result.stdout + result.stderr)


class MaintainerScriptsTest(unittest.TestCase):
    """The package's scripts as dpkg runs them for a root of its own
    (DPKG_ROOT): the sysop's links and stamps in that root are kept or go,
    and systemd is never asked, since the machine's own is not the root's.
    (test-release runs them where systemd runs, in Debian roots.)"""

    SCRIPTS = os.path.join(SOURCE_DIR, "packaging")

    def test_upgrade_keeps_removal_disables_purge_forgets(self):
        skip_on_windows(self, "a Debian package's scripts")
        root = tempfile.mkdtemp(prefix="varnock-root-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        units = "/usr/lib/systemd/system/"
        wants = "etc/systemd/system/"
        files = {
            wants + "timers.target.wants/varnock@bbs-files-dos.timer": units + "varnock@.timer",
            wants + "timers.target.wants/other.timer": units + "other.timer",
            wants + "paths.target.wants/varnock@bbs-files-dos.path": units + "varnock@.path",
            wants + "multi-user.target.wants/varnock@bbs-files-amiga.path": units + "varnock@.path",
            "var/lib/systemd/timers/stamp-varnock@bbs-files-dos.timer": None,
            "var/lib/systemd/timers/stamp-other.timer": None,
        }
        for name, target in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if target is None:
                open(path, "w").close()
            else:
                os.symlink(target, path)
        # Stand-ins for systemd's tools, first on PATH, that note any call.
        tools = os.path.join(root, "tools")
        os.mkdir(tools)
        calls = os.path.join(root, "calls")
        for tool in ("systemctl", "deb-systemd-invoke"):
            with open(os.path.join(tools, tool), "w") as f:
                f.write('#!/bin/sh\necho "%s $*" >>%s\n' % (tool, calls))
            os.chmod(os.path.join(tools, tool), 0o755)
        env = {"PATH": tools + ":/usr/bin:/bin", "DPKG_ROOT": root}
        others = [wants + "timers.target.wants/other.timer",
                  "var/lib/systemd/timers/stamp-other.timer"]
        dos_stamp = "var/lib/systemd/timers/stamp-varnock@bbs-files-dos.timer"
        # The scripts dpkg runs for each action, in its order, and what is
        # left of the root's files after them.
        for action, steps, left in (
                ("upgrade", [("prerm", "upgrade", "1.00"), ("postrm", "upgrade", "1.00"),
                             ("postinst", "configure", "1.00")], sorted(files)),
                ("remove", [("prerm", "remove"), ("postrm", "remove")],
                 sorted(others + [dos_stamp])),
                ("purge", [("postrm", "purge")], sorted(others))):
            with self.subTest(action=action):
                for script, *arguments in steps:
                    subprocess.run([os.path.join(self.SCRIPTS, script), *arguments], env=env,
                                   check=True, timeout=60)
                found = sorted(os.path.relpath(os.path.join(d, n), root)
                               for d, _, names in os.walk(os.path.join(root, "etc")) for n in names)
                found += sorted(os.path.relpath(os.path.join(d, n), root)
                                for d, _, names in os.walk(os.path.join(root, "var")) for n in names)
                self.assertEqual(sorted(found), left)
                self.assertFalse(os.path.exists(calls), "systemd was asked for a root of dpkg's own")


class WindowsZipTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        if not WINDOWS:
            self.skipTest("the zip is the Windows build's package")
        self.root = tempfile.mkdtemp(prefix="varnock-zip-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def test_zip_holds_the_program_and_its_documents(self):
        # The zip as the release makes it, of this build.
        out = os.path.join(self.root, "out")
        env = dict(os.environ, SOURCE_DATE_EPOCH="1766404800")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "packaging", "make_release.py"),
                        out, "windows-test=" + build_dir()],
                       env=env, check=True, capture_output=True, timeout=300)
        top = "varnock-1.00-windows-test"
        self.assertEqual(sorted(os.listdir(out)), ["SHA256SUMS", top + ".zip"])
        with zipfile.ZipFile(os.path.join(out, top + ".zip")) as archive:
            names = sorted(name for name in archive.namelist() if not name.endswith("/"))
            html = [p[: -len(".md")] + ".html" if p.endswith(".md") else p for p in guide()]
            self.assertEqual(names, sorted(top + "/" + name for name in
                                           ["varnock.exe", "LICENSE", "README.md", "varnock.html",
                                            "example/config.dat", "example/files.bbs"] + html))
            self.assertEqual(archive.read(top + "/varnock.exe")[:2], b"MZ")
            with open(os.path.join(SOURCE_DIR, "LICENSE"), "rb") as f:
                self.assertEqual(archive.read(top + "/LICENSE"), f.read())
            manual = archive.read(top + "/varnock.html")
            self.assertTrue(manual.startswith(b"<!DOCTYPE HTML"), manual[:80])
            self.assertIn(b"EXIT STATUS", manual)
            # The guide's pages link to each other's HTML pages.
            readme = archive.read(top + "/README.html")
            self.assertTrue(readme.startswith(b"<!DOCTYPE html>"), readme[:80])
            self.assertNotIn(b'.md"', readme)
            archive.extractall(self.root)
        converts_example(self, os.path.join(self.root, top, "varnock.exe"))


if __name__ == "__main__":
    unittest.main()
