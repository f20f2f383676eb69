"""The report's passes judged as one family, and each layout's own verdict."""

import math
import tempfile
import unittest

import design_fixtures as design
from fixtures import measurements, pair, results, spaced

from report import summary
from report.analysis import analyse
from report.measurements import load
from report.results import load_document


class Family(unittest.TestCase):
    def test_every_interval_is_at_the_familys_level(self) -> None:
        # Five passes of one build, each apart at p = 0.0004 (9 against 9 apart) or
        # overlapping at p = 0.027, judged as one family of five: intervals at 99%.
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
            with self.subTest(v.state, elements=v.elements):
                assert v.p_value is not None and v.p_adjusted is not None
                self.assertAlmostEqual(v.confidence, 0.99)
                self.assertAlmostEqual(v.p_adjusted, min(1.0, 5 * v.p_value))
                if v.state == "warm":
                    # Significant alone, not among five: the 99% interval reaches 1.
                    self.assertLess(v.p_value, 0.05)
                    self.assertGreaterEqual(v.p_adjusted, 0.05)
                    assert v.ci_low is not None
                    self.assertLess(v.ci_low, 1)
                    self.assertEqual(v.verdict, "no difference shown")
                    self.assertFalse(v.at_smallest_p)

    def test_two_passes_double_each_p(self) -> None:
        (report,) = analyse([load_document(results(pair(spaced(3.0), spaced(2.0))), "f.json")])
        for v in report.verdicts:
            with self.subTest(v.state):
                assert v.p_value is not None
                self.assertAlmostEqual(v.p_value, 0.0004, delta=0.00005)
                self.assertAlmostEqual(v.p_adjusted or 0.0, 2 * v.p_value)
        (row, _) = summary.table_rows([report])
        self.assertEqual(dict(zip(summary.table_columns([report]), row))["p (adjusted)"], "0.0008")

    def test_builds_share_the_family(self) -> None:
        one = load_document(results(pair(spaced(3.0), spaced(2.0))), "one.json")
        two = load_document(results(pair(spaced(2.0), spaced(3.0))), "two.json")
        reports = analyse([one, two])
        self.assertEqual({v.confidence for r in reports for v in r.verdicts}, {1 - 0.05 / 4})

    def test_causes_are_one_family_over_the_report(self) -> None:
        # Two builds of two passes each: Holm over every effect of all four fits, so the
        # smallest p of the report is multiplied by their number, and the order holds.
        reports = analyse(
            [
                design.build(effects=design.PLACEMENT, seed=seed, process_noise=0.05)
                for seed in (1, 2)
            ]
        )
        found = [c for r in reports for v in r.verdicts for c in v.causes]
        self.assertEqual(
            len(found), sum(len(v.fit.effects) for r in reports for v in r.verdicts if v.fit)
        )
        ordered = sorted(found, key=lambda c: c.effect.p_value)
        total = len(ordered)
        adjusted = 0.0
        for rank, c in enumerate(ordered):
            adjusted = max(adjusted, min(1.0, (total - rank) * c.effect.p_value))
            self.assertAlmostEqual(c.p_adjusted, adjusted)
        self.assertGreater(total, 4 * 3 * 6)
        self.assertEqual(len({c.named for c in found}), 2)


class Floors(unittest.TestCase):
    def test_a_p_at_its_floor_says_so(self) -> None:
        # 9 array against 4 xyz repetitions wholly apart: p = 2 / C(13, 4), the least there is.
        samples = pair(spaced(3.0), spaced(2.0, 4), ("call/warm/512",))
        (report,) = analyse([load_document(results(samples), "floor.json")])
        (v,) = report.verdicts
        self.assertAlmostEqual(v.smallest_p, 2 / math.comb(13, 4))
        self.assertAlmostEqual(v.p_value or 0.0, v.smallest_p)
        self.assertTrue(v.at_smallest_p)
        self.assertEqual(summary.p_text(v), f"{v.p_value:.4g} (smallest possible)")

    def test_too_few_layouts_to_fit_say_how_many_could(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            (report,) = analyse([load(measurements(directory, [1.0, 0.9, 1.1]))])
        v = report.verdicts[0]
        self.assertEqual(v.verdict, "too few layouts to tell")
        self.assertIsNone(v.ci_low)
        # Two layouts vary one placement, add_arrays across a line: three would leave the fit
        # of its effect a degree of freedom.
        self.assertEqual(v.fewest, 3)
        self.assertTrue(
            any(
                "2 layouts of the design are too few to fit" in w and "3 can" in w
                for w in report.warnings
            ),
            report.warnings,
        )


class Layouts(unittest.TestCase):
    def test_each_layouts_own_verdict_pays_for_the_layouts_of_its_pass(self) -> None:
        (report,) = analyse([design.build(ratio=1.2, process_noise=0.002)])
        v = report.verdicts[0]
        self.assertEqual(len(v.per_layout), 34)
        for layout in v.per_layout:
            with self.subTest(layout.layout):
                assert layout.p_value is not None and layout.p_adjusted is not None
                self.assertAlmostEqual(layout.p_adjusted, min(1.0, 34 * layout.p_value))
        # Two processes of three repetitions: 6 against 6 can give p = 0.0022 at best, which
        # 34 layouts make 0.074: no design layout can tell alone; the user's build and the fix,
        # in twice as many processes, can.
        by_role = {layout.role: layout for layout in v.per_layout}
        self.assertEqual(by_role["design"].verdict, "too few repetitions to tell")
        self.assertEqual(by_role["as built"].verdict, "arrays faster")
        self.assertEqual(by_role["aligned"].verdict, "arrays faster")


if __name__ == "__main__":
    unittest.main()
