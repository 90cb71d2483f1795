"""The benchmark's harness (bench/run.py) on tiny listings: every program it
runs (the program, the floor in C, the awk, Perl and Python scripts) writes
the page the harness predicts, the report ends in the ratio line, a wrong
page stops it with a FAIL line, and a program far slower than the floor
misses a target, which makes the exit status 2. Nothing else here is
timed: the figures of so small a run mean nothing and are not checked."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from varnock_e2e import BIN, SOURCE_DIR, require_binary, skip_when_emulated

HARNESS = os.path.join(SOURCE_DIR, "bench", "run.py")
RATIO_LINE = re.compile(
    r"ratio_floor=\d+\.\d\d ratio_best_peer_contract=\d+\.\d\d "
    r"ratio_best_peer_flushed=\d+\.\d\d ratio_best_peer_buffered=\d+\.\d\d "
    r"linearity=\d+\.\d\d rss_mb=\d+\.\d\Z")
# A program that converts as the real one does and then spoils line 5 of
# the page, the description line of the first entry.
SPOILER = """#!/bin/sh
"$VARNOCK_REAL" "$@"
status=$?
sed -i '5s/Desc/Dexc/' files.htm
exit $status
"""
# A program that converts as the real one does, a twentieth of a second late:
# dozens of times the floor's time on a tiny listing.
LAGGARD = """#!/bin/sh
sleep 0.05
exec "$VARNOCK_REAL" "$@"
"""
TARGET_MISSED = 2


class BenchHarnessTest(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        skip_when_emulated(self, "the harness runs the program natively")
        self.work = tempfile.mkdtemp(prefix="varnock-bench-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def harness(self, program, env=None):
        command = [sys.executable, HARNESS, program, "--build-dir", self.work,
                   "--mb", "0.05", "--rounds", "1", "--budget", "0"]
        return subprocess.run(command, capture_output=True, text=True, timeout=600,
                              env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL)

    def wrapper(self, name, script):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(script)
        os.chmod(path, 0o755)
        return path

    def test_every_program_writes_the_predicted_page(self):
        result = self.harness(os.path.abspath(BIN))
        # A tiny run may miss a target by chance; it has measured all the same.
        self.assertIn(result.returncode, (0, TARGET_MISSED), result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        self.assertNotIn("FAIL", result.stdout)
        for name in ("floor", "awk contract", "perl flushed", "python buffered"):
            self.assertTrue(any(line.startswith(name + " ") for line in lines), name)
        self.assertRegex(lines[-1], RATIO_LINE)

    def test_a_wrong_page_stops_the_run(self):
        spoiler = self.wrapper("spoiler", SPOILER)
        result = self.harness(spoiler, env={"VARNOCK_REAL": os.path.abspath(BIN)})
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stdout.splitlines()[-1], r"^FAIL: BIN on .*: page line 5 differs")

    def test_a_missed_target_fails_the_run(self):
        laggard = self.wrapper("laggard", LAGGARD)
        result = self.harness(laggard, env={"VARNOCK_REAL": os.path.abspath(BIN)})
        self.assertEqual(result.returncode, TARGET_MISSED, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        self.assertRegex(lines[-2], r"^targets: ratio_floor \d+\.\d\d <= 1\.05 MISSED;")
        self.assertRegex(lines[-1], RATIO_LINE)


if __name__ == "__main__":
    unittest.main()
