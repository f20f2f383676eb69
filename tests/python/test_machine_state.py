"""The machine's state: the report's probes split in two states only where they form two groups
clearly apart, and each quad told by its probe."""

import math
import unittest

import numpy
from scipy.stats import median_abs_deviation as mad
from design_fixtures import PROBE_NS, build

from report import machine_state
from report.machine_state import MIN_QUADS, split
from report.results import Quad

SEED = 20261225
REPORTS = 200


def bimodal(rng: numpy.random.Generator, n: int, slow_share: float, noise: float) -> numpy.ndarray:
    slow = rng.random(n) < slow_share
    return numpy.where(slow, PROBE_NS["slow"], PROBE_NS["fast"]) * numpy.exp(
        rng.normal(0.0, noise, n)
    )


class Split(unittest.TestCase):
    def test_two_states_where_the_probe_is_bimodal(self) -> None:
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
                    probes = bimodal(rng, n, share, noise)
                    found = split(probes)
                    self.assertTrue(found.two_states)
                    self.assertEqual(found.fast + found.slow, n)
                    slow = probes > 1.55
                    self.assertEqual(found.slow, int(slow.sum()))
                    self.assertAlmostEqual(found.share("slow"), slow.mean())
                    self.assertAlmostEqual(found.fast_probe_ns or 0, PROBE_NS["fast"], delta=0.04)
                    self.assertAlmostEqual(found.slow_probe_ns or 0, PROBE_NS["slow"], delta=0.06)
                    # The threshold is the least slow probe time.
                    at = Quad(1.0, 1.0, found.threshold_ns or 0, 1)
                    self.assertEqual(found.state_of(at), "slow")
                    for probe, is_slow in zip(probes, slow):
                        quad = Quad(1.0, 1.0, float(probe), 1)
                        self.assertEqual(found.state_of(quad), "slow" if is_slow else "fast")

    def test_one_state_where_the_probe_is_unimodal(self) -> None:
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
                            found.state_of(Quad(1.0, 1.0, 1.0, 1))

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
                probes = [PROBE_NS["fast"]] * (n // 2) + [PROBE_NS["slow"]] * (n - n // 2)
                found = split(probes)
                self.assertFalse(found.two_states)
                self.assertEqual(found.states, ())
        self.assertTrue(split([1.0] * MIN_QUADS + [2.0] * MIN_QUADS).two_states)

    def test_the_probes_of_every_build_layout_and_process_together(self) -> None:
        # The state is the machine's: a build measured while it stayed fast is told by the
        # split the other build's quads show.
        steady, switching = build(quads=2, seed=5), build(quads=2, slow_share=0.5, seed=6)
        self.assertFalse(machine_state.report_split([steady]).two_states)
        quads = machine_state.all_quads([steady, switching])
        self.assertEqual(len(quads), 2 * (32 * 2 + 2 * 4) * 2 * 2)
        together = machine_state.report_split([steady, switching])
        self.assertEqual(together.fast + together.slow, len(quads))
        self.assertEqual(together.slow, sum(q.probe_ns > 1.55 for q in quads))
        self.assertEqual(
            {together.state_of(q) for q in machine_state.all_quads([steady])}, {"fast"}
        )
        self.assertEqual(machine_state.report_split([build(seed=5)]), machine_state.ONE_STATE)


if __name__ == "__main__":
    unittest.main()
