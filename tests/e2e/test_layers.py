"""The folders of the source tree are layers: the code of a folder includes
headers of its own folder and the folders below it only, so their include
graph has no cycle and each folder's library links after those above it.
Unit tests may also use the test helpers; the fuzz targets use anything."""

import os
import re
import unittest

from varnock_e2e import SOURCE_DIR

# Lowest first. The test helpers stand above the program's folders.
LAYERS = ["platform", "errors", "console", "textfiles", "conversion", "testing"]
UNRESTRICTED = {"fuzz"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)


def sources_by_folder():
    for folder in LAYERS + sorted(UNRESTRICTED):
        directory = os.path.join(SOURCE_DIR, folder)
        for name in sorted(os.listdir(directory)):
            if name.endswith((".h", ".cc", ".h.in")):
                yield folder, name, os.path.join(directory, name)


def upward_includes():
    """(file, folder it includes) for every include that reaches a folder
    the file's own may not use."""
    found = []
    for folder, name, path in sources_by_folder():
        if folder in UNRESTRICTED:
            continue
        allowed = set(LAYERS[: LAYERS.index(folder) + 1])
        if name.endswith("_test.cc"):
            allowed.add("testing")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            if included not in allowed:
                found.append((f"{folder}/{name}", included))
    return found


class LayersTest(unittest.TestCase):
    def test_every_project_include_names_a_known_folder(self):
        known = set(LAYERS) | UNRESTRICTED
        for folder, name, path in sources_by_folder():
            with open(path, encoding="utf-8") as f:
                for included in INCLUDE.findall(f.read()):
                    self.assertIn(included, known, f"{folder}/{name}")

    def test_no_folder_includes_from_a_folder_above_it(self):
        self.assertEqual(upward_includes(), [])


if __name__ == "__main__":
    unittest.main()
