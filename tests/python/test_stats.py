"""The statistics, as pure functions of the times."""

import os
import sys
import unittest

import numpy

from fixtures import known, setting

from report import stats

# compare.py's own statistics, from the folder it is installed in.
sys.path.insert(0, os.path.dirname(setting("COMPARE_PY")))
from gbench.report import calc_utest  # noqa: E402


class Interval(unittest.TestCase):
    def test_critical_values_are_the_tables(self) -> None:
        # Two-sided 5% critical values of U; 3 and 3 cannot reach 5% at all.
        for n, m, c in (
            (3, 3, None),
            (4, 4, 0),
            (5, 9, 7),
            (9, 9, 17),
            (20, 20, 127),
            (30, 30, 317),
        ):
            with self.subTest(n=n, m=m):
                self.assertEqual(stats.u_lower_critical(n, m), c)

    def test_bounds_are_the_ranks_of_the_pairwise_ratios(self) -> None:
        # 4 against 5: under the null U = 0, 1, 2 in 1, 1 and 2 of C(9, 4) = 126 orderings, so
        # P(U <= 1) = 2/126 <= 0.025 < P(U <= 2) = 4/126 and c = 1: the bounds are the 2nd
        # smallest and the 2nd largest of the 20 ratios xyz / array.
        array, xyz = [1.0, 2.0, 4.0, 8.0], [3.0, 5.0, 7.0, 9.0, 11.0]
        ratios = [0.375, 0.625, 0.75, 0.875, 1.125, 1.25, 1.375, 1.5, 1.75, 2.25]
        ratios += [2.5, 2.75, 3.0, 3.5, 4.5, 5.0, 5.5, 7.0, 9.0, 11.0]
        self.assertEqual(sorted(x / a for x in xyz for a in array), ratios)
        self.assertEqual(stats.u_lower_critical(4, 5), 1)
        self.assertEqual(stats.ratio_interval(array, xyz), (0.625, 9.0))

    def test_bounds_are_those_of_every_pairwise_ratio_held_at_once(self) -> None:
        # The interval's bounds are found without the n x m ratios; held and sorted, the ratios
        # give the same bounds to the last bit, ties included.
        rng = numpy.random.default_rng(23)
        cases = {
            "ties within and across": ([1.0, 2.0, 2.0, 3.0, 3.0], [2.0, 2.0, 3.0, 3.0, 4.0, 6.0]),
            "every time equal": ([2.0] * 6, [2.0] * 7),
            "whole milliseconds": (rng.integers(1, 4, 30) * 1e6, rng.integers(1, 5, 25) * 1e6),
            "near-tied": (
                numpy.round(rng.normal(2, 0.01, 40), 3),
                numpy.round(rng.normal(2, 0.01, 33), 3),
            ),
            "skewed, unequal sizes": (rng.lognormal(0, 0.5, 7), rng.lognormal(0.2, 0.5, 60)),
            "apart": (numpy.arange(1.0, 21.0), numpy.arange(100.0, 104.0)),
            "two a side": ([1.0, 1.5], [2.0, 3.0]),
        }
        for case, (array, xyz) in cases.items():
            for alpha in (stats.ALPHA, stats.ALPHA / 20, 0.5):
                with self.subTest(case, alpha=alpha):
                    c = stats.u_lower_critical(len(array), len(xyz), alpha)
                    if c is None:
                        self.assertEqual(stats.ratio_interval(array, xyz, alpha), (None, None))
                        continue
                    ratios = numpy.sort(numpy.divide.outer(xyz, array), axis=None)
                    self.assertEqual(
                        stats.ratio_interval(list(array), list(xyz), alpha),
                        (ratios[c], ratios[-1 - c]),
                    )

    def test_too_few_repetitions_give_no_test_and_no_interval(self) -> None:
        # One repetition: neither; three: a test, but no interval reaches 95%.
        self.assertIsNone(stats.p_value([3.0], [2.0]))
        self.assertEqual(stats.ratio_interval([3.0], [2.0]), (None, None))
        self.assertIsNotNone(stats.p_value([3.0, 3.1, 3.2], [2.0, 2.1, 2.2]))
        self.assertEqual(stats.ratio_interval([3.0, 3.1, 3.2], [2.0, 2.1, 2.2]), (None, None))
        # One against 40 ranks could reach 95% (1/41 < 2.5%); one form's single repetition
        # still gives no test, and so no interval.
        many = [1.0 + 0.01 * i for i in range(40)]
        self.assertIsNone(stats.p_value([1.0], many))
        self.assertEqual(stats.ratio_interval([1.0], many), (None, None))


class PValue(unittest.TestCase):
    def test_compare_pys_from_two_repetitions_a_side(self) -> None:
        for array, xyz in (
            ([1.0, 2.0], [3.0, 4.0]),
            ([1.0, 3.0], [2.0, 4.0]),
            ([2.0, 2.0], [2.0, 3.0]),
            ([1.0, 2.0, 3.0], [2.5, 4.0]),
        ):
            with self.subTest(array=array, xyz=xyz):
                _, _, expected = calc_utest([array, xyz], [array, xyz])
                self.assertEqual(stats.p_value(array, xyz), expected)
        # Exact: the two orderings of six that part the forms.
        self.assertAlmostEqual(known(stats.p_value([1.0, 2.0], [3.0, 4.0])), 1 / 3)


class Verdict(unittest.TestCase):
    def test_the_interval_decides(self) -> None:
        # (interval, margin in percent, verdict)
        for low, high, margin, verdict in (
            (1.01, 1.20, 3.0, "arrays faster"),
            (0.80, 0.99, 3.0, "classes faster"),
            (0.98, 1.02, 3.0, "equal within 3%"),
            # Within 3% either way on the log scale: 1 / 1.03 = 0.97087...; each bound included.
            (0.9709, 1.03, 3.0, "equal within 3%"),
            (1 / 1.03, 1.0, 3.0, "equal within 3%"),
            (0.9708, 1.01, 3.0, "no difference shown"),
            (0.99, 1.031, 3.0, "no difference shown"),
            (0.98, 1.04, 5.0, "equal within 5%"),
            # An interval on 1 from either side, or a sure difference inside the margin: equal.
            (1.0, 1.01, 3.0, "equal within 3%"),
            (1.005, 1.02, 3.0, "equal within 3%"),
            (0.975, 0.99, 3.0, "equal within 3%"),
            (1.005, 1.031, 3.0, "arrays faster"),
            (0.5, 2.0, 3.0, "no difference shown"),
        ):
            with self.subTest(low=low, high=high, margin=margin):
                self.assertEqual(stats.verdict_of(low, high, margin), verdict)

    def test_a_wider_family_widens_the_interval(self) -> None:
        array, xyz = [1.0 + 0.01 * i for i in range(9)], [1.05 + 0.01 * i for i in range(9)]
        low, high = stats.ratio_interval(array, xyz)
        wide_low, wide_high = stats.ratio_interval(array, xyz, stats.ALPHA / 5)
        assert low and high and wide_low and wide_high
        self.assertLess(wide_low, low)
        self.assertGreater(wide_high, high)
        # 9 against 9, two-sided: the critical values of the tables at 2% and 1%.
        self.assertEqual(stats.u_lower_critical(9, 9, 0.02), 14)
        self.assertEqual(stats.u_lower_critical(9, 9, 0.01), 11)


if __name__ == "__main__":
    unittest.main()
