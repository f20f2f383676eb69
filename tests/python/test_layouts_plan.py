"""The layout runner's plan: every layout in several processes, in one random order, each
design layout's buffers placed anew at its data level."""

import random
import unittest

from layouts import processes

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
        runs = processes.plan(LAYOUTS, 3, "folder", random.Random(7))
        # The user's build and the fix are judged on their own processes: twice as many.
        expected = [(0, i) for i in range(6)] + [(n, i) for n in range(1, 33) for i in range(3)]
        self.assertEqual(
            sorted((r.layout, r.index) for r in runs), expected + [(33, i) for i in range(6)]
        )
        self.assertNotEqual([r.layout for r in runs], sorted(r.layout for r in runs))
        self.assertEqual(len({r.results for r in runs}), len(runs))
        # The same seed, the same plan: a run can be repeated.
        self.assertEqual(runs, processes.plan(LAYOUTS, 3, "folder", random.Random(7)))

    def test_data_and_stack_placed_anew_for_every_process(self) -> None:
        runs = processes.plan(LAYOUTS, 2, "folder", random.Random(7))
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

    def test_only_the_user_build_measures_the_in_line_loops(self) -> None:
        runs = processes.plan(LAYOUTS, 2, "folder", random.Random(7))
        for run in runs:
            line, environment = processes.command(LAYOUTS[run.layout], run, 3, 0.02)
            with self.subTest(LAYOUTS[run.layout].name, process=run.index):
                self.assertEqual(
                    "--benchmark_filter=/call/" in line, not LAYOUTS[run.layout].user_build
                )
                offsets = [a for a in line if a.startswith("--buffer_offsets=")]
                expected = run.buffer_offsets
                self.assertEqual(
                    offsets, [] if expected is None else ["--buffer_offsets=%d,%d,%d" % expected]
                )
                self.assertEqual(
                    len(environment[processes.PADDING_VARIABLE]), run.environment_padding
                )

    def test_every_layout_runs_both_forms_through_the_call_and_their_pairs(self) -> None:
        # The names the companion lists.
        single = [
            f"{form}/{loop}/{state}/real_time"
            for form in ("array", "xyz")
            for loop in ("call", "in_line")
            for state in ("warm/512", "warm/8192", "warm/262144", "warm/1000000", "cold/1000000")
        ]
        pairs = [
            f"pair/call/warm/{size}/iterations:1/repeats:8/manual_time"
            for size in (512, 8192, 262144, 1000000)
        ]
        runs = processes.plan(LAYOUTS, 2, "folder", random.Random(7))
        for run in runs:
            with self.subTest(LAYOUTS[run.layout].name, process=run.index):
                self.assertEqual(processes.benchmarks_run(pairs, run), 4)
                self.assertEqual(
                    processes.benchmarks_run(single, run),
                    20 if LAYOUTS[run.layout].user_build else 10,
                )


if __name__ == "__main__":
    unittest.main()
