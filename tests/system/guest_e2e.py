"""Runs one file of the end-to-end tests inside a guest, less the tests
named as left out (each with its reason, which is printed), and prints
unittest's own summary.

    python3 guest_e2e.py TEST_MODULE LEFT_OUT

LEFT_OUT is a JSON file of {test id: reason}.
"""

import json
import os
import sys
import unittest


def tests_of(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from tests_of(test)
        else:
            yield test


def main():
    # The tests and their helpers are in the folder it runs in.
    sys.path.insert(0, os.getcwd())
    module = sys.argv[1]
    with open(sys.argv[2], encoding="utf-8") as f:
        left_out = json.load(f)
    kept = unittest.TestSuite()
    for test in tests_of(unittest.defaultTestLoader.loadTestsFromName(module)):
        if test.id() in left_out:
            print("left out here: %s: %s" % (test.id(), left_out[test.id()]))
        else:
            kept.addTest(test)
    result = unittest.TextTestRunner(verbosity=1).run(kept)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
