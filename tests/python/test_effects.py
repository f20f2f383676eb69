"""The 2 x 2's effects: the contrasts of a quad's four times, which difference a build where only
one of them costs is said to carry the answer, and the effects on the page and in
verdicts.json."""

import dataclasses
import math
import re
import unittest
from types import MappingProxyType
from typing import Any

import design_fixtures as design
from scipy.stats import ttest_1samp
from fixtures import pair, results, spaced
from form_tables import FOUR, FOUR_FORMS, TABLE, context, forms, further_form
from tool_io.input_file import BadInput

from report.words import effect_words

from report.model import effects

from report.files import page, verdicts_json
from report.model.analysis import BuildReport, analyse
from report.model.causes import Prediction
from report.model.effect_records import Contrast, EffectKind
from report.reading.companion_json import load_document
from report.reading.results import Quad

# The further forms' times over array's, and xyz's, where only the result's passing costs 10%
# and where only the storage does.
RESULT_COSTS = {"xyz": 1.1, "array_by_value": 1.1, "xyz_by_pointer": 1.0}
STORAGE_COSTS = {"xyz": 1.1, "array_by_value": 1.0, "xyz_by_pointer": 1.1}
# The forms beyond the program's two, in the table's order.
FURTHER = ("array_by_value", "xyz_by_pointer")


def four_forms(costs: dict[str, float], seed: int = 1, **settings: Any) -> BuildReport:
    """A build of the design timing the four forms in quads, each form COSTS times array's
    where nothing is misplaced, its program's forms slowed where their code crosses a line."""
    build = design.build(
        ratio=costs["xyz"],
        forms=FOUR_FORMS,
        form_ratios=costs,
        quads=6,
        effects=design.PLACEMENT,
        seed=seed,
        **settings,
    )
    (report,) = analyse([build])
    return report


def warm(report: BuildReport) -> Any:
    return next(v for v in report.verdicts if v.state == "warm")


class Figures(unittest.TestCase):
    def test_each_contrast_of_a_quads_four_log_times(self) -> None:
        grid = effects.cells(FOUR_FORMS)
        assert grid is not None
        figures = effects.contrast_figures(grid)
        # (case, times of array, xyz, array_by_value, xyz_by_pointer; storage, result, inter.)
        cases = [
            ("nothing differs", (2.0, 2.0, 2.0, 2.0), (1.0, 1.0, 1.0)),
            ("the result's passing alone", (2.0, 2.2, 2.2, 2.0), (1.0, 1.1, 1.0)),
            ("the storage alone", (2.0, 2.2, 2.0, 2.2), (1.1, 1.0, 1.0)),
            # By value costs a fifth with class storage, nothing with array storage.
            ("an interaction", (2.0, 2.4, 2.0, 2.0), (math.sqrt(1.2), math.sqrt(1.2), 1.2)),
        ]
        for case, times, expected in cases:
            with self.subTest(case):
                quad = Quad(MappingProxyType(dict(zip(("array", "xyz", *FURTHER), times))), 1, 1)
                logs = effects.logs(quad)
                found = [math.exp(figures[name](logs)) for name in effects.CONTRASTS]
                for name, value, truth in zip(effects.CONTRASTS, found, expected):
                    self.assertAlmostEqual(value, truth, msg=name)
                # The program's answer is storage and the result's passing together, exactly.
                self.assertAlmostEqual(found[0] * found[1], times[1] / times[0])

    def test_the_cells_need_every_storage_with_every_result(self) -> None:
        self.assertEqual(
            effects.cells(FOUR_FORMS),
            {
                ("array", "pointer"): "array",
                ("class", "value"): "xyz",
                ("array", "value"): "array_by_value",
                ("class", "pointer"): "xyz_by_pointer",
            },
        )
        self.assertIsNone(effects.cells(design.TWO_FORMS))


class Words(unittest.TestCase):
    def test_each_kind_of_verdict_from_its_interval_alone(self) -> None:
        # (case, the contrast, its interval, the kind, the words, shown)
        cases = [
            (
                "within the margin",
                "storage",
                (0.99, 1.02),
                EffectKind.EQUAL,
                "class storage and array storage equal within 3%",
                False,
            ),
            (
                "beyond it",
                "result",
                (1.05, 1.12),
                EffectKind.SLOWER,
                "returning by value slower than writing through a pointer by 5.0-12.0%",
                True,
            ),
            (
                "beyond it, faster",
                "storage",
                (1 / 1.12, 1 / 1.05),
                EffectKind.FASTER,
                "class storage faster than array storage by 5.0-12.0%",
                True,
            ),
            (
                "reaching an edge",
                "result",
                (1.01, 1.06),
                EffectKind.SLOWER_PERHAPS_EQUAL,
                "returning by value slower than writing through a pointer by 1.0-6.0%, perhaps "
                "within the 3% margin",
                True,
            ),
            (
                "reaching an edge, faster",
                "interaction",
                (1 / 1.06, 1 / 1.01),
                EffectKind.FASTER_PERHAPS_EQUAL,
                "the result's effect with class storage faster "
                "than with array storage by 1.0-6.0%, perhaps within the 3% margin",
                True,
            ),
            (
                "holding 1",
                "storage",
                (1 / 1.04, 1.05),
                EffectKind.NO_DIFFERENCE,
                "no difference shown between class storage and array storage (from 4.0% faster "
                "to 5.0% slower)",
                False,
            ),
        ]
        for case, name, (low, high), kind, words, shown in cases:
            with self.subTest(case):
                value = Prediction(math.sqrt(low * high), low, high, 0.02)
                found = Contrast.judged(name, value, 3, 3.0)
                self.assertEqual((found.kind, found.words, found.shown), (kind, words, shown))
                # Bonferroni over the family of three, at most 1.
                self.assertAlmostEqual(found.p_adjusted, 0.06)
        capped = Contrast.judged("storage", Prediction(1.0, 0.99, 1.01, 0.5), 3, 3.0)
        self.assertEqual(capped.p_adjusted, 1.0)


class Carriers(unittest.TestCase):
    def test_the_difference_that_costs_is_named_and_the_other_is_not(self) -> None:
        # (case, costs, the contrast that costs, the one that does not)
        cases = [
            ("the result's passing", RESULT_COSTS, "result", "storage"),
            ("the storage", STORAGE_COSTS, "storage", "result"),
        ]
        for case, costs, costing, free in cases:
            with self.subTest(case):
                found = warm(four_forms(costs)).effects
                assert found is not None
                self.assertEqual(found.carriers, (costing,))
                self.assertIs(found.contrast(costing).kind, EffectKind.SLOWER)
                self.assertIs(found.contrast(free).kind, EffectKind.EQUAL)
                self.assertIs(found.contrast("interaction").kind, EffectKind.EQUAL)
                # Where nothing is misplaced, though the design's code crosses lines.
                self.assertAlmostEqual(found.contrast(costing).value.value, 1.1, delta=0.01)
                self.assertAlmostEqual(found.contrast(free).value.value, 1.0, delta=0.01)
                times = {f.form: f.value.value for f in found.times}
                self.assertAlmostEqual(times["array"], 2.0, delta=0.03)
                ratios = {f.form: f.value.value for f in found.ratios}
                for form, cost in costs.items():
                    self.assertAlmostEqual(ratios[form], cost, delta=0.01, msg=form)

    def test_the_headline_names_the_carrier_and_not_the_other(self) -> None:
        # (case, costs, words that must appear, words that must not)
        cases = [
            (
                "the result's passing",
                RESULT_COSTS,
                "the result's passing (returning by value " "slower",
                "storage (class storage slower",
            ),
            (
                "the storage",
                STORAGE_COSTS,
                "storage (class storage slower than array storage",
                "the result's passing (returning by value slower",
            ),
        ]
        for case, costs, named, unnamed in cases:
            with self.subTest(case):
                report = four_forms(costs)
                line = effect_words.carrier_line(report)
                assert line is not None
                self.assertIn(f"warm 512: {named}", line)
                self.assertNotIn(unnamed, line)

    def test_both_and_neither(self) -> None:
        both = {"xyz": 1.21, "array_by_value": 1.1, "xyz_by_pointer": 1.1}
        neither = {"xyz": 1.0, "array_by_value": 1.0, "xyz_by_pointer": 1.0}
        for case, costs, carriers, words in (
            ("both", both, ("storage", "result"), "both storage"),
            ("neither", neither, (), "neither shown"),
        ):
            with self.subTest(case):
                report = four_forms(costs)
                found = warm(report).effects
                assert found is not None
                self.assertEqual(found.carriers, carriers)
                self.assertIn(words, effect_words.carrier_line(report) or "")

    def test_the_family_counts_the_contrasts_of_passes_with_effects_alone(self) -> None:
        four = design.build(forms=FOUR_FORMS, form_ratios=RESULT_COSTS, ratio=1.1, quads=6)
        # Beside a build of the program's two forms, whose passes have no effects.
        two = dataclasses.replace(design.build(quads=6, seed=2), path="two.json")
        reports = analyse([four, two])
        found = [v.effects for r in reports for v in r.verdicts if v.effects]
        self.assertEqual([e.family for e in found], [3])
        self.assertAlmostEqual(found[0].contrast_confidence, 1 - 0.05 / 3)
        # The forms' figures at the ratio's level: the report's four passes.
        self.assertAlmostEqual(found[0].confidence, 1 - 0.05 / 4)

    def test_the_design_layouts_quads_are_the_ones_needed(self) -> None:
        build = design.build(forms=FOUR_FORMS, form_ratios=RESULT_COSTS, ratio=1.1, quads=6)

        def without_quads(role: str, count: int) -> Any:
            chosen = [i for i, lay in enumerate(build.layouts) if lay.role == role][:count]
            layouts = tuple(
                dataclasses.replace(lay, quads=()) if i in chosen else lay
                for i, lay in enumerate(build.layouts)
            )
            (report,) = analyse([dataclasses.replace(build, layouts=layouts)])
            return warm(report).effects

        # The user's build and the aligned one are no observations of the model.
        self.assertIsNotNone(without_quads("as built", 1))
        self.assertIsNotNone(without_quads("aligned", 1))
        self.assertIsNone(without_quads("design", 1))

    def test_the_forms_needed_not_measured(self) -> None:
        # Two forms; and four whose quads are not there.
        for case, build in (
            ("two forms", design.build(quads=4)),
            ("no quads", design.build(forms=FOUR_FORMS)),
        ):
            with self.subTest(case):
                (report,) = analyse([build])
                self.assertTrue(all(v.effects is None for v in report.verdicts))
                line = effect_words.carrier_line(report)
                assert line is not None
                self.assertIn("is not measured", line)
        # The cold pass is the program's own, whose quads the split does not read.
        report = four_forms(RESULT_COSTS, passes=(("warm", 512), ("cold", 1000000)))
        self.assertIsNone(next(v for v in report.verdicts if v.state == "cold").effects)


def one_file(costs: dict[str, float]) -> dict[str, Any]:
    """A companion results file of the four forms, its quads' times set by COSTS."""
    quads = [(2.0 + 0.01 * i, 2.0 * costs["xyz"] + 0.01 * i, 1.25) for i in range(9)]
    document = results(
        pair(spaced(2.0), spaced(2.0 * costs["xyz"])), quads={"call/warm/512": quads}
    )
    document["context"]["forms"] = context(FOUR)
    for entry in document["benchmarks"]:
        if entry["name"].startswith("pair/"):
            for form in FURTHER:
                entry[f"{form}_ns"] = entry["array_ns"] * costs[form]
    return document


class OneLayout(unittest.TestCase):
    def test_a_results_file_splits_from_the_mean_over_its_quads(self) -> None:
        (report,) = analyse([load_document(one_file(RESULT_COSTS), "four.json")])
        found = warm(report).effects
        assert found is not None
        self.assertEqual(found.carriers, ("result",))
        self.assertAlmostEqual(found.contrast("storage").value.value, 1.0, delta=0.002)
        self.assertAlmostEqual(found.contrast("result").value.value, 1.1, delta=0.002)
        # From one layout, the t test of the mean of the quads' own contrasts.
        quads = report.results.layouts[0].quads[0][("warm", 512)]
        grid = effects.cells(FOUR_FORMS)
        assert grid is not None
        storage = effects.contrast_figures(grid)["storage"]
        expected = ttest_1samp([storage(effects.logs(q)) for q in quads], 0.0).pvalue
        self.assertAlmostEqual(found.contrast("storage").value.p_value, float(expected))

    def test_one_layouts_every_process_counts(self) -> None:
        # A second process whose by-value forms cost 20%, not 10%: its quads count as much as
        # the first's, and the result's effect lies between the two.
        (report,) = analyse([load_document(one_file(RESULT_COSTS), "four.json")])
        layout = report.results.layouts[0]
        slower = {"xyz": 1.2 / 1.1, "array_by_value": 1.2 / 1.1}
        second = {
            key: tuple(
                dataclasses.replace(
                    q, ns={form: ns * slower.get(form, 1.0) for form, ns in q.ns.items()}
                )
                for q in quads
            )
            for key, quads in layout.quads[0].items()
        }
        both = dataclasses.replace(
            layout, processes=layout.processes * 2, quads=(layout.quads[0], second)
        )
        results = dataclasses.replace(report.results, layouts=(both,))
        found = effects.pass_effects(results, "warm", 512, passes=1, family=3, margin=3.0)
        assert found is not None
        self.assertAlmostEqual(
            found.contrast("result").value.value, math.sqrt(1.1 * 1.2), delta=0.003
        )

    def test_a_file_without_a_forms_quads_is_one_line(self) -> None:
        document = one_file(RESULT_COSTS)
        del document["benchmarks"][-1]["xyz_by_pointer_ns"]
        with self.assertRaises(BadInput) as raised:
            load_document(document, "four.json")
        self.assertRegex(str(raised.exception), r"^four.json: .*xyz_by_pointer_ns null is no time")

    def test_quads_alike_to_the_last_digit_leave_no_spread(self) -> None:
        document = one_file(RESULT_COSTS)
        for entry in document["benchmarks"]:
            if entry["name"].startswith("pair/"):
                entry |= {"array_ns": 2.0, "xyz_ns": 2.2, "array_by_value_ns": 2.2}
                entry["xyz_by_pointer_ns"] = 2.0
        (report,) = analyse([load_document(document, "alike.json")])
        found = warm(report).effects
        assert found is not None
        storage, result = found.contrast("storage").value, found.contrast("result").value
        self.assertEqual((storage.ci_low, storage.value, storage.ci_high), (1.0, 1.0, 1.0))
        self.assertEqual((storage.p_value, result.p_value), (1.0, 0.0))
        self.assertAlmostEqual(result.ci_low, 1.1)
        self.assertAlmostEqual(result.ci_high, 1.1)


class Records(unittest.TestCase):
    def test_verdicts_json_holds_the_effects_as_records(self) -> None:
        report = four_forms(RESULT_COSTS)
        records = verdicts_json.verdict_records([report])
        found = next(r for r in records if r["pass"] == "warm")["effects"]
        assert isinstance(found, dict)
        self.assertEqual(found["reference"], "array")
        self.assertEqual(found["carried_by"], ["result"])
        self.assertEqual(found["family"], 3)
        contrasts = {c["effect"]: c for c in found["contrasts"]}
        self.assertEqual(list(contrasts), list(effects.CONTRASTS))
        self.assertEqual(contrasts["result"]["verdict_kind"], "slower")
        self.assertIs(contrasts["result"]["shown"], True)
        for record in (*found["contrasts"], *found["times_ns"], *found["against_reference"]):
            for key in ("value", "ci_low", "ci_high"):
                self.assertIsInstance(record[key], float, key)
            # A p against no difference, which a time does not have.
            self.assertEqual("p_value" in record, record not in found["times_ns"])
            self.assertLessEqual(record["ci_low"], record["value"])
            self.assertLessEqual(record["value"], record["ci_high"])
        self.assertEqual([t["form"] for t in found["times_ns"]], [f["form"] for f in FOUR])
        self.assertNotIn("array", [r["form"] for r in found["against_reference"]])
        cold = next(r for r in records if r["pass"] == "cold")
        self.assertIsNone(cold["effects"])
        # Each layout's placement under keys named for each form of the table.
        layouts = cold["per_layout"]
        assert isinstance(layouts, list)
        layout = layouts[1]
        self.assertEqual((layout["array_routine_size"], layout["xyz_loop_size"]), (43, 38))
        self.assertIsNone(layout["xyz_by_pointer_routine_address"])

    def test_the_tables_rows_hold_the_figures(self) -> None:
        report = four_forms(RESULT_COSTS)
        found = warm(report).effects
        assert found is not None
        rows = list(effect_words.effect_rows([report]))
        self.assertEqual([row[2] for row in rows], list(effect_words.CONTRAST_WORDS.values()))
        for row, contrast in zip(rows, found.contrasts, strict=True):
            self.assertEqual(row[1], "warm 512")
            value = contrast.value
            self.assertEqual(row[4], f"{value.ci_low:.3f}-{value.ci_high:.3f}")
            self.assertEqual(
                [row[i] for i in sorted(effect_words.EFFECT_NUMERIC)],
                [f"{value.value:.3f}", f"{contrast.p_adjusted:.4g}"],
            )
        forms = list(effect_words.form_rows([report]))
        self.assertEqual(
            [row[2:5] for row in forms],
            [
                ("array", "array", "pointer"),
                ("xyz", "class", "value"),
                ("array_by_value", "array", "value"),
                ("xyz_by_pointer", "class", "pointer"),
            ],
        )
        self.assertEqual(forms[0][7:], ("the reference", ""))
        ratio = found.ratios[0].value
        self.assertEqual(
            forms[1][7:], (f"{ratio.value:.3f}", f"{ratio.ci_low:.3f}-{ratio.ci_high:.3f}")
        )
        time = found.times[1].value
        self.assertEqual(
            [forms[1][i] for i in sorted(effect_words.FORM_NUMERIC)],
            [f"{time.value:.3f}", f"{ratio.value:.3f}"],
        )

    def test_the_page_has_the_table_and_the_sentence(self) -> None:
        report = four_forms(STORAGE_COSTS)
        html = page.render([report])
        self.assertIn('<table id="effects">', html)
        self.assertIn('<table id="form-times">', html)
        self.assertIn("storage (class storage slower than array storage by", html)
        self.assertIn("Bonferroni, 1 - 0.05 / 3", html)
        (plain,) = analyse([design.build(quads=4)])
        self.assertNotIn('<table id="effects">', page.render([plain]))


class AFifthForm(unittest.TestCase):
    """The companion's own table and a made-up entry, a second form of the class and pointer
    cell, costing more than the first: it is timed and shown, and the 2 x 2 keeps its four."""

    FIVE = [*TABLE, further_form("xyz_made_up", "class", "pointer", "xyz")]
    COSTS = {**RESULT_COSTS, "xyz_made_up": 1.3}

    def setUp(self) -> None:
        (self.report,) = analyse(
            [design.build(ratio=1.1, forms=forms(self.FIVE), form_ratios=self.COSTS, quads=6)]
        )

    def test_verdicts_json_times_it_against_array(self) -> None:
        records = verdicts_json.verdict_records([self.report])
        found = next(r for r in records if r["pass"] == "warm")["effects"]
        assert isinstance(found, dict)
        self.assertEqual([t["form"] for t in found["times_ns"]], [f["form"] for f in self.FIVE])
        time = next(t for t in found["times_ns"] if t["form"] == "xyz_made_up")
        self.assertAlmostEqual(time["value"], 2.0 * 1.3, delta=0.05)
        ratio = next(r for r in found["against_reference"] if r["form"] == "xyz_made_up")
        self.assertAlmostEqual(ratio["value"], 1.3, delta=0.02)
        # Its cell's first form reads the 2 x 2: only the result's passing costs.
        self.assertEqual(found["carried_by"], ["result"])
        contrasts = {c["effect"]: c["value"] for c in found["contrasts"]}
        self.assertAlmostEqual(contrasts["storage"], 1.0, delta=0.02)
        self.assertAlmostEqual(contrasts["result"], 1.1, delta=0.02)
        # Each layout's placement has keys named for it, as for every form of the table.
        layouts = next(r for r in records if r["pass"] == "cold")["per_layout"]
        assert isinstance(layouts, list)
        self.assertIn("xyz_made_up_loop_size", layouts[1])

    def test_the_page_has_its_row(self) -> None:
        html = page.render([self.report])
        found = warm(self.report).effects
        assert found is not None
        ratio = next(r.value for r in found.ratios if r.form == "xyz_made_up")
        row = next(r for r in effect_words.form_rows([self.report]) if r[2] == "xyz_made_up")
        self.assertEqual(row[3:5], ("class", "pointer"))
        self.assertEqual(row[7], f"{ratio.value:.3f}")
        table = html.split('<table id="form-times">')[1].split("</table>")[0]
        (line,) = [line for line in table.splitlines() if ">xyz_made_up<" in line]
        self.assertEqual(re.findall(r"<td[^>]*>([^<]*)</td>", line)[-7:], list(row[2:]))
        self.assertIn("Bonferroni, 1 - 0.05 / 3", html)


if __name__ == "__main__":
    unittest.main()
