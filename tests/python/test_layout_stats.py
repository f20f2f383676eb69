"""Across-layout statistics against scipy, published tables and hand-worked figures."""

import itertools
import math
import unittest
import warnings
from typing import Optional, Sequence

import numpy
from numpy.typing import ArrayLike
from scipy.stats import mannwhitneyu, wilcoxon

from report import layout_stats

NONE, ARRAYS, CLASSES = "no significant difference", "arrays faster", "classes faster"


def scipy_p(values: ArrayLike, method: str = "auto") -> float:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return float(wilcoxon(values, method=method).pvalue)


def known(value: Optional[float]) -> float:
    if value is None:
        raise AssertionError("expected a value, got None")
    return value


def walsh_median(values: list[float]) -> float:
    pairs = [(a + b) / 2 for i, a in enumerate(values) for b in values[i:]]
    return float(numpy.median(pairs))


def layouts(
    centres: list[float], spread: float, processes: int = 2, seed: int = 1
) -> list[list[float]]:
    """Per-process log ratios: each layout at its centre, its processes within +-spread."""
    rng = numpy.random.default_rng(seed)
    return [list(math.log(c) + rng.uniform(-spread, spread, processes)) for c in centres]


class SignedRankTest(unittest.TestCase):
    def test_critical_values_match_published_tables(self) -> None:
        # Two-sided 5% critical values of the signed-rank statistic, as printed in the tables.
        table = {5: None, 6: 0, 7: 2, 8: 3, 10: 8, 12: 13, 16: 29, 20: 52, 25: 89, 30: 137}
        table[50] = 434
        for n, expected in table.items():
            with self.subTest(n=n):
                self.assertEqual(layout_stats.signed_rank_critical(n), expected)

    def test_null_distribution_matches_enumeration(self) -> None:
        n = 10
        sums = [
            sum(r for r, s in zip(range(1, n + 1), signs) if s)
            for signs in itertools.product((0, 1), repeat=n)
        ]
        expected = numpy.bincount(sums, minlength=n * (n + 1) // 2 + 1)
        numpy.testing.assert_array_equal(layout_stats.signed_rank_counts(n), expected)

    def test_against_scipy_and_walsh_averages(self) -> None:
        rng = numpy.random.default_rng(7)
        rounded = numpy.round(rng.normal(0.03, 0.05, 20), 2)
        cases: dict[str, layout_stats.Values] = {
            "exact, n=12": rng.normal(0.02, 0.05, 12),
            "exact, all positive": [0.01, 0.02, 0.03, 0.04, 0.05, 0.06],
            "exact, n=50": rng.normal(-0.01, 0.05, 50),
            "exact, n=1": [0.3],
            "zeros, no ties": [0.0, 0.0, 0.011, -0.02, 0.035, 0.04, 0.052, -0.06, 0.07, 0.08],
            "ties and zeros": numpy.append(rounded, [0.0, 0.0, 0.03, -0.03]),
            "approximate, n=60": rng.normal(0.01, 0.05, 60),
            "approximate with ties, n=80": numpy.round(rng.normal(0.0, 0.05, 80), 2),
        }
        for name, values in cases.items():
            with self.subTest(name):
                result = layout_stats.signed_rank(values)
                self.assertAlmostEqual(result.p_value, scipy_p(values), places=12)
                self.assertAlmostEqual(
                    known(result.estimate), walsh_median(list(values)), places=12
                )
                self.assertEqual(result.n, len(values))

    def test_ties_without_zeros_take_the_normal_approximation(self) -> None:
        # scipy 1.10's default stays exact here on a truncated rank sum; the tie-corrected
        # normal approximation is the valid one.
        values = [0.1, -0.1, 0.2, 0.3, 0.4, 0.5, 0.6, -0.7, 0.8, 0.9]
        p = layout_stats.signed_rank(values).p_value
        self.assertAlmostEqual(p, scipy_p(values, method="approx"), places=12)

    def test_interval_excludes_zero_exactly_when_the_test_rejects(self) -> None:
        rng = numpy.random.default_rng(3)
        for trial in range(300):
            n = int(rng.integers(6, 25))
            result = layout_stats.signed_rank(rng.normal(rng.uniform(-0.05, 0.05), 0.05, n))
            with self.subTest(trial=trial, n=n):
                low, estimate, high = (
                    known(result.ci_low),
                    known(result.estimate),
                    known(result.ci_high),
                )
                self.assertLessEqual(low, estimate)
                self.assertLessEqual(estimate, high)
                excludes = low > 0 or high < 0
                self.assertEqual(excludes, result.p_value <= 0.05)

    def test_interval_bounds_are_the_tabled_walsh_averages(self) -> None:
        values = [0.12, -0.05, 0.31, 0.07, 0.22, -0.11, 0.15, 0.02, 0.27, 0.09]
        walsh = sorted((a + b) / 2 for i, a in enumerate(values) for b in values[i:])
        result = layout_stats.signed_rank(values)
        # n = 10: critical value 8, so the 9th smallest and 9th largest of 55.
        self.assertEqual((result.ci_low, result.ci_high), (walsh[8], walsh[-9]))

    def test_edge_cases(self) -> None:
        cases: list[tuple[str, list[float], Optional[float], float, float]] = [
            ("empty", [], None, 1.0, 1.0),
            ("all zero", [0.0] * 8, 0.0, 1.0, 2 / 2**8),
            ("one value", [0.2], 0.2, 1.0, 1.0),
            ("too few for an interval", [0.1, 0.2, 0.3, 0.4, 0.5], 0.3, 1 / 16, 1 / 16),
        ]
        for name, values, estimate, p, smallest in cases:
            with self.subTest(name):
                result = layout_stats.signed_rank(values)
                self.assertEqual(result.estimate, estimate)
                self.assertEqual((result.ci_low, result.ci_high), (None, None))
                self.assertAlmostEqual(result.p_value, p)
                self.assertAlmostEqual(result.smallest_p, smallest)
        with self.assertRaises(ValueError):
            layout_stats.signed_rank([0.1, float("nan")])


class HolmTest(unittest.TestCase):
    def test_hand_worked_adjustments(self) -> None:
        cases: list[tuple[str, list[Optional[float]], list[Optional[float]]]] = [
            ("ordered by size", [0.01, 0.04, 0.03, 0.005], [0.03, 0.06, 0.06, 0.02]),
            ("untested passes", [None, 0.01, None, 0.02], [None, 0.02, None, 0.02]),
            ("kept monotone", [0.01, 0.011], [0.02, 0.02]),
            ("capped at one", [0.5, 0.6], [1.0, 1.0]),
            ("nothing tested", [None, None], [None, None]),
            ("empty", [], []),
        ]
        for name, given, expected in cases:
            with self.subTest(name):
                adjusted = layout_stats.holm(given)
                self.assertEqual([a is None for a in adjusted], [e is None for e in expected])
                for a, e in zip(adjusted, expected):
                    if e is not None:
                        self.assertAlmostEqual(known(a), e)
        with self.assertRaises(ValueError):
            layout_stats.holm([0.2, 1.5])

    def test_per_layout_verdicts_pay_for_the_number_of_layouts(self) -> None:
        cases: list[tuple[str, list[float], Sequence[Optional[float]], list[str]]] = [
            (
                "one each way",
                [1.2, 0.8, 1.1, 0.9],
                [0.001, 0.01, 0.03, None],
                [ARRAYS, CLASSES, ARRAYS, NONE],
            ),
            ("sixteen at p=0.01", [1.2] * 16, [0.01] * 16, [NONE] * 16),
            (
                "one clear of sixteen",
                [0.8] + [1.2] * 15,
                [0.001] + [0.01] * 15,
                [CLASSES] + [NONE] * 15,
            ),
            ("ratio of one", [1.0], [0.001], [NONE]),
        ]
        for name, ratios, p_values, expected in cases:
            with self.subTest(name):
                self.assertEqual(layout_stats.per_layout_verdicts(ratios, p_values), expected)

    def test_null_reports_name_a_faster_form_at_most_alpha_of_the_time(self) -> None:
        rng = numpy.random.default_rng(20240613)
        reports, passes, layouts_per_pass = 400, 5, 16
        named = unadjusted = 0
        for _ in range(reports):
            p = [
                layout_stats.signed_rank(rng.normal(0.0, 0.02, layouts_per_pass)).p_value
                for _ in range(passes)
            ]
            named += any(a is not None and a < 0.05 for a in layout_stats.holm(p))
            unadjusted += any(v < 0.05 for v in p)
        margin = 2 * math.sqrt(0.05 * 0.95 / reports)
        self.assertLessEqual(named / reports, 0.05 + margin)
        # Without the family step the same reports would name one far more often.
        self.assertGreater(unadjusted / reports, 0.12)


class ReachTest(unittest.TestCase):
    def test_smallest_u_p(self) -> None:
        cases = {
            (1, 1): 1.0,
            (2, 2): 1 / 3,
            (3, 3): 0.1,
            (3, 4): 2 / 35,
            (4, 4): 2 / 70,
            (5, 5): 2 / 252,
            (0, 5): 1.0,
            # Beyond 7 a side scipy's normal approximation, as compare.py prints it.
            (9, 9): mannwhitneyu(range(9), range(9, 18)).pvalue,
        }
        for (n, m), expected in cases.items():
            with self.subTest(n=n, m=m):
                self.assertAlmostEqual(layout_stats.smallest_u_p(n, m), expected)
        # The most extreme split the exact U test can see.
        separated = mannwhitneyu([1, 2, 3, 4], [5, 6, 7, 8], method="exact").pvalue
        self.assertAlmostEqual(layout_stats.smallest_u_p(4, 4), separated)

    def test_fewest_repetitions_and_layouts(self) -> None:
        cases = [
            # alpha, passes, repetitions (2/C(2n, n) < alpha/passes), layouts (2/2^n < it)
            (0.05, 1, 4, 6),  # 2/70 = 0.029; 2/64 = 0.031
            (0.05, 5, 5, 8),  # 2/252 = 0.0079 (2/70 > 0.01); 2/256 = 0.0078 (2/128 > 0.01)
            (0.05, 10, 6, 9),  # 2/924 = 0.0022 (2/252 > 0.005); 2/512 = 0.0039
            (0.01, 1, 5, 8),
        ]
        for alpha, passes, repetitions, layout_count in cases:
            with self.subTest(alpha=alpha, passes=passes):
                self.assertEqual(layout_stats.fewest_repetitions(alpha, passes), repetitions)
                self.assertEqual(layout_stats.fewest_layouts(alpha, passes), layout_count)
        for alpha, passes in ((0.05, 0), (0.0, 5), (1.5, 1)):
            with self.subTest(alpha=alpha, passes=passes), self.assertRaises(ValueError):
                layout_stats.fewest_repetitions(alpha, passes)


class LayoutDependenceTest(unittest.TestCase):
    def test_synthetic_layouts(self) -> None:
        mixed = [0.83] * 6 + [1.0] * 8 + [1.19] * 2
        rng = numpy.random.default_rng(5)
        noisy = [list(rng.normal(0.0, 0.01, 2)) for _ in range(16)]
        spread_at_080 = [
            list(math.log(0.8) + o + rng.normal(0.0, 0.005, 2)) for o in rng.normal(0.0, 0.05, 16)
        ]
        cases = [
            # name, verdicts, per-process log ratios, dependent, rule
            (
                "three clusters, none significant alone",
                [NONE] * 16,
                layouts(mixed, 0.005),
                True,
                "spread",
            ),
            (
                "three clusters, each way",
                [CLASSES] * 6 + [NONE] * 8 + [ARRAYS] * 2,
                layouts(mixed, 0.005),
                True,
                "both ways",
            ),
            ("all at 1.00 with noise", [NONE] * 16, noisy, False, None),
            ("all at 0.80, small noise", [CLASSES] * 16, layouts([0.8] * 16, 0.005), False, None),
            # They agree on the answer, not on its size.
            ("all faster, spread beyond noise", [CLASSES] * 16, spread_at_080, False, None),
            (
                "either side of 1, spread beyond noise",
                [NONE] * 16,
                layouts([0.95, 1.05] * 8, 0.005),
                True,
                "spread",
            ),
            ("one layout each way", [ARRAYS, CLASSES] + [NONE] * 14, noisy, True, "both ways"),
            ("one layout", [ARRAYS], [[0.1, 0.2]], False, None),
        ]
        for name, verdicts, ratios, dependent, rule in cases:
            with self.subTest(name):
                result = layout_stats.layout_dependence(verdicts, ratios)
                self.assertEqual((result.dependent, result.rule), (dependent, rule))
                counts = (result.arrays_faster, result.classes_faster, result.neither)
                self.assertEqual(counts, tuple(verdicts.count(v) for v in (ARRAYS, CLASSES, NONE)))

    def test_spread_factor_by_hand(self) -> None:
        cases = [
            # Either side of 0, as a dependent pass must be.
            # means -0.05, 0.05: between 0.1/sqrt(2); within sqrt(4e-4/2), predicted over sqrt(2)
            ("equal processes", [[-0.06, -0.04], [0.04, 0.06]], math.sqrt(50)),
            # within sqrt(4e-4/3), harmonic mean of 2 and 3 processes 2.4
            ("unequal processes", [[-0.06, -0.04], [0.04, 0.05, 0.06]], math.sqrt(90)),
            ("no process noise", [[-0.1, -0.1], [0.2, 0.2]], math.inf),
            ("nothing varies", [[0.1, 0.1], [0.1, 0.1]], 0.0),
        ]
        for name, ratios, expected in cases:
            with self.subTest(name):
                result = layout_stats.layout_dependence([NONE] * len(ratios), ratios)
                self.assertAlmostEqual(known(result.spread_factor), expected)
                self.assertEqual(result.dependent, expected > layout_stats.SPREAD_FACTOR)

    def test_refuses_malformed_layouts(self) -> None:
        cases = [
            ("one process", [NONE, NONE], [[0.1, 0.2], [0.1]]),
            ("lengths differ", [NONE], [[0.1, 0.2], [0.1, 0.2]]),
            ("unknown verdict", ["faster", NONE], [[0.1, 0.2], [0.1, 0.2]]),
        ]
        for name, verdicts, ratios in cases:
            with self.subTest(name), self.assertRaises(ValueError):
                layout_stats.layout_dependence(verdicts, ratios)


if __name__ == "__main__":
    unittest.main()
