"""Statistics across layouts and tests against scipy and hand-worked figures."""

import math
import unittest
from typing import Any, Optional

import numpy

from scipy.stats import mannwhitneyu

from report.model import layout_stats


def known_scale(found: Optional[dict[Any, float]]) -> dict[Any, float]:
    if found is None:
        raise AssertionError("expected figures, got None")
    return found


def known(value: Optional[float]) -> float:
    if value is None:
        raise AssertionError("expected a value, got None")
    return value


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

    def test_fewest_repetitions(self) -> None:
        cases = [
            # alpha, passes, repetitions (2/C(2n, n) < alpha/passes)
            (0.05, 1, 4),  # 2/70 = 0.029
            (0.05, 5, 5),  # 2/252 = 0.0079 (2/70 > 0.01)
            (0.05, 10, 6),  # 2/924 = 0.0022 (2/252 > 0.005)
            (0.01, 1, 5),
        ]
        for alpha, passes, repetitions in cases:
            with self.subTest(alpha=alpha, passes=passes):
                self.assertEqual(layout_stats.fewest_repetitions(alpha, passes), repetitions)
        for alpha, passes in ((0.05, 0), (0.0, 5), (1.5, 1)):
            with self.subTest(alpha=alpha, passes=passes), self.assertRaises(ValueError):
                layout_stats.fewest_repetitions(alpha, passes)


class SpreadTest(unittest.TestCase):
    def test_spread_factor_by_hand(self) -> None:
        cases = [
            # means -0.05, 0.05: between 0.1/sqrt(2); within sqrt(4e-4/2), predicted over sqrt(2)
            ("equal processes", [[-0.06, -0.04], [0.04, 0.06]], math.sqrt(50)),
            # means -0.02, 0.02: between 0.04/sqrt(2); within sqrt(4e-4/2) over sqrt(2)
            ("close to their noise", [[-0.03, -0.01], [0.01, 0.03]], math.sqrt(8)),
            # within sqrt(4e-4/3), harmonic mean of 2 and 3 processes 2.4
            ("unequal processes", [[-0.06, -0.04], [0.04, 0.05, 0.06]], math.sqrt(90)),
            ("no process noise", [[-0.1, -0.1], [0.2, 0.2]], math.inf),
            ("nothing varies", [[0.1, 0.1], [0.1, 0.1]], 0.0),
        ]
        for name, ratios, expected in cases:
            with self.subTest(name):
                self.assertAlmostEqual(layout_stats.spread_factor(ratios), expected)
        with self.assertRaises(ValueError):
            layout_stats.spread_factor([[0.1, 0.2], [0.1]])


class NoiseTest(unittest.TestCase):
    def test_the_processes_scale(self) -> None:
        # Pairs 0.01, 0.02 and 0.09 apart: their median, 0.02, over sqrt(2) is one process's
        # deviation, over the normal's quartile (0.67449) a standard deviation; three
        # processes make three pairs, 0.01, 0.03 and 0.04 apart.
        scale = layout_stats.process_scale(
            {0: [[0.0, 0.01], [0.0, 0.02], [0.0, 0.09]], 1: [[0.0, 0.01, 0.04]]}
        )
        self.assertEqual(set(known_scale(scale)), {0, 1})
        self.assertAlmostEqual(known_scale(scale)[0], 0.02 / math.sqrt(2) / 0.67449, places=5)
        self.assertAlmostEqual(known_scale(scale)[1], 0.03 / math.sqrt(2) / 0.67449, places=5)
        for groups in ({0: [[0.1, 0.1], [0.2, 0.2]]}, {0: [[0.1], [0.2]]}):
            with self.subTest(groups=groups):
                self.assertIsNone(layout_stats.process_scale(groups))

    def test_pooled_variance(self) -> None:
        # Squares 0.0002 + 0.0008 (about means 0.01 and 0.2) on 1 + 2 degrees of freedom.
        found = layout_stats.pooled_variance({None: [[0.0, 0.02], [0.18, 0.2, 0.22]]})
        self.assertAlmostEqual(known_scale(found)[None], 0.001 / 3)
        one = layout_stats.pooled_variance({None: [[0.0, 0.02]]})
        self.assertAlmostEqual(known_scale(one)[None], 0.0002)
        self.assertIsNone(layout_stats.pooled_variance({None: [[0.1], [0.2]]}))

    def test_adjusted_r_squared(self) -> None:
        values = numpy.array([0.0, 1.0, 2.0, 3.0])
        cases = [
            # residual squares 0.06 on 2 df against 5 on 3: 1 - 0.03 / (5 / 3) = 0.982
            ("close", numpy.array([0.0, 1.0, 2.0, 3.0]) + [0.0, 0.1, -0.2, 0.1], 0.982),
            ("worse than the mean", values[::-1], 0.0),
        ]
        for name, fitted, expected in cases:
            with self.subTest(name):
                found = layout_stats.adjusted_r_squared(values, fitted, 2)
                self.assertAlmostEqual(known(found), expected)
        self.assertIsNone(layout_stats.adjusted_r_squared(numpy.ones(3), numpy.ones(3), 1))


if __name__ == "__main__":
    unittest.main()
