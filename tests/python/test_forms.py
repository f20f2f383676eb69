"""The table of forms as the build and the runner read it: a third, a fourth and a fifth form
need only their table entries (and their routines and loops) to get a balanced design, of twice
the layouts from the fifth on, and to be found in an executable; a malformed table is one line
naming the file and the field."""

import copy
import itertools
import json
import os
import subprocess
import tempfile
import unittest
import unittest.mock
from collections import Counter
from typing import Any, Dict, List

from layouts import __main__ as runner
from layouts import placement, program
from tool_io import forms
from report.reading import form_table

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CMAKE = os.environ.get("CMAKE", "cmake")
with open(os.path.join(SOURCE_DIR, "bench", "forms.json"), encoding="utf-8") as file:
    TABLE: List[Dict[str, Any]] = json.load(file)["forms"]


def third_form(name: str, storage: str, result: str) -> Dict[str, Any]:
    """A form beyond the program's two, as a table entry would add it."""
    return {
        "form": name,
        "storage": storage,
        "result": result,
        "element": "std::array<float, 3>",
        "routine": {
            "name": f"add_{name}",
            "signature": f"add_{name}(const std::array<float, 3>&, const std::array<float, 3>&)",
            "symbol": f"_Z{len(name) + 4}add_{name}RKSt5arrayIfLm3EES2_",
            "pad": f"add_{name}",
            "source": "src/xyz.cpp",
        },
        "loop": {
            "name": f"{name}_pass",
            "symbol": f"_Z{len(name) + 5}{name}_passPKSt5arrayIfLm3EES2_PS0_j",
            "pad": f"{name}_pass",
            "in_line": f"{name}_pass_in_line",
            "body": f"{name} loop",
            "source": "bench/passes.cpp",
        },
    }


# The program's two forms, which come first, and one or two more made up here.
TWO = TABLE[:2]
THREE = [*TWO, third_form("std_array", "array", "value")]
FOUR = [*THREE, third_form("xyz_out", "class", "pointer")]


def design_of(entries: List[Dict[str, Any]]) -> subprocess.CompletedProcess:
    """What the build's design script makes of a table with these forms: the placed functions'
    pads, then the runs, in a file; or its complaint."""
    with tempfile.TemporaryDirectory() as directory:
        table = os.path.join(directory, "forms.json")
        with open(table, "w", encoding="utf-8") as file:
            json.dump({"forms": entries}, file)
        done = design_script(f"-DFORMS={table}")
        done.stderr = done.stderr.replace(table, "forms.json")
        return done


def design_script(given: str) -> subprocess.CompletedProcess:
    """The design script run with GIVEN (a table or a number of functions): its output file in
    place of its stdout, and its complaint in one line."""
    with tempfile.TemporaryDirectory() as directory:
        out = os.path.join(directory, "design")
        script = os.path.join(SOURCE_DIR, "cmake", "layout_design.cmake")
        done = subprocess.run(
            [CMAKE, given, f"-DOUTPUT={out}", "-P", script],
            capture_output=True,
            text=True,
            check=False,
        )
        if done.returncode == 0:
            with open(out, encoding="utf-8") as file:
                done.stdout = file.read()
        # CMake wraps its messages: one line, for the words to be found.
        done.stderr = " ".join(done.stderr.split())
        return done


class Design(unittest.TestCase):
    def test_every_table_up_to_five_forms_gets_a_balanced_design(self) -> None:
        # Four forms keep the 32 layouts; a fifth form's two functions need twice as many.
        five = [*FOUR, third_form("fifth", "array", "pointer")]
        # The companion's own table, whatever it holds: L32 up to nine placed functions.
        own = 32 if 2 * len(TABLE) <= 9 else 64
        cases = (
            (2, TWO, 32),
            (3, THREE, 32),
            (4, FOUR, 32),
            (len(TABLE), TABLE, own),
            (5, five, 64),
        )
        for count, entries, layouts in cases:
            with self.subTest(forms=count):
                done = design_of(entries)
                self.assertEqual(done.returncode, 0, done.stderr)
                header, *lines = done.stdout.splitlines()
                pads = [pad for entry in entries for pad in (entry["routine"], entry["loop"])]
                self.assertEqual(header.split(","), [pad["pad"] for pad in pads] + ["data"])
                self.assert_balanced([line.split(",") for line in lines], 2 * count, layouts)

    def test_the_design_doubles_its_runs_past_nine_functions_and_stops_past_twenty(self) -> None:
        # (functions, the design's runs): the most each design balances, and the least of L64.
        for functions, layouts in ((9, 32), (10, 64), (20, 64)):
            with self.subTest(functions=functions):
                done = design_script(f"-DFUNCTIONS={functions}")
                self.assertEqual(done.returncode, 0, done.stderr)
                runs = [line.split(",") for line in done.stdout.splitlines()[1:]]
                self.assert_balanced(runs, functions, layouts)
        done = design_script("-DFUNCTIONS=21")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("the layouts' design places 1 to 20 functions, not 21", done.stderr)

    def assert_balanced(self, runs: List[List[str]], functions: int, layouts: int) -> None:
        """LAYOUTS runs, all different, each function at each of its four slots in a quarter of
        them, and the data aliased in the first half, apart in the second; of strength 2: every
        pair of levels of any two factors equally often, 16 pairs of two of the functions, 8 of
        one and the data."""
        self.assertEqual(len(runs), layouts)
        self.assertEqual(len({tuple(run) for run in runs}), layouts)
        half = layouts // 2
        self.assertEqual([run[-1] for run in runs], ["aliased"] * half + ["apart"] * half)
        for column in range(functions):
            self.assertEqual(
                Counter(run[column] for run in runs),
                dict.fromkeys(("0", "16", "32", "48"), half // 2),
            )
        for first, second in itertools.combinations(range(functions + 1), 2):
            pairs = Counter((run[first], run[second]) for run in runs)
            expected = 8 if second == functions else 16
            self.assertEqual(len(pairs), expected, (first, second))
            self.assertEqual(set(pairs.values()), {layouts // expected}, (first, second))

    def test_a_table_beyond_what_64_layouts_balance_stops_the_build_in_one_line(self) -> None:
        extra = [third_form(f"extra{k}", "class", "value") for k in range(5, 11)]
        done = design_of([*FOUR, third_form("fifth", "array", "pointer"), *extra])
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("places 1 to 20 functions, not 22", done.stderr)

    def test_a_malformed_table_stops_the_build_naming_the_field(self) -> None:
        unnamed = copy.deepcopy(THREE)
        del unnamed[2]["loop"]["pad"]
        spaced = copy.deepcopy(THREE)
        spaced[2]["routine"]["pad"] = "add std array"
        heap = copy.deepcopy(THREE)
        heap[2]["storage"] = "heap"
        twice = copy.deepcopy(THREE)
        twice[2]["form"] = "xyz"
        shared = copy.deepcopy(THREE)
        shared[2]["loop"]["pad"] = "array_pass"

        def loop(index: int, **fields: Any) -> List[Any]:
            entries = copy.deepcopy(TABLE)
            entries[index]["loop"].update(fields)
            entries[index]["loop"] = {k: v for k, v in entries[index]["loop"].items() if v}
            return entries

        def routine_source(source: str) -> List[Any]:
            entries = copy.deepcopy(TABLE)
            entries[3]["routine"]["source"] = source
            return entries

        # (case, the table's forms, what the line says)
        cases: List[tuple] = [
            ("no pad", unnamed, "forms.json: form 2 has no loop.pad"),
            ("a pad that is no C++ name", spaced, 'routine.pad "add std array" does not match ^'),
            (
                "a storage of neither kind",
                heap,
                'form 2: storage "heap" does not match ^(array|class)$',
            ),
            ("two forms of one name", twice, "forms.json: two forms have one name"),
            ("two functions of one pad", shared, "forms.json: two functions have one pad"),
            ("no forms", [], "forms.json: forms is not a list of forms"),
            ("a form that is no object", [*TWO, 3], "forms.json: form 2 has no storage"),
            (
                "a loop in line of its own and another's",
                loop(2, in_line="array_pass_in_line"),
                "form 2 has both loop.in_line and loop.in_line_of",
            ),
            ("no loop in line", loop(3, in_line_of=""), "form 3 has no loop.in_line nor"),
            (
                "the loop in line of a later form",
                [TABLE[1], TABLE[2], TABLE[0], TABLE[3]],
                'form 1: loop.in_line_of "array" is no earlier form with a loop in line of its',
            ),
            (
                "the loop in line of a form without its own",
                loop(3, in_line_of="array_by_value"),
                'form 3: loop.in_line_of "array_by_value" is no earlier form with a loop in',
            ),
            (
                "the loop in line of another storage",
                loop(3, in_line_of="array"),
                'form 3: loop.in_line_of "array" stores its elements as array, not class',
            ),
            (
                "a unit outside src/ and bench/",
                routine_source("tools/add_xyz.cpp"),
                'form 3: routine.source "tools/add_xyz.cpp" does not match ^(src|bench)/',
            ),
            (
                "a unit that is not there",
                routine_source("bench/add_xyz.cpp"),
                "form 3: routine.source needs bench/add_xyz.cpp, which is not there",
            ),
            (
                "a loop's unit without its header",
                loop(3, source="bench/xyz_by_pointer_routine.cpp"),
                "loop.source needs bench/xyz_by_pointer_routine.h, which is not there",
            ),
        ]
        for case, entries, message in cases:
            with self.subTest(case):
                done = design_of(entries)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)


# An executable's symbols and code, as nm and objdump show them, for the forms of a table: each
# routine at 0x1000 + 0x100 k, each loop at 0x2000 + 0x100 k, its body from +0x10 (the target
# of its backward branch) to +0x1e (after that branch), its call of its routine at +0x13.
def listings(table: forms.Forms) -> Dict[str, str]:
    symbols, code = [], []
    for k, form in enumerate(table.forms):
        routine, loop = 0x1000 + 0x100 * k, 0x2000 + 0x100 * k
        symbols += [
            f"{routine:016x} {0x2b:016x} T {form.routine_symbol}",
            f"{loop:016x} {0x20:016x} T {form.loop_symbol}",
        ]
        code += [
            f"{routine:016x} <{form.routine_symbol}>:",
            f"    {routine:x}:\tmovss  (%rdi),%xmm0",
            f"    {routine + 4:x}:\tret",
            f"{loop:016x} <{form.loop_symbol}>:",
            f"    {loop:x}:\tpush   %rbx",
            f"    {loop + 0x10:x}:\tmov    %rbp,%rdx",
            f"    {loop + 0x13:x}:\tcall   {routine:x} <{form.routine_symbol}>",
            f"    {loop + 0x18:x}:\tadd    $0xc,%rbx",
            f"    {loop + 0x1c:x}:\tjne    {loop + 0x10:x} <{form.loop_symbol}+0x10>",
            f"    {loop + 0x1e:x}:\tret",
        ]
    return {"nm": "\n".join(symbols), "objdump": "\n".join(code)}


def read_listed(read: Any, executable: str, table: forms.Forms) -> Dict[str, placement.Placed]:
    """What READ (placement's reader of the companion or of the program) finds in listings of
    the table's forms."""
    tools = listings(table)
    with unittest.mock.patch.object(
        placement, "_tool", side_effect=lambda *command: tools[command[0]]
    ):
        return dict(read(executable, table))


class Placement(unittest.TestCase):
    def test_the_reader_finds_every_forms_routine_loop_body_and_call(self) -> None:
        table = forms.parse(FOUR, "forms.json")
        found = read_listed(placement.placement, "/x/companion", table)
        self.assertEqual(len(found), 4 * len(FOUR))
        for k, form in enumerate(table.forms):
            with self.subTest(form.name):
                routine, loop = 0x1000 + 0x100 * k, 0x2000 + 0x100 * k
                self.assertEqual(found[form.routine], placement.Placed(routine, 0x2B))
                self.assertEqual(found[form.loop], placement.Placed(loop, 0x20))
                self.assertEqual(found[form.body], placement.Placed(loop + 0x10, 0xE))
                self.assertEqual(found[form.call], placement.Placed(loop + 0x13, 5))

    def test_the_program_is_read_for_the_forms_it_runs_alone(self) -> None:
        found = read_listed(
            placement.program_placement, "/x/program", forms.parse(THREE, "forms.json")
        )
        self.assertEqual(
            set(found),
            {"add_arrays", "xyz::operator+", "array loop", "vector loop"}
            | {"array loop's call", "vector loop's call"},
        )

    def test_the_programs_output_is_read_for_the_forms_it_runs(self) -> None:
        output = (
            "Adding 1000000 arrays:  0.107001 seconds\n"
            "Adding 1000000 vectors:  0.120999 seconds\n"
            "Therefore arrays are  1.131 x faster than xyz classes.\n"
        )
        parsed = program.parse(output, forms.parse(THREE, "forms.json"))
        self.assertEqual(
            parsed, {"array_seconds": 0.107001, "xyz_seconds": 0.120999, "ratio": "1.131"}
        )
        with self.assertRaises(ValueError):
            program.parse(output.replace("vectors", "classes"), forms.parse(TWO, "forms.json"))


class Table(unittest.TestCase):
    def test_the_runner_counts_the_passes_the_first_form_has_through_the_call(self) -> None:
        names = [
            f"{form}/{kind}/{size}/real_time"
            for form in ("xyz", "array")
            for kind in ("call", "in_line")
            for size in ("warm/512", "cold/1000000")
        ]
        names += ["std_array/call/warm/8192/real_time", "std_array/in_line/warm/512/real_time"]
        names.append("pair/call/warm/512/iterations:1/repeats:8/manual_time")
        for entries, passes in (
            (TWO, ["warm/512", "cold/1000000"]),
            ([THREE[2], *TWO], ["warm/8192"]),
        ):
            with self.subTest(entries[0]["form"]):
                self.assertEqual(
                    runner.measured_passes(names, forms.parse(entries, "forms.json")), passes
                )
        # A pass is its state and its size, nothing after them.
        listed = forms.parse(TWO, "forms.json")
        self.assertEqual(runner.measured_passes(["array/call/warm/512"], listed), ["warm/512"])
        self.assertEqual(runner.measured_passes(["array/call/warm"], listed), [])

    def test_a_malformed_table_is_one_line_naming_the_field(self) -> None:
        def changed(index: int, change: Any) -> List[Any]:
            entries = copy.deepcopy(THREE)
            change(entries[index])
            return entries

        # (case, the table's forms, what the line says)
        cases: List[tuple] = [
            ("no list", {"form": "array"}, "forms.json: forms is not a list of forms"),
            ("no forms", [], "forms.json: forms is not a list of forms"),
            ("a form that is no object", [*TWO, "std_array"], "form 2 is not an object"),
            ("no name", changed(0, lambda f: f.pop("form")), "form 0 has no form"),
            ("a name for no C++", changed(2, lambda f: f.update(form="std array")), "form 2: form"),
            ("no routine", changed(1, lambda f: f.pop("routine")), "form 1 has no routine"),
            (
                "no symbol",
                changed(2, lambda f: f["routine"].pop("symbol")),
                "form 2 has no routine.symbol",
            ),
            ("an empty body", changed(1, lambda f: f["loop"].update(body="")), "no loop.body"),
            ("no storage", changed(2, lambda f: f.update(storage="heap")), "storage 'heap'"),
            ("no result", changed(2, lambda f: f.update(result=None)), "form 2 has no result"),
            ("a result of neither kind", changed(2, lambda f: f.update(result="ref")), "'ref'"),
            (
                "an empty loop in line",
                changed(1, lambda f: f["loop"].update(in_line="")),
                "form 1 has no loop.in_line",
            ),
            ("a program of no word", changed(0, lambda f: f.update(program=3)), "form 0: program"),
            (
                "two forms of one name",
                changed(2, lambda f: f.update(form="xyz")),
                "two forms share the form 'xyz'",
            ),
            (
                "two loops of one body",
                changed(2, lambda f: f["loop"].update(body="array loop")),
                "two forms share the name 'array loop'",
            ),
            (
                "two routines of one symbol",
                changed(2, lambda f: f["routine"].update(symbol="_ZNK3xyzplERKS_")),
                "two forms share the symbol '_ZNK3xyzplERKS_'",
            ),
            (
                "a unit outside src/ and bench/",
                changed(2, lambda f: f["loop"].update(source="../passes.cpp")),
                "form 2: loop.source '../passes.cpp' is no unit of src/ or bench/",
            ),
            ("no unit", changed(1, lambda f: f["routine"].pop("source")), "no routine.source"),
            (
                "a loop in line of its own and another's",
                changed(2, lambda f: f["loop"].update(in_line_of="array")),
                "form 2 has not one of loop.in_line and loop.in_line_of",
            ),
            (
                "no loop in line",
                changed(2, lambda f: f["loop"].pop("in_line")),
                "form 2 has not one of loop.in_line and loop.in_line_of",
            ),
            (
                "an empty loop in line of another",
                [*TWO, {**TABLE[2], "loop": {**TABLE[2]["loop"], "in_line_of": ""}}],
                "form 2 has no loop.in_line_of",
            ),
            (
                "the loop in line of a later form",
                [TABLE[1], TABLE[2], TABLE[0]],
                "form 1: loop.in_line_of 'array' is no earlier form of array storage",
            ),
            (
                "the loop in line of a form without its own",
                [
                    *TABLE[:3],
                    {
                        **TABLE[3],
                        "storage": "array",
                        "loop": {**TABLE[3]["loop"], "in_line_of": "array_by_value"},
                    },
                ],
                "form 3: loop.in_line_of 'array_by_value' is no earlier form of array storage",
            ),
            (
                "the loop in line of another storage",
                [*TWO, {**TABLE[3], "loop": {**TABLE[3]["loop"], "in_line_of": "array"}}],
                "form 2: loop.in_line_of 'array' is no earlier form of class storage",
            ),
        ]
        for case, entries, message in cases:
            with self.subTest(case):
                with self.assertRaises(forms.BadForms) as raised:
                    forms.parse(entries, "forms.json")
                self.assertIn(message, str(raised.exception))
                self.assertTrue(str(raised.exception).startswith("forms.json: "))
                self.assertEqual(len(str(raised.exception).splitlines()), 1)

    def test_the_runner_refuses_a_layout_list_without_forms_in_one_line(self) -> None:
        layout = {"layout": "as built", "role": "as built", "executable": "/x/bench"}
        for case, listed in (
            ("no forms", {"program": "/x/program", "layouts": [layout]}),
            ("a form without its loop", {"program": "/x/p", "forms": [{}], "layouts": [layout]}),
        ):
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "layouts.json")
                with open(path, "w", encoding="utf-8") as file:
                    json.dump(listed, file)
                with self.assertRaises(runner.BadList) as raised:
                    runner.read_layouts(path)
                self.assertRegex(str(raised.exception), rf"^{path}: (forms|form 0) ")

    def test_the_table_names_what_the_report_reads(self) -> None:
        table = forms.parse(TABLE, "forms.json")
        # The program's question is the second of its forms against the first.
        self.assertEqual(form_table.program_names(table), ("array", "xyz"))
        self.assertEqual(
            set(form_table.placed(table)),
            {"add_arrays", "xyz::operator+", "array_pass", "vector_pass"}
            | {"array loop", "vector loop", "array loop's call", "vector loop's call"}
            | {
                name
                for entry in TABLE[2:]
                for name in (
                    entry["routine"]["name"],
                    entry["loop"]["name"],
                    entry["loop"]["body"],
                    f"{entry['loop']['body']}'s call",
                )
            },
        )
        # The 2 x 2 of the forms first: how each stores an element, how its result leaves the
        # routine; a form's loop in line is the first one's of its storage.
        self.assertEqual(
            [(form.name, form.storage, form.result, form.in_line_of) for form in table.forms[:4]],
            [
                ("array", "array", "pointer", "array"),
                ("xyz", "class", "value", "xyz"),
                ("array_by_value", "array", "value", "array"),
                ("xyz_by_pointer", "class", "pointer", "xyz"),
            ],
        )
        self.assertEqual([form.name for form in table.separate], ["array", "xyz"])
        # The measurements carry the table as the build wrote it.
        self.assertEqual(list(table.table), TABLE)


if __name__ == "__main__":
    unittest.main()
