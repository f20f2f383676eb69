"""The promises of the 2 x 2's contrasts, checked by simulation with known truths on the design's
own placements: how often a report's three intervals all hold the truth, and how often it
names a contrast that is zero, each held to its promise with a binomial tolerance."""

import math
import unittest
from collections.abc import Mapping
from dataclasses import dataclass
from types import MappingProxyType

import numpy
from design_fixtures import PLACEMENT, design, placement
from form_tables import FOUR_FORMS, TWO_FORMS
from test_promises import binomial_limit

from report.model import effects, placement_factors
from report.reading.results import Layout, Quad, Results, Sample

MARGIN = 3.0
# A report of one warm pass with effects: a family of three contrasts.
FAMILY = 3
ORDER = ("xyz::operator+", "add_arrays", "array loop", "vector loop")
PLACED = [
    placement(dict(zip(ORDER, (16 * s for s in slots))), 0x5000 + 0x1000 * number)
    for number, (*slots, _) in enumerate(design())
]
ALIASED = [aliased for *_, aliased in design()]
LEVELS = [placement_factors.code_levels(spots, TWO_FORMS) for spots in PLACED]
GRID = effects.cells(FOUR_FORMS)
assert GRID is not None
REPORTS = 200


@dataclass(frozen=True)
class Truth:
    """Each form's time over array's where nothing is misplaced (1 where not given), the
    program's forms slowed by a fifth where their code crosses a line, and the contrasts those
    times give, worked by hand; how far a layout's and a process's times stray (each form its
    own), and a quad's."""

    costs: Mapping[str, float]
    contrasts: Mapping[str, float]
    layout_cv: float = 0.01
    process_cv: float = 0.02
    quad_cv: float = 0.01


def one_build(rng: numpy.random.Generator, truth: Truth) -> Results:
    """The design's 32 layouts, two processes each of four quads of the warm pass."""
    names = [form.name for form in FOUR_FORMS.forms]
    base = numpy.log([2.0 * truth.costs.get(name, 1.0) for name in names])
    layouts = []
    for number, (spots, levels, aliased) in enumerate(zip(PLACED, LEVELS, ALIASED)):
        placed = numpy.array(
            [
                sum(
                    math.log(by_form.get(name, 1.0))
                    for factor, by_form in PLACEMENT.items()
                    if levels[factor]
                )
                for name in names
            ]
        )
        own = base + placed + rng.normal(0.0, truth.layout_cv, len(names))
        offsets = (64, 64, 64) if aliased else (64, 1024, 2048)
        processes, quads = [], []
        for _ in range(2):
            process = own + rng.normal(0.0, truth.process_cv, len(names))
            processes.append(
                MappingProxyType(
                    {
                        (name, "call", "warm", 512): (Sample(512 * math.exp(t), None, offsets),)
                        for name, t in zip(names, process)
                        if name in ("array", "xyz")
                    }
                )
            )
            times = process + rng.normal(0.0, truth.quad_cv, (4, len(names)))
            quads.append(
                MappingProxyType(
                    {
                        ("warm", 512): tuple(
                            Quad(dict(zip(names, numpy.exp(row).tolist())), 1.25, 8)
                            for row in times
                        )
                    }
                )
            )
        layouts.append(Layout(f"design {number}", "design", spots, tuple(processes), tuple(quads)))
    return Results("simulated.json", {}, {}, FOUR_FORMS, tuple(layouts))


@dataclass
class Tally:
    reports: int = 0
    # Reports where an interval missed its contrast's truth.
    missed: int = 0
    # Reports that named a contrast whose truth is 1.
    named_zero: int = 0


def simulate(truth: Truth, seed: int) -> Tally:
    rng = numpy.random.default_rng(seed)
    expected = truth.contrasts
    tally = Tally()
    assert GRID is not None
    for _ in range(REPORTS):
        found = effects.judged_contrasts(one_build(rng, truth), GRID, ("warm", 512), FAMILY, MARGIN)
        assert found is not None
        tally.reports += 1
        tally.missed += any(
            not c.value.ci_low <= expected[c.name] <= c.value.ci_high for c in found
        )
        tally.named_zero += any(c.shown for c in found if math.isclose(expected[c.name], 1.0))
    return tally


class Promises(unittest.TestCase):
    def test_the_intervals_hold_the_truth_and_no_zero_contrast_is_named(self) -> None:
        # (case, each form's cost over array, the storage, the result and the interaction)
        cases: list[tuple[str, dict[str, float], tuple[float, float, float]]] = [
            ("nothing differs", {}, (1.0, 1.0, 1.0)),
            (
                "the result's passing costs 10%",
                {"xyz": 1.1, "array_by_value": 1.1},
                (1.0, 1.1, 1.0),
            ),
            ("the storage costs 10%", {"xyz": 1.1, "xyz_by_pointer": 1.1}, (1.1, 1.0, 1.0)),
            (
                "by value costs a fifth with class storage alone",
                {"xyz": 1.2},
                (math.sqrt(1.2), math.sqrt(1.2), 1.2),
            ),
        ]
        for seed, (case, costs, contrasts) in enumerate(cases):
            with self.subTest(case):
                truth = Truth(costs, dict(zip(effects.CONTRASTS, contrasts)))
                tally = simulate(truth, seed)
                # The family's three intervals together hold the truth at 95%.
                self.assertLessEqual(tally.missed, binomial_limit(tally.reports, 0.05))
                self.assertLessEqual(tally.named_zero, binomial_limit(tally.reports, 0.05))


if __name__ == "__main__":
    unittest.main()
