#!/usr/bin/env python3
"""The record of a release, in the manner of a Debian .buildinfo file:

    release_record.py write OUTPUT BUILD...
    release_record.py compare RECORD OTHER_RECORD

`write` puts varnock-<version>.buildinfo in OUTPUT (the folder of the
release, after make_release.py): the commit, SOURCE_DATE_EPOCH, the
Debian release of the machine, the version of every Debian package whose
programs or libraries made the release's bytes, and the SHA-256 of every
file of OUTPUT. Each BUILD is a platform's name and its build folder, as
for make_release.py; the packages are found from the compilers, binutils,
C and C++ libraries that each build's CMake cache names, and from the
tools that pack them all (CMake's cpack, Python, gzip, man2html, cmark-gfm).

A rebuild of the same commit with the same package versions gives the
same bytes; `compare` checks two records so: it names every package whose
version differs, and when none does and both are of the same clean
commit, every file whose checksum differs. It exits with status 1 when a
file differs, 0 otherwise (a toolchain that differs is reported, yet no
failure: the bytes are then not expected to match)."""

import glob
import hashlib
import os
import platform
import re
import shutil
import subprocess
import sys
import zlib

from make_release import cache_value

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
RECORD_FORMAT = "1.0"
BYTE_SHAPING_LIBRARY = r"lib(c|stdc\+\+|gcc_s|archive|z|lzma|zstd|bz2|lz4|cmark-gfm|cmark-gfm-extensions)\.so"


def compiler_of(build, language):
    """The compiler CMake found for the language (CXX, C, RC), by its path."""
    for path in glob.glob(os.path.join(build, "CMakeFiles", "*", "CMake%sCompiler.cmake" % language)):
        with open(path, encoding="utf-8") as f:
            match = re.search(r'^set\(CMAKE_%s_COMPILER "([^"]*)"\)' % language, f.read(), re.M)
        if match:
            return match.group(1)
    return ""


def output_of(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          cwd=SOURCE_DIR).stdout.strip()


def tool_files(build):
    """The files of one build's toolchain: the compilers and what they run
    (cc1plus, the assembler, the linker, the link-time optimiser), strip,
    and the libraries linked into every program."""
    compiler = compiler_of(build, "CXX")
    found = [compiler, compiler_of(build, "C"), compiler_of(build, "RC")]
    for name in ("CMAKE_STRIP", "CMAKE_AR", "CMAKE_LINKER"):
        found.append(cache_value(build, name, missing=""))
    for program in ("cc1plus", "as", "ld", "lto-wrapper", "liblto_plugin.so"):
        found.append(output_of(compiler, "-print-prog-name=" + program))
    for library in ("libc.a", "libstdc++.a", "libgcc.a", "libgcc_eh.a", "libmsvcrt.a",
                    "libkernel32.a", "libwinpthread.a", "crt1.o", "rcrt1.o", "crt2.o"):
        found.append(output_of(compiler, "-print-file-name=" + library))
    # The headers, found where the compiler looks for them.
    listing = subprocess.run([compiler, "-xc++", "-E", "-v", "/dev/null"], capture_output=True,
                             text=True).stderr.splitlines()
    folders = [line.strip() for line in listing if line.startswith(" /")]
    for header in ("stdio.h", "unistd.h", "linux/types.h", "windows.h", "string",
                   "bits/c++config.h"):
        found += [os.path.join(d, header) for d in folders
                  if os.path.exists(os.path.join(d, header))][:1]
    return [path for path in found if os.path.isabs(path)]


def packing_files():
    """The programs that pack the builds into the release, and the shared
    libraries of theirs that shape the bytes: the C and C++ run time, the
    archive writer and the compressors."""
    found = [sys.executable]
    for program in ("cmake", "cpack", "gzip", "man2html", "cmark-gfm"):
        path = shutil.which(program)
        if path:
            found.append(path)
    libraries = []
    for program in found:
        ldd = subprocess.run(["ldd", program], capture_output=True, text=True)
        for line in ldd.stdout.splitlines():
            parts = line.split()
            if "=>" in parts and re.match(BYTE_SHAPING_LIBRARY, parts[0]):
                libraries.append(parts[parts.index("=>") + 1])
    return found + libraries


def packages_of(paths):
    """The Debian packages that installed the files. dpkg knows a file
    under the name it was installed by, which on a merged /usr may lack or
    have the /usr in front, and a link under its own name."""
    names = set()
    for path in paths:
        for candidate in (path, os.path.realpath(path)):
            names.add(candidate)
            names.add(candidate[4:] if candidate.startswith("/usr/") else "/usr" + candidate)
    result = subprocess.run(["dpkg-query", "-S", *sorted(names)], capture_output=True, text=True)
    found = set()
    for line in result.stdout.splitlines():
        if not line.startswith("diversion ") and ": " in line:
            found.update(p.strip() for p in line.rsplit(": ", 1)[0].split(","))
    return found


def versions(packages):
    """{package: version} as dpkg has them installed."""
    result = subprocess.run(["dpkg-query", "-W", "-f", "${binary:Package} ${Version}\\n", *packages],
                            capture_output=True, text=True)
    found = {}
    for line in result.stdout.splitlines():
        name, _, version = line.partition(" ")
        if version:
            found[name] = version
    return found


def distribution():
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        return fields.get("PRETTY_NAME", "unknown").strip('"')
    except OSError:
        return "unknown"


def write(output, builds):
    files = []
    for platform_build in builds:
        files += tool_files(platform_build.partition("=")[2])
    files += packing_files()
    installed = versions(sorted(packages_of(files)))
    version = cache_value(builds[0].partition("=")[2], "CMAKE_PROJECT_VERSION")
    commit = output_of("git", "rev-parse", "HEAD")
    changed = output_of("git", "status", "--porcelain", "--untracked-files=no")
    machine = output_of("dpkg", "--print-architecture")
    lines = [
        "Format: " + RECORD_FORMAT,
        "Source: varnock",
        "Version: " + version,
        "Commit: " + commit,
        "Work-Tree: " + ("modified" if changed else "clean"),
        "Source-Date-Epoch: " + os.environ["SOURCE_DATE_EPOCH"],
        "Build-Architecture: " + machine,
        "Build-Distribution: " + distribution(),
        "Build-Kernel: " + platform.system() + " " + platform.machine(),
        # The archives are packed and compressed by this Python and its zlib,
        # which need not be Debian's.
        "Build-Python: %s (zlib %s)" % (platform.python_version(), zlib.ZLIB_RUNTIME_VERSION),
        "Installed-Build-Depends:",
    ]
    names = sorted(installed)
    lines += [" %s (= %s)%s" % (name, installed[name], "," if i + 1 < len(names) else "")
              for i, name in enumerate(names)]
    lines.append("Checksums-Sha256:")
    record = "varnock-%s.buildinfo" % version
    for name in sorted(os.listdir(output)):
        if name == record:
            continue
        with open(os.path.join(output, name), "rb") as f:
            data = f.read()
        lines.append(" %s %d %s" % (hashlib.sha256(data).hexdigest(), len(data), name))
    with open(os.path.join(output, record), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print(os.path.join(output, record))


def read_record(path):
    """(fields, {package: version}, {file: checksum}) of a record."""
    fields, depends, sums = {}, {}, {}
    key = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(" ") and key == "Installed-Build-Depends":
                name, _, version = line.strip().rstrip(",").partition(" (= ")
                depends[name] = version.rstrip(")")
            elif line.startswith(" ") and key == "Checksums-Sha256":
                digest, _, name = line.split()
                sums[name] = digest
            else:
                key, _, value = line.partition(": ")
                key = key.rstrip(":")
                fields[key] = value
    return fields, depends, sums


def compare(first, second):
    fields_a, depends_a, sums_a = read_record(first)
    fields_b, depends_b, sums_b = read_record(second)
    differing = sorted(name for name in set(depends_a) | set(depends_b)
                       if depends_a.get(name) != depends_b.get(name))
    for name in differing:
        print("toolchain: %s is %s there, %s here"
              % (name, depends_a.get(name, "not used"), depends_b.get(name, "not used")))
    for key in ("Build-Python", "Build-Architecture"):
        if fields_a.get(key) != fields_b.get(key):
            differing.append(key)
            print("toolchain: %s is %s there, %s here" % (key, fields_a.get(key), fields_b.get(key)))
    same_source = all(fields_a.get(k) == fields_b.get(k) for k in ("Commit", "Source-Date-Epoch")) \
        and fields_a.get("Work-Tree") == fields_b.get("Work-Tree") == "clean"
    if differing or not same_source:
        print("the bytes are not expected to match: %s"
              % ("the toolchains differ" if differing else "not the same clean commit"))
        return 0
    files = sorted(set(sums_a) | set(sums_b))
    bad = [name for name in files if sums_a.get(name) != sums_b.get(name)]
    for name in bad:
        print("differs: " + name)
    if not bad:
        print("same commit, same %d package versions: the %d files are the same bytes"
              % (len(depends_a), len(files)))
    return 1 if bad else 0


def main(argv):
    if len(argv) >= 4 and argv[1] == "write":
        write(argv[2], argv[3:])
    elif len(argv) == 4 and argv[1] == "compare":
        sys.exit(compare(argv[2], argv[3]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
