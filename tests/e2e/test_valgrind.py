"""The program under valgrind's memcheck: a finished run and a run that
stops with an error (its exception path and the orderly end) report no
memory error and no lost memory."""

import os
import shutil
import unittest

from varnock_e2e import BIN, SANITIZED, SOURCE_DIR, Board, require_binary, skip_when_emulated

# A run that stops ends the process from inside the handler of its error,
# so the exception object is still in flight and memcheck counts it as
# "possibly lost" (it is reached only through a pointer into it). That is
# no leak: lost blocks that nothing points to at all are.
MEMCHECK = ["valgrind", "--tool=memcheck", "--quiet", "--error-exitcode=99", "--leak-check=full",
            "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect"]


def example(name):
    with open(os.path.join(SOURCE_DIR, "example", name), "rb") as f:
        return f.read()


class MemcheckTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        if SANITIZED:
            self.skipTest("the sanitizers' run time does not run under valgrind")
        skip_when_emulated(self, "valgrind checks programs of this machine only")
        if shutil.which("valgrind") is None:
            self.skipTest("valgrind is not installed")

    def test_finished_and_failed_runs_are_clean(self):
        listing = example("files.bbs")
        cases = [
            # name, listing, exit status, what the page ends with
            ("finished run", listing, 0, b"\r\n"),
            # The example ends with CR LF and 0x1A: a blank line goes before the mark.
            ("a blank line stops the run", listing.split(b"\x1a")[0] + b"\r\n", 5, b"<HR>\r\n"),
        ]
        for name, data, status, page_end in cases:
            with self.subTest(name):
                board = Board(self)
                board.write("files.bbs", data)
                board.write("config.dat", example("config.dat"))
                result = board.run(command=MEMCHECK + [BIN], timeout=300)
                # memcheck's own lines start with "==PID==".
                self.assertNotIn(b"==", result.stderr, result.stderr.decode("latin-1"))
                self.assertEqual(result.returncode, status, result.stderr.decode("latin-1"))
                self.assertTrue(board.read("files.htm").endswith(page_end))


if __name__ == "__main__":
    unittest.main()
