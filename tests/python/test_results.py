"""The input: the companion's results read and checked, one line naming the file per fault."""

import os
import unittest

from fixtures import ReportRun, bad_input_cases, pair, results, spaced

from report.results import BadInput, Sample, load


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

    def test_missing_file(self) -> None:
        path = os.path.join(self.directory.name, "absent.json")
        with self.assertRaisesRegex(BadInput, r"^.*absent.json: cannot read it: "):
            load(path)


if __name__ == "__main__":
    unittest.main()
