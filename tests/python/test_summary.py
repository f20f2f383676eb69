"""The headline and the verdict, decomposition and program tables, read from passes made by
hand."""

import dataclasses
import unittest
from typing import Any

from fixtures import (
    build_report,
    cause,
    fit,
    figure_columns,
    layout_verdict,
    prediction,
    program_figures,
    verdict,
)

from report.model.margin import Kind, Reading
from report.reading.results import ELEMENT_COUNT
from report.words import summary
from form_tables import TWO_FORMS
from report.model.stats import Decomposition

COLD = ELEMENT_COUNT

FORMS = tuple(form.name for form in TWO_FORMS.forms)


def cells(row: tuple[str, ...], columns: tuple[str, ...]) -> dict[str, str]:
    """A row by its columns, which it must fill."""
    assert len(row) == len(columns), (row, columns)
    return dict(zip(columns, row))


class Machine(unittest.TestCase):
    def test_what_the_context_names_and_what_it_leaves_out(self) -> None:
        # (case, context, as the headline gives it)
        cases: list[tuple[str, dict[str, Any], str]] = [
            (
                "everything",
                {"host_name": "vm", "cpu_model": "EPYC", "num_cpus": 4, "mhz_per_cpu": 2445.6},
                "vm (EPYC, 4 CPUs, 2446 MHz)",
            ),
            ("nothing", {}, "an unnamed host (an unnamed CPU)"),
            (
                "figures that are no numbers",
                {"num_cpus": "4", "mhz_per_cpu": True, "host_name": "", "cpu_model": ""},
                "an unnamed host (an unnamed CPU)",
            ),
            ("a CPU of a list", {"cpu_model": ["a", 1.5]}, "an unnamed host (a, 1.50)"),
            ("a host of control characters", {"host_name": "a\nb\x1b"}, "a?b? (an unnamed CPU)"),
        ]
        for case, context, text in cases:
            with self.subTest(case):
                self.assertEqual(summary.machine(context), text)

    def test_a_long_name_is_cut_to_one_line(self) -> None:
        text = summary.machine({"host_name": "h" * 500})
        self.assertEqual(len(text), 160)
        self.assertTrue(text.endswith("..."))


class Headline(unittest.TestCase):
    def test_one_layout_or_a_design_of_them(self) -> None:
        one = summary.headline(build_report(verdict("cold", COLD)))
        self.assertIn("in one layout (its answer may be an accident of where the code sits): ", one)
        self.assertIn(f"in the program's own pass (cold, {COLD} elements), xyz/array", one)
        across = summary.headline(
            build_report(verdict("cold", COLD, design_layouts=32, layouts=34), layouts=34)
        )
        self.assertIn(
            "across 32 layouts of a balanced design: in the program's own pass (cold, "
            f"{COLD} elements) where no routine or loop crosses a line, xyz/array = 1.500 "
            "(97.5% CI 1.480-1.520): arrays faster by 48.0-52.0%.",
            across,
        )

    def test_the_warm_passes_counted_by_kind_in_the_order_met(self) -> None:
        equal = Reading(Kind.EQUAL, 3.0)
        passes = [
            verdict("warm", 512),
            verdict("warm", 4096, ratio=1.0, reading=equal),
            verdict("warm", 8192),
            verdict("cold", COLD),
        ]
        self.assertTrue(
            summary.headline(build_report(*passes)).endswith(
                ": arrays faster by 48.0-52.0%; warm: arrays faster at 2 of 3 sizes, "
                "equal within 3% at 1 of 3 sizes."
            )
        )
        # The margin the passes were judged with, not the default.
        wide = [dataclasses.replace(passes[1], margin_percent=5.0)]
        self.assertIn(
            "warm: equal within 5% at 1 of 1 sizes", summary.headline(build_report(*wide))
        )

    def test_without_the_programs_own_pass(self) -> None:
        text = summary.headline(build_report(verdict("cold", 512)))
        self.assertEqual(
            text,
            "fixture on fixture (an unnamed CPU, 2 CPUs), in one layout (its answer may be an "
            f"accident of where the code sits): the program's own pass (cold, {COLD} "
            "elements) is not measured.",
        )

    def test_only_the_lines_that_have_something_to_say(self) -> None:
        bare = build_report(verdict("cold", COLD))
        self.assertEqual(summary.headlines(bare), [summary.headline(bare)])
        run = dataclasses.replace(bare, program=program_figures())
        lines = summary.headlines(run)
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[1].startswith("In its own pass (cold, "), lines[1])


class VerdictTable(unittest.TestCase):
    def test_each_cell_of_a_pass(self) -> None:
        design = verdict(
            layouts=34,
            per_layout=(
                layout_verdict("as built", 1.6125),
                layout_verdict("design", 1.2),
                layout_verdict("aligned", 1.4444),
            ),
            p_value=0.0123456,
            p_adjusted=0.05,
            cv=0.125,
            fit=fit(),
            causes=(cause("add_arrays crosses a 64-byte line", "ratio", 0.9),),
        )
        (row,) = summary.table_rows([build_report(design)])
        shown = cells(row, summary.table_columns([build_report(design)]))
        self.assertEqual(
            {k: shown[k] for k in ("p", "p (adjusted)", "as built", "aligned", "CV", "layouts")},
            {
                "p": "0.01235",
                "p (adjusted)": "0.0500",
                "as built": "1.613",
                "aligned": "1.444",
                "CV": "12%",
                "layouts": "34",
            },
        )
        self.assertEqual(
            shown["largest cause of the ratio"], "add_arrays crosses a 64-byte line (-10%)"
        )

    def test_the_users_build_has_a_column_of_its_own_beside_another_layout(self) -> None:
        # (layouts measured, the as-built cell)
        for layouts, text in ((1, "n/a"), (2, "1.613")):
            with self.subTest(layouts=layouts):
                v = verdict(
                    layouts=layouts,
                    per_layout=(layout_verdict("as built", 1.6125), layout_verdict("design")),
                )
                (row,) = summary.table_rows([build_report(v)])
                self.assertEqual(row[summary.table_columns([]).index("as built")], text)

    def test_figures_are_set_right_and_words_left(self) -> None:
        passes = [
            verdict(
                p_value=0.01,
                layouts=34,
                per_layout=(layout_verdict("as built", 1.2), layout_verdict("aligned", 1.0)),
            ),
            verdict(
                "cold",
                COLD,
                p_value=2e-7,
                layouts=34,
                per_layout=(layout_verdict("as built", 1.3), layout_verdict("aligned", 1.1)),
            ),
        ]
        rows = list(summary.table_rows([build_report(*passes)]))
        self.assertEqual(figure_columns(rows), summary.TABLE_NUMERIC)
        parts = Decomposition(1.5, 0.25, 2.0, 4.0, 0.00293, 0.0, 682.66)
        measured = build_report(decomposition={form: parts for form in FORMS})
        rows = list(summary.decomposition_rows([measured]))
        self.assertEqual(figure_columns(rows), summary.DECOMPOSITION_NUMERIC)

    def test_what_a_pass_lacks_is_not_applicable(self) -> None:
        # One layout: its own ratio is the pass's, so neither role column repeats it.
        alone = verdict(ci_low=None, ci_high=None, p_value=None, p_adjusted=None)
        (row,) = summary.table_rows([build_report(alone)])
        shown = cells(row, summary.table_columns([build_report(alone)]))
        for column in ("97.5% CI", "p", "p (adjusted)", "as built"):
            with self.subTest(column):
                self.assertEqual(shown[column], "n/a")
        self.assertEqual(shown["aligned"], "n/a")
        self.assertEqual(shown["largest cause of the ratio"], "n/a")
        # A model that names nothing says so.
        quiet = verdict(fit=fit(), causes=(cause("x", "ratio", 1.5, named=False),))
        self.assertEqual(summary.largest_cause(quiet), "none named")

    def test_the_smallest_p_the_test_can_give_is_said(self) -> None:
        # (p, the smallest the repetitions allow, as written)
        for p, smallest, text in (
            (0.1, 0.1, "0.1 (smallest possible)"),
            (0.1000000001, 0.1, "0.1 (smallest possible)"),
            (0.2, 0.1, "0.2"),
            (0.0, 0.0, "0 (smallest possible)"),
        ):
            with self.subTest(p=p):
                self.assertEqual(summary.p_text(verdict(p_value=p, smallest_p=smallest)), text)

    def test_the_times_to_four_figures_and_their_printed_ratio_the_ratios(self) -> None:
        # (array ns, ratio, the cells): times from hundredths to ten thousands of ns, and xyz
        # times whose nearest printing is a unit off the ratio, either way.
        cases = [
            (0.061234, 1.5, ("0.06123", "0.09184", "1.500")),
            (1234.4, 1.1, ("1234", "1357", "1.100")),
            (12345.6, 1.0, ("12346", "12346", "1.000")),
            (3.711, 0.54652, ("3.711", "2.029", "0.547")),
            (2.224, 0.82548, ("2.224", "1.835", "0.825")),
        ]
        for array, ratio, texts in cases:
            with self.subTest(array=array, ratio=ratio):
                found = summary.times_cells(
                    verdict(array_ns=array, xyz_ns=array * ratio, ratio=ratio)
                )
                self.assertEqual(found, texts)
                self.assertEqual(f"{float(found[1]) / float(found[0]):.3f}", found[2])

    def test_the_interval_header_is_at_the_passes_level(self) -> None:
        passes = [verdict(confidence=0.9875)]
        self.assertIn("98.8% CI", summary.table_columns([build_report(*passes)]))
        self.assertIn("95.0% CI", summary.table_columns([]))
        self.assertEqual(summary.interval_text(verdict(ci_low=None)), "")
        self.assertEqual(
            summary.interval_text(verdict(confidence=0.9875)), " (98.8% CI 1.480-1.520)"
        )

    def test_the_terminal_sets_figures_right_and_words_left(self) -> None:
        passes = [verdict(elements=512, repetitions=9), verdict("cold", COLD, repetitions=120)]
        lines = summary.text_report([build_report(*passes)]).splitlines()
        table = lines[lines.index("") + 1 :]
        self.assertEqual(len(table), 1 + len(passes))
        header = table[0]
        end = header.index("repetitions") + len("repetitions")
        # Right-set: the counts end where their header does; left-set: the passes start with it.
        self.assertEqual([line[end - 3 : end].strip() for line in table[1:]], ["9", "120"])
        start = header.index("pass")
        self.assertEqual([line[start : start + 4] for line in table[1:]], ["warm", "cold"])
        self.assertEqual(lines[0], summary.headline(build_report(*passes)))


class Decompositions(unittest.TestCase):
    def test_a_row_a_form_whether_measured_or_not(self) -> None:
        parts = Decomposition(1.5, 0.25, 2.0, 4.0, 0.00293, 0.0, 682.66)
        measured = {form: parts for form in FORMS}
        rows = list(summary.decomposition_rows([build_report(decomposition=measured)]))
        self.assertEqual([row[1] for row in rows], list(FORMS))
        shown = cells(rows[0], summary.DECOMPOSITION_COLUMNS)
        self.assertEqual(
            [shown[c] for c in summary.DECOMPOSITION_COLUMNS[2:]],
            ["1.500", "0.250", "2.000", "50%", "4.000", "0.00293 cold, 0.00000 warm", "683"],
        )
        # A form not measured, and a cold pass of no time: the share has no meaning.
        nothing = Decomposition(0.0, 0.0, 0.0, 0.0, None, None, None)
        partial: dict[str, Decomposition | None] = {
            FORMS[0]: None,
            **{form: nothing for form in FORMS[1:]},
        }
        first, *others = summary.decomposition_rows([build_report(decomposition=partial)])
        self.assertEqual(len(first), len(summary.DECOMPOSITION_COLUMNS))
        self.assertEqual(
            first[2],
            f"not measured (needs warm and cold at {COLD} through the call and warm in line)",
        )
        self.assertEqual(set(first[3:]), {""})
        shown = cells(others[0], summary.DECOMPOSITION_COLUMNS)
        self.assertEqual(shown["first touch share"], "n/a")
        self.assertEqual(shown["page faults per element"], "n/a cold, n/a warm")
        self.assertEqual(shown["first-touch ns per page fault"], "n/a")


class ProgramTable(unittest.TestCase):
    def test_the_programs_runs_in_one_row(self) -> None:
        build = build_report(program=program_figures(), program_predicted=prediction(1.08, 0.02))
        (row,) = summary.program_rows([build])
        self.assertEqual(
            cells(row, summary.PROGRAM_COLUMNS),
            {
                "build": "fixture",
                "runs": "40",
                "printing above 1": "25%",
                "exactly 1": "50%",
                "below 1": "20%",
                "not a number": "5%",
                "ratio printed, 95% of runs": "0.800-1.250",
                "median pass readings": "array 10 ms, xyz 12 ms",
                "correlation of the passes": "0.50",
                "ratio of the mean times (95% CI)": "1.100 (1.050-1.150)",
                "predicted where its code sits": "1.080 (1.060-1.100)",
            },
        )

    def test_what_the_runs_could_not_give(self) -> None:
        figures = program_figures(correlation=None, ratio=None, ci_low=None, ci_high=None)
        (row,) = summary.program_rows([build_report(program=figures)])
        shown = cells(row, summary.PROGRAM_COLUMNS)
        for column in (
            "correlation of the passes",
            "ratio of the mean times (95% CI)",
            "predicted where its code sits",
        ):
            with self.subTest(column):
                self.assertEqual(shown[column], "n/a")
        (row,) = summary.program_rows([build_report()])
        self.assertEqual(len(row), len(summary.PROGRAM_COLUMNS))
        self.assertEqual(row[1], "not run (only the report target runs the program)")


if __name__ == "__main__":
    unittest.main()
