"""The clock in the page's last line: the date as month-day-year and the time
of day rounded to the second, read from the system's local clock, here
frozen with faketime."""

import datetime
import shutil
import unittest

from terminal_harness import LISTING, SETTINGS, WAIT_SECONDS, plain_env
from varnock_e2e import (
    CRLF,
    EMULATOR,
    LAST_LINE,
    SANITIZED,
    WINDOWS,
    Board,
    program_command,
    require_binary,
    run_without_terminal,
)

FAKETIME = shutil.which("faketime")
I386_FAKETIME = "/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1"


def unfreezable_clock():
    """Why libfaketime cannot freeze the tested program's clock, or None.

    Under the 32-bit wine it can't: the loader would preload the amd64
    library that faketime names by /usr/$LIB, which a 32-bit process can't
    load, and the i386 one does not help either. Debian's 32-bit wine is
    built with 64-bit times, so its clock calls are __clock_gettime64,
    which libfaketime 0.9.10 does not interpose (it wraps clock_gettime
    only). The clock's rounding and the date and time texts are held by the
    unit tests (TimeTextTest, DateTextTest, Win32ClockTest), and the real
    clock's date is checked below in every build."""
    if not (WINDOWS and EMULATOR):
        return None
    with open(EMULATOR[-1], "rb") as f:
        if f.read(5)[4:] != b"\x01":  # not ELFCLASS32: the 64-bit wine
            return None
    try:
        with open(I386_FAKETIME, "rb") as f:
            if b"__clock_gettime64\0" in f.read():
                return None
    except FileNotFoundError:
        pass
    return "the 32-bit wine reads the clock through __clock_gettime64, which libfaketime does not fake"


def last_line(page):
    return page[: -len(CRLF)].rsplit(CRLF, 1)[1]


class ClockTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        self.board = Board(self)
        self.board.write("config.dat", SETTINGS)
        self.board.write("files.bbs", LISTING)

    def convert_at(self, frozen, time_zone="UTC", form=None):
        """Runs the program with the clock standing still at `frozen`
        (local time, or in `form`, a strptime form such as "%s")."""
        if FAKETIME is None:
            self.skipTest("faketime is not installed")
        if unfreezable_clock():
            self.skipTest(unfreezable_clock())
        # Under qemu-user the preloaded clock sits in the emulator, whose
        # clock calls serve the program's; the program itself must not try
        # to load this machine's library.
        env = {"TZ": time_zone, "QEMU_UNSET_ENV": "LD_PRELOAD"}
        # Only the calendar clock stands still: a wine server started under
        # faketime waits on the monotonic one, which must go on.
        env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
        if form:
            env["FAKETIME_FMT"] = form
        if SANITIZED:
            # The preloaded clock comes before the sanitizers' run time.
            env["ASAN_OPTIONS"] = "verify_asan_link_order=0"
        result = run_without_terminal(
            self.board, [FAKETIME, "-f", frozen, *program_command()], env=plain_env(**env),
            timeout=WAIT_SECONDS)
        self.assertEqual(result.returncode, 0, result.stderr)
        return last_line(self.board.read("files.htm"))

    def test_the_last_line_under_a_frozen_clock(self):
        cases = {
            "1999-12-31 23:59:59.75": b"<BR><BR>Last Updated: 12-31-1999 at 00:00:00",
            "2000-03-01 14:07:09.49": b"<BR><BR>Last Updated: 03-01-2000 at 14:07:09",
            "2000-03-01 14:07:09.50": b"<BR><BR>Last Updated: 03-01-2000 at 14:07:10",
            "2099-10-09 09:59:59.99": b"<BR><BR>Last Updated: 10-09-2099 at 10:00:00",
            "2024-01-05 00:00:00": b"<BR><BR>Last Updated: 01-05-2024 at 00:00:00",
        }
        for frozen, expected in cases.items():
            with self.subTest(frozen):
                self.assertEqual(self.convert_at(frozen), expected)

    def test_the_local_time_zone(self):
        # One instant, 2024-07-01 08:30:00 UTC, in three zones (POSIX zone
        # strings, so no zone data is needed).
        cases = {
            "UTC0": b"<BR><BR>Last Updated: 07-01-2024 at 08:30:00",
            "EAST-12": b"<BR><BR>Last Updated: 07-01-2024 at 20:30:00",
            "WEST+10": b"<BR><BR>Last Updated: 06-30-2024 at 22:30:00",
        }
        for zone, expected in cases.items():
            with self.subTest(zone):
                self.assertEqual(self.convert_at("1719822600", zone, form="%s"), expected)

    def test_the_real_clock_gives_todays_date(self):
        def now():
            return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)

        before = now()
        result = run_without_terminal(self.board, env=plain_env(TZ="UTC"), timeout=WAIT_SECONDS)
        after = now()
        self.assertEqual(result.returncode, 0, result.stderr)
        line = last_line(self.board.read("files.htm"))
        match = LAST_LINE.fullmatch(line)
        self.assertIsNotNone(match, line)
        month, day, year, hour, minute, second = (int(g) for g in match.groups())
        stamp = datetime.datetime(year, month, day, hour, minute, second)
        # Rounded to the nearest second, within the run; a time rounded up to
        # midnight keeps the date of the day before.
        if stamp < before.replace(microsecond=0) and (hour, minute, second) == (0, 0, 0):
            stamp += datetime.timedelta(days=1)
        self.assertLessEqual(before.replace(microsecond=0), stamp, line)
        self.assertLessEqual(stamp, after + datetime.timedelta(seconds=1), line)


if __name__ == "__main__":
    unittest.main()
