"""The report's files: verdicts.json's records, and the two files replaced together."""

import dataclasses
import errno
import json
import os
import shutil
import signal
import stat
import tempfile
import unittest
import unittest.mock

import design_fixtures as design
from fixtures import ReportRun, analysed, measurements, pair, results, spaced

from report import console, folder, output
from report.analysis import analyse
from report.measurements import load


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
    "adjusted_r_squared",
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
# Where the build's results come from, last.
PROVENANCE_KEYS = ["commit", "host", "date", "compiler", "flags"]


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
            self.assertEqual(list(record), KEYS + LAYOUT_KEYS + PROVENANCE_KEYS)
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

    def test_every_adjusted_p_is_the_adjusted_one(self) -> None:
        # Across layouts: the answer's p over two passes, each cause's over the report's
        # effects (Holm), each layout's over the layouts of its pass.
        (build,) = analyse([design.build(ratio=1.05, effects=design.PLACEMENT, seed=3)])
        records = json.loads(output.verdicts_json([build]))
        found = []
        for record, v in zip(records, build.verdicts, strict=True):
            found.append((record["p_value"], record["p_adjusted"], v.p_value, v.p_adjusted))
            for kept, cause in zip(record["causes"], v.causes, strict=True):
                found.append(
                    (kept["p_value"], kept["p_adjusted"], cause.effect.p_value, cause.p_adjusted)
                )
            for kept, layout in zip(record["per_layout"], v.per_layout, strict=True):
                found.append(
                    (kept["p_value"], kept["p_adjusted"], layout.p_value, layout.p_adjusted)
                )
                self.assertEqual(
                    kept["against_prediction"],
                    layout.against_prediction.value if layout.against_prediction else None,
                )
        for p, adjusted, own_p, own_adjusted in found:
            self.assertEqual((p, adjusted), (own_p, own_adjusted))
        self.assertTrue(any(p != adjusted for p, adjusted, _, _ in found if p and p < 0.1))

    def test_each_record_says_where_its_build_comes_from(self) -> None:
        recorded = {
            "commit": "61597a2-dirty",
            "host": "runner-host",
            "date": "2026-12-22T12:00:00+00:00",
            "compiler": "Clang 14.0.6",
            "flags": "-O2",
        }
        with tempfile.TemporaryDirectory() as directory:
            path = measurements(directory, [1.0, 1.01])
            with open(path, encoding="utf-8") as file:
                document = json.load(file)
            # (case, the provenance measurements.json holds, what the records say)
            cases = [
                ("recorded by the runner", recorded, recorded),
                (
                    "a runner that recorded none",
                    None,
                    {
                        "commit": "unknown",
                        "host": "fixture",
                        "date": "unknown",
                        "compiler": "GNU 12.2.0",
                        "flags": "-O3 -DNDEBUG",
                    },
                ),
            ]
            for case, provenance, expected in cases:
                with self.subTest(case):
                    document.pop("provenance", None)
                    if provenance:
                        document["provenance"] = provenance
                    with open(path, "w", encoding="utf-8") as file:
                        json.dump(document, file)
                    (build,) = analyse([load(path)])
                    self.assertEqual(output.provenance(build), expected)
                    for record in json.loads(output.verdicts_json([build])):
                        self.assertEqual({k: record[k] for k in PROVENANCE_KEYS}, expected)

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


class Generations(ReportRun):
    """A report folder that is a link: each report a generation, shown in one rename."""

    def pair_shown(self) -> tuple[str, str]:
        with open(os.path.join(self.out, "index.html"), encoding="utf-8") as page:
            with open(os.path.join(self.out, "verdicts.json"), encoding="utf-8") as verdicts:
                return page.read(), verdicts.read()

    def generations(self) -> list[str]:
        return sorted(os.listdir(folder.store(self.out)))

    def test_each_report_replaces_the_last_whole(self) -> None:
        output.write_report(self.out, "[1]\n", "page 1")
        first = folder.current(self.out)
        output.write_report(self.out, "[2]\n", "page 2")
        self.assertEqual(self.pair_shown(), ("page 2", "[2]\n"))
        self.assertNotEqual(folder.current(self.out), first)
        self.assertEqual(
            self.generations(), sorted([os.path.basename(str(folder.current(self.out))), "lock"])
        )

    def test_the_measurements_it_was_made_from_go_along(self) -> None:
        output.write_report(self.out, "[1]\n", "page 1")
        shown = str(folder.current(self.out))
        measurements(shown, [1.0, 1.01])
        held = sorted(os.listdir(shown))
        elsewhere = measurements(self.directory.name, [1.0, 1.01])
        # (case, the report's input, what the folder then holds)
        cases = [
            (
                "from the folder's own measurements",
                os.path.join(self.out, "measurements.json"),
                held,
            ),
            ("from measurements elsewhere", elsewhere, ["index.html", "verdicts.json"]),
        ]
        for case, source, expected in cases:
            with self.subTest(case):
                output.write_report(self.out, "[2]\n", "page 2", [source])
                self.assertEqual(self.pair_shown(), ("page 2", "[2]\n"))
                self.assertEqual(sorted(os.listdir(self.out)), expected)
                if expected == held:
                    # A folder of its own: its measurements name the files beside them.
                    self.assertEqual(len(load(source).layouts), 2)

    def test_an_interrupt_or_a_failure_at_the_switch_leaves_the_last_whole(self) -> None:
        output.write_report(self.out, "[1]\n", "page 1")
        replace = os.replace
        for failure in (console.Interrupted(signal.SIGINT), OSError(errno.ENOSPC, "full")):

            def failing(source: str, target: str) -> None:
                if target == self.out:
                    raise failure
                replace(source, target)

            with self.subTest(type(failure).__name__):
                with (
                    unittest.mock.patch.object(folder.os, "replace", failing),
                    self.assertRaises(type(failure)),
                ):
                    output.write_report(self.out, "[2]\n", "page 2")
                self.assertEqual(self.pair_shown(), ("page 1", "[1]\n"))
                self.assertEqual(len(self.generations()), 2, "the shown one and the lock")

    def test_what_killed_runs_left_goes_with_the_next_report(self) -> None:
        output.write_report(self.out, "[1]\n", "page 1")
        store = folder.store(self.out)
        os.makedirs(os.path.join(store, "gen-killed"))
        os.symlink("gen-killed", os.path.join(store, ".link-killed"))
        output.write_report(self.out, "[2]\n", "page 2")
        self.assertEqual(
            self.generations(), sorted([os.path.basename(str(folder.current(self.out))), "lock"])
        )
        # In a folder written in place, the temporaries of a killed report.
        os.makedirs(self.directory.name + "/plain")
        with open(os.path.join(self.directory.name, "plain", ".report-killed"), "w"):
            pass
        output.write_report(os.path.join(self.directory.name, "plain"), "[]\n", "page")
        self.assertEqual(
            sorted(os.listdir(os.path.join(self.directory.name, "plain"))),
            ["index.html", "verdicts.json"],
        )

    def test_a_folder_another_run_holds_is_refused_naming_it(self) -> None:
        plain = os.path.join(self.directory.name, "plain")
        os.makedirs(plain)
        # (case, the folder, how the other run holds it, what the refusal says)
        cases = [
            (
                "a generation link",
                self.out,
                lambda: folder.held(self.out, "layouts"),
                "layouts (process",
            ),
            (
                "a folder written in place",
                plain,
                lambda: folder.held_in_place(plain),
                "another run",
            ),
        ]
        for case, directory, holding, named in cases:
            with self.subTest(case), holding():
                with self.assertRaises(folder.Busy) as caught:
                    output.write_report(directory, "[]\n", "page")
                self.assertIn(f"is in use by {named}", str(caught.exception))
                self.assertFalse(os.path.exists(os.path.join(directory, "index.html")))


class InPlace(ReportRun):
    def test_an_interrupt_at_either_replace_waits_for_the_pair(self) -> None:
        os.makedirs(self.out)
        output.write_report(self.out, "[1]\n", "page 1")
        replace = os.replace
        previous = signal.signal(signal.SIGINT, console._interrupt)
        self.addCleanup(signal.signal, signal.SIGINT, previous)
        for which in (1, 2):
            calls: list[str] = []

            def interrupted(source: str, target: str) -> None:
                calls.append(target)
                if len(calls) == which:
                    os.kill(os.getpid(), signal.SIGINT)
                replace(source, target)

            with self.subTest(replace=which):
                signal.signal(signal.SIGINT, console._interrupt)
                with (
                    unittest.mock.patch.object(output.os, "replace", interrupted),
                    self.assertRaises(console.Interrupted),
                ):
                    output.write_report(self.out, f"[{which}]\n", f"page {which}")
                with open(os.path.join(self.out, "verdicts.json"), encoding="utf-8") as file:
                    self.assertEqual(file.read(), f"[{which}]\n")
                self.assertEqual(self.page(), f"page {which}")
                self.assertEqual(sorted(os.listdir(self.out)), ["index.html", "verdicts.json"])


if __name__ == "__main__":
    unittest.main()
