"""The build's context as the page's environment table writes it."""

import dataclasses
import unittest
from typing import Any

from fixtures import build_report

from report.words import context_summary


def rows(context: dict[str, Any]) -> dict[str, str]:
    build = build_report()
    results = dataclasses.replace(build.results, context=context)
    return dict(context_summary.environment_rows(dataclasses.replace(build, results=results)))


class Cells(unittest.TestCase):
    def test_values_as_a_reader_writes_them(self) -> None:
        # (value of the context, as written)
        cases: list[tuple[Any, str]] = [
            ("text", "text"),
            (3, "3"),
            (2.5, "2.5"),
            (True, "true"),
            (None, "null"),
            ([0.5, 2, "a", None, False], "0.50, 2.00, a, null, false"),
            ([], ""),
            ([[0.5]], "(not a plain value)"),
            ({"a": 1}, "(not a plain value)"),
        ]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(context_summary.cell_text(value), text)

    def test_the_caches_each_that_gives_its_size(self) -> None:
        l1 = {"type": "Data", "level": 1, "size": 32768, "num_sharing": 1}
        l2 = {"type": "Unified", "level": 2, "size": 1536 * 1024 + 512, "num_sharing": 2}
        # (case, the context's caches, as written)
        cases: list[tuple[str, Any, str]] = [
            ("two", [l1, l2], "L1 Data 32 KiB (shared by 1); L2 Unified 1536 KiB (shared by 2)"),
            ("not recorded", None, "not recorded"),
            ("not a list", {"0": l1}, "not recorded"),
            (
                "entries without a size left out",
                [l1 | {"size": "32768"}, "L2", l1 | {"size": True}, l2],
                "L2 Unified 1536 KiB (shared by 2)",
            ),
            ("none with a size", [{"level": 1}], "not recorded"),
            (
                "a size and type alone",
                [{"size": 4096, "type": "Data"}],
                "L? Data 4 KiB (shared by ?)",
            ),
        ]
        for case, caches, text in cases:
            with self.subTest(case):
                self.assertEqual(context_summary.caches_text({"caches": caches}), text)


class Environment(unittest.TestCase):
    def test_the_rows_in_order(self) -> None:
        self.assertEqual(
            list(rows({})),
            [
                "results",
                "host",
                "CPU",
                "caches",
                "CPU frequency scaling",
                "load average",
                "transparent huge pages",
                "transparent huge pages' defragmentation",
                "address-space layout randomisation",
                "allocator tunables",
                "compiler",
                "build type",
                "flags of the measured code",
                "Google Benchmark's own build type",
                "executable",
                "date",
            ],
        )

    def test_each_field_or_that_it_is_not_recorded(self) -> None:
        context = {
            "host_name": "",
            "cpu_model": "EPYC",
            "num_cpus": 4,
            "mhz_per_cpu": 2445.5,
            "library_build_type": "debug",
            "compiler": None,
        }
        found = rows(context)
        self.assertEqual(found["results"], "fixture.json")
        self.assertEqual(found["host"], "not recorded")
        self.assertEqual(found["compiler"], "not recorded")
        self.assertEqual(found["CPU"], "EPYC, 4 CPUs at 2445.5 MHz")
        self.assertEqual(
            found["Google Benchmark's own build type"],
            "debug (its bookkeeping, not the measured loops)",
        )

    def test_frequency_scaling(self) -> None:
        # (the context's scaling fields, as written)
        cases: list[tuple[dict[str, Any], str]] = [
            ({"cpu_scaling_enabled": True}, "on"),
            ({"cpu_scaling_enabled": False}, "off"),
            ({}, "not recorded"),
            ({"cpu_scaling_enabled": "true"}, "not recorded"),
            ({"cpu_scaling_enabled": 1}, "not recorded"),
            (
                {"cpu_scaling_enabled": True, "cpu_frequency_scaling_visible": "false"},
                "not visible (the system shows no cpufreq interface)",
            ),
            ({"cpu_scaling_enabled": True, "cpu_frequency_scaling_visible": "true"}, "on"),
        ]
        for context, text in cases:
            with self.subTest(context=context):
                self.assertEqual(rows(context)["CPU frequency scaling"], text)


if __name__ == "__main__":
    unittest.main()
