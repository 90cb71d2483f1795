#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets.

    make_seeds.py OUTDIR SOURCE_DIR [SAMPLES_DIR]

OUTDIR/line_reader and OUTDIR/conversion get one file per seed, built from
the example board of SOURCE_DIR/example, the listings in SAMPLES_DIR (when
given; a missing folder or one without listings is an error, so that seeds
are never dropped unnoticed) and a few made-up files at the length limits. The input
formats are those that the targets' opening comments describe."""

import os
import sys

LIMIT = 32750


def conversion_input(settings, listing, flags=0):
    size = min(len(settings), 0xFFFF)
    return bytes([size & 0xFF, size >> 8, flags]) + settings + listing


def main():
    outdir, source_dir = sys.argv[1], sys.argv[2]
    samples_dir = sys.argv[3] if len(sys.argv) > 3 else ""
    files = {}
    for name in ("config.dat", "files.bbs"):
        with open(os.path.join(source_dir, "example", name), "rb") as f:
            files["example-" + name] = f.read()
    if samples_dir:
        listings = []
        if os.path.isdir(samples_dir):
            listings = sorted(n for n in os.listdir(samples_dir) if n.endswith(".bbs"))
        if not listings:
            sys.exit("make_seeds.py: no .bbs listings in %s" % samples_dir)
        for name in listings:
            with open(os.path.join(samples_dir, name), "rb") as f:
                files[name] = f.read()

    seeds = {"line_reader": {}, "conversion": {}}
    for name, data in files.items():
        # No cap on reads, then reads of 7 bytes and of 1 byte.
        for cap in (0, 7, 1):
            seeds["line_reader"]["%s-cap%d" % (name, cap)] = bytes([cap, 0]) + data
    seeds["line_reader"]["longest-line"] = b"\x00\x00" + b"L" * LIMIT + b"\r\n"
    seeds["line_reader"]["too-long-line"] = b"\x05\x0f" + b"L" * (LIMIT // 16 + 1)
    seeds["line_reader"]["mark-inside"] = b"\x03\x02A\rB\r\nC\x1aD\r\n"

    settings = files["example-config.dat"]
    for name, data in files.items():
        if name != "example-config.dat":
            seeds["conversion"][name] = conversion_input(settings, data)
    example = files["example-files.bbs"]
    seeds["conversion"]["no-listing"] = conversion_input(settings, b"", 1)
    seeds["conversion"]["no-settings"] = conversion_input(b"", example, 2)
    seeds["conversion"]["one-settings-line"] = conversion_input(b"Title\r\n", example)
    seeds["conversion"]["long-title"] = conversion_input(b"T" * (LIMIT - 20) + b"\r\nS\r\n", example)
    seeds["conversion"]["long-description"] = conversion_input(
        settings, b"NAME.ZIP      " + b"d" * (LIMIT - 20) + b"\r\n")
    seeds["conversion"]["blank-line"] = conversion_input(settings, example + b"\r\n\r\n")
    # As from cron: no terminal.
    seeds["conversion"]["no-terminal"] = conversion_input(settings, example, 4)
    seeds["conversion"]["no-terminal-blank-line"] = conversion_input(settings, example + b"\r\n\r\n", 4)

    for target, entries in seeds.items():
        os.makedirs(os.path.join(outdir, target), exist_ok=True)
        for name, data in entries.items():
            with open(os.path.join(outdir, target, name), "wb") as f:
                f.write(data)
        print("%s: %d seeds in %s" % (target, len(entries), os.path.join(outdir, target)))


if __name__ == "__main__":
    main()
