"""The table of forms as the report reads it from a results file's context: one line naming the
file and the field where it is missing or malformed, and the program's two forms found by the
table's own words."""

import copy
import json
import unittest

from form_tables import FOUR, TWO, context
from tool_io.input_file import BadInput

from report.reading import form_table


class Read(unittest.TestCase):
    def test_a_missing_or_malformed_table_is_one_line_naming_the_field(self) -> None:
        unnamed = copy.deepcopy(TWO)
        del unnamed[1]["routine"]["symbol"]
        unprogrammed = copy.deepcopy(FOUR)
        del unprogrammed[1]["program"]
        # (case, the context's forms, what the line says after the file's name)
        cases = [
            ("no table", None, "context: forms is missing"),
            ("not text", TWO, "context: forms is missing"),
            ("not JSON", "[{", "context: forms is not JSON"),
            ("no list", json.dumps({"forms": TWO}), "context: forms is not a list of forms"),
            ("a field missing", context(unnamed), "context: form 1 has no routine.symbol"),
            (
                "one program form",
                context(unprogrammed),
                "context: forms: the program's two forms are not both",
            ),
        ]
        for case, forms, message in cases:
            with self.subTest(case):
                found = {} if forms is None else {"forms": forms}
                with self.assertRaises(BadInput) as raised:
                    form_table.read(found, "results.json")
                text = str(raised.exception)
                self.assertTrue(text.startswith(f"results.json: {message}"), text)
                self.assertEqual(len(text.splitlines()), 1)

    def test_the_programs_forms_are_those_the_table_gives_a_program_word(self) -> None:
        # The program's forms are found by their word wherever the table lists them.
        between = [FOUR[0], FOUR[2], FOUR[1], FOUR[3]]
        # A third with a word: the program's are the first two.
        three = copy.deepcopy(FOUR)
        three[2]["program"] = "triples"
        cases = (("in order", FOUR), ("a further form between", between), ("three words", three))
        for case, table in cases:
            with self.subTest(case):
                found = form_table.read({"forms": context(table)}, "results.json")
                self.assertEqual(form_table.program_names(found), ("array", "xyz"))

    def test_the_units_of_the_timed_code_each_once_in_the_tables_order(self) -> None:
        # The program's two routines share a unit, as do its two loops; a further form's routine
        # and loop have units of their own.
        found = form_table.read({"forms": context(FOUR)}, "results.json")
        further = [form[part]["source"] for form in FOUR[2:] for part in ("routine", "loop")]
        self.assertEqual(found.units, ("src/xyz.cpp", "bench/passes.cpp", *further))
        self.assertEqual(len(set(further)), 4)


if __name__ == "__main__":
    unittest.main()
