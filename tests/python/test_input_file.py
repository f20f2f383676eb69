"""A file a tool reads: whole, within its bound, never hanging on what is no regular file, and
refused in one line naming it."""

import contextlib
import os

from fixtures import ReportRun, files_no_results_are, pair, results, spaced

from tool_io.input_file import BadInput, parse_json, read_input


class Reading(ReportRun):
    def test_missing_file(self) -> None:
        path = os.path.join(self.directory.name, "absent.json")
        with self.assertRaisesRegex(BadInput, r"^.*absent.json: cannot read it: "):
            parse_json(path)

    def test_files_that_are_no_regular_file_or_too_large_get_one_line(self) -> None:
        for case, name, message in files_no_results_are(self.directory.name):
            with self.subTest(case):
                path = os.path.join(self.directory.name, name)
                with self.assertRaises(BadInput) as raised:
                    parse_json(path)
                self.assertIn(message, str(raised.exception))
                self.assertNotIn("\n", str(raised.exception))
        # What the file is for names it in the line.
        with self.assertRaisesRegex(BadInput, "fifo.json: a FIFO, not a layout list$"):
            read_input(os.path.join(self.directory.name, "fifo.json"), "a layout list")

    def test_reading_leaves_no_file_open(self) -> None:
        good = self.write("results.json", results(pair(spaced(2.0), spaced(3.0))))
        paths = [good] + [
            os.path.join(self.directory.name, name)
            for _, name, _ in files_no_results_are(self.directory.name)
        ]
        before = os.listdir("/proc/self/fd")
        for path in paths:
            with contextlib.suppress(BadInput):
                parse_json(path)
        self.assertEqual(os.listdir("/proc/self/fd"), before)

    def test_json_that_does_not_parse_is_told_apart(self) -> None:
        # (case, the file's text, what the line says)
        cases: list[tuple[str, str | bytes, str]] = [
            ("empty", " \n", "empty file, not Google Benchmark JSON"),
            ("not UTF-8", b"\xff{}", "not Google Benchmark JSON (not UTF-8 text)"),
            ("cut short", '{"context": {', "truncated: the JSON ends at line 1"),
            ("broken", '{"a" 1}', "not Google Benchmark JSON (Expecting ':' delimiter: line 1"),
            ("too many digits", "1" * 5000, "not Google Benchmark JSON (a number of too many"),
            ("nested too deeply", "[" * 100_000 + "]" * 100_000, "JSON (nested too deeply)"),
        ]
        for case, text, message in cases:
            with self.subTest(case):
                path = os.path.join(self.directory.name, "input.json")
                with open(path, "wb") as file:
                    file.write(text if isinstance(text, bytes) else text.encode())
                with self.assertRaises(BadInput) as raised:
                    parse_json(path)
                self.assertTrue(str(raised.exception).startswith(f"{path}: "), raised.exception)
                self.assertIn(message, str(raised.exception))
