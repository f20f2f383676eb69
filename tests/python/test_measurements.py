"""The layout runner's measurements.json read and checked, and the results it names."""

import json
import tempfile
import unittest
from collections.abc import Callable
from typing import Any

from fixtures import measurements

from report.measurements import load
from report.results import BadInput


class Measurements(unittest.TestCase):
    def setUp(self) -> None:
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.path = measurements(self.directory.name, [0.8, 0.9, 1.0])

    def edited(self, change: Callable[[dict[str, Any]], object]) -> str:
        with open(self.path, encoding="utf-8") as file:
            document = json.load(file)
        change(document)
        with open(self.path, "w", encoding="utf-8") as file:
            json.dump(document, file)
        return self.path

    def test_every_layout_and_its_processes(self) -> None:
        build = load(self.path)
        self.assertEqual(
            [layout.name for layout in build.layouts], ["as built", "design 1", "design 2"]
        )
        self.assertEqual([layout.user_build for layout in build.layouts], [True, False, False])
        self.assertEqual([len(layout.processes) for layout in build.layouts], [2, 2, 2])
        # The pooled samples are every process's repetitions.
        self.assertEqual(len(build.samples[("array", "call", "warm", 512)]), 3 * 2 * 3)
        self.assertEqual(build.layouts[1].placement["add_arrays"].address % 64, 16)
        self.assertEqual(build.counts["warm/512"]["xyz"].instructions, 16.0)
        self.assertIs(build.same_instructions, True)

    def test_each_fault_gets_one_line_naming_the_file_and_the_field(self) -> None:
        first = "layouts"
        cases = [
            ("no layouts", lambda d: d.update(layouts=[]), "layouts is empty"),
            (
                "a process file outside the folder",
                lambda d: d[first][1]["processes"][0].update(results="../elsewhere.json"),
                "layout 1: process 0: results names ../elsewhere.json, outside the measurements'",
            ),
            (
                "an absolute process file",
                lambda d: d[first][1]["processes"][0].update(results="/etc/passwd"),
                "outside the measurements' folder",
            ),
            (
                "one process in a layout",
                lambda d: d[first][2]["processes"].pop(),
                "layout 2: processes holds one; each needs two",
            ),
            (
                "an address that is not a number",
                lambda d: d[first][0]["placement"]["add_arrays"].update(address="0x10"),
                "layout 0: address of add_arrays is missing or not an integer",
            ),
            (
                "no user's build",
                lambda d: d[first][0].update(role="design"),
                "no layout is the user's build",
            ),
            (
                "counts that are not counts",
                lambda d: d["counts"]["warm/512"]["array"].update(loads=-1),
                "counts of warm/512, array: instructions, loads and stores are not counts",
            ),
            (
                "a missing process file",
                lambda d: d[first][1]["processes"][0].update(results="absent.json"),
                "absent.json: cannot read it",
            ),
        ]
        for case, change, message in cases:
            with self.subTest(case):
                self.setUp()
                with self.assertRaises(BadInput) as raised:
                    load(self.edited(change))
                text = str(raised.exception)
                self.assertIn(message, text)
                self.assertEqual(len(text.splitlines()), 1)
                self.assertIn(self.directory.name, text)


if __name__ == "__main__":
    unittest.main()
