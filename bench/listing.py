#!/usr/bin/env python3
"""Seeded listings for the benchmark: the same kind, size and seed always
give the same bytes.

    listing.py KIND MB SEED OUT_DIR      writes OUT_DIR/files.bbs and config.dat

KIND is `typical` or `long`; MB counts 10^6 bytes (the listing stops at the
first line end at or past the size).

typical: DOS lines ended by CR LF, as a board's listing holds them. Entries
are an 8.3 file name padded to 12 columns, a blank, and a description of 20
to 70 bytes with a size and date column now and then and `<`, `&` and
quotes in the text; about one line in six is a continuation line (31 blanks,
`| ` and more text); about one line in eight carries bytes 0x80-0xFF (code
page 437 box and accent characters).

long: lines of 30,000 to 32,700 bytes (just under the program's page line
limit), built the same way, to show whether time per byte stays flat."""

import os
import random
import sys

WORDS = (
    b"utility archive game shareware door BBS upload fast small terminal modem protocol "
    b"editor viewer graphics sound driver menu setup update fix register demo version "
    b"players maze space adventure ANSI ASCII offline reader mail QWK FidoNet echo node "
    b"<new> <ASP> R&D Q&A \"best\" 'classic' Sysop's 100% v2.1 [0] (C) & + -"
).split()
HIGH_BYTES = bytes(range(0x80, 0x100))
NAME_LETTERS = b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"
EXTENSIONS = (b"ZIP", b"ARJ", b"LZH", b"EXE", b"TXT", b"GIF", b"ARC", b"PAK", b"COM")
CONTINUATION = b" " * 31 + b"| "
CRLF = b"\r\n"

TITLE = b"Benchmark Board"
SUBTITLE = b"Area 1: Generated Files & More"


def file_name(rng):
    stem = bytes(rng.choices(NAME_LETTERS, k=rng.randint(1, 8)))
    return (stem + b"." + rng.choice(EXTENSIONS)).ljust(12)


def words(rng, length):
    """Text of words up to `length` bytes, with high bytes in some lines."""
    text = bytearray()
    while len(text) < length:
        text += b" ".join(rng.choices(WORDS, k=length // 5 + 1)) + b" "
    del text[length:]
    if rng.random() < 0.13:
        for _ in range(rng.randint(1, 4)):
            text[rng.randrange(len(text))] = rng.choice(HIGH_BYTES)
    return bytes(text)


def typical_line(rng):
    if rng.random() < 0.16:
        return CONTINUATION + words(rng, rng.randint(10, 45))
    description = words(rng, rng.randint(20, 70))
    if rng.random() < 0.3:
        size = b"%7d" % rng.randint(1000, 2_000_000)
        date = b"%02d-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(85, 99))
        description = size + b" " + date + b"  " + description
    return file_name(rng) + b" " + description


def long_line(rng):
    return file_name(rng) + b" " + words(rng, rng.randint(30_000, 32_700) - 13)


KINDS = {"typical": typical_line, "long": long_line}


def listing(kind, megabytes, seed):
    """The listing's bytes: lines of `kind` until the size is reached."""
    rng = random.Random("%s-%s" % (kind, seed))
    make_line = KINDS[kind]
    wanted = int(megabytes * 1_000_000)
    lines = []
    size = 0
    while size < wanted:
        line = make_line(rng)
        lines.append(line)
        size += len(line) + 2
    return CRLF.join(lines) + CRLF


def write_board(directory, kind, megabytes, seed):
    """files.bbs and config.dat in `directory`; returns the listing's bytes."""
    os.makedirs(directory, exist_ok=True)
    data = listing(kind, megabytes, seed)
    with open(os.path.join(directory, "files.bbs"), "wb") as f:
        f.write(data)
    with open(os.path.join(directory, "config.dat"), "wb") as f:
        f.write(TITLE + CRLF + SUBTITLE + CRLF)
    return data


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in KINDS:
        sys.exit("usage: listing.py typical|long MB SEED OUT_DIR")
    write_board(sys.argv[4], sys.argv[1], float(sys.argv[2]), sys.argv[3])


if __name__ == "__main__":
    main()
