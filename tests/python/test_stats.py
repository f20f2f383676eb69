"""The statistics, as pure functions of the times."""

import os
import sys
import unittest

import numpy

from fixtures import known, setting

from report.model import stats
from report.model.margin import UNSETTLED, Kind, Reading, kind_words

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
    def test_the_interval_decides_the_kind_and_leads_the_words(self) -> None:
        rerun = "; a rerun may read either way"
        perhaps = "perhaps within the 3% margin" + rerun
        none = "no difference shown (classes up to"
        # (interval, margin in percent, kind, words); 1 / 1.03 = 0.97087... is the margin's
        # lower edge, as 1.03 is its upper.
        # fmt: off
        for low, high, margin, kind, words in (
            (1.04, 1.20, 3.0, Kind.ARRAYS_FASTER, "arrays faster by 4.0-20.0%"),
            (0.80, 0.96, 3.0, Kind.CLASSES_FASTER, "classes faster by 4.2-25.0%"),
            # Beyond the margin by a hair either way.
            (1.0301, 1.05, 3.0, Kind.ARRAYS_FASTER, "arrays faster by 3.0-5.0%"),
            (1 / 1.05, 1 / 1.0301, 3.0, Kind.CLASSES_FASTER, "classes faster by 3.0-5.0%"),
            (0.98, 1.02, 3.0, Kind.EQUAL, "equal within 3%"),
            (0.9709, 1.03, 3.0, Kind.EQUAL, "equal within 3%"),
            (1 / 1.03, 1.0, 3.0, Kind.EQUAL, "equal within 3%"),
            (0.98, 1.04, 5.0, Kind.EQUAL, "equal within 5%"),
            # On 1 from either side, or a sure difference inside the margin: equal.
            (1.0, 1.01, 3.0, Kind.EQUAL, "equal within 3%"),
            (1.005, 1.02, 3.0, Kind.EQUAL, "equal within 3%"),
            (0.975, 0.99, 3.0, Kind.EQUAL, "equal within 3%"),
            # On 1 at one end and beyond the margin at the other: no difference.
            (0.96, 1.0, 3.0, Kind.NO_DIFFERENCE,
             f"{none} 4.2% faster, arrays up to 0.0% faster){rerun}"),
            (1.0, 1.04, 3.0, Kind.NO_DIFFERENCE,
             f"{none} 0.0% faster, arrays up to 4.0% faster){rerun}"),
            # Excluding 1 but reaching a margin edge, or lying on it.
            (1.001, 1.039, 3.0, Kind.ARRAYS_FASTER_PERHAPS_EQUAL,
             f"arrays faster by 0.1-3.9%, {perhaps}"),
            (1.03, 1.06, 3.0, Kind.ARRAYS_FASTER_PERHAPS_EQUAL,
             f"arrays faster by 3.0-6.0%, {perhaps}"),
            (1 / 1.039, 1 / 1.001, 3.0, Kind.CLASSES_FASTER_PERHAPS_EQUAL,
             f"classes faster by 0.1-3.9%, {perhaps}"),
            (0.80, 1 / 1.03, 3.0, Kind.CLASSES_FASTER_PERHAPS_EQUAL,
             f"classes faster by 3.0-25.0%, {perhaps}"),
            # Holding 1 and reaching beyond the margin on either side.
            (0.9708, 1.01, 3.0, Kind.NO_DIFFERENCE,
             f"{none} 3.0% faster, arrays up to 1.0% faster){rerun}"),
            (0.99, 1.031, 3.0, Kind.NO_DIFFERENCE,
             f"{none} 1.0% faster, arrays up to 3.1% faster){rerun}"),
            (0.5, 2.0, 3.0, Kind.NO_DIFFERENCE,
             f"{none} 100.0% faster, arrays up to 100.0% faster){rerun}"),
        ):
            # fmt: on
            with self.subTest(low=low, high=high, margin=margin):
                reading = stats.verdict_of(low, high, margin)
                self.assertEqual((reading.kind, reading.words), (kind, words))
                self.assertEqual(reading.settled, kind not in UNSETTLED)
                self.assertEqual((reading.ci_low, reading.ci_high), (low, high))

    def test_words_of_the_kinds_without_an_interval_and_of_a_settling_count(self) -> None:
        self.assertEqual(Reading(Kind.TOO_FEW_LAYOUTS, 3.0).words, "too few layouts to tell")
        self.assertEqual(
            Reading(Kind.TOO_FEW_REPETITIONS, 3.0).words, "too few repetitions to tell"
        )
        reading = Reading(Kind.NO_DIFFERENCE, 2.5, 0.98, 1.03, 14, "repetitions of each form")
        self.assertEqual(
            reading.words,
            "no difference shown (classes up to 2.0% faster, arrays up to 3.0% faster); a rerun "
            "may read either way: about 14 repetitions of each form would settle it",
        )
        # A settled verdict has nothing to settle, whatever count it carries.
        self.assertEqual(
            Reading(Kind.EQUAL, 3.0, 0.99, 1.01, 14, "processes per layout").words,
            "equal within 3%",
        )
        self.assertEqual(
            Reading(
                Kind.ARRAYS_FASTER_PERHAPS_EQUAL, 3.0, 1.01, 1.05, None, "processes per layout"
            ).words,
            "arrays faster by 1.0-5.0%, perhaps within the 3% margin; a rerun may read either "
            "way, and no practical number of processes per layout would settle it",
        )
        self.assertEqual(
            kind_words(Kind.CLASSES_FASTER_PERHAPS_EQUAL, 2.5),
            "classes faster, perhaps within the 2.5% margin",
        )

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
