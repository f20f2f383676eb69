"""The causes' and the models' tables, read from passes made by hand."""

import unittest

from fixtures import build_report, cause, figure_columns, fit, verdict

from report.model.verdict_records import Verdict
from report.words import cause_tables

OPERATOR = "xyz::operator+ crosses a 64-byte line"
DATA = "the sum shares a source's offset in a page"


class Causes(unittest.TestCase):
    def test_a_row_a_factor_and_pass(self) -> None:
        fitted = verdict(
            fit=fit(factors=(OPERATOR, DATA)),
            causes=(
                cause(OPERATOR, "xyz", 1.2),
                cause(OPERATOR, "ratio", 1.2),
                cause(OPERATOR, "array", 1.01, named=False),
            ),
        )
        # A pass without a model has no row.
        rows = list(cause_tables.cause_rows([build_report(fitted, verdict("cold"))]))
        self.assertEqual({len(row) for row in rows}, {len(cause_tables.CAUSE_COLUMNS)})
        self.assertEqual(
            rows,
            [
                (
                    "fixture",
                    "warm 512",
                    OPERATOR,
                    "+1% (+1% to +1%)",
                    "+20% (+18% to +22%)",
                    "+20% (+18% to +22%)",
                    "0.001",
                    "the xyz form, the ratio",
                ),
                ("fixture", "warm 512", DATA, "n/a", "n/a", "n/a", "n/a", "no"),
            ],
        )
        self.assertEqual(figure_columns(rows[:1]), cause_tables.CAUSE_NUMERIC)


class Models(unittest.TestCase):
    def test_what_each_passes_model_explains(self) -> None:
        def row(**changes: object) -> tuple[str, ...]:
            passes: list[Verdict] = [verdict(fit=fit(**changes)), verdict("cold")]
            (found,) = cause_tables.model_rows([build_report(*passes)])
            self.assertEqual(len(found), len(cause_tables.MODEL_COLUMNS))
            return found[2:]

        # (case, the fit, its cells from the layouts fitted on)
        cases: list[tuple[str, dict[str, object], tuple[str, ...]]] = [
            (
                "all said",
                {"adjusted_r_squared": 0.456, "lack_of_fit_p": 0.0123456, "constant": (DATA,)},
                ("34", "46%", "yes (p = 0.0123)", DATA),
            ),
            ("noise alone", {"lack_of_fit_p": 0.5}, ("34", "50%", "no (p = 0.5)", "none")),
            (
                "nothing to judge",
                {"adjusted_r_squared": None, "lack_of_fit_p": None, "layouts": 2},
                ("2", "n/a", "n/a", "none"),
            ),
            (
                "two left out",
                {"constant": (DATA, OPERATOR)},
                ("34", "50%", "no (p = 0.5)", f"{DATA}, {OPERATOR}"),
            ),
        ]
        for case, changes, cells in cases:
            with self.subTest(case):
                self.assertEqual(row(**changes), cells)


if __name__ == "__main__":
    unittest.main()
