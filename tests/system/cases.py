"""The cases each guest runs: boards to convert, broken boards and files
the program must refuse, and runs at chosen moments of the guest's own
clock. What each case must give (page, exit status, standard output and
error) is what this machine's build gives on the same case; the folders
written here are read by run_cases.sh on both sides."""

import os

CRLF = b"\r\n"
SETTINGS = b"Board" + CRLF + b"Areas" + CRLF
SAMPLE_SETTINGS = b"Night Owl Files" + CRLF + b"Area 7: Utilities & Games" + CRLF
OLD_PAGE = b"<P>the page of the last run</P>" + CRLF
# The user id the cases that need permissions to hold run as (nobody).
NOBODY = 65534


def good_listing(entries):
    return b"".join(b"FILE%04d.ZIP description %d\r\n" % (i, i) for i in range(entries))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def seconds(year, month, day, hour, minute, second):
    """Seconds since 1970 of a moment in UTC, leap years counted by hand so
    that any year works."""
    days = sum(366 if (y % 4 == 0 and y % 100 != 0) or y % 400 == 0 else 365
               for y in range(1970, year))
    month_days = [31, 29 if (year % 4 == 0 and year % 100 != 0) or year % 400 == 0 else 28,
                  31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    days += sum(month_days[: month - 1]) + day - 1
    return ((days * 24 + hour) * 60 + minute) * 60 + second


def cases(source_dir, with_users):
    """(name, fields) of every case; fields as write_case takes them.
    Cases that need another user than root are left out unless
    `with_users`, since only root can become one."""
    example = {"files.bbs": read(os.path.join(source_dir, "example", "files.bbs")),
               "config.dat": read(os.path.join(source_dir, "example", "config.dat"))}
    yield "example", dict(files=example)
    data = os.path.join(source_dir, "tests", "data")
    for name in sorted(os.listdir(data)):
        if name.endswith(".bbs"):
            listing = read(os.path.join(data, name))
            yield "listing-" + name[: -len(".bbs")], dict(
                files={"files.bbs": listing, "config.dat": SAMPLE_SETTINGS})
    # A listing of many 64 KiB blocks, read through the kernel's page cache.
    yield "many-blocks", dict(files={"files.bbs": good_listing(40000), "config.dat": SETTINGS})

    # Line ends and data ends by the DOS rules.
    for name, listing in {
        "lf-line-ends": b"FOO.ZIP      one\nBAR.ZIP      two\n",
        "cr-line-ends": b"FOO.ZIP      one\rBAR.ZIP      two\r",
        "no-last-line-end": b"FOO.ZIP      one\r\nBAR.ZIP      two",
        "end-of-file-mark": b"FOO.ZIP      one\r\n\x1aBAR.ZIP      after the mark\r\n",
        "high-bytes": b"\x80\x9a\xe1.ZIP     \xb0\xb1\xb2 box \xc9\xcd\xbb and \xe3\xe4\r\n",
        "empty-listing": b"",
        # NUL bytes reach the page as they are: the guest's page is compared
        # byte for byte (busybox's head drops them).
        "nul-bytes": b"NUL.ZIP      one\x00two\r\n\x00ZERO.ZIP     \x00\r\n",
        "short-line": b"FOO.ZIP      one\r\nSHORT.ZIP\r\nBAR.ZIP      two\r\n",
        "longest-line": b"LONG.ZIP     " + b"x" * 32000 + CRLF,
        "too-long-line": b"LONG.ZIP     " + b"x" * 32751 + CRLF,
    }.items():
        yield name, dict(files={"files.bbs": listing, "config.dat": SETTINGS})
    for name, settings in {
        "settings-one-line": b"Only a title" + CRLF,
        "settings-empty": b"",
        "settings-lf": b"Board\nAreas\n",
    }.items():
        yield name, dict(files={"files.bbs": good_listing(3), "config.dat": settings})

    # Missing and odd files.
    yield "no-listing", dict(files={"config.dat": SETTINGS})
    yield "no-settings", dict(files={"files.bbs": good_listing(2)})
    yield "upper-case-names", dict(files={"FILES.BBS": good_listing(2), "CONFIG.DAT": SETTINGS})
    yield "old-page-replaced", dict(files={"files.bbs": good_listing(2), "config.dat": SETTINGS,
                                           "files.htm": b"x" * 100000})
    board = {"files.bbs": good_listing(2), "config.dat": SETTINGS, "files.htm": OLD_PAGE}
    for name, setup in {
        "listing-a-folder": "rm files.bbs && mkdir files.bbs",
        "listing-a-fifo": "rm files.bbs && mkfifo files.bbs",
        "listing-a-device": "rm files.bbs && ln -s /dev/null files.bbs",
        "listing-a-link": "mkdir elsewhere && mv files.bbs elsewhere/ && ln -s elsewhere/files.bbs .",
        "listing-a-dangling-link": "rm files.bbs && ln -s nowhere files.bbs",
        "settings-a-folder": "rm config.dat && mkdir config.dat",
        "page-a-folder": "rm files.htm && mkdir files.htm",
        "page-a-full-device": "rm files.htm && ln -s /dev/full files.htm",
        "page-a-link": "mkdir elsewhere && mv files.htm elsewhere/ && ln -s elsewhere/files.htm .",
    }.items():
        yield name, dict(files=board, setup=setup)
    yield "help-argument", dict(files=board, args=["--help"])
    yield "unknown-arguments", dict(files=board, args=["--help", "other.bbs"])

    # Permissions, which hold only for a user other than root.
    if with_users:
        for name, setup in {
            "as-nobody": "chmod 777 . && chmod 666 files.htm",
            "as-nobody-page-read-only": "chmod 777 . && chmod 444 files.htm",
            "as-nobody-listing-unreadable": "chmod 777 . && chmod 666 files.htm && chmod 000 files.bbs",
            "as-nobody-settings-unreadable": "chmod 777 . && chmod 666 files.htm && chmod 000 config.dat",
            "as-nobody-board-read-only": "rm files.htm && chmod 555 .",
        }.items():
            yield name, dict(files=board, setup=setup, user=NOBODY)

    # The clock: the footer's date and time in the run's time zone, on
    # the guest's clock set to moments where calendars and 32-bit times
    # turn (this machine runs them on its own clock).
    listing = {"files.bbs": good_listing(2), "config.dat": SETTINGS}
    for name, tz, moment in [
        ("clock-now-utc", "UTC0", None),
        ("clock-now-east", "JST-9", None),
        ("clock-now-west-summer", "EST5EDT,M3.2.0,M11.1.0", None),
        ("clock-year-2000", "UTC0", seconds(1999, 12, 31, 23, 59, 58)),
        ("clock-leap-day", "UTC0", seconds(2024, 2, 29, 12, 30, 0)),
        ("clock-leap-day-west", "PST8", seconds(2000, 3, 1, 7, 59, 59)),
        ("clock-past-2038", "UTC0", seconds(2038, 1, 19, 3, 14, 20)),
        ("clock-past-2106", "CET-1", seconds(2106, 2, 7, 6, 28, 30)),
        ("clock-dst-starts", "EST5EDT,M3.2.0,M11.1.0", seconds(2026, 3, 8, 6, 59, 59)),
    ]:
        yield name, dict(files=listing, tz=tz, clock=moment)


def write_case(folder, files, setup=None, tz=None, args=None, user=None, clock=None):
    """Writes one case's folder as run_cases.sh reads it."""
    os.makedirs(os.path.join(folder, "board"))
    for name, data in files.items():
        with open(os.path.join(folder, "board", name), "wb") as f:
            f.write(data)
    texts = {"setup": setup, "tz": tz, "user": user, "clock": clock,
             "args": "\n".join(args) if args else None}
    for name, text in texts.items():
        if text is not None:
            with open(os.path.join(folder, name), "w", encoding="ascii") as f:
                f.write("%s\n" % text)


def write_cases(folder, source_dir, with_users):
    """Every case in a folder of its own under `folder`, numbered in order;
    returns each case's (folder name, fields)."""
    written = []
    for number, (name, fields) in enumerate(cases(source_dir, with_users), 1):
        case_name = "%02d-%s" % (number, name)
        write_case(os.path.join(folder, case_name), **fields)
        written.append((case_name, fields))
    return written
