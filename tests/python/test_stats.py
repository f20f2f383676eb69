"""The statistics, as pure functions of the times."""

import unittest

from report import stats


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

    def test_too_few_repetitions_give_no_test_and_no_interval(self) -> None:
        # One repetition: neither; three: a test, but no interval reaches 95%.
        self.assertIsNone(stats.p_value([3.0], [2.0]))
        self.assertEqual(stats.ratio_interval([3.0], [2.0]), (None, None))
        self.assertIsNotNone(stats.p_value([3.0, 3.1, 3.2], [2.0, 2.1, 2.2]))
        self.assertEqual(stats.ratio_interval([3.0, 3.1, 3.2], [2.0, 2.1, 2.2]), (None, None))


class Verdict(unittest.TestCase):
    def test_a_faster_form_only_below_alpha(self) -> None:
        for ratio, p, verdict in (
            (1.2, 0.01, "arrays faster"),
            (0.8, 0.01, "classes faster"),
            (0.8, 0.05, "no significant difference"),
            (0.8, None, "no significant difference"),
            (1.0, 0.01, "no significant difference"),
        ):
            with self.subTest(ratio=ratio, p=p):
                self.assertEqual(stats.verdict_of(ratio, p), verdict)


if __name__ == "__main__":
    unittest.main()
