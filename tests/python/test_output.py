"""The report's files: verdicts.json's records, and the two files replaced together."""

import dataclasses
import errno
import json
import os
import shutil
import stat
import unittest
import unittest.mock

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
    "confidence",
    "margin_percent",
    "design_layouts",
    "neutral_ratio",
    "neutral_ci_low",
    "neutral_ci_high",
    "neutral_verdict",
    "causes",
    "largest_causes",
    "explained_share",
    "unexplained_exceeds_noise",
    "as_built_ratio",
    "as_built_ci_low",
    "as_built_ci_high",
    "as_built_verdict",
    "aligned_ratio",
    "aligned_ci_low",
    "aligned_ci_high",
    "aligned_verdict",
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


class Pair(ReportRun):
    """verdicts.json and index.html change together or not at all."""

    def setUp(self) -> None:
        super().setUp()
        os.makedirs(self.out)
        umask = os.umask(0o027)
        self.addCleanup(os.umask, umask)

    def put(self, name: str, content: str | None) -> None:
        """content None: a folder in the file's place."""
        path = os.path.join(self.out, name)
        if content is None:
            os.makedirs(os.path.join(path, "inside"))
        else:
            with open(path, "w", encoding="utf-8") as file:
                file.write(content)

    def contents(self) -> dict[str, str | None]:
        found: dict[str, str | None] = {}
        for name in os.listdir(self.out):
            path = os.path.join(self.out, name)
            if os.path.isdir(path):
                found[name] = None
            else:
                with open(path, encoding="utf-8") as file:
                    found[name] = file.read()
        return found

    def test_both_replaced_readable_as_the_umask_allows(self) -> None:
        self.put("index.html", "old page")
        self.put("verdicts.json", "old verdicts")
        output.write_report(self.out, "[]\n", "<p>new \ud800</p>")
        # A lone surrogate is no character: it is written as '?', as on the terminal.
        self.assertEqual(self.contents(), {"index.html": "<p>new ?</p>", "verdicts.json": "[]\n"})
        for name in ("index.html", "verdicts.json"):
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.out, name)).st_mode), 0o640)

    def test_a_failure_leaves_both_as_they_were_and_no_temporary_file(self) -> None:
        # (case, the old page, the old verdicts ("": none, None: a folder), the replace that
        # fails (0: none, 1: the first...), whether the file system has hard links)
        cases: list[tuple[str, str | None, str | None, int, bool]] = [
            ("the page is a folder", None, "old verdicts", 0, True),
            ("verdicts.json is a folder", "old page", None, 0, True),
            ("verdicts.json is a folder and no page yet", "", None, 0, True),
            ("the first replace fails", "old page", "old verdicts", 1, True),
            ("the second replace fails", "old page", "old verdicts", 2, True),
            ("the second replace fails with no old files", "", "", 2, True),
            ("the second replace fails without hard links", "old page", "old verdicts", 2, False),
        ]
        replace = os.replace
        for case, page, verdicts, failing, links in cases:
            with self.subTest(case):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                for name, content in (("index.html", page), ("verdicts.json", verdicts)):
                    if content != "":
                        self.put(name, content)
                before = self.contents()
                calls = []

                def failing_replace(source: str, target: str) -> None:
                    calls.append(target)
                    if len(calls) == failing:
                        raise OSError(errno.ENOSPC, "No space left on device", target)
                    replace(source, target)

                no_link = OSError(errno.EPERM, "Operation not permitted")
                with (
                    unittest.mock.patch.object(output.os, "replace", failing_replace),
                    unittest.mock.patch.object(
                        output.os, "link", side_effect=None if links else no_link, wraps=os.link
                    ),
                    self.assertRaises(OSError),
                ):
                    output.write_report(self.out, "[]\n", "<p>new</p>")
                self.assertEqual(self.contents(), before)

    def test_both_files_into_a_new_folder(self) -> None:
        output.write_report(os.path.join(self.out, "new"), "[]\n", "<!DOCTYPE html>\n")
        self.assertEqual(
            sorted(os.listdir(os.path.join(self.out, "new"))), ["index.html", "verdicts.json"]
        )


if __name__ == "__main__":
    unittest.main()
