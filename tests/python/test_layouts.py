"""The built layouts: the same instructions at other addresses, placed as a balanced design,
and counts that agree with the disassembly."""

import itertools
import json
import os
import re
import subprocess
import tempfile
import unittest
from collections import Counter

from layouts import counts, placement
from layouts.layout_list import read_layouts
from layouts.progress import Progress
from tool_io import forms


def layout_list() -> dict:
    path = os.environ.get("LAYOUTS")
    if not path:
        raise RuntimeError("LAYOUTS is not set: run the layout tests through ctest")
    with open(path, encoding="utf-8") as file:
        return json.load(file)


LISTED = layout_list()
LAYOUTS = LISTED["layouts"]
FORMS = forms.parse(LISTED["forms"], os.environ["LAYOUTS"])
DESIGN = [layout for layout in LAYOUTS if layout["role"] == "design"]
PLACED = {layout["layout"]: placement.placement(layout["executable"], FORMS) for layout in LAYOUTS}
# What the model takes from a placement of each function the layouts move: each routine's and
# each loop body's start in its line (a loop's body sits a fixed distance after its function's
# start).
FACTORS = (*FORMS.routines, *FORMS.loop_calls)


class Layouts(unittest.TestCase):
    def test_the_design_is_balanced_as_the_executables_place_it(self) -> None:
        self.assertEqual(LAYOUTS[0]["role"], "as built")
        # As few runs as balance the functions: 32 for up to nine, 64 for up to twenty.
        self.assertEqual(len(DESIGN), 32 if len(FACTORS) <= 9 else 64)
        # Half the design with the buffers at one offset of a page, half with them apart.
        half = len(DESIGN) // 2
        self.assertEqual(
            Counter(layout["data"] for layout in DESIGN), {"aliased": half, "apart": half}
        )
        # Each run's levels as read back: where each function starts in its line, and the data.
        runs = [
            tuple(PLACED[layout["layout"]][name].address % 64 for name in FACTORS)
            + (layout["data"],)
            for layout in DESIGN
        ]
        for name, column in zip(FACTORS, zip(*runs)):
            with self.subTest(name):
                self.assertEqual({level // 16 for level in column}, {0, 1, 2, 3})
        # An orthogonal array of strength 2: every pair of levels of any two factors equally often.
        for first, second in itertools.combinations(range(len(FACTORS) + 1), 2):
            with self.subTest(pair=(first, second)):
                pairs = Counter((run[first], run[second]) for run in runs)
                levels = len({run[first] for run in runs}) * len({run[second] for run in runs})
                self.assertEqual(len(pairs), levels)
                self.assertEqual(set(pairs.values()), {len(runs) // levels})
        # The factors the report fits vary: each crossing occurs in some runs and not in others.
        for name in FACTORS:
            with self.subTest(name):
                crossings = {self.crosses(PLACED[layout["layout"]][name]) for layout in DESIGN}
                self.assertEqual(crossings, {True, False})

    def test_the_runner_takes_the_built_list(self) -> None:
        listed = read_layouts(os.environ["LAYOUTS"])
        self.assertEqual(
            Counter(layout.role for layout in listed.layouts),
            {"as built": 1, "design": len(DESIGN), "aligned": 1},
        )

    @staticmethod
    def crosses(spot: placement.Placed) -> bool:
        return spot.address // 64 != (spot.address + spot.size - 1) // 64

    def test_the_same_instructions_in_every_layout(self) -> None:
        reference = placement.instructions(LAYOUTS[0]["executable"], FORMS)
        for layout in LAYOUTS[1:]:
            with self.subTest(layout["layout"]):
                self.assertEqual(placement.instructions(layout["executable"], FORMS), reference)

    def test_the_aligned_build_puts_every_function_and_loop_at_a_line(self) -> None:
        aligned = next(layout for layout in LAYOUTS if layout["role"] == "aligned")
        for name, spot in PLACED[aligned["layout"]].items():
            if name in FORMS.call_of.values():
                continue
            with self.subTest(name):
                self.assertEqual(spot.address % 64, 0)

    def test_each_loops_call_is_read_inside_its_body(self) -> None:
        listing = {
            address: text for _, address, text in placement.disassembly(LAYOUTS[0]["executable"])
        }
        for layout in LAYOUTS:
            spots = PLACED[layout["layout"]]
            for loop, call in FORMS.call_of.items():
                with self.subTest(layout=layout["layout"], loop=loop):
                    body, found = spots[loop], spots[call]
                    self.assertLess(body.address, found.address)
                    self.assertLess(found.address + found.size, body.address + body.size)
                    # A direct call: an opcode and a 32-bit displacement.
                    self.assertEqual(found.size, 5)
        as_built = PLACED[LAYOUTS[0]["layout"]]
        for loop, routine in FORMS.loop_calls.items():
            with self.subTest(loop):
                text = listing[as_built[FORMS.call_of[loop]].address]
                self.assertTrue(text.startswith("call"))
                self.assertIn(f"{as_built[routine].address:x} <", text)

    def test_the_check_sees_other_instructions(self) -> None:
        # The in-line loops are other code: told apart from the loops they stand beside.
        listing = placement.instructions(LAYOUTS[0]["executable"], FORMS)
        self.assertNotEqual(listing["array_pass"], listing["vector_pass"])
        self.assertTrue(any("call" in line for line in listing["array_pass"]))
        # The loop's backward branch names the instruction it goes back to, before it.
        targets = [
            (index, int(found.group(1)))
            for index, line in enumerate(listing["array_pass"])
            if (found := re.search(r"<instruction ([0-9]+)>", line))
        ]
        self.assertTrue(any(target < index for index, target in targets), listing["array_pass"])

    def test_every_layouts_results_carry_the_table_it_was_built_from(self) -> None:
        # The report learns the forms from the results alone: each executable's context holds
        # the table the build read, the same one the runner is told.
        for layout in (LAYOUTS[0], DESIGN[0]):
            with self.subTest(layout["layout"]):
                done = subprocess.run(
                    [
                        layout["executable"],
                        "--benchmark_filter=^array/call/warm/512/",
                        "--benchmark_min_time=0.001",
                        "--benchmark_repetitions=1",
                        "--benchmark_format=json",
                    ],
                    capture_output=True,
                    text=True,
                    check=True,
                )
                context = json.loads(done.stdout)["context"]
                self.assertEqual(forms.parse(json.loads(context["forms"]), "context"), FORMS)

    def test_a_tool_that_fails_is_one_line(self) -> None:
        with tempfile.NamedTemporaryFile(suffix=".bin") as file:
            file.write(b"not an executable")
            file.flush()
            for read in (placement.placement, placement.instructions):
                with self.subTest(read.__name__), self.assertRaises(
                    placement.PlacementError
                ) as raised:
                    read(file.name, FORMS)
                self.assertEqual(len(str(raised.exception).splitlines()), 1)

    def test_the_program_loops_are_found_around_their_calls(self) -> None:
        found = placement.program_placement(LISTED["program"], FORMS)
        # The run in main, where the linker may also have left an unused copy of it.
        (entry,) = placement.symbols(LISTED["program"], {"main": "main"}).values()
        run = [form for form in FORMS.forms if form.program]
        self.assertEqual(len(run), 2)
        for form in run:
            with self.subTest(form.body):
                # A loop body of a few instructions that holds one call and branches back.
                body, call = found[form.body], found[form.call]
                self.assertLess(body.size, 64)
                self.assertNotEqual(body.address, found[form.routine].address)
                self.assertLessEqual(entry.address, body.address)
                self.assertLess(body.address + body.size, entry.address + entry.size)
                self.assertLess(body.address, call.address)
                self.assertLess(call.address + call.size, body.address + body.size)

    def test_counted_instructions_are_the_loop_body_and_the_routine(self) -> None:
        executable = LAYOUTS[0]["executable"]
        listing = placement.instructions(executable, FORMS)
        spots = PLACED[LAYOUTS[0]["layout"]]
        with tempfile.TemporaryDirectory() as work:
            passes = counts.per_element(executable, ["warm/512"], work, Progress(quiet=True), FORMS)
        counted = passes["warm/512"]
        self.assertEqual(set(counted), {form.name for form in FORMS.forms})
        for form in FORMS.forms:
            with self.subTest(form.name):
                per = counted[form.name]
                expected = body_length(executable, spots[form.body]) + len(listing[form.routine])
                # 512 elements a pass also pay for the loop's entry and exit once.
                self.assertAlmostEqual(per.instructions, expected, delta=0.1)
                # Each form loads its two sources and stores its sum; the loop adds its own.
                self.assertGreater(per.loads, per.stores)
                self.assertGreaterEqual(per.stores, 3)


def body_length(executable: str, body: placement.Placed) -> int:
    """How many instructions the loop body holds, from the disassembly."""
    text = placement._tool(
        "objdump",
        "-d",
        "--no-show-raw-insn",
        f"--start-address={body.address}",
        f"--stop-address={body.address + body.size}",
        os.path.abspath(executable),
    )
    return sum(1 for line in text.splitlines() if placement._LINE.match(line))


if __name__ == "__main__":
    unittest.main()
