#!/usr/bin/env python3
"""Makes the release archives of `make release` from the builds:

    make_release.py OUTPUT BUILD...

Each BUILD is a platform's name and its build folder, as
linux-x86_64=build/static-x86_64 or windows-x86_64=build/release-windows.
For each, OUTPUT gets varnock-<version>-<platform>.tar.gz (.zip for
Windows): one folder of that name holding the program, stripped, the
licence, the manual page, the guide (the README and docs/, the build's
list of them), the example board and, for Linux, the systemd units in
systemd/. On Windows the manual page and the guide's pages are HTML as
well, made by the build (the README stays as it is too). Then SHA256SUMS
lists every file of OUTPUT (the packages put there as well), in the form
sha256sum -c reads.

The version is the project's, from the build's CMake cache. The archives
are the same bytes for the same commit wherever it is built: members in
name order, owner root, modes 0755 and 0644, and every time stamp the
commit's (SOURCE_DATE_EPOCH, which must be set)."""

import gzip
import hashlib
import io
import os
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
UNITS = ("varnock@.path", "varnock@.service", "varnock@.timer")


def cache_value(build, name, missing=None):
    """`name`'s value in the build's CMake cache; `missing` where it has
    none, and where that is None the release stops."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    if missing is None:
        raise SystemExit(f"{build}: no {name} in its CMake cache")
    return missing


def stripped(build, program):
    """The program's bytes without symbols, by the build's own strip."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "program")
        subprocess.run([cache_value(build, "CMAKE_STRIP"), "-o", out, program], check=True)
        with open(out, "rb") as f:
            return f.read()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def members(platform, build):
    """(name in the archive, bytes, executable) of each file, in name order."""
    windows = platform.startswith("windows")
    program = "varnock.exe" if windows else "varnock"
    manual = "varnock.html" if windows else "varnock.1"
    files = [
        (program, stripped(build, os.path.join(build, program)), True),
        ("LICENSE", read(os.path.join(SOURCE_DIR, "LICENSE")), False),
        (manual, read(os.path.join(build, manual)), False),
    ]
    for page in cache_value(build, "VARNOCK_GUIDE").split(";"):
        if windows and page.endswith(".md"):
            html = page[: -len(".md")] + ".html"
            files.append((html, read(os.path.join(build, "guide", html)), False))
        if not windows or page == "README.md" or not page.endswith(".md"):
            files.append((page, read(os.path.join(SOURCE_DIR, page)), False))
    if not windows:
        for unit in UNITS:
            files.append(("systemd/" + unit, read(os.path.join(SOURCE_DIR, "packaging", unit)), False))
    for name in sorted(os.listdir(os.path.join(SOURCE_DIR, "example"))):
        if name in ("config.dat", "files.bbs"):
            files.append(("example/" + name, read(os.path.join(SOURCE_DIR, "example", name)), False))
    return sorted(files)


def folders(files):
    """The folders the files stand in, each once, in name order."""
    found = set()
    for name, _, _ in files:
        parts = name.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            found.add("/".join(parts[:i]))
    return sorted(found)


def entries(top, files):
    """(name, bytes or None for a folder, executable) of every member,
    the top folder first, all in name order."""
    found = [(top, None, True)] + [(top + "/" + d, None, True) for d in folders(files)]
    found += [(top + "/" + name, content, executable) for name, content, executable in files]
    return sorted(found, key=lambda entry: entry[0])


def write_tar_gz(path, top, files, mtime):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, content, executable in entries(top, files):
            info = tarfile.TarInfo(name)
            info.mtime = mtime
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mode = 0o755 if executable else 0o644
            if content is None:
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
            else:
                info.size = len(content)
                archive.addfile(info, io.BytesIO(content))
    with open(path, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=mtime, compresslevel=9) as z:
            z.write(data.getvalue())


def write_zip(path, top, files, mtime):
    # A zip holds local time without a zone; the commit's time in UTC is
    # the same everywhere. Its format has no time before 1980.
    stamp = time.gmtime(max(mtime, 315532800))[:6]
    with zipfile.ZipFile(path, "w") as archive:
        for name, content, executable in entries(top, files):
            if content is None:
                info = zipfile.ZipInfo(name + "/", stamp)
                info.external_attr = (0o40755 << 16) | 0x10
            else:
                info = zipfile.ZipInfo(name, stamp)
                info.external_attr = (0o100755 if executable else 0o100644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            archive.writestr(info, content or b"", compresslevel=9)


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        raise SystemExit("SOURCE_DATE_EPOCH is not set: the archives' times are the commit's")
    mtime = int(epoch)
    output = argv[1]
    os.makedirs(output, exist_ok=True)
    for platform_build in argv[2:]:
        platform, _, build = platform_build.partition("=")
        version = cache_value(build, "CMAKE_PROJECT_VERSION")
        top = f"varnock-{version}-{platform}"
        files = members(platform, build)
        if platform.startswith("windows"):
            write_zip(os.path.join(output, top + ".zip"), top, files, mtime)
        else:
            write_tar_gz(os.path.join(output, top + ".tar.gz"), top, files, mtime)
    sums = []
    for name in sorted(os.listdir(output)):
        if name != "SHA256SUMS":
            sums.append(f"{hashlib.sha256(read(os.path.join(output, name))).hexdigest()}  {name}\n")
    with open(os.path.join(output, "SHA256SUMS"), "w", encoding="ascii") as f:
        f.writelines(sums)


if __name__ == "__main__":
    main(sys.argv)
