"""The layout runner's plan: every layout in several processes, in one random order, each
padded layout's buffers on lines of a page."""

import random
import unittest

from layouts import processes

LAYOUTS = [processes.Layout("as built", "bench", True)] + [
    processes.Layout(f"padded {n}", f"layout_{n}", False) for n in range(1, 17)
]


class Plan(unittest.TestCase):
    def test_every_layout_in_several_processes_in_one_random_order(self) -> None:
        runs = processes.plan(LAYOUTS, 3, "folder", random.Random(7))
        self.assertEqual(
            sorted((r.layout, r.index) for r in runs),
            [(layout, index) for layout in range(17) for index in range(3)],
        )
        self.assertNotEqual([r.layout for r in runs], sorted(r.layout for r in runs))
        self.assertEqual(len({r.results for r in runs}), len(runs))
        # The same seed, the same plan: a run can be repeated.
        self.assertEqual(runs, processes.plan(LAYOUTS, 3, "folder", random.Random(7)))

    def test_data_and_stack_placed_anew(self) -> None:
        runs = processes.plan(LAYOUTS, 2, "folder", random.Random(7))
        by_layout = {r.layout: r.buffer_offsets for r in runs}
        self.assertIsNone(by_layout[0], "the user's build keeps calloc's placement")
        padded = [by_layout[n] for n in range(1, 17)]
        for offsets in padded:
            assert offsets is not None
            self.assertTrue(all(o % 64 == 0 and 0 <= o < 4096 for o in offsets))
        self.assertGreater(len(set(padded)), 8, "offsets differ across layouts")
        paddings = [r.environment_padding for r in runs]
        self.assertTrue(all(0 <= p < 4096 for p in paddings))
        self.assertGreater(len(set(paddings)), len(paddings) // 2)


if __name__ == "__main__":
    unittest.main()
