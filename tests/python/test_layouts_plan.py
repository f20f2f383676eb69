"""The layout runner's plan: every layout in several processes, in one random order, each
design layout's buffers placed anew at its data level."""

import json
import os
import random
import unittest

from layouts import processes
from tool_io import forms

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
with open(os.path.join(SOURCE_DIR, "bench", "forms.json"), encoding="utf-8") as file:
    FORMS = forms.parse(json.load(file)["forms"], "forms.json")

LAYOUTS = (
    [processes.Layout("as built", "bench", "as built")]
    + [
        processes.Layout(f"design {n}", f"layout_{n}", "design", ("aliased", "apart")[n % 2])
        for n in range(1, 33)
    ]
    + [processes.Layout("aligned", "aligned", "aligned")]
)


class Plan(unittest.TestCase):
    def test_every_layout_in_several_processes_in_one_random_order(self) -> None:
        runs = processes.plan(LAYOUTS, 3, "folder", random.Random(7), FORMS)
        # The user's build and the fix are judged on their own processes: twice as many.
        expected = [(0, i) for i in range(6)] + [(n, i) for n in range(1, 33) for i in range(3)]
        self.assertEqual(
            sorted((r.layout, r.index) for r in runs), expected + [(33, i) for i in range(6)]
        )
        self.assertNotEqual([r.layout for r in runs], sorted(r.layout for r in runs))
        self.assertEqual(len({r.results for r in runs}), len(runs))
        # The same seed, the same plan: a run can be repeated.
        self.assertEqual(runs, processes.plan(LAYOUTS, 3, "folder", random.Random(7), FORMS))

    def test_data_and_stack_placed_anew_for_every_process(self) -> None:
        runs = processes.plan(LAYOUTS, 2, "folder", random.Random(7), FORMS)
        for run in runs:
            layout = LAYOUTS[run.layout]
            with self.subTest(layout.name, process=run.index):
                if layout.role != "design":
                    self.assertIsNone(run.buffer_offsets, "calloc's own placement")
                    continue
                offsets = run.buffer_offsets
                assert offsets is not None
                self.assertTrue(all(o % 64 == 0 and 0 <= o < 4096 for o in offsets))
                if layout.data == "aliased":
                    self.assertEqual(len(set(offsets)), 1)
                else:
                    a, b, total = offsets
                    for x, y in ((a, b), (a, total), (b, total)):
                        self.assertGreaterEqual(min((x - y) % 4096, (y - x) % 4096), 512)
        design = [r.buffer_offsets for r in runs if LAYOUTS[r.layout].role == "design"]
        self.assertGreater(len(set(design)), len(design) // 2, "offsets drawn per process")
        paddings = [r.environment_padding for r in runs]
        self.assertTrue(all(0 <= p < 4096 for p in paddings))
        self.assertGreater(len(set(paddings)), len(paddings) // 2)

    def test_only_the_user_build_measures_the_loops_in_line_and_further_cold_passes(self) -> None:
        runs = processes.plan(LAYOUTS, 2, "folder", random.Random(7), FORMS)
        for run in runs:
            line, environment = processes.command(LAYOUTS[run.layout], run, 3, 0.02)
            with self.subTest(LAYOUTS[run.layout].name, process=run.index):
                filters = [a for a in line if a.startswith("--benchmark_filter=")]
                expected_filter = WHOLE if LAYOUTS[run.layout].user_build else MEASURED
                self.assertEqual(filters, ["--benchmark_filter=" + expected_filter])
                offsets = [a for a in line if a.startswith("--buffer_offsets=")]
                expected = run.buffer_offsets
                self.assertEqual(
                    offsets, [] if expected is None else ["--buffer_offsets=%d,%d,%d" % expected]
                )
                self.assertEqual(
                    len(environment[processes.PADDING_VARIABLE]), run.environment_padding
                )

    def test_the_program_forms_apart_and_every_form_in_the_pairs(self) -> None:
        # The further forms' warm passes are their quads' alone; their cold pass, which no quad
        # times, the user's build's.
        # The names the companion lists: the further forms have no loop in line of their own.
        states = ("warm/512", "warm/8192", "warm/262144", "warm/1000000", "cold/1000000")
        single = [
            f"{form}/{loop}/{state}/real_time"
            for form, loops in (
                ("array", ("call", "in_line")),
                ("xyz", ("call", "in_line")),
                ("array_by_value", ("call",)),
                ("xyz_by_pointer", ("call",)),
            )
            for loop in loops
            for state in states
        ]
        pairs = [
            f"pair/call/warm/{size}/iterations:1/repeats:8/manual_time"
            for size in (512, 8192, 262144, 1000000)
        ]
        runs = processes.plan(LAYOUTS, 2, "folder", random.Random(7), FORMS)
        for run in runs:
            layout = LAYOUTS[run.layout]
            with self.subTest(layout.name, process=run.index):
                self.assertEqual(processes.benchmarks_run(pairs, run), 4)
                ran = {name for name in single if processes.benchmarks_run([name], run)}
                if layout.user_build:
                    further_warm = ("array_by_value/call/warm/", "xyz_by_pointer/call/warm/")
                    self.assertEqual(ran, {n for n in single if not n.startswith(further_warm)})
                else:
                    self.assertEqual(
                        ran, {n for n in single if n.startswith(("array/call/", "xyz/call/"))}
                    )


# What a process of the design or of the fix runs, and what one of the user's build runs.
MEASURED = "^((array|xyz)/call/|pair/)"
WHOLE = "^((array|xyz)/|pair/|(array_by_value|xyz_by_pointer)/call/cold/)"


if __name__ == "__main__":
    unittest.main()
