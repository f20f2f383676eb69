"""The words about the causes: which placements the headline names, where the user's build, the
aligned layout and the program sit among them, read from passes made by hand."""

import dataclasses
import unittest

from fixtures import build_report, cause, fit, layout_verdict, prediction, program_figures, verdict
from form_tables import TWO_FORMS

from report.model.causes import Prediction
from report.model.verdict_records import Verdict
from report.reading.results import ELEMENT_COUNT
from report.words import causes_summary

OPERATOR = "xyz::operator+ crosses a 64-byte line"
ADD_ARRAYS = "add_arrays crosses a 64-byte line"
VECTOR_LOOP = "the vector loop's body crosses a 64-byte line"
OPERATOR_WINDOW = "xyz::operator+ crosses a 32-byte window"
DATA = "the sum shares a source's offset in a page"

UNITS = TWO_FORMS.units


def fitted(state: str = "warm", elements: int = 512, *causes: tuple[str, str, float]) -> Verdict:
    """A pass with a model that names the given (factor, response, effect)s."""
    return verdict(state, elements, fit=fit(), causes=tuple(cause(*c) for c in causes))


def placed(*layouts: tuple[str, float, dict[str, float]], **changes: object) -> Verdict:
    """A fitted warm pass whose layouts are (role, ratio, levels)."""
    per_layout = tuple(
        layout_verdict(role, ratio, levels=levels) for role, ratio, levels in layouts
    )
    return dataclasses.replace(fitted(), per_layout=per_layout, **changes)


class Phrases(unittest.TestCase):
    def test_placements_as_what_a_build_puts_where(self) -> None:
        # (factors, as a build puts them)
        cases = [
            ([OPERATOR], "xyz::operator+ across a 64-byte line"),
            (
                [OPERATOR, VECTOR_LOOP],
                "xyz::operator+ and the vector loop's body across a 64-byte line",
            ),
            (
                [ADD_ARRAYS, OPERATOR, VECTOR_LOOP],
                "add_arrays, xyz::operator+ and the vector loop's body across a 64-byte line",
            ),
            (
                [ADD_ARRAYS, OPERATOR_WINDOW],
                "add_arrays across a 64-byte line and xyz::operator+ across a 32-byte window",
            ),
            (
                [DATA, ADD_ARRAYS],
                "the sum at a source's offset in a page and add_arrays across a 64-byte line",
            ),
        ]
        for names, text in cases:
            with self.subTest(names=names):
                self.assertEqual(causes_summary.puts(names), text)

    def test_ratios_by_state_warm_first_one_or_many(self) -> None:
        # (passes as (state, ratio), as written)
        cases = [
            ([("warm", 1.31), ("warm", 1.4)], "1.310-1.400 in the warm passes"),
            ([("cold", 1.031)], "1.031 in the cold pass"),
            (
                [("cold", 1.0), ("warm", 1.2), ("cold", 1.0004)],
                "1.200 in the warm pass and 1.000 in the cold passes",
            ),
        ]
        for found, text in cases:
            with self.subTest(found=found):
                layouts = [(verdict(state), value) for state, value in found]
                self.assertEqual(causes_summary.by_state(layouts), text)
        self.assertEqual(causes_summary.span([0.404, 0.6], digits=0), "0-1")
        self.assertEqual(causes_summary.change(1.19), "+19%")
        self.assertEqual(causes_summary.change(0.84), "-16%")


class HeadlineCauses(unittest.TestCase):
    def test_the_main_causes_of_each_response_at_least_half_the_largest(self) -> None:
        # On the log scale: +20% is 0.182, +10% 0.095 (kept), +9% 0.086 (left to the table).
        passes = [
            fitted(
                "warm",
                512,
                (VECTOR_LOOP, "ratio", 1.2),
                (OPERATOR, "ratio", 1.1),
                (ADD_ARRAYS, "ratio", 1.09),
                (ADD_ARRAYS, "array", 1.3),
            )
        ]
        self.assertEqual(
            causes_summary.headline_causes(passes),
            [
                (ADD_ARRAYS, {"array": [1.3]}),
                (VECTOR_LOOP, {"ratio": [1.2]}),
                (OPERATOR, {"ratio": [1.1]}),
            ],
        )

    def test_over_the_passes_each_cause_by_its_largest_effect(self) -> None:
        # The vector loop's body +2% in one pass and +20% in the other: kept, and first; then
        # by the change in percent, -15% before +12%.
        passes = [
            fitted("warm", 512, (VECTOR_LOOP, "ratio", 1.02), (OPERATOR, "ratio", 1.12)),
            fitted("warm", 4096, (VECTOR_LOOP, "ratio", 1.2), (ADD_ARRAYS, "ratio", 0.85)),
        ]
        self.assertEqual(
            causes_summary.headline_causes(passes),
            [
                (VECTOR_LOOP, {"ratio": [1.02, 1.2]}),
                (ADD_ARRAYS, {"ratio": [0.85]}),
                (OPERATOR, {"ratio": [1.12]}),
            ],
        )
        # A cause of exactly half the largest's size is a main one.
        half = [fitted("warm", 512, (OPERATOR, "ratio", 4.0), (ADD_ARRAYS, "ratio", 2.0))]
        self.assertEqual(
            [factor for factor, _ in causes_summary.headline_causes(half)], [OPERATOR, ADD_ARRAYS]
        )

    def test_a_cause_not_named_is_not_said(self) -> None:
        quiet = verdict(fit=fit(), causes=(cause(OPERATOR, "xyz", 1.5, named=False),))
        self.assertEqual(causes_summary.headline_causes([quiet]), [])
        self.assertIsNone(causes_summary.moves([quiet], "anywhere"))

    def test_what_placement_moves(self) -> None:
        # (the causes named, what the sentence says is moved)
        cases = [
            ([(OPERATOR, "xyz", 1.19)], "the forms"),
            ([(OPERATOR, "ratio", 1.19)], "the ratio"),
            ([(OPERATOR, "xyz", 1.19), (OPERATOR, "ratio", 1.19)], "the forms and their ratio"),
        ]
        for named, what in cases:
            with self.subTest(what):
                text = causes_summary.moves([fitted("warm", 512, *named)], "here")
                self.assertEqual(text and text.partition(" here:")[0], f"Placement moves {what}")
        both = causes_summary.moves(
            [fitted("warm", 512, (OPERATOR, "xyz", 1.19), (OPERATOR, "ratio", 1.2))], "here"
        )
        self.assertEqual(
            both,
            "Placement moves the forms and their ratio here: where "
            f"{OPERATOR}, xyz takes +19% and xyz/array moves +20%.",
        )


class CausesLine(unittest.TestCase):
    def test_no_model_no_line(self) -> None:
        self.assertIsNone(causes_summary.causes_line(build_report(verdict())))

    def test_the_passes_it_speaks_of(self) -> None:
        cold = fitted("cold", ELEMENT_COUNT, (OPERATOR, "xyz", 1.19))
        other = fitted("cold", 512, (OPERATOR, "xyz", 1.15))
        # (case, passes, how the line starts)
        cases = [
            (
                "no pass names a cause",
                [fitted(), fitted("cold", ELEMENT_COUNT)],
                "No placement the layouts vary moves either form or their ratio in the warm "
                "passes.",
            ),
            ("no warm pass fitted", [verdict(), cold], "Placement moves the forms in its passes: "),
            (
                "one cold pass names a cause",
                [fitted(), cold],
                "No placement the layouts vary moves either form or their ratio in the warm "
                f"passes. Placement moves the forms in the cold pass of {ELEMENT_COUNT} "
                "elements: ",
            ),
            (
                "two cold passes do",
                [fitted(), cold, other],
                "No placement the layouts vary moves either form or their ratio in the warm "
                "passes. Placement moves the forms in the cold passes: where "
                f"{OPERATOR}, xyz takes +15% to +19%.",
            ),
        ]
        for case, passes, start in cases:
            with self.subTest(case):
                line = causes_summary.causes_line(build_report(*passes))
                assert line is not None
                self.assertTrue(line.startswith(start), line)
        # Where nothing is named, the share the placements explain is not said.
        quiet = causes_summary.causes_line(build_report(fitted(), fitted("cold", ELEMENT_COUNT)))
        self.assertEqual(quiet, cases[0][2])

    def test_how_much_the_placements_explain(self) -> None:
        def share(value: float | None, lack_of_fit_p: float = 0.5, elements: int = 512) -> Verdict:
            named = (cause(OPERATOR, "ratio", 1.2),)
            model = fit(adjusted_r_squared=value, lack_of_fit_p=lack_of_fit_p)
            return verdict("warm", elements, fit=model, causes=named)

        # (case, passes, what follows the causes)
        cases = [
            (
                "one pass",
                [share(0.5)],
                " Together the placements explain 50% of the variance between layouts' ratios "
                "(adjusted R², at least 0).",
            ),
            (
                "passes apart, one without a share",
                [share(0.404), share(None, elements=4096), share(0.6, elements=8192)],
                " Together the placements explain 40-60% of the variance",
            ),
            (
                "spread the model leaves unexplained",
                [share(None, 0.01), share(None, 0.2, 4096), share(None, 0.001, 8192)],
                " At warm 512, warm 8192 the layouts spread more than the model and their "
                "processes' noise explain: something the design does not vary moves the answer.",
            ),
        ]
        for case, passes, words in cases:
            with self.subTest(case):
                line = causes_summary.causes_line(build_report(*passes))
                assert line is not None
                after = line.partition("xyz/array moves +20%.")[2]
                self.assertTrue(after.startswith(words), after)


class OwnBuild(unittest.TestCase):
    def test_where_the_users_build_sits(self) -> None:
        named = (cause(OPERATOR, "ratio", 1.2), cause(ADD_ARRAYS, "ratio", 0.9))
        warm = placed(
            ("as built", 1.2, {OPERATOR: 1.0, ADD_ARRAYS: 0.0}),
            ("aligned", 1.0, {}),
            causes=named,
        )
        line = causes_summary.own_build_line(build_report(warm))
        assert line is not None
        self.assertTrue(
            line.startswith(
                "Your build puts xyz::operator+ across a 64-byte line: there the ratio is "
                "1.200 in the warm pass. The aligned layout"
            ),
            line,
        )
        # None of the named placements, and the model's prediction where it has one.
        predicting = dataclasses.replace(
            warm,
            per_layout=(
                layout_verdict("as built", 1.1, levels={ADD_ARRAYS: 1.0}),
                layout_verdict("aligned", 1.0),
            ),
            causes=named[:1],
        )
        cold = dataclasses.replace(
            predicting,
            state="cold",
            per_layout=(
                layout_verdict("as built", 1.3, predicted=prediction(1.25)),
                layout_verdict("aligned", 1.0),
            ),
        )
        line = causes_summary.own_build_line(build_report(predicting, cold))
        assert line is not None
        self.assertTrue(
            line.startswith(
                "Your build has none of the placements that move the ratio: there the ratio is "
                "1.100 in the warm pass and 1.300 in the cold pass (the model predicts 1.250 "
                "in the cold pass). The aligned"
            ),
            line,
        )

    def test_no_line_without_the_users_build_in_every_pass(self) -> None:
        with_build = placed(("as built", 1.2, {}))
        without = placed(("design", 1.2, {}))
        for case, passes in (
            ("no model", [verdict()]),
            ("a pass without it", [with_build, dataclasses.replace(without, state="cold")]),
        ):
            with self.subTest(case):
                self.assertIsNone(causes_summary.own_build_line(build_report(*passes)))
        # Without an aligned layout, the user's build alone.
        line = causes_summary.own_build_line(build_report(with_build))
        self.assertEqual(
            line,
            "Your build has none of the placements that move the ratio: there the ratio is "
            "1.200 in the warm pass.",
        )


class Aligned(unittest.TestCase):
    def test_what_the_aligned_layout_still_crosses(self) -> None:
        clear = placed(("aligned", 1.0, {OPERATOR: 0.0, DATA: 1.0}))
        self.assertEqual(
            causes_summary.aligned_line([clear], UNITS),
            "The aligned layout, the timed code's 2 units (src/xyz.cpp and bench/passes.cpp) "
            "built with -falign-functions=64 -falign-loops=64, crosses no line and no 32-byte "
            "window and gives 1.000 in the warm pass.",
        )
        self.assertIsNone(causes_summary.aligned_line([clear, placed(("design", 1.0, {}))], UNITS))
        self.assertIsNone(causes_summary.aligned_line([], UNITS))
        # Results whose table names no units.
        self.assertIn(
            "The aligned layout, the timed code built with",
            causes_summary.aligned_line([clear], ()) or "",
        )

    def test_measured_against_the_models_prediction(self) -> None:
        def compared(low: float, high: float | None = None, elements: int = 512) -> Verdict:
            against = None if high is None else Prediction((low + high) / 2, low, high, 0.5)
            layout = layout_verdict("aligned", 1.0, against_prediction=against)
            return dataclasses.replace(fitted(elements=elements), per_layout=(layout,))

        # (case, passes as (low, high) of measured / predicted, how the line ends)
        cases: list[tuple[str, list[tuple[float, float | None]], str]] = [
            ("agree in every pass", [(0.99, 1.01), (0.98, 1.0)], " agree in every pass."),
            ("an interval from 1", [(1.0, 1.04)], " agree in every pass."),
            ("one pass unpaired", [(0.99, 1.01), (1.0, None)], " every pass that gives both."),
            (
                "one pass apart",
                [(1.02, 1.06), (0.9, 1.1)],
                " At warm 512 (measured / predicted 1.040, 97.5% CI 1.020-1.060) it measured "
                "further from what the model predicts for its placement than their two intervals "
                "allow: something the model does not hold moves it.",
            ),
            ("no pass paired", [(1.0, None)], " and gives 1.000 in the warm pass."),
        ]
        for case, intervals, end in cases:
            with self.subTest(case):
                passes = [
                    compared(low, high, 512 * 2**i) for i, (low, high) in enumerate(intervals)
                ]
                line = causes_summary.aligned_line(passes, UNITS)
                assert line is not None
                self.assertTrue(line.endswith(end), line)


class ProgramLine(unittest.TestCase):
    def test_where_the_program_sits_and_what_it_measured(self) -> None:
        own = fitted("cold", ELEMENT_COUNT, (ADD_ARRAYS, "ratio", 0.85), (OPERATOR, "ratio", 1.2))
        build = build_report(
            own,
            program=program_figures(ratio=0.9, ci_low=0.88, ci_high=0.92),
            program_predicted=prediction(0.85, 0.02),
            program_levels={ADD_ARRAYS: 1.0, OPERATOR: 0.0},
        )
        self.assertEqual(
            causes_summary.program_line(build),
            f"In its own pass (cold, {ELEMENT_COUNT} elements), the program's own executable puts "
            "add_arrays across a 64-byte line; its 40 runs measured 0.900 (0.880-0.920), the "
            "model of that pass predicts 0.850 (0.830-0.870) there: further apart than the model "
            "accounts for, so something that differs between the program's pass and the "
            "companion's moves it.",
        )

    def test_intervals_that_meet_or_part(self) -> None:
        own = fitted("cold", ELEMENT_COUNT)
        # (case, the runs' ratio and interval, the prediction's interval, whether they part)
        cases = [
            ("overlapping", (0.9, 0.88, 0.92), (0.85, 0.91), False),
            ("touching from below", (0.9, 0.88, 0.92), (0.92, 0.96), False),
            ("touching from above", (0.9, 0.88, 0.92), (0.84, 0.88), False),
            ("runs above", (0.9, 0.88, 0.92), (0.8, 0.87), True),
            ("runs below", (0.9, 0.88, 0.92), (0.93, 0.99), True),
            ("no interval of the runs, inside", (0.9, None, None), (0.89, 0.91), False),
            ("no interval of the runs, outside", (0.9, None, None), (0.91, 0.95), True),
        ]
        for case, (ratio, low, high), (p_low, p_high), parts in cases:
            with self.subTest(case):
                build = build_report(
                    own,
                    program=program_figures(ratio=ratio, ci_low=low, ci_high=high),
                    program_predicted=Prediction((p_low + p_high) / 2, p_low, p_high, 0.5),
                )
                line = causes_summary.program_line(build)
                assert line is not None
                self.assertEqual("further apart" in line, parts, line)
                self.assertIn(
                    "measured 0.900, the model" if low is None else "measured 0.900 (0.880", line
                )

    def test_no_line_without_the_programs_ratio(self) -> None:
        for case, figures in (
            ("not run", None),
            ("no ratio", program_figures(ratio=None, ci_low=None, ci_high=None)),
        ):
            with self.subTest(case):
                self.assertIsNone(causes_summary.program_line(build_report(program=figures)))
        # Without its own pass, the program's placement moves nothing the report measured.
        line = causes_summary.program_line(
            build_report(verdict("warm", 512), program=program_figures())
        )
        self.assertEqual(
            line,
            f"In its own pass (cold, {ELEMENT_COUNT} elements), the program's own executable puts "
            "none of its code where a placement moves that pass's ratio; its 40 runs measured "
            "1.100 (1.050-1.150).",
        )


if __name__ == "__main__":
    unittest.main()
