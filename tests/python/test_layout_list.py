"""The layout list the build writes, read and checked before the runner uses any of it."""

import json
import os
import tempfile
import unittest
from typing import Any

from layouts import layout_list

# The build's own table of forms, as the list carries it.
with open(
    os.path.join(os.path.dirname(__file__), "..", "..", "bench", "forms.json"), encoding="utf-8"
) as table:
    TABLE = json.load(table)["forms"]


class Roles(unittest.TestCase):
    def test_only_the_first_layout_is_the_user_build(self) -> None:
        user, design = ("as built", "as built", None), ("design 1", "design", "aliased")
        # (case, the layouts' roles, what the error says: None, no error)
        cases: list[tuple[str, list[Any], str | None]] = [
            ("the user's build first", [user, design], None),
            ("the user's build second", [design, user], "layout 0: role 'design'"),
            ("the user's build twice", [user, user], "layout 1: role 'as built'"),
            ("no layout at all", [], "no layouts"),
        ]
        for case, roles, error in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "layouts.json")
                layouts = [
                    {"layout": name, "role": role, "data": data, "executable": f"/x/{index}"}
                    for index, (name, role, data) in enumerate(roles)
                ]
                with open(path, "w", encoding="utf-8") as file:
                    json.dump({"program": "/x/program", "forms": TABLE, "layouts": layouts}, file)
                if error is None:
                    listed = layout_list.read_layouts(path)
                    self.assertEqual(
                        [layout.user_build for layout in listed.layouts], [True, False]
                    )
                else:
                    with self.assertRaisesRegex(layout_list.BadList, error):
                        layout_list.read_layouts(path)

    def test_a_list_without_the_table_of_forms_is_refused_in_one_line(self) -> None:
        user = {"layout": "as built", "role": "as built", "executable": "/x/0"}
        for case, table in (("none", None), ("not a list", {"forms": TABLE})):
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "layouts.json")
                with open(path, "w", encoding="utf-8") as file:
                    json.dump({"program": "/x/program", "forms": table, "layouts": [user]}, file)
                with self.assertRaises(layout_list.BadList) as raised:
                    layout_list.read_layouts(path)
                self.assertEqual(len(str(raised.exception).splitlines()), 1)
                self.assertIn("forms", str(raised.exception))


class Size(unittest.TestCase):
    def test_the_largest_design_is_read_and_one_layout_more_refused(self) -> None:
        user = {"layout": "as built", "role": "as built", "executable": "/x/0"}
        design = {"layout": "design", "role": "design", "data": "apart", "executable": "/x/1"}
        for layouts, error in ((66, None), (67, "layouts holds 67, more than 66")):
            with self.subTest(layouts=layouts), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "layouts.json")
                entries = [user] + [design] * (layouts - 1)
                with open(path, "w", encoding="utf-8") as file:
                    json.dump({"program": "/x/program", "forms": TABLE, "layouts": entries}, file)
                if error is None:
                    self.assertEqual(len(layout_list.read_layouts(path).layouts), layouts)
                else:
                    with self.assertRaisesRegex(layout_list.BadList, f"^{path}: {error}$"):
                        layout_list.read_layouts(path)

    def test_a_longer_list_holds_its_layouts_to_fewer_repetitions(self) -> None:
        # (layouts, processes, repetitions, whether the report holds them): 34 layouts at the
        # bound for one, and the 66 of a table of five forms at about half of it.
        cases = [
            (34, 2, 2500, True),
            (34, 1000, 5, True),
            (66, 5, 515, True),
            (66, 2, 1289, False),
            (66, 50, 100, False),
        ]
        for layouts, processes, repetitions, held in cases:
            with self.subTest(layouts=layouts, processes=processes, repetitions=repetitions):
                if held:
                    layout_list.check_repetitions("layouts.json", layouts, processes, repetitions)
                    continue
                with self.assertRaises(layout_list.BadList) as raised:
                    layout_list.check_repetitions("layouts.json", layouts, processes, repetitions)
                self.assertEqual(
                    str(raised.exception),
                    f"layouts.json: {layouts} layouts of --processes {processes} of "
                    f"--repetitions {repetitions}: more than 170000 repetitions, more than the "
                    "report holds",
                )


if __name__ == "__main__":
    unittest.main()
