"""The layouts' table, the counts' table and the functions' sizes, read from passes made by
hand."""

import dataclasses
import unittest

from fixtures import build_report, figure_columns, layout_verdict, prediction, verdict

from report.reading.results import Counts, Layout, Placement
from report.words import layout_summary
from form_tables import TWO_FORMS
from report.model.verdict_records import Verdict

FORMS = tuple(form.name for form in TWO_FORMS.forms)


class Slots(unittest.TestCase):
    def test_where_a_function_starts_and_what_it_crosses(self) -> None:
        # (placement, as written)
        cases = [
            (Placement(0x5010, 16), "16"),
            (Placement(0x5010, 17), "16, crosses window"),
            (Placement(0x5030, 17), "48, crosses line and window"),
            (Placement(0x5000, 32), "0"),
            (Placement(0x5000, 64), "0, crosses window"),
        ]
        for spot, text in cases:
            with self.subTest(spot=spot):
                layout = layout_verdict(placement={"add_arrays": spot})
                self.assertEqual(layout_summary.slot(layout, "add_arrays"), text)
                self.assertEqual(layout_summary.slot(layout, "xyz::operator+"), "not recorded")


class Layouts(unittest.TestCase):
    def test_a_row_a_layout_a_column_a_pass(self) -> None:
        def judged(state: str, ratios: tuple[float, float, float]) -> Verdict:
            return verdict(
                state,
                per_layout=(
                    layout_verdict("as built", ratios[0], predicted=prediction(1.25)),
                    layout_verdict("design", ratios[1], layout="design 1"),
                    layout_verdict("aligned", ratios[2]),
                ),
            )

        build = build_report(judged("warm", (1.2, 1.3, 1.0)), judged("cold", (1.1, 1.4, 0.9)))
        columns = layout_summary.layout_columns(build)
        self.assertEqual(
            columns[-3:],
            (
                "buffer offsets a, b, sum",
                "warm 512: measured / predicted",
                "cold 512: measured / predicted",
            ),
        )
        rows = layout_summary.layout_rows(build)
        self.assertEqual({len(row) for row in rows}, {len(columns)})
        self.assertEqual(
            [(row[0], *row[-3:]) for row in rows],
            [
                ("as built (the user's build)", "not recorded", "1.200 / 1.250", "1.100 / 1.250"),
                ("design 1", "not recorded", "1.300", "1.400"),
                ("aligned (aligned to 64 bytes)", "not recorded", "1.000", "0.900"),
            ],
        )
        self.assertEqual(layout_summary.layout_rows(build_report()), [])


class CountsTable(unittest.TestCase):
    def test_each_forms_counts_side_by_side(self) -> None:
        each = {form: Counts(19.0 + i, 7.0, 4.125) for i, form in enumerate(FORMS)}
        passes = [
            verdict(counts=each),
            verdict("cold", counts=None),
            verdict("cold", 4096, counts={FORMS[0]: each[FORMS[0]]}),
        ]
        builds = [build_report(*passes)]
        (row,) = layout_summary.count_rows(builds)
        columns = layout_summary.count_columns(builds)
        self.assertEqual(len(row), len(columns))
        self.assertEqual(figure_columns([row]), layout_summary.count_numeric(builds))
        shown = dict(zip(columns, row))
        self.assertEqual(shown["pass"], "warm 512")
        for i, form in enumerate(FORMS):
            with self.subTest(form):
                self.assertEqual(
                    [shown[f"{form} {event}"] for event in layout_summary.EVENTS],
                    [f"{19 + i:.2f}", "7.00", "4.12"],
                )


class Sizes(unittest.TestCase):
    def test_the_users_builds_functions_in_the_tables_order(self) -> None:
        spots = {"vector loop": Placement(0x5000, 38), "add_arrays": Placement(0x6000, 43)}
        user = Layout("as built", "as built", spots, ())
        other = Layout("design 1", "design", {"xyz::operator+": Placement(0, 22)}, ())
        build = build_report()
        # (case, the build's layouts, as written)
        cases = [
            ("placed", (other, user), "add_arrays 43 bytes, vector loop 38 bytes"),
            ("no user's build", (other,), "not recorded"),
            ("nothing placed", (dataclasses.replace(user, placement={}),), "not recorded"),
        ]
        for case, layouts, text in cases:
            with self.subTest(case):
                results = dataclasses.replace(build.results, layouts=layouts)
                self.assertEqual(
                    layout_summary.size_words(dataclasses.replace(build, results=results)), text
                )


if __name__ == "__main__":
    unittest.main()
