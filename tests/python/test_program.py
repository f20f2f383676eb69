"""What runs of the program printed, summed up."""

import math
import unittest

from report.model.program import figures
from report.reading.results import Program, ProgramRun


def runs(*printed: tuple[float, float, str]) -> Program:
    return Program("program", {}, tuple(ProgramRun(a, x, r) for a, x, r in printed))


class Figures(unittest.TestCase):
    def test_shares_range_and_the_ratio_of_the_mean_times(self) -> None:
        # Ten runs of a 10 ms array pass; the xyz pass reads 9, 10 or 11 ms.
        found = figures(
            runs(
                *[(0.010, 0.009, "0.900")] * 2,
                *[(0.010, 0.010, "1.000")] * 5,
                *[(0.010, 0.011, "1.100")] * 3,
            )
        )
        assert found is not None
        self.assertEqual(found.runs, 10)
        self.assertEqual((found.above_1, found.exactly_1, found.below_1), (0.3, 0.5, 0.2))
        self.assertAlmostEqual(found.printed_low, 0.9)
        self.assertAlmostEqual(found.printed_high, 1.1)
        self.assertEqual((found.array_ms, found.xyz_ms), (10.0, 10.0))
        self.assertAlmostEqual(found.ratio or 0.0, 10.1 / 10.0)
        assert found.ci_low is not None and found.ci_high is not None
        self.assertLessEqual(found.ci_low, 1.01)
        self.assertGreaterEqual(found.ci_high, 1.01)
        # The array pass never varies: no correlation to give.
        self.assertIsNone(found.correlation)

    def test_what_a_zero_pass_prints(self) -> None:
        found = figures(
            runs(
                (0.0, 0.001, "inf"),
                (0.0, 0.0, "-nan"),
                (0.001, 0.001, "1.000"),
                (0.001, 0.002, "2.000"),
            )
        )
        assert found is not None
        self.assertEqual((found.above_1, found.exactly_1, found.below_1), (0.5, 0.25, 0.0))
        self.assertEqual(found.not_a_number, 0.25)
        self.assertTrue(math.isinf(found.printed_high))

    def test_passes_that_move_together(self) -> None:
        # Runs whose passes both slow alike, xyz always 1.1 times the array's: read in pairs,
        # the ratio of the mean times is sure, however far the runs spread.
        found = figures(runs(*[(0.001 * k, 0.0011 * k, "1.100") for k in range(5, 15)]))
        assert found is not None and found.ci_low is not None and found.ci_high is not None
        self.assertAlmostEqual(found.correlation or 0.0, 1.0)
        self.assertAlmostEqual(found.ci_low, 1.1)
        self.assertAlmostEqual(found.ci_high, 1.1)
        # A spread under a millisecond correlates all the same.
        found = figures(
            runs(*[(0.010 + 0.0001 * k, 0.011 + 0.0001 * k, "1.100") for k in range(5)])
        )
        assert found is not None
        self.assertAlmostEqual(found.correlation or 0.0, 1.0)

    def test_two_runs_give_no_interval(self) -> None:
        found = figures(runs((0.010, 0.011, "1.100"), (0.011, 0.010, "0.909")))
        assert found is not None
        self.assertIsNone(found.ci_low)
        self.assertIsNone(found.correlation)

    def test_no_runs(self) -> None:
        self.assertIsNone(figures(runs()))


if __name__ == "__main__":
    unittest.main()
