"""The command line: good results to a page, a table and warnings; bad ones to one line."""

import os
import unittest
import unittest.mock
from typing import Any

from fixtures import (
    UNTRUSTED_CASES,
    VERDICT_CASES,
    ReportRun,
    bad_input_cases,
    pair,
    results,
    run_report,
    spaced,
)


class GoodInput(ReportRun):
    def test_verdicts_to_stdout_and_warnings_to_stderr_and_the_page(self) -> None:
        Case = tuple[str, dict[str, Any], list[float], list[float], str | None, str | None]
        cases: list[Case] = [
            (case, {}, array, xyz, verdict, warning)
            for case, array, xyz, verdict, _, warning in VERDICT_CASES
        ]
        cases += [
            (case, context, array, xyz, None, warning)
            for case, context, array, xyz, warning in UNTRUSTED_CASES
        ]
        for case, context, array, xyz, verdict, warning in cases:
            with self.subTest(case):
                result = self.run_on(results(pair(array, xyz), context))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(self.verdicts()), 2)
                if verdict:
                    self.assertIn(verdict, result.stdout)
                if warning:
                    self.assertIn(warning, result.stderr)
                    self.assertIn(warning, self.page())
                    for line in result.stderr.splitlines():
                        self.assertTrue(line.startswith("report: warning: GNU 12.2.0: "), line)
                else:
                    self.assertEqual(result.stderr, "")

    def test_the_default_folder_is_the_first_results_file(self) -> None:
        path = self.write("results.json", results(pair(spaced(2.0), spaced(3.0))))
        result = run_report(path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("GNU 12.2.0 on fixture"), result.stdout)
        self.assertEqual(
            sorted(os.listdir(self.directory.name)), ["index.html", "results.json", "verdicts.json"]
        )

    def test_a_lone_surrogate_is_no_character_on_the_page(self) -> None:
        document = results(pair(spaced(2.0), spaced(3.0)), {"host_name": "a\ud800b"})
        result = self.run_on(document)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("<td>a?b</td>", self.page())
        self.assertIn("GNU 12.2.0 on a?b (", result.stdout)

    def test_no_writable_temporary_folder_and_home(self) -> None:
        # matplotlib makes a cache of its own where it cannot write one under HOME, and says so.
        env = {k: v for k, v in os.environ.items() if not k.startswith(("MPL", "XDG_"))}
        env |= {"TMPDIR": os.path.join(self.directory.name, "absent"), "HOME": os.devnull}
        good = self.write("results.json", results(pair(spaced(2.0), spaced(3.0))))
        result = run_report("-o", self.out, good, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(sorted(os.listdir(self.out)), ["index.html", "verdicts.json"])


class BadInput(ReportRun):
    def test_each_bad_input_gets_one_line_and_no_page(self) -> None:
        for case, documents, message in bad_input_cases():
            with self.subTest(case):
                result = self.run_tool_on(*documents)
                self.assertEqual(result.returncode, 1)
                self.assertNotIn("Traceback", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("report: "), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.out), "a page was written")

    def test_missing_file(self) -> None:
        result = run_report("-o", self.out, os.path.join(self.directory.name, "absent.json"))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^report: .*absent.json: cannot read it: .*\n$")

    def test_unwritable_folder(self) -> None:
        blocker = self.write("file", "")
        good = self.write("results.json", results(pair(spaced(2.0), spaced(3.0))))
        result = run_report("-o", os.path.join(blocker, "out"), good)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, r"^report: cannot write the report into .*/file/out: .*\n$")

    def test_a_file_that_cannot_be_replaced_leaves_the_old_pair(self) -> None:
        good = results(pair(spaced(2.0), spaced(3.0)))
        os.makedirs(os.path.join(self.out, "index.html", "inside"))
        with open(os.path.join(self.out, "verdicts.json"), "w", encoding="utf-8") as file:
            file.write("old")
        result = self.run_on(good)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertRegex(
            result.stderr, r"^report: cannot write the report into .*/out: index.html: .*\n$"
        )
        self.assertEqual(sorted(os.listdir(self.out)), ["index.html", "verdicts.json"])
        with open(os.path.join(self.out, "verdicts.json"), encoding="utf-8") as file:
            self.assertEqual(file.read(), "old")

    def test_an_unforeseen_fault_names_the_files_and_writes_nothing(self) -> None:
        with unittest.mock.patch("report.page.render", side_effect=ValueError("math domain error")):
            result = self.run_on(results(pair(spaced(2.0), spaced(3.0))))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(
            result.stderr,
            r"^report: cannot make a report from .*/results0.json: math domain error\n$",
        )
        self.assertFalse(os.path.lexists(self.out))

    def test_help(self) -> None:
        result = run_report("--help")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("usage: report "), result.stdout)


if __name__ == "__main__":
    unittest.main()
