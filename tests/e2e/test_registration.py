"""Every test class of the end-to-end files is a CTest test of its own, and
every CTest test of them runs at least one test: a class left out would
never run under make test, and an entry of no test passes on one Python
and fails on another. unittest's own loader, which imports the files,
says which classes hold tests; `ctest -N` of the build says what is
registered."""

import glob
import importlib
import os
import re
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CTEST = os.environ.get("VARNOCK_CTEST", "")
BUILD_DIR = os.environ.get("VARNOCK_BUILD_DIR", "")
ENTRY = re.compile(r"^\s*Test\s+#\d+: e2e_(\S+)$", re.MULTILINE)


def classes_holding_tests():
    """MODULE.CLASS for each class that unittest finds tests of in the
    file that defines it."""
    loader = unittest.TestLoader()
    found = set()
    for path in sorted(glob.glob(os.path.join(HERE, "test_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        for test in iterate(loader.loadTestsFromModule(importlib.import_module(name))):
            if type(test).__module__ == name:
                found.add(name + "." + type(test).__name__)
    return found


def iterate(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from iterate(item)
        else:
            yield item


def registered_entries():
    listed = subprocess.run([CTEST, "-N"], cwd=BUILD_DIR, capture_output=True, text=True,
                            check=True, timeout=120).stdout
    return set(ENTRY.findall(listed))


class RegistrationTest(unittest.TestCase):
    def setUp(self):
        if not CTEST or not BUILD_DIR:
            self.skipTest("run through ctest, which names itself and the build")

    def test_every_class_holding_tests_is_an_entry_and_no_entry_is_empty(self):
        holding = classes_holding_tests()
        registered = registered_entries()
        self.assertIn("test_registration.RegistrationTest", registered)
        self.assertEqual(sorted(holding - registered), [],
                         "classes holding tests that no CTest test runs (reconfigure the build?)")
        self.assertEqual(sorted(registered - holding), [],
                         "CTest tests of classes that hold no test")


if __name__ == "__main__":
    unittest.main()
