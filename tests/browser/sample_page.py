"""The picture of the example page in docs/ and the record beside it,
which says what the picture shows: the page it was made from (its bytes
before the last line, which holds the run's clock), and the picture's own
bytes, so that neither can change without the other."""

import hashlib
import os

from varnock_e2e import CRLF, SOURCE_DIR

PICTURE = os.path.join(SOURCE_DIR, "docs", "sample-page.png")
RECORD = os.path.join(SOURCE_DIR, "docs", "sample-page.txt")
RECORD_HEAD = """\
# What docs/sample-page.png shows. `make screenshot` writes the picture and
# this record; `make test-browser` fails when the program's page of the
# example board, or the picture, is no longer the one named here.
"""


def page_digest(page):
    """The SHA-256 of every byte of a finished page before its last line:
    what the page shows, but for the run's date and time."""
    if not page.endswith(CRLF):
        raise ValueError("the page does not end with a line end")
    start_of_last_line = page.rfind(CRLF, 0, len(page) - len(CRLF)) + len(CRLF)
    return hashlib.sha256(page[:start_of_last_line]).hexdigest()


def read_record():
    """The record's fields, name to value."""
    fields = {}
    with open(RECORD, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, value = line.split(":", 1)
                fields[name.strip()] = value.strip()
    return fields


def write_record(fields):
    """Writes the record of (name, value) pairs, in order."""
    with open(RECORD, "w", encoding="utf-8") as f:
        f.write(RECORD_HEAD)
        for name, value in fields:
            f.write(f"{name}: {value}\n")
