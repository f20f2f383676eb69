"""The machine's state: the report's quads split in two states by their level, the forms' time
against their layout's fastest, only where the levels form two groups clearly apart (or somewhat
apart and persisting from one quad to the next), and each quad told by its level."""

import math
import unittest

import numpy
from scipy.stats import median_abs_deviation as mad
from design_fixtures import build

from report.model import machine_state
from report.model.machine_state import MIN_QUADS, split
from report.reading.results import Quad

SEED = 20261225
REPORTS = 200


# A quad's level in the slow state against the fast one, as measured.
SLOW_LEVEL = 1.5


def bimodal(rng: numpy.random.Generator, n: int, slow_share: float, noise: float) -> numpy.ndarray:
    slow = rng.random(n) < slow_share
    return numpy.where(slow, SLOW_LEVEL, 1.0) * numpy.exp(rng.normal(0.0, noise, n))


def quad_at(level: float) -> Quad:
    """A quad whose two forms take LEVEL ns an element, and so whose level is LEVEL."""
    return Quad({"array": level, "xyz": level}, 1.0, 1)


def runs_of(rng: numpy.random.Generator, runs: int, length: int, stay: float) -> list[list[float]]:
    """Runs of levels whose state stays from one quad to the next with chance STAY, starting
    either way alike, each level spread so that the two groups lie about 5 spreads apart."""
    found = []
    for _ in range(runs):
        slow = bool(rng.random() < 0.5)
        run = []
        for _ in range(length):
            run.append((SLOW_LEVEL if slow else 1.0) * math.exp(rng.normal(0.0, 0.08)))
            slow = slow if rng.random() < stay else not slow
        found.append(run)
    return found


class Split(unittest.TestCase):
    def test_two_states_where_the_levels_are_bimodal(self) -> None:
        rng = numpy.random.default_rng(SEED)
        # (case, quads, share of slow ones, noise of one probe)
        cases = [
            ("an even split", 300, 0.5, 0.02),
            ("slow in a fifth", 300, 0.2, 0.02),
            ("slow in most", 60, 0.75, 0.03),
        ]
        for case, n, share, noise in cases:
            with self.subTest(case):
                for _ in range(REPORTS // 10):
                    levels = bimodal(rng, n, share, noise)
                    found = split(levels)
                    self.assertTrue(found.two_states)
                    self.assertEqual(found.fast + found.slow, n)
                    slow = levels > 1.25
                    self.assertEqual(found.slow, int(slow.sum()))
                    self.assertAlmostEqual(found.share("slow"), slow.mean())
                    self.assertAlmostEqual(found.slow_level or 0, SLOW_LEVEL, delta=0.06)
                    # A quad is told by its level against its layout's fast one.
                    assert found.threshold is not None
                    self.assertEqual(found.state_of(quad_at(found.threshold), 1.0), "slow")
                    self.assertEqual(found.state_of(quad_at(2 * found.threshold), 2.0), "slow")
                    self.assertEqual(found.state_of(quad_at(1.9 * found.threshold), 2.0), "fast")
                    for level, is_slow in zip(levels, slow):
                        state = found.state_of(quad_at(float(level)), 1.0)
                        self.assertEqual(state, "slow" if is_slow else "fast")

    def test_one_state_where_the_levels_are_unimodal(self) -> None:
        rng = numpy.random.default_rng(SEED)
        # (case, a draw of n log probe times)
        cases = [
            ("normal", lambda n: rng.normal(0.2, 0.05, n)),
            ("uniform", lambda n: rng.uniform(0.0, 0.4, n)),
            ("heavy-tailed", lambda n: 0.03 * rng.standard_t(3, n)),
            ("normal with a few far quads", lambda n: numpy.r_[rng.normal(0, 0.02, n), 2, 2.1]),
        ]
        for case, draw in cases:
            with self.subTest(case):
                for n in (60, 600, 3000):
                    for _ in range(REPORTS // 20):
                        found = split(numpy.exp(draw(n)))
                        self.assertFalse(found.two_states, (n, found.separation))
                        self.assertEqual((found.fast, found.slow), (found.fast, 0))
                        with self.assertRaises(ValueError):
                            found.state_of(quad_at(1.0), 1.0)

    def test_groups_somewhat_apart_are_two_states_where_they_persist(self) -> None:
        rng = numpy.random.default_rng(SEED)
        for _ in range(REPORTS // 20):
            runs = runs_of(rng, 20, 24, stay=0.9)
            levels = [value for run in runs for value in run]
            alone = split(levels)
            # About 5 spreads apart: too close for two states on the levels alone ...
            self.assertFalse(alone.two_states)
            self.assertGreater(alone.separation or 0, machine_state.PERSISTENT_SEPARATION)
            # ... but two where they persist from one quad to the next ...
            self.assertTrue(split(levels, runs).two_states)
            # ... and not where the same levels come in an order of independent draws.
            order = rng.permutation(len(levels))
            shuffled = [levels[i] for i in order]
            drawn = [shuffled[i : i + 24] for i in range(0, len(shuffled), 24)]
            self.assertFalse(split(levels, drawn).two_states)

    def test_persistence_counts_neighbours_on_one_side(self) -> None:
        # (runs, the threshold, the slow share, the z score)
        cases = [
            ([[1.0, 1.0, 2.0, 2.0]], 1.5, 0.5, (2 - 1.5) / math.sqrt(3 * 0.25)),
            ([[1.0, 2.0, 1.0, 2.0]], 1.5, 0.5, (0 - 1.5) / math.sqrt(3 * 0.25)),
            ([[1.0, 2.0], [2.0, 2.0]], 1.5, 0.75, (1 - 2 * 0.625) / math.sqrt(2 * 0.625 * 0.375)),
            ([[1.0], [2.0]], 1.5, 0.5, 0.0),
            ([[1.0, 1.0]], 1.5, 0.0, 0.0),
        ]
        for runs, threshold, share, z in cases:
            with self.subTest(runs=runs):
                found = machine_state.persistence(runs, threshold, share)
                self.assertAlmostEqual(found, z)

    def test_the_split_with_the_least_squares_within(self) -> None:
        # Groups that overlap, so that only the best cut gives the separation found.
        rng = numpy.random.default_rng(SEED)
        for _ in range(REPORTS // 20):
            logs = numpy.sort(numpy.r_[rng.normal(0, 0.05, 40), rng.normal(0.1, 0.05, 30)])
            fewest = MIN_QUADS
            cut = min(
                range(fewest, logs.size - fewest + 1),
                key=lambda k: logs[:k].var() * k + logs[k:].var() * (logs.size - k),
            )
            low, high = logs[:cut], logs[cut:]
            spread = math.sqrt(
                (
                    low.size * mad(low, scale="normal") ** 2
                    + high.size * mad(high, scale="normal") ** 2
                )
                / logs.size
            )
            expected = (numpy.median(high) - numpy.median(low)) / spread
            self.assertAlmostEqual(split(numpy.exp(logs)).separation or 0, expected)

    def test_too_few_quads_for_two_states(self) -> None:
        for n in (0, 1, 2 * MIN_QUADS - 1):
            with self.subTest(n):
                levels = [1.0] * (n // 2) + [SLOW_LEVEL] * (n - n // 2)
                found = split(levels)
                self.assertFalse(found.two_states)
                self.assertEqual(found.states, ())
        self.assertTrue(split([1.0] * MIN_QUADS + [2.0] * MIN_QUADS).two_states)

    def test_the_quads_of_every_build_layout_and_process_together(self) -> None:
        # The state is the machine's: a build measured while it stayed fast is told by the
        # split the other build's quads show; the probe's time is given in each state.
        steady = build(quads=8, seed=5)
        switching = build(quads=8, slow_share=0.5, slow_cost={"array": 2.0}, seed=6)
        self.assertFalse(machine_state.report_split([steady]).two_states)
        runs = machine_state.levelled_runs([steady, switching])
        quads = [quad for run in runs for quad, _ in run]
        # Two builds of 32 layouts of 2 processes and 2 of 4, 8 quads in each of two passes.
        self.assertEqual(len(quads), 2 * (32 * 2 + 2 * 4) * 8 * 2)
        together = machine_state.report_split([steady, switching])
        self.assertEqual(together.fast + together.slow, len(quads))
        self.assertEqual(together.slow, sum(q.probe_ns > 1.55 for q in quads))
        self.assertAlmostEqual(together.fast_probe_ns or 0, 1.25, delta=0.02)
        self.assertAlmostEqual(together.slow_probe_ns or 0, 1.9, delta=0.03)
        self.assertEqual(
            {
                together.state_of(quad, fast)
                for run in machine_state.levelled_runs([steady])
                for quad, fast in run
            },
            {"fast"},
        )
        self.assertEqual(machine_state.report_split([build(seed=5)]), machine_state.ONE_STATE)
        # A state that moves neither form leaves nothing to see.
        unseen = build(quads=2, slow_share=0.5, seed=6)
        self.assertFalse(machine_state.report_split([unseen]).two_states)

    def test_a_layouts_fast_level_is_its_own(self) -> None:
        # Each layout's quads against its own fast level: a layout twice as slow throughout,
        # as a placement could make it, is no slow state.
        quads = [quad_at(1.0)] * 18 + [quad_at(1.5)] * 12
        self.assertEqual(machine_state.fast_level(quads), 1.0)
        self.assertEqual(
            machine_state.fast_level([quad_at(2.0 * q.ns["array"]) for q in quads]), 2.0
        )
        self.assertIsNone(machine_state.fast_level([]))
        # The tenth of the levels: all but an eighth of them slow still leave the fast level.
        mostly_slow = [quad_at(1.0)] * 5 + [quad_at(1.5)] * 35
        self.assertEqual(machine_state.fast_level(mostly_slow), 1.0)


if __name__ == "__main__":
    unittest.main()
