"""The page reaches the file system as it is made: every page line is two
write requests, its text and then its CR LF, and nothing else is asked of
the page's descriptor in between (no empty request, no request held back
and joined). The requests are counted with strace on the real program."""

import re
import shutil
import subprocess
import unittest

from failure_harness import SETTINGS, good_listing
from varnock_e2e import (
    WAIT_SECONDS,
    Board,
    program_command,
    require_binary,
    skip_on_windows,
    skip_when_emulated,
)

STRACE = shutil.which("strace")
OPENED_PAGE = re.compile(r'openat\([^"]*"(?:[^"]*/)?files\.htm", .*\)\s+= (\d+)$', re.I)


def page_write_requests(trace):
    """The byte counts of the write requests on the page's descriptor, in
    order, from its open to its close (a sanitizer's own writes before or
    after may reuse the number)."""
    requests = None
    fd = None
    for line in trace.splitlines():
        call = line.split(None, 1)[1] if " " in line else line
        if fd is None:
            opened = OPENED_PAGE.match(call)
            if opened:
                fd, requests = opened.group(1), []
            continue
        if re.match(rf"close\({fd}\)", call):
            break
        written = re.match(rf"p?write(?:v|64)?\({fd}, .*\)\s+= (-?\d+)$", call)
        if written:
            requests.append(int(written.group(1)))
    return requests


class PageWriteRequestsTest(unittest.TestCase):
    def test_two_write_requests_per_page_line(self):
        skip_on_windows(self, "the requests of a Windows build are not system calls strace sees")
        skip_when_emulated(self, "strace would trace the emulator")
        require_binary(self)
        if STRACE is None:
            self.skipTest("strace is not installed")
        board = Board(self)
        board.write("config.dat", SETTINGS)
        board.write("files.bbs", good_listing(5))
        trace_path = board.file("trace")
        result = subprocess.run(
            [STRACE, "-f", "-o", trace_path, "-e", "trace=openat,close,write,writev,pwrite64,pwritev",
             *program_command()],
            cwd=board.path, stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_SECONDS,
            start_new_session=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(trace_path) as f:
            trace = f.read()
        requests = page_write_requests(trace)
        self.assertIsNotNone(requests, "the page was never opened:\n" + trace)
        lines = board.read("files.htm").split(b"\r\n")[:-1]
        expected = [n for line in lines for n in (len(line), 2)]
        self.assertEqual(requests, expected, trace)


if __name__ == "__main__":
    unittest.main()
