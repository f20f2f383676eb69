"""The companion's results read and checked, one line naming the file per fault."""

import json
import os
import unittest
from typing import Any

from fixtures import (
    QUADS,
    ReportRun,
    bad_input_cases,
    files_no_results_are,
    layout_executable,
    measurements,
    pair,
    results,
    run_report,
    spaced,
)

from tool_io.input_file import BadInput

from report.reading import measurements as measured
from report.reading.companion_json import load, load_document
from report.reading.results import Quad, Sample


class Load(ReportRun):
    def test_repetitions_in_ns_without_the_aggregates(self) -> None:
        document = results(pair(spaced(2.0, 3), spaced(3.0, 3)))
        for entry in document["benchmarks"]:
            if entry["name"].startswith("xyz/") and entry["run_type"] == "iteration":
                entry.update(real_time=entry["real_time"] / 1000, time_unit="us")
        build = load(self.write("results.json", document))
        self.assertEqual(
            sorted(build.samples),
            [
                ("array", "call", "cold", 1000000),
                ("array", "call", "warm", 512),
                ("xyz", "call", "cold", 1000000),
                ("xyz", "call", "warm", 512),
            ],
        )
        xyz = build.samples[("xyz", "call", "warm", 512)]
        for sample, ns in zip(xyz, spaced(3.0, 3), strict=True):
            self.assertAlmostEqual(sample.ns, ns * 512)
        self.assertEqual(
            build.samples[("array", "call", "cold", 1000000)][0], Sample(2.0e6, 1 / 341.33)
        )

    def test_aggregates_are_no_repetitions_however_they_are_marked(self) -> None:
        # Older versions write no run_type; some no aggregate_name.
        markings: list[tuple[str, set[str]]] = [
            ("by run_type", {"run_type"}),
            ("by aggregate_name", {"aggregate_name"}),
            ("by name alone", set()),
        ]
        for case, kept in markings:
            with self.subTest(case):
                document = results(pair(spaced(2.0), spaced(3.0)), aggregates=False)
                for entry in list(document["benchmarks"]):
                    entry.pop("run_type")
                    if entry["repetition_index"] == 0:
                        for statistic in ("mean", "median", "stddev", "cv"):
                            aggregate = dict(
                                entry,
                                name=f"{entry['name']}_{statistic}",
                                run_type="aggregate",
                                aggregate_name=statistic,
                            )
                            for marking in {"run_type", "aggregate_name"} - kept:
                                aggregate.pop(marking)
                            document["benchmarks"].append(aggregate)
                build = load(self.write("results.json", document))
                self.assertEqual({len(s) for s in build.samples.values()}, {9})

    def test_each_bad_input_names_its_file(self) -> None:
        for case, documents, message in bad_input_cases():
            with self.subTest(case):
                paths = [self.write(f"{case}{i}.json", d) for i, d in enumerate(documents)]
                for path in paths[:-1]:
                    load(path)
                with self.assertRaises(BadInput) as raised:
                    load(paths[-1])
                text = str(raised.exception)
                self.assertTrue(text.startswith(f"{paths[-1]}: "), text)
                self.assertIn(message, text)
                self.assertNotIn("\n", text)

    def test_files_that_are_no_results_get_one_line(self) -> None:
        # Run as a user runs it, so that a reading that hangs fails on the timeout.
        for case, name, message in files_no_results_are(self.directory.name):
            with self.subTest(case):
                result = run_report("-o", self.out, os.path.join(self.directory.name, name))
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)

    def test_element_counts_up_to_the_largest(self) -> None:
        cases = [(10**15, True), (10**15 + 1, False), (1, True), (0, False)]
        for elements, read in cases:
            with self.subTest(elements=elements):
                samples = pair(spaced(2.0), spaced(3.0), (f"call/warm/{elements}",))
                document = results(samples)
                if read:
                    build = load_document(document, "fixture.json")
                    self.assertIn(("xyz", "call", "warm", elements), build.samples)
                else:
                    with self.assertRaisesRegex(BadInput, f"count {elements} is not from 1 to"):
                        load_document(document, "fixture.json")

    def test_the_page_offsets_the_companion_reports(self) -> None:
        valid = {"a_page_offset": 0, "b_page_offset": 4092, "sum_page_offset": 16.0}
        # (case, the counters of the first repetition, its offsets or what the line says)
        cases: list[tuple[str, dict[str, Any], tuple[int, int, int] | str | None]] = [
            ("all three", valid, (0, 4092, 16)),
            ("none", {}, None),
            ("one missing", dict(valid, b_page_offset=None), "b_page_offset null is no offset"),
            ("not an integer", dict(valid, a_page_offset=1.5), "a_page_offset 1.5 is no offset"),
            ("a page beyond", dict(valid, sum_page_offset=4096), "sum_page_offset 4096 is no"),
            ("negative", dict(valid, a_page_offset=-4), "a_page_offset -4 is no offset"),
            ("not a number", dict(valid, a_page_offset="16"), 'a_page_offset "16" is no offset'),
        ]
        for case, counters, expected in cases:
            with self.subTest(case):
                document = results(pair(spaced(2.0), spaced(3.0)))
                document["benchmarks"][0].update(counters)
                if isinstance(expected, str):
                    with self.assertRaisesRegex(BadInput, expected):
                        load_document(document, "fixture.json")
                else:
                    build = load_document(document, "fixture.json")
                    first, second = build.samples[("array", "call", "warm", 512)][:2]
                    self.assertEqual((first.offsets, second.offsets), (expected, None))


class Quads(ReportRun):
    def test_the_pair_benchmark_beside_the_forms_timed_apart(self) -> None:
        plain = results(pair(spaced(2.0), spaced(3.0)))
        paired = results(pair(spaced(2.0), spaced(3.0)), quads={"call/warm/512": QUADS})
        # Its aggregates are no quads.
        paired["benchmarks"].append(
            dict(
                paired["benchmarks"][-1],
                name=paired["benchmarks"][-1]["name"] + "_median",
                run_type="aggregate",
            )
        )
        build = load(self.write("paired.json", paired))
        self.assertEqual(build.samples, load(self.write("plain.json", plain)).samples)
        self.assertEqual(
            dict(build.quads),
            {
                ("warm", 512): tuple(
                    Quad({"array": a, "xyz": x}, p, 8, (64, 1024, 2048)) for a, x, p in QUADS
                )
            },
        )
        (layout,) = build.layouts
        self.assertEqual(layout.quads, (build.quads,))
        self.assertEqual(dict(load(self.write("plain.json", plain)).quads), {})

    def test_counters_at_their_bounds(self) -> None:
        paired = results(pair(spaced(2.0), spaced(3.0)), quads={"call/warm/512": QUADS[:2]})
        # (case, counters of the last quad, accepted)
        cases: list[tuple[str, dict[str, float], bool]] = [
            ("the fastest step", {"array_ns": 1e-6, "probe_ns": 1e-6}, True),
            ("the slowest step", {"xyz_ns": 1e9, "probe_ns": 1e9}, True),
            ("one pass a chunk", {"passes_per_chunk": 1}, True),
            ("the most passes", {"passes_per_chunk": 10**9}, True),
            ("a step below", {"array_ns": 9e-7}, False),
            ("a step beyond", {"probe_ns": 1.000001e9}, False),
            ("passes beyond", {"passes_per_chunk": 10**9 + 1}, False),
        ]
        for case, counters, accepted in cases:
            with self.subTest(case):
                document = json.loads(json.dumps(paired))
                document["benchmarks"][-1].update(counters)
                path = self.write("bounds.json", document)
                if not accepted:
                    self.assertRaises(BadInput, load, path)
                    continue
                (_, last) = load(path).quads[("warm", 512)]
                for name, value in counters.items():
                    form = name.removesuffix("_ns")
                    found = last.ns[form] if form in last.ns else getattr(last, name)
                    self.assertEqual(found, value)

    def test_each_process_keeps_its_own_quads(self) -> None:
        path = measurements(self.directory.name, [1.0, 1.0, 1.0])
        # The second layout's first process alone times the pairs.
        document = results(
            pair(spaced(2.0, 3), spaced(2.0, 3)),
            {"executable": layout_executable(1)},
            quads={"call/warm/512": QUADS[:2]},
        )
        self.write("layout-01-process-0.json", document)
        build = measured.load(path)
        self.assertEqual(
            [[len(q.get(("warm", 512), ())) for q in layout.quads] for layout in build.layouts],
            [[0, 0], [2, 0], [0, 0]],
        )


if __name__ == "__main__":
    unittest.main()
