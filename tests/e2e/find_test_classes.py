"""Names the test classes of end-to-end test files, for CMake to register
each as a CTest test of its own:

    python3 find_test_classes.py FILE...     prints MODULE.CLASS lines

A test class is a class of the file that derives from unittest.TestCase,
directly or through other classes (of the file, or of a module beside it,
imported by name or named with the module's), and holds at least one test
method, its own or inherited. A base class that holds none is left out:
unittest would run no test for it, and Python 3.12 on calls such a run
failed. The files are read, not imported, so that the build's
configuration runs none of their code. test_registration.py checks the
outcome against unittest's own loader.
"""

import ast
import os
import sys

TEST_CASES = {"unittest.TestCase", "TestCase", "unittest.IsolatedAsyncioTestCase"}


def dotted(node):
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Attribute):
        outer = dotted(node.value)
        return outer and outer + "." + node.attr
    return None


class Module:
    """The top-level classes of one file: for each, its bases' names and
    its own test methods; and the names it imports from modules beside it."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            tree = ast.parse(f.read(), path)
        self.folder = os.path.dirname(path)
        self.classes = {}
        self.imported = {}
        for node in tree.body:
            if isinstance(node, ast.ClassDef):
                methods = {item.name for item in node.body
                           if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef))
                           and item.name.startswith("test")}
                self.classes[node.name] = ([dotted(base) for base in node.bases], methods)
            elif isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
                for alias in node.names:
                    self.imported[alias.asname or alias.name] = (node.module, alias.name)


class Finder:
    def __init__(self):
        self.modules = {}

    def module(self, path):
        if path not in self.modules:
            self.modules[path] = Module(path)
        return self.modules[path]

    def resolve(self, module, name):
        """The module and class a base's name stands for, or None."""
        if name in module.classes:
            return module, name
        if name in module.imported:
            source, original = module.imported[name]
        elif "." in name:
            source, original = name.rsplit(".", 1)
        else:
            return None
        path = os.path.join(module.folder, source + ".py")
        if os.path.exists(path):
            return self.resolve(self.module(path), original)
        return None

    def describe(self, module, name, seen=()):
        """Whether the class derives from TestCase, and its test methods."""
        bases, methods = module.classes[name]
        is_test_case = False
        methods = set(methods)
        for base in bases:
            if base in TEST_CASES:
                is_test_case = True
                continue
            found = self.resolve(module, base) if base else None
            if found is None or (found[0], found[1]) in seen:
                continue
            base_is_test_case, base_methods = self.describe(*found, seen + ((module, name),))
            is_test_case = is_test_case or base_is_test_case
            methods |= base_methods
        return is_test_case, methods

    def test_classes(self, path):
        module = self.module(path)
        for name in module.classes:
            is_test_case, methods = self.describe(module, name)
            if is_test_case and methods:
                yield name


def main(paths):
    finder = Finder()
    for path in paths:
        module_name = os.path.splitext(os.path.basename(path))[0]
        for name in finder.test_classes(os.path.abspath(path)):
            print(module_name + "." + name)


if __name__ == "__main__":
    main(sys.argv[1:])
