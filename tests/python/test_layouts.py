"""The built layouts: the same instructions at other addresses, and counts that agree with
the disassembly."""

import json
import os
import unittest

from layouts import counts, placement


def built_layouts() -> list:
    path = os.environ.get("LAYOUTS")
    if not path:
        raise RuntimeError("LAYOUTS is not set: run the layout tests through ctest")
    with open(path, encoding="utf-8") as file:
        return json.load(file)


LAYOUTS = built_layouts()


class Layouts(unittest.TestCase):
    def test_every_slot_of_a_line_with_the_same_instructions(self) -> None:
        self.assertGreaterEqual(len(LAYOUTS), 17, "the user's build and 16 padded layouts")
        self.assertEqual(LAYOUTS[0]["layout"], "as built")
        placed = [placement.placement(layout["executable"]) for layout in LAYOUTS]
        for name in placement.FUNCTIONS:
            with self.subTest(name):
                slots = {spot[name].address % 64 // 16 for spot in placed}
                self.assertEqual(slots, {0, 1, 2, 3})
        # Every pair of slots of the two routines, each independently of the other.
        pairs = {
            (spot["add_arrays"].address % 64, spot["xyz::operator+"].address % 64)
            for spot in placed[1:]
        }
        self.assertEqual(len(pairs), 16)
        reference = placement.instructions(LAYOUTS[0]["executable"])
        for layout, spot in zip(LAYOUTS[1:], placed[1:]):
            with self.subTest(layout["layout"]):
                self.assertNotEqual(
                    [s.address for s in spot.values()], [s.address for s in placed[0].values()]
                )
                self.assertEqual(placement.instructions(layout["executable"]), reference)

    def test_the_check_sees_other_instructions(self) -> None:
        # The in-line loops are other code: told apart from the loops they stand beside.
        listing = placement.instructions(LAYOUTS[0]["executable"])
        self.assertNotEqual(listing["array_pass"], listing["vector_pass"])
        self.assertTrue(any("call" in line for line in listing["array_pass"]))

    def test_counted_instructions_are_the_disassembly(self) -> None:
        executable = LAYOUTS[0]["executable"]
        listing = placement.instructions(executable)
        counted = counts.per_element(executable, ["warm/512"])["warm/512"]
        for form, loop, routine in (
            ("array", "array_pass", "add_arrays"),
            ("xyz", "vector_pass", "xyz::operator+"),
        ):
            with self.subTest(form):
                # The loop's body runs from the target of its one backward branch to it.
                body = next(
                    len(listing[loop][int(line.rsplit(" ", 1)[1].rstrip(">")) : index + 1])
                    for index, line in enumerate(listing[loop])
                    if "<instruction " in line and int(line.rsplit(" ", 1)[1].rstrip(">")) < index
                )
                expected = body + len(listing[routine])
                # 512 elements a pass also pay for the loop's entry and exit once.
                self.assertAlmostEqual(counted[form].instructions, expected, delta=0.1)
                self.assertGreater(counted[form].loads, 0)
                self.assertGreater(counted[form].stores, 0)


if __name__ == "__main__":
    unittest.main()
