"""The answer's precision: what the runner projects from the noise it sees, and what the page
says more processes would buy, against the report's own intervals on synthetic builds of known
noise."""

import dataclasses
import math
import re
import statistics
import unittest

import design_fixtures as design
from fixtures import analysed, pair, results, spaced

from form_tables import TWO_FORMS
from report.files import page
from report.model import placement_factors, precision
from report.model.analysis import analyse

NOISE = 0.03


def design_levels() -> list[dict[str, float | None]]:
    """The factors' levels of the synthetic builds' layouts of the design."""
    build = design.build()
    layouts = [layout for layout in build.layouts if layout.role == "design"]
    found = []
    for (*_, aliased), layout in zip(design.design(), layouts):
        levels = placement_factors.code_levels(layout.placement, TWO_FORMS)
        levels[placement_factors.DATA_FACTOR.name] = 1.0 if aliased else 0.0
        found.append(levels)
    return found


def warm_half_width(processes: int, seed: int) -> tuple[float, str | None]:
    """A synthetic build's warm interval's half-width, and the page's line on more processes."""
    (report,) = analyse([design.build(process_noise=NOISE, processes=processes, seed=seed)])
    (warm,) = [v for v in report.verdicts if v.state == "warm"]
    assert warm.ci_low is not None and warm.ci_high is not None
    return math.sqrt(warm.ci_high / warm.ci_low) - 1, precision.more_processes_line(report.verdicts)


class Projection(unittest.TestCase):
    def test_the_leverage_of_designs_whose_answer_is_known(self) -> None:
        factors = placement_factors.factors(TWO_FORMS)
        blank = dict.fromkeys((f.name for f in factors), None)
        first, second = factors[0].name, factors[1].name
        # (case, each layout's levels, the leverage, the parameters)
        cases = [
            ("no factor varies: the mean of 8 layouts", [blank] * 8, 1 / 8, 1),
            (
                "a factor the same everywhere is left out",
                [dict(blank, **{first: 1.0})] * 8,
                1 / 8,
                1,
            ),
            (
                "one balanced factor: the mean of the 4 layouts without it",
                [dict(blank, **{first: float(i % 2)}) for i in range(8)],
                1 / 4,
                2,
            ),
            (
                "two crossed factors: the corner from 2 of 8, (1 + 1 + 1) / 8",
                [dict(blank, **{first: float(i % 2), second: float(i // 2 % 2)}) for i in range(8)],
                3 / 8,
                3,
            ),
        ]
        for case, levels, leverage, parameters in cases:
            with self.subTest(case):
                found = precision.answer_leverage(levels)
                self.assertAlmostEqual(found[0], leverage)
                self.assertEqual(found[1], parameters)

    def test_the_projection_is_the_interval_the_report_then_gives(self) -> None:
        # A synthetic build's processes move each form by NOISE, so the ratio by NOISE * sqrt 2;
        # the projection from that truth against the intervals of 30 seeded builds.
        leverage, parameters = precision.answer_leverage(design_levels())
        for processes in (2, 4):
            with self.subTest(processes=processes):
                projected = precision.design_half_width(
                    NOISE * math.sqrt(2),
                    leverage,
                    processes,
                    32,
                    parameters,
                    precision.confidence(len(design.PASSES)),
                )
                assert projected is not None
                found = [warm_half_width(processes, seed)[0] for seed in range(30)]
                self.assertLess(abs(statistics.median(found) / projected - 1), 0.1)

    def test_twice_the_processes_buy_what_the_page_says(self) -> None:
        # From the default 3 processes a layout to 6, over 30 seeded builds of each.
        said, found = [], []
        for seed in range(30):
            half, line = warm_half_width(3, seed)
            assert line is not None
            shown = re.findall(r"±([0-9.]+)%", line)
            self.assertEqual(shown[0], f"{half * 100:.1f}")
            said.append(float(shown[1]) / 100)
            found.append(warm_half_width(6, 100 + seed)[0])
        self.assertLess(abs(statistics.median(found) / statistics.median(said) - 1), 0.1)

    def test_the_page_says_it_where_the_answer_is_fitted_across_layouts(self) -> None:
        text = page.render(analyse([design.build(processes=3)]))
        self.assertRegex(
            text,
            r"synthetic: with 3 processes a layout the warm passes&#39; intervals reach ±[0-9.]+%; "
            r"twice as many \(--processes 6, or ARRAYS_VS_CLASSES_REPORT_PROCESSES=6 for the "
            r"report target\) would narrow them to about ±[0-9.]+%",
        )
        one = page.render(analysed(results(pair(spaced(2.0), spaced(3.0)))))
        self.assertNotIn("twice as many", one)

    def test_the_line_names_the_widest_warm_interval(self) -> None:
        (report,) = analyse([design.build(processes=3)])
        (warm,) = [v for v in report.verdicts if v.state == "warm"]
        assert warm.ci_low is not None and warm.ci_high is not None
        # Another warm pass, its interval twice as wide on the log scale.
        wider = dataclasses.replace(
            warm,
            elements=8192,
            ci_low=warm.ratio * (warm.ci_low / warm.ratio) ** 2,
            ci_high=warm.ratio * (warm.ci_high / warm.ratio) ** 2,
        )
        assert wider.ci_low is not None and wider.ci_high is not None
        half = math.sqrt(wider.ci_high / wider.ci_low) - 1
        for passes in ((warm, wider), (wider, warm)):
            line = precision.more_processes_line(passes)
            assert line is not None
            self.assertIn(f"intervals reach ±{half:.1%}", line)


if __name__ == "__main__":
    unittest.main()
