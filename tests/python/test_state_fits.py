"""Each pass in each state of the machine, on synthetic builds with known truths: a slow state
that moves one form is named and the answer for the state the machine spent most time in keeps
its interval; a state that moves nothing is not named; a placement that costs more in the slow
state is found to depend on it."""

import dataclasses
import gc
import math
import unittest

import numpy
from design_fixtures import ARRAY_LOOP_LINE, PROBE_NS, build
from fixtures import analysed, pair, results, spaced

from scipy.stats import t as t_distribution

from report.model import machine_state, state_fits
from report.model.causes import Fit, Model
from report.model.state_fits import RESPONSES, PassStates, Shift

SEED = 20261225
REPORTS = 200
# The level the report gives each answer's interval: 1 - 0.05 over its two passes.
ALPHA = 0.05 / 2
# A slow state that makes both forms take 1.4 times as long, as measured.
ALIKE = {"array": 1.4, "xyz": 1.4}


def one_pass(seed: int, **settings: object) -> PassStates:
    """The warm pass of a synthetic build in each state, judged as the report judges it."""
    found = build(quads=9, processes=3, seed=seed, **settings)  # type: ignore[arg-type]
    split = machine_state.report_split([found])
    judged = state_fits.pass_states(found, "synthetic", split, "warm", 512, ALPHA)
    assert judged is not None
    return state_fits.judged([judged])[0]


class KnownTruths(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        # statsmodels' Holm collects the garbage at every call, which costs more the more
        # objects the process holds; the ones alive now need no collecting.
        gc.freeze()
        cls.addClassCleanup(gc.unfreeze)

    def test_a_slow_state_that_doubles_one_forms_cost(self) -> None:
        rng = numpy.random.default_rng(SEED)
        named = covered = wrong = placed = 0
        for report in range(REPORTS):
            share = float(rng.uniform(0.3, 0.7))
            # Every other report the array form, else xyz, twice as slow in the slow state.
            slowed, other = ("array", "xyz") if report % 2 else ("xyz", "array")
            found = one_pass(SEED + report, slow_share=share, slow_cost={slowed: 2.0})
            moved, unmoved = found.shift(slowed), found.shift(other)
            assert moved is not None and unmoved is not None
            named += found.moves_ratio and moved.named
            wrong += unmoved.named
            majority = found.majority
            self.assertGreater(majority.share, 0.5 if majority.state == "slow" else 0.49)
            truth = 1.0 if majority.state == "fast" else {"array": 0.5, "xyz": 2.0}[slowed]
            covered += majority.ratio.ci_low <= truth <= majority.ratio.ci_high
            placed += bool(found.placement_depends)
        self.assertGreaterEqual(named / REPORTS, 0.99)
        self.assertGreaterEqual(covered / REPORTS, 0.95)
        self.assertLessEqual(wrong / REPORTS, 0.05)
        self.assertLessEqual(placed / REPORTS, 0.05)

    def test_a_slow_state_that_moves_both_forms_alike(self) -> None:
        # Seen by the forms' own times, and moving neither the ratio nor any placement's effect.
        named = placed = 0
        for report in range(REPORTS):
            found = one_pass(SEED + report, slow_share=0.5, slow_cost=ALIKE)
            named += found.moves_ratio
            placed += bool(found.placement_depends)
        self.assertLessEqual(named / REPORTS, 0.05)
        self.assertLessEqual(placed / REPORTS, 0.05)

    def test_a_placement_that_costs_more_in_the_slow_state(self) -> None:
        for report in range(10):
            found = one_pass(
                SEED + report,
                slow_share=0.4,
                slow_cost=ALIKE,
                slow_effects={ARRAY_LOOP_LINE: {"array": 1.23}},
            )
            named = {(s.factor, s.response) for s in found.placement_shifts if s.named}
            self.assertIn((ARRAY_LOOP_LINE, "array"), named)
            self.assertTrue(found.placement_depends)
            (shift,) = [
                s
                for s in found.placement_shifts
                if (s.factor, s.response) == (ARRAY_LOOP_LINE, "array")
            ]
            self.assertLess(shift.ci_low, 1.23)
            self.assertGreater(shift.ci_high, 1.23)

    def test_a_layout_without_quads_of_the_pass_is_left_out(self) -> None:
        found = build(quads=9, processes=3, seed=SEED, slow_share=0.4, slow_cost={"array": 2.0})
        layouts = list(found.layouts)
        layouts[1] = dataclasses.replace(layouts[1], quads=())
        found = dataclasses.replace(found, layouts=tuple(layouts))
        split = machine_state.report_split([found])
        judged = state_fits.pass_states(found, "synthetic", split, "warm", 512, ALPHA)
        assert judged is not None
        counted = sum(
            len(process.get(("warm", 512), ()))
            for layout in found.layouts
            if layout.role == "design"
            for process in layout.quads
        )
        self.assertEqual(sum(answer.quads for answer in judged.answers), counted)
        self.assertEqual({answer.fit.layouts for answer in judged.answers if answer.fit}, {31})


class Shifts(unittest.TestCase):
    def test_the_difference_of_two_fits_on_the_fewer_degrees_of_freedom(self) -> None:
        def fitted(layouts: int, factors: tuple[str, ...], params: list[float]) -> Fit:
            model = Model(
                numpy.array(params),
                numpy.diag([0.01 * (1 + i) for i in range(len(params))]),
                layouts - len(factors) - 1,
                0.0,
                {},
            )
            return Fit(factors, (), (), None, None, layouts, dict.fromkeys(RESPONSES, model))

        # Eight residual degrees of freedom in the fast fit, ten in the slow; a factor the slow
        # fit left out is not compared.
        fast = fitted(11, ("line", "window"), [0.0, 0.1, 0.5])
        slow = fitted(12, ("line",), [0.3, 0.2])
        shifts = state_fits.fitted_shifts(fast, slow)
        self.assertEqual(
            [(s.factor, s.response) for s in shifts],
            [(factor, r) for r in RESPONSES for factor in (None, "line")],
        )
        quantile = 2.306004135  # t(8) at 97.5%
        for shift, difference, variance in zip(shifts, [0.3, 0.1] * 3, [0.02, 0.04] * 3):
            self.assertAlmostEqual(math.log(shift.effect), difference)
            half = quantile * math.sqrt(variance)
            self.assertAlmostEqual(math.log(shift.ci_low), difference - half, places=6)
            self.assertAlmostEqual(math.log(shift.ci_high), difference + half, places=6)
            p = 2 * t_distribution.sf(difference / math.sqrt(variance), 8)
            self.assertAlmostEqual(shift.p_value, p)

    def test_one_family_for_the_responses_one_for_the_placements(self) -> None:
        def shift(factor: str | None, p: float) -> Shift:
            return Shift(factor, "ratio", 1.0, 1.0, 1.0, p)

        passes = [
            PassStates("b", "warm", 512, (), (shift(None, 0.02), shift("line", 0.01))),
            PassStates("b", "warm", 8192, (), (shift(None, 0.03), shift("line", 0.04))),
        ]
        judged = state_fits.judged(passes)
        self.assertEqual(
            [[s.p_adjusted for s in p.shifts] for p in judged], [[0.04, 0.02], [0.04, 0.04]]
        )


class OneLayout(unittest.TestCase):
    def test_each_state_from_its_own_quads(self) -> None:
        rng = numpy.random.default_rng(SEED)
        slow = rng.random(60) < 0.4
        noise = numpy.exp(rng.normal(0.0, 0.01, (60, 3)))
        quads = [
            (2.0 * (2.0 if s else 1.0) * a, 2.2 * x, PROBE_NS["slow" if s else "fast"] * p)
            for s, (a, x, p) in zip(slow, noise)
        ]
        document = results(pair(spaced(2.0), spaced(2.2)), quads={"call/warm/512": quads})
        (built,) = analysed(document)
        self.assertEqual(built.split.slow, int(slow.sum()))
        (found,) = built.states
        self.assertEqual((found.state, found.elements), ("warm", 512))
        answers = {a.state: a for a in found.answers}
        self.assertAlmostEqual(answers["slow"].share, slow.mean())
        for state, truth in (("fast", 1.1), ("slow", 0.55)):
            ratio = answers[state].ratio
            self.assertLess(ratio.ci_low, truth)
            self.assertGreater(ratio.ci_high, truth)
        self.assertAlmostEqual(answers["slow"].array_ns, 4.0, delta=0.05)
        self.assertTrue(found.moves_ratio)
        array, xyz = found.shift("array"), found.shift("xyz")
        assert array is not None and xyz is not None
        self.assertAlmostEqual(array.effect, 2.0, delta=0.02)
        self.assertFalse(xyz.named)
        self.assertIsNone(found.placement_depends)

    def test_quads_of_one_exact_time_a_state(self) -> None:
        quads = [(2.0, 3.0, PROBE_NS["fast"])] * 20 + [(4.0, 3.0, PROBE_NS["slow"])] * 20
        document = results(pair(spaced(2.0), spaced(2.2)), quads={"call/warm/512": quads})
        ((found,),) = [b.states for b in analysed(document)]
        self.assertEqual(
            [
                (a.state, *(round(x, 9) for x in (a.ratio.value, a.ratio.ci_low, a.ratio.ci_high)))
                for a in found.answers
            ],
            [("fast", 1.5, 1.5, 1.5), ("slow", 0.75, 0.75, 0.75)],
        )
        self.assertEqual(
            [(s.response, round(s.effect, 9), s.p_value, s.named) for s in found.shifts],
            [("array", 2.0, 0.0, True), ("xyz", 1.0, 1.0, False), ("ratio", 0.5, 0.0, True)],
        )

    def test_no_states_without_quads_or_with_one_state(self) -> None:
        steady = [(2.0, 2.2, PROBE_NS["fast"] * (1 + 0.001 * i)) for i in range(40)]
        cases = [
            ("no quads", results(pair(spaced(2.0), spaced(2.2)))),
            ("one state", results(pair(spaced(2.0), spaced(2.2)), quads={"call/warm/512": steady})),
        ]
        for case, document in cases:
            with self.subTest(case):
                (built,) = analysed(document)
                self.assertFalse(built.split.two_states)
                self.assertEqual(built.states, ())


if __name__ == "__main__":
    unittest.main()
