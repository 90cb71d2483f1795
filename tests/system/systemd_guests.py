"""The x86-64 guests of make test-system that boot a whole Debian with
systemd as PID 1, install the package and run its units as a sysop would,
through systemctl and the journal (systemd_checks.sh says what is
checked).

Each release's root is bootstrapped once from this machine's Debian
mirror with Debian's own kernel and systemd, made into a disk image and
kept under build/system; a guest boots that image as a snapshot (so it
stays as it was made), with a second, small disk of what the run needs:
the packages, the checks and the outcomes this machine's build expects.
The checks write "@@" lines on the serial console and power the machine
off."""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# What a root has beyond Debian's minimal one: the kernel and the tools
# to boot it from a virtio disk, systemd as PID 1, accounts for boards.
ROOT_PACKAGES = ["linux-image-amd64", "systemd", "systemd-sysv", "udev", "kmod", "passwd"]
ROOT_IMAGE_SIZE = "3G"
PAYLOAD_IMAGE_SIZE = "64M"
KVM_PROBE_SECONDS = 20


class SystemdGuest:
    """One Debian release booted whole: its code name, the guest's name."""

    def __init__(self, suite, release):
        self.suite = suite
        self.release = release
        self.name = "debian%s-systemd" % release


SYSTEMD_GUESTS = [SystemdGuest("bullseye", 11), SystemdGuest("bookworm", 12), SystemdGuest("trixie", 13)]


def kvm_works(kernel):
    """Whether qemu boots `kernel` under KVM: a /dev/kvm that opens is not
    enough (nested under another hypervisor, a guest may stop before its
    first line), so the kernel is started with no root and must say its
    version within KVM_PROBE_SECONDS."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "console")
        qemu = subprocess.Popen(["qemu-system-x86_64", "-accel", "kvm", "-cpu", "host", "-m", "256",
                                 "-kernel", kernel, "-append", "console=ttyS0 panic=-1",
                                 "-display", "none", "-monitor", "none", "-nic", "none", "-no-reboot",
                                 "-serial", "file:" + log],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + KVM_PROBE_SECONDS
            while time.monotonic() < deadline and qemu.poll() is None:
                if os.path.exists(log) and b"Linux version" in open(log, "rb").read():
                    return True
                time.sleep(0.5)
            return False
        finally:
            qemu.kill()
            qemu.wait()


def build_root(guest, system_dir, mirror, run):
    """The release's root as a disk image, with its kernel and initramfs
    beside it, bootstrapped once: returns (image, kernel, initrd)."""
    folder = os.path.join(system_dir, guest.name)
    image = os.path.join(folder, "root.img")
    ready = os.path.join(folder, "ready")
    # A root is made again when what goes into it changes.
    wanted = " ".join([guest.suite, mirror, hashlib.sha256(CHECKS_UNIT.encode()).hexdigest()[:16]]
                      + ROOT_PACKAGES) + "\n"
    if not (os.path.exists(ready) and open(ready, encoding="utf-8").read() == wanted):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        root = os.path.join(folder, "root")
        run(["debootstrap", "--variant=minbase", "--include=" + ",".join(ROOT_PACKAGES),
             guest.suite, root, mirror])
        configure_root(root, guest)
        for name in ("vmlinuz", "initrd.img"):
            found = sorted(n for n in os.listdir(os.path.join(root, "boot")) if n.startswith(name + "-"))
            if not found:
                raise RuntimeError("%s: no /boot/%s-* in the root" % (guest.name, name))
            shutil.copy(os.path.join(root, "boot", found[-1]), os.path.join(folder, name))
        run(["mkfs.ext4", "-q", "-F", "-L", "root", "-d", root, image, ROOT_IMAGE_SIZE])
        shutil.rmtree(root)
        with open(ready, "w", encoding="utf-8") as f:
            f.write(wanted)
    return image, os.path.join(folder, "vmlinuz"), os.path.join(folder, "initrd.img")


# The unit that runs the checks once the machine is up, from the second
# disk, and powers it off however they end.
CHECKS_UNIT = """[Unit]
Description=the package's checks
ConditionPathExists=/dev/vdb

[Service]
Type=idle
ExecStartPre=/bin/mkdir -p /checks
ExecStartPre=/bin/mount -o ro /dev/vdb /checks
ExecStart=/bin/sh /checks/systemd_checks.sh /checks
StandardOutput=tty
StandardError=tty
TTYPath=/dev/ttyS0
ExecStopPost=/bin/systemctl --no-block poweroff

[Install]
WantedBy=multi-user.target
"""


def configure_root(root, guest):
    """What a bootstrapped root needs to boot from the image: its file
    system table, a name, no password for root on the console, and the
    checks' unit enabled."""
    with open(os.path.join(root, "etc", "fstab"), "w", encoding="ascii") as f:
        f.write("LABEL=root / ext4 rw,errors=remount-ro 0 1\n")
    with open(os.path.join(root, "etc", "hostname"), "w", encoding="ascii") as f:
        f.write(guest.name + "\n")
    units = os.path.join(root, "etc", "systemd", "system")
    with open(os.path.join(units, "varnock-checks.service"), "w", encoding="ascii") as f:
        f.write(CHECKS_UNIT)
    wants = os.path.join(units, "multi-user.target.wants")
    os.makedirs(wants, exist_ok=True)
    os.symlink("/etc/systemd/system/varnock-checks.service", os.path.join(wants, "varnock-checks.service"))
    # Nothing in the guest waits for a network it has not got.
    for unit in ("systemd-networkd-wait-online.service", "apt-daily.timer", "apt-daily-upgrade.timer"):
        link = os.path.join(units, unit)
        if not os.path.lexists(link):
            os.symlink("/dev/null", link)


def upgrade_package(deb, folder, run):
    """The package again with a higher version and units that differ by a
    comment each, as an upgrade would bring: returns its path."""
    unpacked = tempfile.mkdtemp(prefix="varnock-upgrade-")
    try:
        run(["dpkg-deb", "-R", deb, unpacked])
        control = os.path.join(unpacked, "DEBIAN", "control")
        with open(control, encoding="utf-8") as f:
            text = f.read()
        text = re.sub(r"^Version: *(\S+)$", r"Version: \1+upgrade", text, flags=re.M)
        with open(control, "w", encoding="utf-8") as f:
            f.write(text)
        units = [os.path.join(top, name) for top, _, names in os.walk(unpacked)
                 for name in names if name.startswith("varnock@")]
        if not units:
            raise RuntimeError("%s holds no varnock@ unit" % deb)
        # systemd tells a changed unit by its time, which a release's
        # package clamps to its commit's (SOURCE_DATE_EPOCH): the upgrade's
        # units are an hour younger, as a later release's would be.
        epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or os.path.getmtime(units[0]))
        for unit in units:
            with open(unit, "a", encoding="utf-8") as f:
                f.write("# the upgrade's unit\n")
            os.utime(unit, (epoch + 3600, epoch + 3600))
        out = os.path.join(folder, "upgrade.deb")
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        run(["dpkg-deb", "--root-owner-group", "-b", unpacked, out], env=env)
        return out
    finally:
        shutil.rmtree(unpacked, ignore_errors=True)


def make_payload(path, files, run):
    """The second disk: an ext4 image of `files` ({name: bytes})."""
    folder = tempfile.mkdtemp(prefix="varnock-payload-")
    try:
        os.chmod(folder, 0o755)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(folder, name), 0o644)
        run(["mkfs.ext4", "-q", "-F", "-L", "checks", "-d", folder, path, PAYLOAD_IMAGE_SIZE])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def qemu_command(image, kernel, initrd, payload, log, kvm):
    accel = ["-accel", "kvm", "-cpu", "host"] if kvm else ["-accel", "tcg", "-cpu", "max"]
    return ["qemu-system-x86_64", *accel, "-m", "1024", "-smp", "2", "-kernel", kernel, "-initrd", initrd,
            "-append", "root=LABEL=root rw console=ttyS0 quiet loglevel=1 systemd.show_status=false",
            "-drive", "file=%s,if=virtio,format=raw,snapshot=on" % image,
            "-drive", "file=%s,if=virtio,format=raw,readonly=on" % payload,
            "-display", "none", "-monitor", "none", "-nic", "none", "-no-reboot",
            "-serial", "file:" + log]


def decoded(value):
    return base64.b64decode(value.encode()).decode("utf-8", "replace") if value else ""


def failure_line(native):
    """The line this machine's build writes for a board without
    config.dat, which a failed night must leave in the journal."""
    with tempfile.TemporaryDirectory() as board:
        shutil.copy(os.path.join(os.path.dirname(os.path.dirname(HERE)), "example", "files.bbs"), board)
        result = subprocess.run([native], cwd=board, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
    lines = result.stderr.decode("latin-1").splitlines()
    if result.returncode == 0 or len(lines) != 1:
        raise RuntimeError("the build's run without config.dat gave status %d and %r"
                           % (result.returncode, lines))
    return lines[0]


def guide_publishing():
    """The guide's publishing, as a sysop pastes it: the varnock-publish
    script its block installs, and its drop-in for the service."""
    with open(os.path.join(os.path.dirname(os.path.dirname(HERE)), "docs", "nightly-runs.md"),
              encoding="utf-8") as guide:
        text = guide.read()
    script = re.search(r"/usr/local/bin/varnock-publish <<'EOF'\n(.*?\n)EOF\n", text, re.S)
    drop_in = re.search(r"```ini\n(\[Service\]\nReadWritePaths=\S+\n"
                        r"ExecStartPost=/usr/local/bin/varnock-publish \S+\n)```", text)
    if not script or not drop_in:
        raise RuntimeError("the guide's publishing block or drop-in was not found")
    return {"varnock-publish": script.group(1).encode(), "publish.conf": drop_in.group(1).encode()}


def run_guest(guest, system_dir, mirror, deb, native, kvm, watch, run):
    """Boots the guest with the package's checks; returns the console's
    text, the seconds it ran and what stopped it early, as watch does."""
    image, kernel, initrd = build_root(guest, system_dir, mirror, run)
    folder = os.path.join(system_dir, guest.name)
    files = {"systemd_checks.sh": read(os.path.join(HERE, "systemd_checks.sh")),
             "varnock.deb": read(deb),
             "upgrade.deb": read(upgrade_package(deb, folder, run)),
             "failure.txt": (failure_line(native) + "\n").encode(),
             **guide_publishing()}
    payload = os.path.join(folder, "checks.img")
    make_payload(payload, files, run)
    log = os.path.join(system_dir, guest.name + ".log")
    if os.path.exists(log):
        os.remove(log)
    return watch(guest.name, qemu_command(image, kernel, initrd, payload, log, kvm), log)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def outcomes(text):
    """The facts ({key: value}), the checks ([(name, detail or None)])
    and the skipped checks ([(name, why)]) of a guest's console."""
    facts, checks, skipped = {}, [], []
    for raw in text.splitlines():
        match = re.search(r"@@ (\S+) ?(.*?)\r*$", raw)
        if not match:
            continue
        key, value = match.groups()
        if key == "check":
            name, verdict, detail = (value.split(" ", 2) + ["", ""])[:3]
            checks.append((name, None if verdict == "ok" else decoded(detail)))
        elif key == "skip":
            name, why = (value.split(" ", 1) + [""])[:2]
            skipped.append((name, decoded(why)))
        else:
            facts[key] = value
    return facts, checks, skipped


def report(guest, text, seconds, stopped, kvm, say):
    """Says how the guest went; returns its problems."""
    facts, checks, skipped = outcomes(text)
    problems = [stopped] if stopped else []
    if "guest-end" not in facts and not stopped:
        problems.append("the checks did not finish (console log: build/system/%s.log)" % guest.name)
    problems += ["%s: %s" % (name, detail) for name, detail in checks if detail is not None]
    say("%s (x86-64, %s): %s, kernel %s, %s, PID 1 %s; units in %s; systemd-analyze security %s; "
        "%d of %d checks passed in %.0f s" % (
            guest.name, "KVM" if kvm else "software emulation", facts.get("release", "?"),
            facts.get("kernel", "?"), facts.get("systemd", "?"), facts.get("pid1", "?"),
            facts.get("unit-dir", "?"), facts.get("security", "?"),
            sum(1 for _, d in checks if d is None), len(checks), seconds))
    if facts.get("planted-link-journal"):
        say("%s: the planted link's night in the journal: %s"
            % (guest.name, decoded(facts["planted-link-journal"]).strip()))
    for name, why in skipped:
        say("%s: SKIPPED %s: %s" % (guest.name, name, why))
    return problems
