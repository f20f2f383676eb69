"""The charts, set in line on one page beside each other."""

import dataclasses
import re
import unittest
import unittest.mock
import warnings

from matplotlib.collections import LineCollection
from matplotlib.colors import to_hex
from matplotlib.figure import Figure

import design_fixtures as design
from design_fixtures import (
    ADD_ARRAYS_LINE,
    ARRAY_LOOP_LINE,
    OPERATOR_LINE,
    PLACEMENT,
    VECTOR_LOOP_LINE,
)
from fixtures import COLD, HOSTILE, analysed, pair, results, spaced

from form_tables import TWO_FORMS
from report.files import charts
from report.model.analysis import analyse


class Charts(unittest.TestCase):
    def test_ids_are_unique_on_the_page_and_references_stay_in_their_chart(self) -> None:
        samples = pair(spaced(2.0), spaced(3.0), ("call/warm/512", "in_line/warm/1000000"))
        samples |= pair(spaced(2.0), spaced(3.0), ("call/warm/1000000", COLD))
        builds = analysed(results(samples), results(samples, {"compiler": "other"}))
        svgs = [charts.times_chart(builds), charts.decomposition_chart(builds)]
        ids = [found for svg in svgs for found in re.findall(r'\bid="([^"]+)"', svg)]
        self.assertEqual(len(ids), len(set(ids)))
        for svg, prefix in zip(svgs, ("chart-times", "chart-decomposition")):
            with self.subTest(prefix):
                self.assertTrue(svg.startswith(f'<svg id="{prefix}" role="img"'), svg[:80])
                self.assertNotIn("xmlns", svg)
                own = set(re.findall(r'\bid="([^"]+)"', svg))
                references = re.findall(r'(?:href="#|url\(#)([^")]+)', svg)
                self.assertTrue(references)
                self.assertLessEqual(set(references), own)

    def test_a_legend_shared_by_the_panels_sits_below_them(self) -> None:
        samples = pair(spaced(2.0), spaced(3.0), ("call/warm/512", "in_line/warm/1000000", COLD))
        samples |= pair(spaced(2.0), spaced(3.0), ("call/warm/1000000",))
        builds = analysed(results(samples), results(samples, {"compiler": "other"}))
        (design_build,) = analyse([design.build(effects=PLACEMENT, process_noise=0.005)])
        charted = [
            (charts.times_chart, builds),
            (charts.layouts_chart, [design_build]),
        ]
        for chart, shown in charted:
            with (
                self.subTest(chart.__name__),
                unittest.mock.patch.object(charts, "svg_of", wraps=charts.svg_of) as svg_of,
            ):
                chart(shown)
                figure = svg_of.call_args.args[0]
                (legend,) = figure.legends
                lowest = min(ax.get_window_extent().y0 for ax in figure.axes if ax.get_visible())
                self.assertLessEqual(legend.get_window_extent().y1, lowest)

    def test_outside_text_stays_text(self) -> None:
        builds = analysed(results(pair(spaced(2.0), spaced(3.0)), HOSTILE))
        svg = charts.times_chart(builds)
        self.assertIn(r"$\frac{1}{0}$ &amp; co", svg)
        self.assertNotIn("<script", svg)

    def test_the_extremes_the_input_allows(self) -> None:
        # Times from a few ns per pass to decades, in one build, and negative parts.
        samples = pair([3e-9] * 3, [9e11] * 3, ("call/warm/512", "in_line/warm/1000000", COLD))
        samples |= pair([9e11] * 3, [3e-9] * 3, ("call/warm/1000000",))
        builds = analysed(results(samples, HOSTILE), results(samples, {"compiler": "a$b"}))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            for svg in (charts.times_chart(builds), charts.decomposition_chart(builds)):
                self.assertTrue(svg.startswith("<svg"))
        self.assertEqual([str(w.message) for w in caught], [])


class Layouts(unittest.TestCase):
    def test_each_layout_by_whose_code_holds_its_named_causes(self) -> None:
        (build,) = analyse([design.build(effects=PLACEMENT, process_noise=0.005)])
        v = build.verdicts[0]
        groups = {}
        for layout in v.per_layout:
            array = layout.levels[ADD_ARRAYS_LINE] or layout.levels[ARRAY_LOOP_LINE]
            xyz = layout.levels[OPERATOR_LINE] or layout.levels[VECTOR_LOOP_LINE]
            groups[(bool(array), bool(xyz))] = charts.group(layout, v, TWO_FORMS)[0]
        self.assertEqual(
            groups,
            {
                (False, False): "no named cause of the ratio here",
                (True, False): "a named cause in the array form's code",
                (False, True): "a named cause in the xyz form's code",
                (True, True): "named causes in both forms' code",
            },
        )
        svg = charts.layouts_chart([build])
        self.assertTrue(svg.startswith('<svg id="chart-layouts" role="img"'))
        self.assertIn("star: the user's build", svg)

    def test_an_interval_is_drawn_as_it_is_wherever_the_ratio_lies(self) -> None:
        # The ratio of the medians can lie outside the interval of the pairwise ratios (a hair
        # above it among 2000 near-tied repetitions, or far from it where processes differ):
        # the interval is drawn from its low to its high end all the same.
        (build,) = analyse([design.build(process_noise=0.005)])
        v = build.verdicts[0]
        ratio = v.per_layout[0].ratio
        cases = [
            ("a hair above", ratio - 0.01, ratio - 1.4e-8),
            ("below", ratio + 0.002, ratio + 0.01),
            ("inside", ratio - 0.01, ratio + 0.02),
        ]
        for case, low, high in cases:
            with self.subTest(case):
                moved = dataclasses.replace(v.per_layout[0], ci_low=low, ci_high=high)
                verdict = dataclasses.replace(v, per_layout=(moved, *v.per_layout[1:]))
                ax = Figure().subplots()
                charts.layout_axes(ax, verdict, {}, TWO_FORMS)
                assert moved.predicted is not None
                predicted = moved.predicted.value
                # Each segment drawn, with its colour: the layout's group's.
                drawn = [
                    ([tuple(point) for point in segment], to_hex(colour))
                    for lines in ax.collections
                    if isinstance(lines, LineCollection)
                    for segment, colour in zip(lines.get_segments(), lines.get_colors())
                ]
                group_colour = to_hex(charts.group(moved, verdict, TWO_FORMS)[1])
                self.assertIn(([(predicted, low), (predicted, high)], group_colour), drawn)
                self.assertTrue(
                    charts.layouts_chart([dataclasses.replace(build, verdicts=(verdict,))])
                )

    def test_each_panel_has_the_line_of_a_perfect_prediction_and_each_row_its_label(self) -> None:
        (build,) = analyse([design.build(effects=PLACEMENT, process_noise=0.005)])
        with unittest.mock.patch.object(charts, "svg_of", wraps=charts.svg_of) as svg_of:
            charts.layouts_chart([build, build])
        figure = svg_of.call_args.args[0]
        panels = [ax for ax in figure.axes if ax.get_visible()]
        self.assertEqual(len(panels), 4)
        # Two passes a row: the label of the y axis on the first of each.
        self.assertEqual([bool(ax.get_ylabel()) for ax in panels], [True, False, True, False])
        for ax, v in zip(panels, build.verdicts * 2):
            with self.subTest(ax.get_title()):
                diagonals = [
                    list(line.get_xdata())
                    for line in ax.get_lines()
                    if len(line.get_xdata()) == 2
                    and list(line.get_xdata()) == list(line.get_ydata())
                ]
                self.assertEqual(len(diagonals), 1, "one line of y = x")
                # Across every layout, measured and predicted.
                low, high = diagonals[0]
                for layout in v.per_layout:
                    predicted = layout.predicted.value if layout.predicted else v.ratio
                    self.assertTrue(low < layout.ratio < high and low < predicted < high)


class Stacking(unittest.TestCase):
    def test_negative_parts_go_down_from_zero(self) -> None:
        # (parts, bar by bar; where each part's bar starts)
        cases = [
            ([[1.0, 2.0], [0.5, 1.0], [3.0, 1.0]], [[0.0, 0.0], [1.0, 2.0], [1.5, 3.0]]),
            ([[1.0, 2.0], [-0.5, 1.0], [3.0, -1.0]], [[0.0, 0.0], [0.0, 2.0], [1.0, 0.0]]),
            ([[2.0], [-0.02], [-1.0], [1.0]], [[0.0], [0.0], [-0.02], [2.0]]),
        ]
        for parts, bottoms in cases:
            with self.subTest(parts=parts):
                self.assertEqual(charts.stacked(parts), bottoms)


if __name__ == "__main__":
    unittest.main()
