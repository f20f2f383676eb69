"""The answer across layouts and the family of a report's passes, on synthetic layouts."""

import math
import tempfile
import unittest

from fixtures import known, measurements, pair, results, spaced
from scipy.stats import wilcoxon

from report import verdicts
from report.analysis import analyse
from report.measurements import load
from report.results import load_document

# Six layouts where only add_arrays crosses a line, two where only operator+ does, eight
# where neither or both do: the pattern one build showed.
SPLIT = [0.83] * 6 + [1.00] * 8 + [1.19] * 2


class AcrossLayouts(unittest.TestCase):
    def across(self, ratios: list[float]) -> verdicts.Verdict:
        with tempfile.TemporaryDirectory() as directory:
            (report,) = analyse([load(measurements(directory, ratios))])
        return report.verdicts[0]

    def test_verdicts_across_layouts(self) -> None:
        # (case, layout ratios, verdict, layout-dependent)
        cases = [
            (
                "every layout classes faster",
                [0.80 + 0.001 * i for i in range(16)],
                "classes faster",
                False,
            ),
            (
                "every layout alike",
                [1.0 + 0.0002 * (i % 5 - 2) for i in range(16)],
                "no significant difference",
                False,
            ),
            ("layouts split three ways", SPLIT, verdicts.DEPENDS, True),
            ("too few layouts", [0.80, 0.81, 0.82, 0.83], verdicts.TOO_FEW_LAYOUTS, False),
        ]
        for case, ratios, verdict, dependent in cases:
            with self.subTest(case):
                v = self.across(ratios)
                self.assertEqual(v.verdict, verdict)
                self.assertEqual(v.layout_dependent, dependent)
                self.assertEqual(v.layouts, len(ratios))
                self.assertEqual((v.processes, v.repetitions), (2, 3))
                logs = [math.log(p.ratio) for p in v.per_layout]
                # The same numbers through scipy: the signed-rank test over the layouts.
                self.assertAlmostEqual(known(v.p_value), float(wilcoxon(logs).pvalue), places=12)
                self.assertAlmostEqual(v.smallest_p, 2 / 2 ** len(ratios))
                self.assertAlmostEqual(v.layout_ratio_low, min(p.ratio for p in v.per_layout))
                for layout, ratio in zip(v.per_layout, ratios):
                    self.assertAlmostEqual(layout.ratio, ratio, delta=0.01 * ratio)

    def test_a_layout_dependent_pass_says_how_its_layouts_split(self) -> None:
        v = self.across(SPLIT)
        assert v.dependence is not None
        self.assertEqual(
            (v.dependence.classes_faster, v.dependence.arrays_faster, v.dependence.neither),
            (6, 2, 8),
        )
        self.assertNotIn(v.verdict, ("arrays faster", "classes faster"))


class Family(unittest.TestCase):
    def test_passes_are_judged_together(self) -> None:
        # Five passes of one build, each significant alone at p = 0.0004 (9 against 9 apart)
        # or at p = 0.027 (overlapping), judged as one family.
        apart = (spaced(3.0), spaced(2.0))
        overlapping = (spaced(2.0, step=0.1), [x + 0.35 for x in spaced(2.0, step=0.1)])
        names = ("call/warm/512", "call/warm/8192", "call/warm/262144", "call/warm/1000000")
        samples = pair(*apart, ("call/cold/1000000",))
        for name in names:
            samples.update(pair(*overlapping, (name,)))
        (report,) = analyse([load_document(results(samples), "fixture.json")])
        by_pass = {(v.state, v.elements): v for v in report.verdicts}
        cold = by_pass[("cold", 1000000)]
        self.assertEqual(cold.verdict, "classes faster")
        self.assertTrue(cold.at_smallest_p)
        for v in report.verdicts:
            if v.state == "warm":
                with self.subTest(v.elements):
                    assert v.p_value is not None and v.p_adjusted is not None
                    self.assertLess(v.p_value, 0.05)
                    self.assertGreaterEqual(v.p_adjusted, 0.05)
                    self.assertEqual(v.verdict, "no significant difference")
                    self.assertFalse(v.at_smallest_p)


if __name__ == "__main__":
    unittest.main()
