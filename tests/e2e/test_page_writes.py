"""The page reaches the file system as it is made: every page line is two
write requests, its text and then its CR LF, and nothing else is asked of
the page's descriptor in between (no empty request, no request held back
and joined). The requests are counted with strace on the real program."""

import re
import shutil
import subprocess
import unittest

from failure_harness import SETTINGS, good_listing
from varnock_e2e import Board, program_command, require_binary, skip_on_windows, skip_when_emulated

STRACE = shutil.which("strace")
OPENED_PAGE = re.compile(r'^\d+\s+openat\([^"]*"(?:[^"]*/)?files\.htm", .*\)\s+= (\d+)$', re.M | re.I)


def write_requests(trace, fd):
    """The byte counts of the write requests on descriptor `fd`, in order."""
    return [int(n) for n in re.findall(rf"^\d+\s+p?write(?:v|64)?\({fd}, .*\)\s+= (-?\d+)$", trace, re.M)]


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
            [STRACE, "-f", "-o", trace_path, "-e", "trace=openat,write,writev,pwrite64,pwritev",
             *program_command()],
            cwd=board.path, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
            start_new_session=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(trace_path) as f:
            trace = f.read()
        opened = OPENED_PAGE.findall(trace)
        self.assertEqual(len(opened), 1, trace)
        page = board.read("files.htm")
        lines = page.split(b"\r\n")[:-1]
        expected = [n for line in lines for n in (len(line), 2)]
        self.assertEqual(write_requests(trace, opened[0]), expected, trace)


if __name__ == "__main__":
    unittest.main()
