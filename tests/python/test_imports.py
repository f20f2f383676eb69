"""No import between the layout runner and the report but through the shared package, which
imports neither; and within the report, each sub-package imports only those before it."""

import ast
import os
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
# Each package, and the packages of the project it must not import.
FORBIDDEN = {"layouts": {"report"}, "report": {"layouts"}, "tool_io": {"layouts", "report"}}
# The report's sub-packages in the order its data flows through them.
REPORT_FLOW = ("reading", "model", "words", "files")


def modules_of(folder: str) -> list[str]:
    """Every module below FOLDER, its sub-packages' included, by path."""
    return sorted(
        os.path.join(here, name)
        for here, _, names in os.walk(folder)
        for name in names
        if name.endswith(".py")
    )


def imported_names(path: str) -> set[str]:
    """The dotted names a module imports, at its top or anywhere within it; relative imports
    stay within its own package and are left out."""
    with open(path, encoding="utf-8") as file:
        tree = ast.parse(file.read(), path)
    found: set[str] = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            found.add(node.module)
            if node.module == "report":
                found.update(f"report.{alias.name}" for alias in node.names)
    return found


def imported(path: str) -> set[str]:
    """The top-level packages a module imports."""
    return {name.split(".")[0] for name in imported_names(path)}


def report_steps(path: str) -> set[str]:
    """The report's sub-packages a module imports."""
    return {
        name.split(".")[1]
        for name in imported_names(path)
        if name.startswith("report.") and name.split(".")[1] in REPORT_FLOW
    }


class Imports(unittest.TestCase):
    def test_each_tool_imports_the_other_only_through_the_shared_package(self) -> None:
        for package, forbidden in FORBIDDEN.items():
            modules = modules_of(os.path.join(TOOLS, package))
            self.assertTrue(modules, package)
            for path in modules:
                with self.subTest(os.path.relpath(path, TOOLS)):
                    self.assertEqual(imported(path) & forbidden, set())

    def test_each_step_of_the_report_imports_only_the_steps_before_it(self) -> None:
        for index, step in enumerate(REPORT_FLOW):
            modules = modules_of(os.path.join(TOOLS, "report", step))
            self.assertTrue(modules, step)
            for path in modules:
                with self.subTest(os.path.relpath(path, TOOLS)):
                    self.assertLessEqual(report_steps(path), set(REPORT_FLOW[: index + 1]))

    def test_an_import_anywhere_in_a_module_counts(self) -> None:
        # What the check must catch: a lazy import inside a function, and one of a submodule.
        source = (
            "def f():\n    from report.model import causes\nimport layouts.placement\n"
            "from report import words\n"
        )
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"imports-{os.getpid()}.py")
        with open(path, "w", encoding="utf-8") as file:
            file.write(source)
        self.addCleanup(os.unlink, path)
        self.assertEqual(imported(path), {"report", "layouts"})
        self.assertEqual(report_steps(path), {"model", "words"})


if __name__ == "__main__":
    unittest.main()
