"""Renders the example board's page for the README: converts example/ with
the program given, with the clock frozen, opens the page in headless
Chromium and keeps the first window of it as docs/sample-page.png, reduced
to a small palette, with the record of what it shows beside it.

    python3 tests/browser/screenshot.py PROGRAM"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

import devtools
import sample_page
from varnock_e2e import SOURCE_DIR

# A window that ends just below an entry's rule, from the header down to
# continuation lines and a description with markup.
WIDTH, HEIGHT = 800, 970
# The run's clock, as the README's sample page shows it.
CLOCK = "2024-01-05 14:07:09"
# Palette colours of the picture: black, white, the link's blue, the
# rule's greys and the shades of their smoothed edges, with no visible
# loss against the browser's picture.
COLOURS = 32


def convert_example(program, board):
    """Runs the program on a copy of the example board in `board`, with the
    clock standing at CLOCK and no terminal; returns the page."""
    for name in ("config.dat", "files.bbs"):
        shutil.copy(os.path.join(SOURCE_DIR, "example", name), board)
    faketime = shutil.which("faketime")
    if faketime is None:
        sys.exit("screenshot: faketime is needed to freeze the page's clock")
    env = dict(os.environ, TZ="UTC", FAKETIME_DONT_FAKE_MONOTONIC="1")
    subprocess.run([faketime, "-f", CLOCK, program], cwd=board, env=env, check=True,
                   stdin=subprocess.DEVNULL, start_new_session=True, timeout=60)
    with open(os.path.join(board, "files.htm"), "rb") as f:
        return f.read()


def small_png(png):
    """The picture with a palette of COLOURS, without dithering, and none
    of the chunks a viewer does not need."""
    convert = shutil.which("convert-im6.q16") or shutil.which("convert")
    if convert is None:
        sys.exit("screenshot: ImageMagick's convert is needed to make the picture small")
    return subprocess.run(
        [convert, "png:-", "-strip", "-dither", "None", "-colors", str(COLOURS),
         "-define", "png:compression-level=9", "PNG8:-"],
        input=png, stdout=subprocess.PIPE, check=True, timeout=60).stdout


def main(program):
    with tempfile.TemporaryDirectory(prefix="varnock-screenshot-") as board:
        page = convert_example(os.path.abspath(program), board)
        with devtools.Browser() as browser:
            version = browser.call("Browser.getVersion")["product"]
            tab = browser.open("file://" + os.path.join(board, "files.htm"), WIDTH, HEIGHT)
            picture = small_png(tab.screenshot())
    os.makedirs(os.path.dirname(sample_page.PICTURE), exist_ok=True)
    with open(sample_page.PICTURE, "wb") as f:
        f.write(picture)
    sample_page.write_record([
        ("page", "example/files.htm, the bytes before its last line (the run's clock)"),
        ("page-sha256", sample_page.page_digest(page)),
        ("picture-sha256", hashlib.sha256(picture).hexdigest()),
        ("window", f"{WIDTH}x{HEIGHT}"),
        ("clock", CLOCK),
        ("browser", version),
    ])
    print(f"{os.path.relpath(sample_page.PICTURE)}: {len(picture)} bytes, {WIDTH}x{HEIGHT}, "
          f"{version}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
