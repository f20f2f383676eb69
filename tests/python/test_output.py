"""The report's files: verdicts.json's records, and each file replaced whole."""

import dataclasses
import json
import os
import stat
import unittest

from fixtures import ReportRun, analysed, pair, results, spaced

from report import output


KEYS = [
    "build",
    "pass",
    "elements",
    "array_ns",
    "xyz_ns",
    "ratio",
    "ci_low",
    "ci_high",
    "p_value",
    "verdict",
]
# What the answer across layouts adds, after the keys above.
LAYOUT_KEYS = [
    "p_adjusted",
    "smallest_p",
    "layouts",
    "processes",
    "repetitions",
    "cv",
    "layout_ratio_low",
    "layout_ratio_high",
    "layout_dependent",
    "spread_factor",
    "array_instructions",
    "xyz_instructions",
    "array_loads",
    "xyz_loads",
    "array_stores",
    "xyz_stores",
    "per_layout",
]


class Verdicts(unittest.TestCase):
    def test_records_are_the_verdicts_with_their_keys_in_order(self) -> None:
        # Two builds, one with no test and no interval to give.
        builds = analysed(
            results(pair(spaced(3.0), spaced(2.0))), results(pair([3.0], [2.0]), {"compiler": "B"})
        )
        records = json.loads(output.verdicts_json(builds))
        verdicts = [v for b in builds for v in b.verdicts]
        self.assertEqual(len(records), 4)
        for record, verdict in zip(records, verdicts, strict=True):
            self.assertEqual(list(record), KEYS + LAYOUT_KEYS)
            self.assertEqual(
                {k: record[k] for k in KEYS},
                {k: getattr(verdict, "state" if k == "pass" else k) for k in KEYS},
            )
            # One layout: the build as it is, its placement unknown to a single results file.
            self.assertEqual((record["layouts"], record["layout_dependent"]), (1, False))
            (layout,) = record["per_layout"]
            self.assertEqual(layout["ratio"], record["ratio"])
            self.assertIsNone(layout["add_arrays_address"])
        self.assertEqual([r["build"] for r in records], ["GNU 12.2.0"] * 2 + ["B"] * 2)
        self.assertIsNone(records[3]["ci_low"])

    def test_a_figure_json_cannot_hold_is_refused(self) -> None:
        (build,) = analysed(results(pair(spaced(2.0), spaced(3.0))))
        infinite = dataclasses.replace(build.verdicts[0], ratio=float("inf"))
        with self.assertRaises(ValueError):
            output.verdicts_json([dataclasses.replace(build, verdicts=(infinite,))])


class Atomic(ReportRun):
    def setUp(self) -> None:
        super().setUp()
        self.path = os.path.join(self.directory.name, "index.html")
        with open(self.path, "w", encoding="utf-8") as file:
            file.write("old")
        umask = os.umask(0o027)
        self.addCleanup(os.umask, umask)

    def test_replaced_readable_as_the_umask_allows(self) -> None:
        output.write_atomically(self.path, "new")
        with open(self.path, encoding="utf-8") as file:
            self.assertEqual(file.read(), "new")
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o640)
        self.assertEqual(os.listdir(self.directory.name), ["index.html"])

    def test_a_failure_leaves_the_old_file_and_no_temporary_one(self) -> None:
        with self.assertRaises(UnicodeEncodeError):
            output.write_atomically(self.path, "half \udc80 written")
        with open(self.path, encoding="utf-8") as file:
            self.assertEqual(file.read(), "old")
        self.assertEqual(os.listdir(self.directory.name), ["index.html"])

    def test_both_files_into_a_new_folder(self) -> None:
        output.write_report(self.out, "[]\n", "<!DOCTYPE html>\n")
        self.assertEqual(sorted(os.listdir(self.out)), ["index.html", "verdicts.json"])


if __name__ == "__main__":
    unittest.main()
