"""The report's statistical promises, checked by simulation with known truths on the design's
own placements: how often a report with nothing to find names a faster form or a cause, how
often its intervals hold the truth, and how often it finds a real difference."""

import math
import unittest
from collections.abc import Mapping
from dataclasses import dataclass, field

import numpy
from design_fixtures import PLACEMENT, design, placement
from scipy.stats import binom

from form_tables import TWO_FORMS
from report.model import causes, placement_factors, verdicts
from report.model.margin import Kind
from report.model.placement_factors import Observed

# A report of the companion's five passes judges each at 1 - 0.05 / 5: 99%.
PASSES = 5
MARGIN = 3.0
ARRAYS_FASTER = (Kind.ARRAYS_FASTER, Kind.ARRAYS_FASTER_PERHAPS_EQUAL)
ORDER = ("xyz::operator+", "add_arrays", "array loop", "vector loop")


def levels_of(slots: Mapping[str, int], aliased: bool) -> dict[str, float | None]:
    found = placement_factors.code_levels(placement(slots), TWO_FORMS)
    return found | {placement_factors.DATA_FACTOR.name: float(aliased)}


LEVELS = [
    levels_of(dict(zip(ORDER, (16 * s for s in slots))), aliased) for *slots, aliased in design()
]
# The build aligned to whole lines: nothing crosses, its data where calloc puts them.
ALIGNED = levels_of(dict.fromkeys(ORDER, 0), True)


@dataclass(frozen=True)
class Truth:
    """What a simulated pass measures: the forms' RATIO where nothing is misplaced, placement
    EFFECTS (by factor, then form), how far a process's ratio strays (PROCESS_CV, ALIASED_CV
    where the buffers share an offset) and a random effect of each layout's own on the ratio
    (LAYOUT_CV) that no factor of the design explains."""

    ratio: float = 1.0
    process_cv: float = 0.02
    aliased_cv: float = 0.06
    layout_cv: float = 0.0
    effects: Mapping[str, Mapping[str, float]] = field(default_factory=dict)


def observed(
    rng: numpy.random.Generator,
    truth: Truth,
    number: int,
    levels: dict[str, float | None],
    processes: int,
) -> Observed:
    """One layout's processes: each form's log time set by the placement's effects, a machine
    state per process that moves both forms alike, and the ratio's own noise."""
    base = {"array": math.log(2.0), "xyz": math.log(2.0 * truth.ratio)}
    for factor, by_form in truth.effects.items():
        if levels[factor]:
            for form, size in by_form.items():
                base[form] += math.log(size)
    cv = truth.aliased_cv if levels[placement_factors.DATA_FACTOR.name] else truth.process_cv
    array = base["array"] + rng.normal(0.0, 0.05, processes)
    ratio = base["xyz"] - base["array"] + rng.normal(0.0, truth.layout_cv)
    xyz = array + ratio + rng.normal(0.0, cv, processes)
    return Observed(f"layout {number}", tuple(array), tuple(xyz), levels)


def one_pass(rng: numpy.random.Generator, truth: Truth) -> tuple[list[Observed], Observed]:
    """The design's 32 layouts of two processes each, and the aligned build's four."""
    design_layouts = [observed(rng, truth, n, levels, 2) for n, levels in enumerate(LEVELS)]
    return design_layouts, observed(rng, truth, len(LEVELS), ALIGNED, 4)


@dataclass
class Tally:
    """What simulated reports said: of REPORTS, how many named a faster form, a cause, or the
    aligned build further from the model than its interval allows; of their passes, how many
    intervals of the answer missed the truth and how many said "arrays faster"."""

    reports: int = 0
    faster: int = 0
    named: int = 0
    aligned_apart: int = 0
    passes: int = 0
    missed: int = 0
    arrays_faster: int = 0


def simulate(truth: Truth, reports: int, seed: int) -> Tally:
    rng = numpy.random.default_rng(seed)
    tally = Tally()
    for _ in range(reports):
        passes = [one_pass(rng, truth) for _ in range(PASSES)]
        fits = [causes.fit(layouts) for layouts, _ in passes]
        faster = apart = False
        for fit, (_, aligned) in zip(fits, passes):
            assert fit is not None
            answer = verdicts.answer(fit, PASSES, MARGIN)
            low, high = answer.ratio.ci_low, answer.ratio.ci_high
            faster |= low > 1 or high < 1
            tally.missed += not low <= truth.ratio <= high
            tally.arrays_faster += low > 1 and answer.reading.kind in ARRAYS_FASTER
            against = fit.against_prediction("ratio", aligned, 0.05 / PASSES)
            assert against is not None
            apart |= not against.ci_low <= 1 <= against.ci_high
        tally.reports += 1
        tally.passes += PASSES
        tally.faster += faster
        tally.aligned_apart += apart
        tally.named += any(c.named for found in verdicts.report_causes(fits) for c in found)
    return tally


def binomial_limit(trials: int, promise: float) -> int:
    """The most failures a promise of a rate PROMISE allows in TRIALS: beyond it, the data show
    at 1% that the rate exceeds the promise."""
    return int(binom.ppf(0.99, trials, promise))


class Promises(unittest.TestCase):
    def test_a_report_with_nothing_to_find(self) -> None:
        # The forms equal and no placement moving either: at most 5% of reports name a faster
        # form, a cause, or the aligned build apart from the model; 99% intervals hold the
        # truth in at least 97% of passes; with a spread of each layout's own too.
        for case, truth in (
            ("no effect of a layout's own", Truth()),
            ("a 5% effect of each layout's own", Truth(layout_cv=0.05)),
        ):
            with self.subTest(case):
                tally = simulate(truth, 120, seed=21)
                reports = binomial_limit(tally.reports, 0.05)
                self.assertLessEqual(tally.faster, reports)
                self.assertLessEqual(tally.named, reports)
                self.assertLessEqual(tally.aligned_apart, reports)
                self.assertLessEqual(tally.missed, binomial_limit(tally.passes, 0.03))

    def test_a_real_difference_is_found(self) -> None:
        # Arrays 10% faster, every routine and loop body a fifth slower across a line, a
        # process's ratio straying by 5%: "arrays faster" in at least 95% of passes.
        tally = simulate(
            Truth(ratio=1.10, process_cv=0.05, aliased_cv=0.05, effects=PLACEMENT), 40, seed=22
        )
        self.assertLessEqual(tally.passes - tally.arrays_faster, binomial_limit(tally.passes, 0.05))
        self.assertLessEqual(tally.missed, binomial_limit(tally.passes, 0.03))


if __name__ == "__main__":
    unittest.main()
