"""The analysis: verdicts, the warnings about them, the cold pass's parts and the spread of the
program's own ratio, on small hand-made results."""

import copy
import unittest

from fixtures import (
    COLD,
    UNTRUSTED_CASES,
    VERDICT_CASES,
    analysed,
    known,
    pair,
    results,
    spaced,
)

from report.analysis import analyse, labels
from report.results import load_document


class Verdicts(unittest.TestCase):
    def test_cases(self) -> None:
        for case, array, xyz, verdict, side, warning in VERDICT_CASES:
            with self.subTest(case):
                (build,) = analysed(results(pair(array, xyz)))
                verdicts = build.verdicts
                self.assertEqual(
                    [(v.state, v.elements) for v in verdicts], [("warm", 512), ("cold", 1000000)]
                )
                for v in verdicts:
                    self.assertEqual(v.verdict, verdict)
                    self.assertAlmostEqual(
                        v.ratio, sorted(xyz)[len(xyz) // 2] / sorted(array)[len(array) // 2]
                    )
                    if side == "below":
                        self.assertLess(known(v.ci_high), 1)
                        self.assertLess(known(v.p_value), 0.001)
                    elif side == "above":
                        self.assertGreater(known(v.ci_low), 1)
                        self.assertLess(known(v.p_value), 0.001)
                    elif side == "around":
                        self.assertLessEqual(known(v.ci_low), 1)
                        self.assertGreaterEqual(known(v.ci_high), 1)
                        self.assertGreater(known(v.p_value), 0.5)
                if warning:
                    self.assertTrue(any(warning in w for w in build.warnings), build.warnings)
                else:
                    self.assertEqual(build.warnings, ())
        # With a single repetition there is no test and no interval to give.
        self.assertIsNone(verdicts[0].p_value)
        self.assertIsNone(verdicts[0].ci_low)

    def test_untrusted_measurements_say_so(self) -> None:
        for case, context, array, xyz, warning in UNTRUSTED_CASES:
            with self.subTest(case):
                (build,) = analysed(results(pair(array, xyz), context))
                self.assertTrue(any(warning in w for w in build.warnings), build.warnings)

    def test_results_are_left_as_they_are(self) -> None:
        builds = [
            load_document(results(pair(spaced(2.0), spaced(3.0)), {"compiler": "A"}), "a.json"),
            load_document(results(pair(spaced(2.0), spaced(3.0)), {"compiler": "A"}), "b.json"),
        ]
        before = copy.deepcopy(builds)
        analyse(builds)
        self.assertEqual(builds, before)

    def test_labels(self) -> None:
        compilers: list[tuple[str | None, str]] = [
            ("GNU 12.2.0", "a/results.json"),
            ("GNU 12.2.0", "b/results.json"),
            (None, "c/clang.json"),
        ]
        builds = [
            load_document(results(pair([2.0], [3.0]), {"compiler": compiler}), path)
            for compiler, path in compilers
        ]
        self.assertEqual(
            labels(builds), ["GNU 12.2.0", "GNU 12.2.0 (b/results.json)", "clang.json"]
        )


class ColdPass(unittest.TestCase):
    """The decomposition of a cold pass and the spread of the program's own ratio."""

    def test_decomposition_adds_up_to_the_cold_pass(self) -> None:
        samples = {}
        for form, cold in (("array", 11.0), ("xyz", 12.0)):
            samples[f"{form}/in_line/warm/1000000"] = spaced(1.0)
            samples[f"{form}/call/warm/1000000"] = spaced(3.0)
            samples[f"{form}/{COLD}"] = spaced(cold)
        (build,) = analysed(results(samples))
        for form, cold in (("array", 11.04), ("xyz", 12.04)):
            parts = build.decomposition[form]
            assert parts is not None
            self.assertAlmostEqual(parts.additions, 1.04)
            self.assertAlmostEqual(parts.call, 2.0)
            self.assertAlmostEqual(parts.first_touch, cold - 3.04)
            self.assertAlmostEqual(parts.additions + parts.call + parts.first_touch, parts.cold)
            self.assertAlmostEqual(known(parts.faults_cold), 1 / 341.33)
            self.assertEqual(parts.faults_warm, 0.0)

    def test_millisecond_clock_spread(self) -> None:
        # Two passes of 11.5 ms read 11 or 12 ms each, half the time each: the program prints
        # 11/12, 1 or 12/11, above 1 a quarter of the time.
        (build,) = analysed(results(pair([11.5] * 9, [11.5] * 9, (COLD,))))
        spread = build.spread
        assert spread is not None
        self.assertAlmostEqual(spread.low, 11 / 12)
        self.assertAlmostEqual(spread.high, 12 / 11)
        self.assertAlmostEqual(spread.above_1, 0.25, delta=0.02)
        self.assertAlmostEqual(spread.below_1, 0.25, delta=0.02)
        # Passes under a millisecond can read 0, which the program prints as inf.
        (build,) = analysed(results(pair([0.0004] * 9, [0.0004] * 9, (COLD,))))
        assert build.spread is not None
        self.assertEqual(build.spread.high, float("inf"))


if __name__ == "__main__":
    unittest.main()
