"""Helpers of the failure tests: run the real program on a board so that a
given failure happens, and read back the report it gave."""

import functools
import os
import pwd
import re
import shutil
import subprocess
import tempfile

from varnock_e2e import BIN, EMULATOR, WINDOWS, Board, expected_page_lines, program_command

CRLF = b"\r\n"
# The one line a run without a terminal writes when it stops: the program's
# name, the report, and what it means in plain words.
DIAGNOSTIC = re.compile(rb"varnock: Error (\d+) at pgm-ctr: (\d+): ([^\n]+)\n")
SETTINGS = b"Board\r\nAreas\r\n"
# The page a board holds before a run: what a refused run leaves as it is.
OLD_PAGE = b"<P>the page of the last run</P>\r\n"


def good_listing(entries):
    """A listing of `entries` lines, each of a 12-column name, a blank and a
    description."""
    return b"".join(b"FILE%04d.ZIP description %d\r\n" % (i, i) for i in range(entries))


def board_with(test, listing=good_listing(2), settings=SETTINGS, page=OLD_PAGE):
    """A board with the given files; None leaves a file out."""
    board = Board(test)
    for name, data in (("files.bbs", listing), ("config.dat", settings), ("files.htm", page)):
        if data is not None:
            board.write(name, data)
    return board


def page_before_footer(listing, settings=SETTINGS):
    """The bytes of the page up to its footer, for a settings file of two
    lines ended by CR LF."""
    title, subtitle = settings.split(CRLF)[:2]
    lines = expected_page_lines(title, subtitle, listing)[:-3]  # less the footer's first three
    return b"".join(line + CRLF for line in lines)


def diagnosed(test, result):
    """Checks that a run without a terminal wrote exactly one diagnostic
    line on standard error and nothing on standard output, and exited with
    the report's error number. Returns (error number, location,
    explanation)."""
    test.assertEqual(result.stdout, b"")
    match = DIAGNOSTIC.fullmatch(result.stderr)
    test.assertIsNotNone(match, (result.returncode, result.stderr))
    error, location = int(match.group(1)), int(match.group(2))
    test.assertEqual(result.returncode, error, result.stderr)
    test.assertGreater(location, 0)
    return error, location, match.group(3).decode("latin-1")


def stopped(test, result):
    """As `diagnosed`; returns (error number, location)."""
    return diagnosed(test, result)[:2]


def nobody_prefix(test):
    """As root, the command that runs the program as the user nobody, for
    whom permissions hold; None when not root (permissions hold anyway)."""
    if os.geteuid() != 0:
        return None
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        test.skipTest("setpriv is needed to drop root's rights")
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        test.skipTest("there is no user nobody")
    return (setpriv, f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups")


def reachable_by_everyone(test, board):
    """Makes the board and a copy of the program usable by another user.
    Returns the command that runs the copy."""
    os.chmod(board.path, 0o755)
    return reachable_copy(test)


def reachable_copy(test):
    """A copy of the program that another account may run: a build
    directory may sit under a home that nobody can enter. Returns the
    command that runs the copy."""
    place = tempfile.mkdtemp(prefix="varnock-bin-")
    test.addCleanup(shutil.rmtree, place, ignore_errors=True)
    os.chmod(place, 0o755)
    copy = os.path.join(place, "varnock")
    shutil.copy2(BIN, copy)
    os.chmod(copy, 0o755)
    return program_command(copy)


def read_only_attribute(test, path):
    """Gives the file the read-only attribute as wine shows it (no write
    permission); as root, whom permissions do not stop, the file is also
    made immutable."""
    os.chmod(path, 0o444)
    if os.geteuid() != 0:
        return
    chattr = shutil.which("chattr")
    if chattr is None:
        test.skipTest("chattr is needed to make a file read-only for root")
    made = subprocess.run([chattr, "+i", path], capture_output=True, timeout=60)
    if made.returncode != 0:
        test.skipTest("no immutable files here: " + made.stderr.decode(errors="replace"))
    test.addCleanup(subprocess.run, [chattr, "-i", path], capture_output=True, timeout=60)


# Runs the program (the command after the size, the mount point and the
# board) on a fresh tmpfs of the given size that holds a copy of the
# board's input files, then copies the page out to the board (the
# mount lives only as long as its private mount namespace) and exits with
# the program's status. Exit 200 means the mount could not be made.
ON_SMALL_TMPFS = r"""
mount -t tmpfs -o "size=$1" varnock-test "$2" || exit 200
if [ -n "$VARNOCK_HIDDEN_DIR" ]; then
  mount -t tmpfs -o mode=0700 varnock-hidden "$VARNOCK_HIDDEN_DIR" || exit 200
fi
cp "$3/config.dat" "$3/files.bbs" "$2/" || exit 200
cd "$2" || exit 200
board=$3
shift 3
"$@"
status=$?
cp files.htm "$board/files.htm" 2>/dev/null
exit $status
"""


def namespace_prefix():
    """`unshare` in a private mount namespace: as root on its own, else in
    a user namespace that maps the user to root. None without unshare."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return None
    return (unshare, "-m") if os.geteuid() == 0 else (unshare, "-rm")


@functools.lru_cache(maxsize=None)
def private_tmpfs_missing():
    """Why no private mount namespace with a tmpfs of its own can be had
    here, or None where it can. unshare can't make the mounts of a chroot
    whose root is no mount point private, nor can anyone without
    CAP_SYS_ADMIN (a container's root) make a namespace at all."""
    prefix = namespace_prefix()
    if prefix is None:
        return "unshare is needed for a private mount namespace"
    with tempfile.TemporaryDirectory(prefix="varnock-probe-") as place:
        mount = ["mount", "-t", "tmpfs", "-o", "size=64k", "varnock-probe", place]
        probe = subprocess.run([*prefix, *mount], capture_output=True, timeout=60)
    if probe.returncode != 0:
        why = probe.stderr.decode(errors="replace").strip()
        return "no private mount namespace with a tmpfs here: " + why
    return None


def require_private_tmpfs(test):
    """Skips the test, saying why, where it can't have a tmpfs of its own.
    Called before any subTest, so that the whole test skips."""
    missing = private_tmpfs_missing()
    if missing:
        test.skipTest(missing)


def run_on_small_tmpfs(test, board, size):
    """Runs the program on a tmpfs of `size` bytes holding the board's
    config.dat and files.bbs; the page comes back into the board."""
    require_private_tmpfs(test)
    prefix = namespace_prefix()
    mount_point = tempfile.mkdtemp(prefix="varnock-tmpfs-")
    test.addCleanup(os.rmdir, mount_point)
    env = dict(os.environ)
    server_directory = wine_server_directory()
    if server_directory:
        # wine opens files in its server; a server that runs outside the
        # namespace would not see the tmpfs, so its directory is hidden
        # and the run starts a server of its own inside.
        env["VARNOCK_HIDDEN_DIR"] = server_directory
    result = subprocess.run(
        [*prefix, "sh", "-c", ON_SMALL_TMPFS, "sh", str(size), mount_point, board.path,
         *program_command()],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=60,
        start_new_session=True,
        env=env,
    )
    if result.returncode == 200:
        test.skipTest("no tmpfs can be mounted here: " + result.stderr.decode(errors="replace"))
    return result


def wine_server_directory():
    """The directory of the wine server of the emulator's prefix, which the
    prefix names in its file "wineserver"; None when there is none yet."""
    prefixes = [arg.split("=", 1)[1] for arg in EMULATOR if arg.startswith("WINEPREFIX=")]
    if not WINDOWS or not prefixes:
        return None
    try:
        with open(os.path.join(prefixes[0], "wineserver")) as f:
            name = f.read().strip()
    except FileNotFoundError:
        return None
    return os.path.join(os.environ.get("TMPDIR", "/tmp"), name)
