"""No import between the layout runner and the report but through the shared package, which
imports neither."""

import ast
import os
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
# Each package, and the packages of the project it must not import.
FORBIDDEN = {"layouts": {"report"}, "report": {"layouts"}, "tool_io": {"layouts", "report"}}


def imported(path: str) -> set[str]:
    """The top-level packages a module imports, at its top or anywhere within it; relative
    imports stay within its own package."""
    with open(path, encoding="utf-8") as file:
        tree = ast.parse(file.read(), path)
    found: set[str] = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            found.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            found.add(node.module.split(".")[0])
    return found


class Imports(unittest.TestCase):
    def test_each_tool_imports_the_other_only_through_the_shared_package(self) -> None:
        for package, forbidden in FORBIDDEN.items():
            folder = os.path.join(TOOLS, package)
            modules = sorted(name for name in os.listdir(folder) if name.endswith(".py"))
            self.assertTrue(modules, folder)
            for name in modules:
                with self.subTest(f"{package}/{name}"):
                    self.assertEqual(imported(os.path.join(folder, name)) & forbidden, set())

    def test_an_import_anywhere_in_a_module_counts(self) -> None:
        # What the check must catch: a lazy import inside a function, and one of a submodule.
        source = "def f():\n    from report import causes\nimport layouts.placement\n"
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"imports-{os.getpid()}.py")
        with open(path, "w", encoding="utf-8") as file:
            file.write(source)
        self.addCleanup(os.unlink, path)
        self.assertEqual(imported(path), {"report", "layouts"})


if __name__ == "__main__":
    unittest.main()
