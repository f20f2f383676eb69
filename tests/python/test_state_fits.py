"""Each pass in each state of the machine, on synthetic builds with known truths: a slow state
that moves one form is named and the answer for the state the machine spent most time in keeps
its interval; a state that moves nothing is not named; a placement that costs more in the slow
state is found to depend on it."""

import gc
import unittest

import numpy
from design_fixtures import ARRAY_LOOP_LINE, PROBE_NS, build
from fixtures import analysed, pair, results, spaced

from report import machine_state, state_fits
from report.state_fits import PassStates

SEED = 20261225
REPORTS = 200
# The level the report gives each answer's interval: 1 - 0.05 over its two passes.
ALPHA = 0.05 / 2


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

    def test_a_slow_state_that_doubles_the_array_form(self) -> None:
        rng = numpy.random.default_rng(SEED)
        named = covered = 0
        for report in range(REPORTS):
            share = float(rng.uniform(0.3, 0.7))
            found = one_pass(SEED + report, slow_share=share, slow_cost={"array": 2.0})
            named += found.moves_ratio
            majority = found.majority
            self.assertGreater(majority.share, 0.5 if majority.state == "slow" else 0.49)
            truth = {"fast": 1.0, "slow": 0.5}[majority.state]
            covered += majority.ratio.ci_low <= truth <= majority.ratio.ci_high
            self.assertFalse(found.placement_depends)
        self.assertGreaterEqual(named / REPORTS, 0.99)
        self.assertGreaterEqual(covered / REPORTS, 0.95)

    def test_a_slow_state_that_moves_no_form(self) -> None:
        named = placed = 0
        for report in range(REPORTS):
            found = one_pass(SEED + report, slow_share=0.5)
            named += found.moves_ratio or any(
                found.shift(form).named for form in ("array", "xyz")  # type: ignore[union-attr]
            )
            placed += bool(found.placement_depends)
        self.assertLessEqual(named / REPORTS, 0.05)
        self.assertLessEqual(placed / REPORTS, 0.05)

    def test_a_placement_that_costs_more_in_the_slow_state(self) -> None:
        for report in range(10):
            found = one_pass(
                SEED + report, slow_share=0.4, slow_effects={ARRAY_LOOP_LINE: {"array": 1.23}}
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
