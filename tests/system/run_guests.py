"""make test-system: each static program on its oldest machine, booted
with Debian's own kernel under qemu-system, rather than under qemu-user's
stand-in for a kernel; and the amd64 package under a booted Debian 11,
12 and 13 with systemd as PID 1 (systemd_guests.py).

Each busybox guest is a Debian kernel package of the Debian archive
(fetched with apt, from this machine's Debian mirror, its signatures
checked as apt checks them) and an initramfs made here: busybox-static of
the guest's Debian architecture, the program as the release's archive
ships it (stripped), its unit tests (statically linked, as a cross build
makes them), the cases of cases.py, and for the end-to-end tests a root of
Debian's python3, tmux and util-linux of that architecture with the
sources. The guest runs the unit tests, the cases and the end-to-end test
files (those it can: see E2E_LEFT_OUT_FILES), writes what happened on its
serial console and ends itself; what each case gave is compared with what
this machine's own build gives on the same case. Every step a guest takes
names itself and its deadline first ("@@ step NAME SECONDS"); a step past
its deadline stops the machine, and the report names the step and shows
the console's last lines. Everything fetched or built is kept under
build/system for the next run.

    python3 tests/system/run_guests.py     (from make test-system)
"""

import base64
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

import cases as case_table
import systemd_guests
from systemd_guests import SYSTEMD_GUESTS

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM = os.path.join(TOP, "build", "system")
NATIVE = os.path.join(TOP, "build", "release", "varnock")
# The release's Linux archives and the amd64 package, made for the guests.
DIST = os.path.join(SYSTEM, "dist")
JOBS = os.environ.get("JOBS", "2")
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
# A guest that has not named its first step by then is stopped and
# counts as failed; each step after that has its own deadline.
BOOT_SECONDS = 300
# Guests at once: each takes about two of the cores this process may use.
GUESTS_AT_ONCE = max(1, min(4, len(os.sched_getaffinity(0)) // 2))
LAST_LINE = re.compile(rb"<BR><BR>Last Updated: (\d\d-\d\d-\d{4} at \d\d:\d\d:\d\d)\r?\n?")


class Guest:
    """One machine: its Debian architecture, release (this machine's
    unless named) and kernel package, its qemu and machine options, the
    program it runs (the shipped bytes of the release's archive
    linux-<program>) and the toolchain of its unit tests."""

    def __init__(self, name, debian_arch, kernel, qemu, machine, program, toolchain, compiler,
                 dtb=None, end="poweroff", append="", refused=None, e2e=False, suite=None):
        self.name = name
        self.suite = suite
        self.debian_arch = debian_arch
        self.kernel = kernel
        self.qemu = qemu
        self.machine = machine
        self.program = program
        self.toolchain = toolchain
        self.compiler = compiler
        self.dtb = dtb
        self.end = end
        self.append = append
        self.refused = refused
        self.e2e = e2e
        self.folder = os.path.join(SYSTEM, name)


GUESTS = [
    # The Pi Zero: an ARM1176 and Debian's Raspberry Pi kernel (armel),
    # with the board's device tree from the kernel package. qemu emulates
    # no power domains, whose driver would stop the boot; the watchdog,
    # which qemu does emulate, ends the machine. The armv7 program must be
    # refused there. Its only clock event is the system timer, whose qemu
    # model fires when the counter's low 32 bits equal the compare value
    # and counts in the host's time: a vCPU the loaded host holds back
    # between the kernel's read of the counter and its write of the
    # compare misses it, and the next tick comes 2^32 us (71 minutes)
    # later: an idle machine at 0% CPU. With -icount the guest's time is
    # its instructions' count (16 ns each), which cannot pass between the
    # two; an idle guest's clock goes on to its next timer at once. The
    # guest's seconds are not the host's then, but the same on any host.
    Guest("raspi0", "armel", "linux-image-rpi", "qemu-system-arm",
          ["-M", "raspi0", "-icount", "shift=4,sleep=off"],
          program="armv6", toolchain="cmake/toolchain-arm-linux-gnueabi-armv6.cmake",
          compiler="arm-linux-gnueabi-gcc", dtb="bcm2835-rpi-zero.dtb", end="reboot",
          append="initcall_blacklist=bcm2835_power_driver_init", refused="armv7", e2e=True),
    Guest("virt-cortex-a7", "armhf", "linux-image-armmp", "qemu-system-arm",
          ["-M", "virt", "-cpu", "cortex-a7", "-smp", "2", "-m", "2048"],
          program="armv7", toolchain="cmake/toolchain-arm-linux-gnueabihf.cmake",
          compiler="arm-linux-gnueabihf-gcc", e2e=True),
    Guest("virt-cortex-a53", "arm64", "linux-image-arm64", "qemu-system-aarch64",
          ["-M", "virt", "-cpu", "cortex-a53", "-smp", "2", "-m", "2048"],
          program="aarch64", toolchain="cmake/toolchain-aarch64-linux-gnu.cmake",
          compiler="aarch64-linux-gnu-gcc", e2e=True),
    # The x86-64 program on qemu's plain x86-64 processor, which has none of
    # the extensions of later levels (x86-64-v2 and up).
    Guest("pc-qemu64", "amd64", "linux-image-amd64", "qemu-system-x86_64",
          ["-M", "pc", "-cpu", "qemu64", "-m", "512"], program="x86_64", toolchain=None, compiler="cc"),
    # The i686 floor: a Pentium II, with Debian's 686 kernel.
    Guest("pc-pentium2", "i386", "linux-image-686", "qemu-system-i386",
          ["-M", "pc", "-cpu", "pentium2", "-m", "512"],
          program="i686", toolchain="cmake/toolchain-i686-linux-gnu.cmake", compiler="i686-linux-gnu-gcc"),
    # RV64GC on qemu's virt board with its OpenSBI firmware and the kernel
    # of Debian 13, the first release with a riscv64 port.
    Guest("virt-sifive-u54", "riscv64", "linux-image-riscv64", "qemu-system-riscv64",
          ["-M", "virt", "-cpu", "sifive-u54", "-smp", "2", "-m", "1024"],
          program="riscv64", toolchain="cmake/toolchain-riscv64-linux-gnu.cmake",
          compiler="riscv64-linux-gnu-gcc", suite="trixie"),
]

# The Debian packages of a root that runs the end-to-end tests themselves:
# Python, and the terminal and the tool to drop root's rights they use
# (libc-bin for the C.UTF-8 locale tmux asks for).
E2E_PACKAGES = ["python3", "tmux", "ncurses-base", "util-linux", "libc-bin"]
# What of the end-to-end tests a guest leaves out, and why.
E2E_LEFT_OUT_FILES = {
    "test_bench": "builds and runs the benchmark's peers (cc, perl, strace)",
    "test_package": "builds the packages (cmake, dpkg-deb, lintian)",
    "test_clock": "freezes the clock with faketime's preloaded library, which a static program "
                  "never loads; the cases' runs on the guest's own clock stand for it",
    "test_valgrind": "needs valgrind",
    "test_large_listing": "no guest has room for its 4 GiB page on a tmpfs, the Pi Zero's 512 MB "
                          "not even for the line ends of its sparse listing",
    "test_layers": "reads the sources only",
    "test_documented_tables": "reads the sources only",
    "test_sysop_recipes": "runs the README's recipes, whose tools (cmake, sed, iconv, setsid, "
                          "systemd-analyze, an installed manual page) the guest's root has not",
}
E2E_LEFT_OUT_TESTS = {}
# Of a root's files, what no test reads.
ROOT_LEFT_OUT = re.compile(r"^\./usr/share/(doc|man|info|locale|lintian|bash-completion)/")

# The processors of /proc/cpuinfo's "CPU part" (ARM's part numbers).
CPU_PARTS = {"0xb76": "ARM1176", "0xc07": "Cortex-A7", "0xd03": "Cortex-A53"}

print_lock = threading.Lock()


def say(text):
    with print_lock:
        print("test-system: " + text, flush=True)


def run(command, **options):
    """Runs `command`; on failure prints its output and raises."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **options)
    if result.returncode != 0:
        sys.stdout.write(result.stdout.decode("utf-8", "replace")[-4000:])
        raise RuntimeError("%s ended with status %d" % (" ".join(command), result.returncode))
    return result.stdout.decode("utf-8", "replace")


# ---- the Debian packages ----

def debian_mirror_and_suite():
    """This machine's Debian mirror (the first of apt's sources that is no
    security one, in either of apt's formats) and its release's code
    name."""
    uris = []
    for folder, names in (("/etc/apt/sources.list.d", None), ("/etc/apt", ["sources.list"])):
        try:
            entries = sorted(names or os.listdir(folder))
        except FileNotFoundError:
            continue
        for entry in entries:
            path = os.path.join(folder, entry)
            if not os.path.isfile(path):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if entry.endswith(".sources"):
                uris += [u for line in re.findall(r"^URIs:(.*)$", text, re.M) for u in line.split()]
            elif entry.endswith(".list"):
                uris += re.findall(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+)", text, re.M)
    mirrors = [u for u in uris if "security" not in u and "/debian" in u]
    if not mirrors:
        raise RuntimeError("no Debian archive among this machine's apt sources")
    suite = None
    with open("/etc/os-release", encoding="utf-8") as f:
        match = re.search(r"^VERSION_CODENAME=(\w+)", f.read(), re.M)
        if match:
            suite = match.group(1)
    if not suite:
        raise RuntimeError("no VERSION_CODENAME in /etc/os-release")
    return mirrors[0], suite


def apt_options(apt_dir, arch):
    options = []
    for name, value in [
        ("Dir::Etc::SourceList", os.path.join(apt_dir, "sources.list")),
        ("Dir::Etc::SourceParts", "/nonexistent"),
        ("Dir::State", os.path.join(apt_dir, "state")),
        ("Dir::State::status", os.path.join(apt_dir, "status")),
        ("Dir::Cache", os.path.join(apt_dir, "cache")),
        ("APT::Architecture", arch),
        ("APT::Architectures::", arch),
        ("Acquire::Languages", "none"),
        # The files land in build/, which apt's own user may not reach.
        ("APT::Sandbox::User", "root" if os.geteuid() == 0 else os.environ.get("USER", "")),
        # Its lists are its own: this machine's apt is not locked.
        ("Debug::NoLocking", "1"),
    ]:
        options += ["-o", "%s=%s" % (name, value)]
    return options


def fetched(folder, wanted):
    """The paths of the .deb files a finished download of the packages
    `wanted` left in `folder`, or None."""
    ready = os.path.join(folder, "ready")
    if not os.path.exists(ready):
        return None
    with open(ready, encoding="utf-8") as f:
        lines = f.read().splitlines()
    paths = [os.path.join(folder, name) for name in lines[1:]]
    if lines[:1] != [" ".join(wanted)] or not all(os.path.exists(p) for p in paths):
        return None
    return paths


def mark_fetched(folder, wanted):
    names = sorted(n for n in os.listdir(folder) if n.endswith(".deb"))
    with open(os.path.join(folder, "ready"), "w", encoding="utf-8") as f:
        f.write("\n".join([" ".join(wanted)] + names) + "\n")
    return [os.path.join(folder, name) for name in names]


def fetch_packages(guest):
    """The .deb files of the guest's kernel and busybox-static, and of
    E2E_PACKAGES with what they depend on for a guest that runs the
    end-to-end tests, fetched once with an apt of the guest's architecture
    whose lists and cache are its own (this machine's apt is left alone),
    from this machine's Debian mirror, checked against Debian's archive
    keyring. Returns the paths of both kinds."""
    apt_dir = os.path.join(SYSTEM, "apt-" + guest.debian_arch)
    debs = os.path.join(apt_dir, "debs")
    root_debs = os.path.join(apt_dir, "root-debs")
    mirror, suite = debian_mirror_and_suite()
    suite = guest.suite or suite
    wanted = [suite, guest.kernel, "busybox-static"]
    have, have_root = fetched(debs, wanted), fetched(root_debs, E2E_PACKAGES)
    if have and (have_root or not guest.e2e):
        return have, have_root or []
    shutil.rmtree(apt_dir, ignore_errors=True)
    for folder in ("state/lists/partial", "cache/archives/partial", "debs", "root-debs/partial"):
        os.makedirs(os.path.join(apt_dir, folder))
    with open(os.path.join(apt_dir, "sources.list"), "w", encoding="utf-8") as f:
        f.write("deb [signed-by=%s] %s %s main\n" % (KEYRING, mirror, suite))
    open(os.path.join(apt_dir, "status"), "w").close()
    options = apt_options(apt_dir, guest.debian_arch)
    run(["apt-get", "-q", *options, "update"])
    shown = run(["apt-cache", *options, "show", "--no-all-versions", guest.kernel])
    match = re.search(r"^Depends: *([^ ,\n]+)", shown, re.M)
    if not match:
        raise RuntimeError("%s names no kernel package it depends on" % guest.kernel)
    run(["apt-get", "-q", *options, "download", match.group(1), "busybox-static"], cwd=debs)
    root = []
    if guest.e2e:
        # Everything they depend on, as on a machine with nothing installed.
        run(["apt-get", "-q", "-y", *options, "-o", "Dir::Cache::archives=" + root_debs,
             "--no-install-recommends", "install", "--download-only", *E2E_PACKAGES])
        root = mark_fetched(root_debs, E2E_PACKAGES)
    return mark_fetched(debs, wanted), root


def package_field(deb, field):
    return run(["dpkg-deb", "-f", deb, field]).strip()


def extract(deb, wanted):
    """{name: bytes} of the files of the package `deb` whose paths match
    the pattern `wanted`, by their base names."""
    found = {}
    tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    with tarfile.open(fileobj=tar.stdout, mode="r|") as archive:
        for member in archive:
            if member.isfile() and re.search(wanted, member.name):
                found[os.path.basename(member.name)] = archive.extractfile(member).read()
    tar.stdout.close()
    if tar.wait() != 0:
        raise RuntimeError("dpkg-deb --fsys-tarfile %s failed" % deb)
    return found


def unpack_root(debs, folder):
    """The files of the packages `debs` unpacked into `folder` (as dpkg
    would put them, without running their scripts), once."""
    done = os.path.join(folder, ".unpacked")
    if os.path.exists(done):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for deb in debs:
        tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
        with tarfile.open(fileobj=tar.stdout, mode="r|") as archive:
            for member in archive:
                if ROOT_LEFT_OUT.match(member.name) or member.isdev():
                    continue
                archive.extract(member, folder, set_attrs=False)
                if member.isfile():
                    os.chmod(os.path.join(folder, member.name), member.mode & 0o755)
        tar.stdout.close()
        if tar.wait() != 0:
            raise RuntimeError("dpkg-deb --fsys-tarfile %s failed" % deb)
    open(done, "w").close()
    return folder


# ---- what runs in the guest ----

build_lock = threading.Lock()


def build_unit_tests(guest):
    """The unit tests' program of the guest's cross build, with the
    release's settings; one build at a time, each on JOBS cores."""
    folder = os.path.join(SYSTEM, "tests-" + guest.program)
    with build_lock:
        return build_in(folder, guest)


def build_in(folder, guest):
    if guest.toolchain:
        settings = ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(TOP, guest.toolchain)]
    else:
        # This machine's own compiler: linked statically, as a cross build's.
        settings = ["-DCMAKE_EXE_LINKER_FLAGS=-static"]
    run(["cmake", "-S", TOP, "-B", folder, *settings, "-DCMAKE_BUILD_TYPE=Release"])
    run(["cmake", "--build", folder, "-j", JOBS, "--target", "varnock_tests"])
    return os.path.join(folder, "varnock_tests")


def build_tool(compiler, output):
    source = os.path.join(HERE, "guest_tool.c")
    if not os.path.exists(output) or os.path.getmtime(output) < os.path.getmtime(source):
        run([compiler, "-O2", "-static", "-Wall", "-Wextra", "-Werror", "-o", output, source])
    return output


class Cpio:
    """An initramfs: a cpio archive of the "newc" kind, built in memory,
    every file root's."""

    def __init__(self):
        self.parts = []
        self.inode = 0

    def _entry(self, name, mode, data=b"", rdev=(0, 0)):
        self.inode += 1
        encoded = name.encode() + b"\0"
        fields = [self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(encoded), 0]
        header = b"070701" + b"".join(b"%08X" % value for value in fields)
        self.parts += [header, encoded, b"\0" * (-(len(header) + len(encoded)) % 4),
                       data, b"\0" * (-len(data) % 4)]

    def folder(self, name):
        self._entry(name, 0o040755)

    def file(self, name, data, mode=0o644):
        self._entry(name, 0o100000 | mode, data)

    def link(self, name, target):
        self._entry(name, 0o120777, target.encode())

    def device(self, name, major, minor):
        self._entry(name, 0o020600, rdev=(major, minor))

    def tree(self, name, path):
        """The folder `path` as `name`, with its files' modes."""
        if name:
            self.folder(name)
        prefix = name + "/" if name else ""
        for entry in sorted(os.listdir(path)):
            full = os.path.join(path, entry)
            if os.path.islink(full):
                self.link(prefix + entry, os.readlink(full))
            elif os.path.isdir(full):
                self.tree(prefix + entry, full)
            else:
                with open(full, "rb") as f:
                    self.file(prefix + entry, f.read(), os.stat(full).st_mode & 0o7777)

    def bytes(self):
        self._entry("TRAILER!!!", 0)
        return b"".join(self.parts)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def make_initramfs(guest, busybox, unit_tests, tool, cases_dir, root, path):
    cpio = Cpio()
    if root:
        add_e2e(cpio, root)
    for name in ("bin", "dev", "proc", "sys", "tmp"):
        cpio.folder(name)
    cpio.device("dev/console", 5, 1)
    cpio.file("init", read_file(os.path.join(HERE, "guest_init.sh")), 0o755)
    cpio.file("run_cases.sh", read_file(os.path.join(HERE, "run_cases.sh")), 0o755)
    cpio.file("bin/busybox", busybox, 0o755)
    cpio.file("bin/varnock", shipped_program(guest.program), 0o755)
    cpio.file("bin/varnock_tests", read_file(unit_tests), 0o755)
    # The texts the program was built with, which the end-to-end tests
    # expect in its banner and footer.
    cpio.file("e2e/build_texts.json", read_file(
        os.path.join(TOP, "build", "static-" + guest.program, "generated", "build_texts.json")))
    cpio.file("bin/guest_tool", read_file(tool), 0o755)
    if guest.refused:
        cpio.file("bin/varnock-refused", shipped_program(guest.refused), 0o755)
    cpio.tree("cases", cases_dir)
    with open(path, "wb") as f:
        f.write(cpio.bytes())


def archive_of(program):
    """The release's archive of the static `program` (make test-system
    makes them in DIST as make release does)."""
    found = [n for n in os.listdir(DIST) if re.fullmatch(r"varnock-.*-linux-%s\.tar\.gz" % program, n)]
    if len(found) != 1:
        raise RuntimeError("%s holds %d archives of linux-%s, not one" % (DIST, len(found), program))
    return os.path.join(DIST, found[0])


def shipped_program(program):
    """The program's bytes as the release's archive ships them
    (stripped), not the build's."""
    with tarfile.open(archive_of(program)) as archive:
        member = next(m for m in archive.getmembers() if m.isfile() and m.name.endswith("/varnock"))
        return archive.extractfile(member).read()


def add_e2e(cpio, root):
    """The root of unpacked packages, the sources (which the end-to-end
    tests read) in /src, and in /e2e what guest_init.sh runs them with."""
    cpio.tree("", root)
    cpio.link("bin/sh", "busybox")
    cpio.folder("etc")
    cpio.file("etc/passwd", b"root:x:0:0:root:/root:/bin/sh\n"
                            b"nobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n")
    cpio.file("etc/group", b"root:x:0:\nnogroup:x:65534:\n")
    listed = subprocess.run(["git", "-C", TOP, "ls-files", "-z"], check=True, stdout=subprocess.PIPE)
    folders = set()
    for name in sorted(listed.stdout.decode().split("\0")):
        path = os.path.join(TOP, name)
        if not name or not os.path.isfile(path):
            continue
        parts = name.split("/")
        for depth in range(len(parts)):
            folder = "/".join(["src"] + parts[:depth])
            if folder not in folders:
                folders.add(folder)
                cpio.folder(folder)
        cpio.file("src/" + name, read_file(path), os.stat(path).st_mode & 0o755)
    cpio.folder("e2e")
    cpio.file("e2e/guest_e2e.py", read_file(os.path.join(HERE, "guest_e2e.py")))
    modules = sorted(name[: -len(".py")] for name in os.listdir(os.path.join(TOP, "tests", "e2e"))
                     if name.startswith("test_") and name.endswith(".py"))
    cpio.file("e2e/modules", "".join(m + "\n" for m in modules if m not in E2E_LEFT_OUT_FILES).encode())
    cpio.file("e2e/left_out.json", json.dumps(E2E_LEFT_OUT_TESTS).encode())


def console_of(guest):
    return "ttyAMA0" if guest.qemu in ("qemu-system-arm", "qemu-system-aarch64") else "ttyS0"


def boot(guest, kernel, dtb, initramfs, log):
    """Boots the guest, its console into `log`; returns the console's
    text, the seconds it took and what stopped it early (None when it
    ended itself)."""
    append = "console=%s quiet loglevel=1 panic=-1 varnock.epoch=%d varnock.end=%s %s" % (
        console_of(guest), int(time.time()), guest.end, guest.append)
    command = [guest.qemu, *guest.machine, "-kernel", kernel, "-initrd", initramfs,
               "-append", append.strip(), "-display", "none", "-monitor", "none",
               "-nic", "none", "-no-reboot", "-serial", "file:" + log]
    if dtb:
        command += ["-dtb", dtb]
    return watch(guest.name, command, log)


STEP_LINE = re.compile(rb"@@ step (\S+) (\d+)")


def watch(name, command, log):
    """Runs the qemu `command` whose console goes to `log` and holds each
    step the guest names ("@@ step NAME SECONDS") to its deadline, the
    boot before the first to BOOT_SECONDS. A step past its deadline stops
    the machine. Returns the console's text, the seconds it ran and, for a
    machine that was stopped, why, with the step's name and the console's
    last lines."""
    started = time.monotonic()
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    step, deadline, step_started = "boot", BOOT_SECONDS, started
    seen = 0
    ended_at = None
    stopped = None
    while qemu.poll() is None:
        time.sleep(1)
        now = time.monotonic()
        console = read_file(log) if os.path.exists(log) else b""
        steps = STEP_LINE.findall(console)
        if len(steps) > seen:
            seen = len(steps)
            step, deadline, step_started = steps[-1][0].decode(), int(steps[-1][1]), now
        if ended_at is None and b"@@ guest-end" in console:
            ended_at = now
        if ended_at is None and now - step_started > deadline:
            stopped = "step %s passed its deadline of %d s; the console's last lines:\n%s" % (
                step, deadline, last_lines(console))
        elif ended_at is not None and now - ended_at > 60:
            stopped = "the machine did not power off within 60 s of its last step"
        if stopped:
            qemu.terminate()
            try:
                qemu.wait(20)
            except subprocess.TimeoutExpired:
                qemu.kill()
                qemu.wait()
            break
    output = qemu.stdout.read().decode("utf-8", "replace")
    if output.strip():
        say("%s: qemu said: %s" % (name, output.strip()[-2000:]))
    text = read_file(log).decode("latin-1") if os.path.exists(log) else ""
    return text, time.monotonic() - started, stopped


def last_lines(console, count=25):
    """The console's last lines, the long "@@" ones (base64) cut short."""
    lines = console.decode("latin-1").replace("\r", "").splitlines()[-count:]
    return "\n".join("    " + (line if len(line) < 200 else line[:200] + "...") for line in lines)


# ---- the outcomes ----

def parse(text):
    """The facts of a run_cases.sh output (and the guest's own): a list of
    (key, value) for the guest's lines and {case: {key: value}}."""
    lines = []
    outcomes = {}
    current = None
    for raw in text.splitlines():
        match = re.search(r"@@ (\S+) ?(.*?)\r*$", raw)
        if not match:
            continue
        key, value = match.groups()
        if key == "case":
            current = outcomes.setdefault(value, {})
        elif key == "end":
            current = None
        elif current is not None:
            current[key] = value
        else:
            lines.append((key, value))
    return lines, outcomes


def decoded(value):
    return base64.b64decode(value.encode()) if value else b""


def footer_texts(tz, before, after):
    """The footer clock texts a run between the seconds `before` and
    `after` may write in the time zone `tz`: the time of day is rounded to
    the second, the date is that of the second it started in."""
    saved = os.environ.get("TZ")
    os.environ["TZ"] = tz
    time.tzset()
    try:
        texts = set()
        for second in range(before, after + 1):
            day = time.strftime("%m-%d-%Y", time.localtime(second))
            for clock in (second, second + 1):
                texts.add(("%s at %s" % (day, time.strftime("%H:%M:%S", time.localtime(clock)))).encode())
        return texts
    finally:
        if saved is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = saved
        time.tzset()


def compare(fields, expected, got, in_guest=True):
    """What differs between this machine's outcome of a case and a
    guest's, one line each (none when they match)."""
    if got is None:
        return ["no outcome: the guest stopped before it (see its console log)"]
    problems = []
    if "setup-failed" in got:
        problems.append("its setup failed: %r" % decoded(got["setup-failed"].split(" ", 1)[-1]))
    for key in ("status", "stdout", "stderr"):
        want, have = expected.get(key, ""), got.get(key, "")
        if want != have:
            if key != "status":
                want, have = decoded(want), decoded(have)
            problems.append("%s: expected %r, got %r" % (key, want, have))
    want_page, have_page = expected["page"].split(" "), got.get("page", "none").split(" ")
    if want_page[0] != have_page[0]:
        problems.append("page: expected %s, got %s" % (want_page[0], have_page[0]))
    elif want_page[0] == "file":
        want_last = decoded(want_page[3] if len(want_page) > 3 else "")
        have_last = decoded(have_page[3] if len(have_page) > 3 else "")
        if LAST_LINE.fullmatch(want_last):
            same = want_page[2] == have_page[2]
            clock = LAST_LINE.fullmatch(have_last)
            before, after = (int(x) for x in got["clock"].split())
            allowed = footer_texts(fields.get("tz") or "UTC0", before, after)
            if not clock or clock.group(1) not in allowed:
                problems.append("footer clock: expected one of %s (the guest's clock, TZ=%s), got %r"
                                % (sorted(t.decode() for t in allowed), fields.get("tz") or "UTC0",
                                   have_last))
            moment = fields.get("clock")
            if in_guest and moment is not None and not moment <= before < moment + 60:
                problems.append("the guest's clock was not set to %d: it read %d" % (moment, before))
        else:
            same = want_page[1] == have_page[1]
        if not same:
            problems.append("page: not this machine's bytes; diff this machine's page, the guest's:\n"
                            + decoded(got.get("diff", "")).decode("latin-1"))
    return problems


def outcomes_here(cases_dir, tool):
    """Each case's outcome with this machine's build (the clock as it
    is); its page goes beside the case as expected.htm, for a guest to
    show how its own page differs."""
    bin_dir = tempfile.mkdtemp(prefix="varnock-system-bin-")
    work = tempfile.mkdtemp(prefix="varnock-system-work-")
    try:
        os.chmod(bin_dir, 0o755)
        os.chmod(work, 0o755)
        shutil.copy(NATIVE, os.path.join(bin_dir, "varnock"))
        shutil.copy(tool, os.path.join(bin_dir, "guest_tool"))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        text = run(["sh", os.path.join(HERE, "run_cases.sh"), cases_dir, work, "here"], env=env)
        pages = os.path.join(work, "pages")
        for name in os.listdir(pages):
            shutil.copy(os.path.join(pages, name), os.path.join(cases_dir, name, "expected.htm"))
    finally:
        shutil.rmtree(bin_dir, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    return parse(text)[1]


def prepare(guest, timings):
    """Fetches and unpacks the guest's packages, builds its programs."""
    started = time.monotonic()
    debs, root_debs = fetch_packages(guest)
    fetched_at = time.monotonic()
    root = None
    if root_debs:
        root = unpack_root(root_debs, os.path.join(SYSTEM, "apt-" + guest.debian_arch, "root"))
    kernel_deb = next(d for d in debs if os.path.basename(d).startswith("linux-image-"))
    busybox_deb = next(d for d in debs if os.path.basename(d).startswith("busybox-static"))
    os.makedirs(guest.folder, exist_ok=True)
    wanted = r"^\./boot/vmlinu[xz]-"
    if guest.dtb:
        wanted += r"|/" + re.escape(guest.dtb) + "$"
    files = extract(kernel_deb, wanted)
    kernel = os.path.join(guest.folder, "vmlinuz")
    with open(kernel, "wb") as f:
        f.write(next(data for name, data in files.items() if name.startswith("vmlinu")))
    dtb = None
    if guest.dtb:
        dtb = os.path.join(guest.folder, guest.dtb)
        with open(dtb, "wb") as f:
            f.write(files[guest.dtb])
    busybox = extract(busybox_deb, r"^\./(usr/)?bin/busybox$")["busybox"]
    tool = build_tool(guest.compiler, os.path.join(guest.folder, "guest_tool"))
    unit_tests = build_unit_tests(guest)
    timings[guest.name + " fetch"] = fetched_at - started
    timings[guest.name + " build"] = time.monotonic() - fetched_at
    return dict(root=root, kernel=kernel, dtb=dtb, busybox=busybox, tool=tool, unit_tests=unit_tests,
                kernel_package="%s %s" % (package_field(kernel_deb, "Package"),
                                          package_field(kernel_deb, "Version")),
                busybox_package="busybox-static " + package_field(busybox_deb, "Version"))


def report_e2e(guest, lines):
    """Says how the end-to-end test files went in the guest; returns the
    problems."""
    problems = []
    ran = skipped = 0
    files = 0
    logs = dict(value.split(" ", 1) for key, value in lines if key == "e2e-log" and " " in value)
    for key, value in lines:
        if key != "e2e":
            continue
        files += 1
        module, status, seconds, summary = (value.split(" ", 3) + [""])[:4]
        summary = decoded(summary).decode("latin-1")
        ran += sum(int(n) for n in re.findall(r"^Ran (\d+) test", summary, re.M))
        skipped += sum(int(n) for n in re.findall(r"skipped=(\d+)", summary))
        if status != "0":
            problems.append("end-to-end tests %s: status %s in %s s:\n%s" % (
                module, status, seconds, decoded(logs.get(module, "")).decode("latin-1")))
    if files == 0:
        problems.append("no end-to-end test file ran")
    tmux = dict(lines).get("tmux", "0").split(" ", 1)
    if tmux[0] != "0":
        problems.append("tmux does not start there (status %s): %s" % (
            tmux[0], decoded(tmux[1] if len(tmux) > 1 else "").decode("latin-1")))
    say("%s: end-to-end tests: %d files, %d tests ran, %d of them skipped there; left out: %s; %s" % (
        guest.name, files, ran, skipped,
        "; ".join("%s (%s)" % item for item in E2E_LEFT_OUT_FILES.items()),
        "; ".join("%s (%s)" % item for item in E2E_LEFT_OUT_TESTS.items())))
    return problems


def cpu_of(text):
    """The guest's processor as /proc/cpuinfo names it, with the part's
    name."""
    words = text.split()
    part = CPU_PARTS.get(words[-1]) if words else None
    return "%s (%s)" % (text.strip(), part) if part else text


def main():
    started = time.monotonic()
    for program in {g.program for g in GUESTS} | {g.refused for g in GUESTS if g.refused}:
        if not os.access(os.path.join(TOP, "build", "static-" + program, "varnock"), os.X_OK):
            sys.exit("test-system: build/static-%s/varnock is missing: make static-%s" % (program, program))
    if not os.access(NATIVE, os.X_OK):
        sys.exit("test-system: %s is missing: make program" % NATIVE)
    os.makedirs(SYSTEM, exist_ok=True)
    timings = {}

    debs = [n for n in os.listdir(DIST) if re.fullmatch(r"varnock_.*_amd64\.deb", n)]
    if len(debs) != 1:
        sys.exit("test-system: %s holds %d amd64 packages, not one: make test-system makes it"
                 % (DIST, len(debs)))
    deb = os.path.join(DIST, debs[0])
    mirror = debian_mirror_and_suite()[0]

    # The packages and programs of each guest and the roots of the booted
    # systems, side by side.
    with concurrent.futures.ThreadPoolExecutor(len(GUESTS) + len(SYSTEMD_GUESTS)) as pool:
        roots = [pool.submit(systemd_guests.build_root, g, SYSTEM, mirror, run) for g in SYSTEMD_GUESTS]
        prepared = dict(zip([g.name for g in GUESTS], pool.map(lambda g: prepare(g, timings), GUESTS)))
        kernel = roots[0].result()[1]
    kvm = systemd_guests.kvm_works(kernel)
    say("KVM %s: the booted Debian systems run %s" % (
        "works" if kvm else "does not boot a kernel here", "under KVM" if kvm else "in software emulation"))
    prepared_at = time.monotonic()

    # The cases and what this machine's build gives on each.
    scratch = tempfile.mkdtemp(prefix="varnock-system-")
    try:
        cases_dir = os.path.join(scratch, "cases")
        with_users = os.geteuid() == 0
        table = dict(case_table.write_cases(cases_dir, TOP, with_users))
        if not with_users:
            say("not root: the cases as another user are left out")
        host_tool = build_tool("cc", os.path.join(SYSTEM, "guest_tool-here"))
        expected = outcomes_here(cases_dir, host_tool)
        for name, outcome in expected.items():
            # This machine's own run is held to the clock's rules too.
            for problem in compare(table[name], outcome, outcome, in_guest=False):
                say("this machine's own build, case %s: %s" % (name, problem))
        failures = 0
        results = {}

        def run_guest(guest):
            parts = prepared[guest.name]
            initramfs = os.path.join(guest.folder, "initramfs.cpio")
            make_initramfs(guest, parts["busybox"], parts["unit_tests"], parts["tool"], cases_dir,
                           parts["root"], initramfs)
            log = os.path.join(SYSTEM, guest.name + ".log")
            if os.path.exists(log):
                os.remove(log)
            results[guest.name] = boot(guest, parts["kernel"], parts["dtb"], initramfs, log)

        def run_systemd_guest(guest):
            results[guest.name] = systemd_guests.run_guest(guest, SYSTEM, mirror, deb, NATIVE, kvm,
                                                           watch, run)

        # The slowest first, so that the last to start are short ones.
        with concurrent.futures.ThreadPoolExecutor(GUESTS_AT_ONCE) as pool:
            done = [pool.submit(run_guest, g) for g in GUESTS]
            done += [pool.submit(run_systemd_guest, g) for g in SYSTEMD_GUESTS]
            for future in done:
                future.result()

        for guest in GUESTS:
            text, seconds, stopped = results[guest.name]
            parts = prepared[guest.name]
            lines, outcomes = parse(text)
            facts = dict(lines)
            problems = [stopped] if stopped else []
            if "guest-end" not in facts and not stopped:
                problems.append("the guest did not finish (console log: build/system/%s.log)" % guest.name)
            unit = facts.get("unit", "").split(" ", 2)
            unit_summary = decoded(unit[2] if len(unit) > 2 else "").decode("latin-1").strip()
            if not unit or unit[0] != "0":
                problems.append("unit tests: status %s: %s\n%s" % (
                    unit[0] if unit else "none", unit_summary,
                    decoded(facts.get("unit-log", "")).decode("latin-1")))
            passed = 0
            for name in sorted(expected):
                case_problems = compare(table[name], expected[name], outcomes.get(name))
                if case_problems:
                    problems += ["case %s: %s" % (name, p) for p in case_problems]
                else:
                    passed += 1
            refused = ""
            if guest.refused:
                status = facts.get("refused")
                refused = ", the %s program refused with status %s" % (guest.refused, status)
                if status != "132":
                    problems.append("the %s program ended with status %s, not 132 (SIGILL)"
                                    % (guest.refused, status))
            say("%s (%s): kernel %s (%s), CPU %s, clock %s" % (
                guest.name, " ".join(guest.machine), facts.get("kernel", "?"), parts["kernel_package"],
                cpu_of(facts.get("cpu", "?")), facts.get("clock-source", "?")))
            say("%s: %s program: unit tests %s (%s s); %d of %d cases as this machine's build%s; "
                "%.0f s booted, %.0f s fetching, %.0f s building" % (
                    guest.name, guest.program, unit_summary.replace("\n", " "),
                    unit[1] if len(unit) > 1 else "?", passed, len(expected), refused, seconds,
                    timings[guest.name + " fetch"], timings[guest.name + " build"]))
            if guest.e2e:
                problems += report_e2e(guest, lines)
            for problem in problems:
                say("%s: FAILED: %s" % (guest.name, problem))
            failures += len(problems)
        for guest in SYSTEMD_GUESTS:
            problems = systemd_guests.report(guest, *results[guest.name], kvm, say)
            for problem in problems:
                say("%s: FAILED: %s" % (guest.name, problem))
            failures += len(problems)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    guests_time = time.monotonic() - prepared_at
    say("%.0f s in all (%.0f s fetching and building, %.0f s for the cases here and the guests)"
        % (time.monotonic() - started, prepared_at - started, guests_time))
    if failures:
        say("%d checks failed" % failures)
        sys.exit(1)
    say("every guest passed")


if __name__ == "__main__":
    main()
