"""The layout runner's measurements.json read and checked, and the results it names."""

import json
import math
import os
import shutil
import tempfile
import unittest
import unittest.mock
from collections.abc import Callable
from typing import Any

from fixtures import (
    COLD,
    files_no_results_are,
    layout_executable,
    layout_times,
    measurements,
    pair,
    placement,
    results,
    run_report,
    spaced,
)

from report.reading.measurements import load, load_builds
from tool_io.input_file import BadInput

LAYOUTS = "layouts"
# Every run of the program a user can see: a ratio, and the two it prints when a pass reads 0.
PROGRAM: dict[str, Any] = {
    "executable": "/nonexistent/arrays_vs_classes",
    "placement": placement(0),
    "runs": [
        {"array_seconds": 0.016, "xyz_seconds": 0.031, "ratio": "1.937"},
        {"array_seconds": 0.0, "xyz_seconds": 0.031, "ratio": "inf"},
        {"array_seconds": 0.0, "xyz_seconds": 0.0, "ratio": "-nan"},
    ],
}


# Runs of seconds or a ratio that the program does not print.
NO_RUNS: list[dict[str, Any]] = [
    {"xyz_seconds": "0.031"},
    {"array_seconds": None},
    {"xyz_seconds": math.inf},
    {"array_seconds": True},
    {"ratio": 1.937},
]


def with_run(**changed: Any) -> Callable[[dict[str, Any]], object]:
    """The change that gives the document a program of one run, PROGRAM's first changed."""
    run = dict(PROGRAM["runs"][0], **changed)
    return lambda document: document.update(program=dict(PROGRAM, runs=[run]))


def results_named(
    name: str | Callable[[], str], layout: int = 1, process: int = 0
) -> Callable[[dict[str, Any]], object]:
    """The change that names another results file for one process (a callable name is made
    when the change is)."""

    def change(document: dict[str, Any]) -> None:
        processes(document, layout)[process]["results"] = name() if callable(name) else name

    return change


def processes(document: dict[str, Any], layout: int) -> list[dict[str, Any]]:
    found: list[dict[str, Any]] = document[LAYOUTS][layout]["processes"]
    return found


class Measurements(unittest.TestCase):
    def setUp(self) -> None:
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.path = measurements(self.directory.name, [0.8, 0.9, 1.0])

    def edited(self, change: Callable[[dict[str, Any]], object]) -> str:
        with open(self.path, encoding="utf-8") as file:
            document = json.load(file)
        change(document)
        with open(self.path, "w", encoding="utf-8") as file:
            json.dump(document, file)
        return self.path

    def measured(
        self, layout: int, process: int, samples: dict[str, list[float]], **context: Any
    ) -> None:
        """Writes the results file of one process anew: these samples, from this context."""
        name = f"layout-{layout:02d}-process-{process}.json"
        context.setdefault("executable", layout_executable(layout))
        with open(os.path.join(self.directory.name, name), "w", encoding="utf-8") as file:
            json.dump(results(samples, context), file)

    def linked(self, name: str, target: str) -> str:
        os.symlink(target, os.path.join(self.directory.name, name))
        return name

    def refused(self, message: str) -> None:
        with self.assertRaises(BadInput) as raised:
            load(self.path)
        text = str(raised.exception)
        self.assertIn(message, text)
        self.assertEqual(len(text.splitlines()), 1)
        self.assertIn(self.directory.name, text)

    def test_every_layout_and_its_processes(self) -> None:
        build = load(self.path)
        self.assertEqual(
            [layout.name for layout in build.layouts], ["as built", "design 1", "design 2"]
        )
        self.assertEqual([layout.user_build for layout in build.layouts], [True, False, False])
        self.assertEqual([len(layout.processes) for layout in build.layouts], [2, 2, 2])
        # The pooled samples are every process's repetitions.
        self.assertEqual(len(build.samples[("array", "call", "warm", 512)]), 3 * 2 * 3)
        self.assertEqual(build.layouts[1].placement["add_arrays"].address % 64, 16)
        self.assertEqual(build.counts["warm/512"]["xyz"].instructions, 16.0)
        self.assertIs(build.same_instructions, True)
        # Every process's own context, for what each one found the machine doing.
        self.assertEqual(len(build.contexts), 3 * 2)
        self.assertEqual(build.context["executable"], layout_executable(0))
        self.assertIsNone(build.program)

    def test_a_layouts_name_as_long_as_a_line_allows(self) -> None:
        # (name, as the report shows it)
        cases = [("n" * 80, "n" * 80), ("n" * 81, "n" * 77 + "...")]
        for name, shown in cases:
            with self.subTest(len(name)):
                self.setUp()
                build = load(self.edited(lambda d: d[LAYOUTS][1].update(layout=name)))
                self.assertEqual(build.layouts[1].name, shown)

    def test_the_programs_runs_as_it_prints_them(self) -> None:
        program = load(self.edited(lambda d: d.update(program=PROGRAM))).program
        assert program is not None
        self.assertEqual(program.executable, PROGRAM["executable"])
        self.assertEqual(program.placement["add_arrays"].address, 0x5000)
        self.assertEqual([run.ratio_text for run in program.runs], ["1.937", "inf", "-nan"])
        self.assertEqual(program.runs[0].ratio, 1.937)
        self.assertEqual(program.runs[1].ratio, math.inf)
        self.assertTrue(math.isnan(program.runs[2].ratio))
        self.assertEqual(
            (program.runs[0].array_seconds, program.runs[0].xyz_seconds), (0.016, 0.031)
        )

    def test_edges_that_are_sound(self) -> None:
        # (case, change): each still reads, every layout in it.
        cases: list[tuple[str, Callable[[dict[str, Any]], object]]] = [
            ("one aligned build", lambda d: d[LAYOUTS][2].update(role="aligned")),
            (
                "the largest offsets and padding",
                lambda d: processes(d, 1)[0].update(
                    buffer_offsets=[4092, 0, 4], environment_padding=2**20 - 1
                ),
            ),
            (
                "an executable spelled another way",
                lambda d: d[LAYOUTS][1].update(
                    executable="/nonexistent/./bin/../arrays_vs_classes_bench_layout_1"
                ),
            ),
            (
                "a link to a file in the folder",
                results_named(lambda: self.linked("link.json", "layout-01-process-0.json")),
            ),
            (
                "the smallest placement",
                lambda d: d[LAYOUTS][1]["placement"].update(add_arrays={"address": 0, "size": 1}),
            ),
        ]
        for case, change in cases:
            with self.subTest(case):
                self.setUp()
                self.assertEqual(len(load(self.edited(change)).layouts), 3)

    def test_each_fault_gets_one_line_naming_the_file_and_the_field(self) -> None:
        def swapped_executables(document: dict[str, Any]) -> None:
            document[LAYOUTS][1]["executable"] = layout_executable(2)
            document[LAYOUTS][2]["executable"] = layout_executable(1)

        cases: list[tuple[str, Callable[[dict[str, Any]], object], str]] = [
            ("format 1", lambda d: d.update(format=1), "format is not 2: written by another"),
            ("format as text", lambda d: d.update(format="2"), "format is not 2"),
            ("no format", lambda d: d.pop("format"), "format is not 2"),
            ("no layouts", lambda d: d.update(layouts=[]), "layouts is empty"),
            # Where the results files lie.
            (
                "a process file outside the folder",
                results_named("../elsewhere.json"),
                "layout 1, process 0: results names ../elsewhere.json, outside the measurements'",
            ),
            (
                "an absolute process file",
                results_named("/etc/passwd"),
                "outside the measurements' folder",
            ),
            (
                "a link out of the folder",
                results_named(lambda: self.linked("out.json", "/etc/passwd")),
                "layout 1, process 0: results names out.json, outside the measurements' folder",
            ),
            (
                "a NUL in a name",
                results_named("a\0.json"),
                'results names "a\\u0000.json", which no file can be called',
            ),
            (
                "a lone surrogate in a name",
                results_named("\udc80.json"),
                'results names "?.json", which no file can be called',
            ),
            (
                "an empty name",
                results_named(""),
                "layout 1, process 0: results is empty",
            ),
            (
                "a missing process file",
                results_named("absent.json"),
                "absent.json: cannot read it",
            ),
            # One file, one process, one layout: nothing counted twice.
            (
                "one file twice in a layout",
                results_named("layout-01-process-0.json", 1, 1),
                'layout 1, process 1: results "layout-01-process-0.json" is layout 1, process '
                "0's already",
            ),
            (
                "two layouts naming the same files",
                lambda d: d[LAYOUTS][2].update(processes=processes(d, 1)),
                'layout 2, process 0: results "layout-01-process-0.json" is layout 1, process',
            ),
            (
                "one file under two names",
                results_named("./layout-01-process-1.json", 2),
                'results "./layout-01-process-1.json" is layout 1, process 1\'s already',
            ),
            (
                "one file and a link to it",
                results_named(lambda: self.linked("link.json", "layout-00-process-0.json"), 2, 1),
                'layout 2, process 1: results "link.json" is layout 0, process 0\'s already',
            ),
            (
                "two layouts of one name",
                lambda d: d[LAYOUTS][2].update(layout="design 1"),
                'layout 2: layout "design 1" is layout 1\'s already',
            ),
            (
                "a layout of no name",
                lambda d: d[LAYOUTS][1].update(layout=""),
                "layout 1: layout is empty",
            ),
            (
                "two layouts of one executable",
                lambda d: d[LAYOUTS][2].update(executable=layout_executable(1)),
                f"layout 2: executable {layout_executable(1)} is layout 1's already",
            ),
            (
                "one executable spelled two ways",
                lambda d: d[LAYOUTS][2].update(executable=layout_executable(1) + "/."),
                f"layout 2: executable {layout_executable(1)} is layout 1's already",
            ),
            (
                "a layout of no executable",
                lambda d: d[LAYOUTS][1].update(executable=""),
                "layout 1: executable is empty",
            ),
            (
                "the results of another layout's executable",
                swapped_executables,
                f'layout 1, process 0: results of "{layout_executable(1)}", not of the layout\'s '
                f"executable {layout_executable(2)}",
            ),
            # The layouts' parts.
            (
                "no user's build",
                lambda d: d[LAYOUTS][0].update(role="design"),
                'layout 0: role "design": the first layout is the user\'s build ("as built"), '
                "and no other",
            ),
            (
                "every layout the user's build",
                lambda d: [layout.update(role="as built") for layout in d[LAYOUTS]],
                'layout 1: role "as built": the first layout is the user\'s build',
            ),
            (
                "two aligned builds",
                lambda d: [layout.update(role="aligned") for layout in d[LAYOUTS][1:]],
                'layout 2: role "aligned" is layout 1\'s already',
            ),
            (
                "a role of no layout",
                lambda d: d[LAYOUTS][1].update(role="user build"),
                "layout 1: role user build is none of ('as built', 'design', 'aligned')",
            ),
            # Processes and where they placed the data.
            (
                "one process in a layout",
                lambda d: processes(d, 2).pop(),
                "layout 2: processes holds one; each needs two",
            ),
            (
                "no processes",
                lambda d: d[LAYOUTS][1].update(processes=[]),
                "layout 1 has no processes",
            ),
            *[
                (
                    f"buffer offsets {offsets}",
                    lambda d, offsets=offsets: processes(d, 1)[1].update(buffer_offsets=offsets),
                    f"layout 1, process 1: buffer_offsets {json.dumps(offsets)} is neither [] nor "
                    "three offsets into a page, multiples of 4 below 4096",
                )
                for offsets in (
                    [4096, 0, 0],
                    [0, 0, 0, 0, 0],
                    [64, 128],
                    [-4, 0, 0],
                    [2, 0, 0],
                    [64.0, 0, 0],
                    [True, 0, 0],
                )
            ],
            (
                "buffer offsets as text",
                lambda d: processes(d, 1)[1].update(buffer_offsets="64,128,256"),
                "layout 1, process 1: buffer_offsets is missing or not a list",
            ),
            *[
                (
                    f"environment padding {padding}",
                    lambda d, padding=padding: processes(d, 1)[0].update(
                        environment_padding=padding
                    ),
                    f"layout 1, process 0: environment_padding {padding} is not from 0 to 1048575",
                )
                for padding in (-1, 2**20)
            ],
            (
                "environment padding as text",
                lambda d: processes(d, 1)[0].update(environment_padding="7"),
                "layout 1, process 0: environment_padding is missing or not an integer",
            ),
            # Placement.
            (
                "an address that is not a number",
                lambda d: d[LAYOUTS][0]["placement"]["add_arrays"].update(address="0x10"),
                "layout 0: address of add_arrays is missing or not an integer",
            ),
            (
                "a negative address",
                lambda d: d[LAYOUTS][1]["placement"]["xyz::operator+"].update(address=-64),
                "layout 1: placement of xyz::operator+ is out of range",
            ),
            (
                "a size of 0",
                lambda d: d[LAYOUTS][1]["placement"]["array_pass"].update(size=0),
                "layout 1: placement of array_pass is out of range",
            ),
            (
                "counts that are not counts",
                lambda d: d["counts"]["warm/512"]["array"].update(loads=-1),
                "counts of warm/512, array: instructions, loads and stores are not counts",
            ),
            # The program's runs.
            *[
                (
                    f"a program run of ratio {ratio}",
                    with_run(ratio=ratio),
                    f"program: run 0: ratio {json.dumps(ratio)} is not what the program prints",
                )
                for ratio in ("1.94", "1.937x", "infinity", "", " 1.937")
            ],
            *[
                (
                    f"a program run of {run}",
                    with_run(**run),
                    "program: run 0: array_seconds, xyz_seconds and ratio are not a run",
                )
                for run in NO_RUNS
            ],
            *[
                (
                    f"a program run of {field} {seconds}",
                    with_run(**{field: seconds}),
                    f"program: run 0: {field} {json.dumps(seconds)} is no time of a pass: it "
                    "must be from 0 to 1e+09 seconds",
                )
                for field, seconds in (("array_seconds", 1e308), ("xyz_seconds", -0.016))
            ],
            (
                "more runs of the program than the report sums up",
                lambda d: d.update(program=dict(PROGRAM, runs=PROGRAM["runs"][:1] * 20_001)),
                "program: runs holds 20001 runs, more than the 20000 the report sums up",
            ),
        ]
        for case, change, message in cases:
            with self.subTest(case):
                self.setUp()
                self.edited(change)
                self.refused(message)

    def test_every_process_measures_every_pass_through_the_call(self) -> None:
        array, xyz = layout_times(1.0, 0)
        warm = "call/warm/512"
        # (case, layout, process, its samples, what the line says)
        cases = [
            (
                "a layout without the cold pass",
                2,
                1,
                pair(array, xyz, (warm,)),
                "layout 2 (design 2), process 1: measures no array/call/cold/1000000, which "
                "other processes measure",
            ),
            (
                "the user's build without a warm pass",
                0,
                0,
                pair(array, xyz, (COLD,)),
                "layout 0 (as built), process 0: measures no array/call/warm/512",
            ),
            (
                "one form fewer",
                1,
                0,
                pair(array, xyz, (COLD,)) | {f"xyz/{warm}": xyz},
                "layout 1 (design 1), process 0: measures no array/call/warm/512",
            ),
            (
                "a pass in one form that the others lack",
                1,
                0,
                pair(array, xyz) | {"array/call/warm/8192": array},
                "layout 0 (as built), process 0: measures no array/call/warm/8192",
            ),
        ]
        for case, layout, process, samples, message in cases:
            with self.subTest(case):
                self.setUp()
                self.measured(layout, process, samples)
                self.refused(message)
        with self.subTest("the user's build's in-line loops, which no other layout times"):
            self.setUp()
            for process in (0, 1):
                self.measured(0, process, pair(array, xyz, (warm, COLD, "in_line/warm/512")))
            build = load(self.path)
            self.assertIn(("xyz", "in_line", "warm", 512), build.layouts[0].processes[1])
            self.assertNotIn(("xyz", "in_line", "warm", 512), build.layouts[1].processes[0])
        with self.subTest("the user's build's passes apart, which the others time in quads"):
            self.setUp()
            extra = {
                f"{form}/call/warm/8192": times for form, times in (("array", array), ("xyz", xyz))
            }
            for process in (0, 1):
                self.measured(0, process, pair(array, xyz) | extra)
            build = load(self.path)
            self.assertIn(("xyz", "call", "warm", 8192), build.layouts[0].processes[0])
            self.assertNotIn(("xyz", "call", "warm", 8192), build.layouts[1].processes[0])

    def test_results_of_no_executable(self) -> None:
        for case, executable in [("none", None), ("empty", ""), ("relative", "bench")]:
            with self.subTest(case):
                self.setUp()
                self.measured(1, 1, pair(*layout_times(1.0, 1)), executable=executable)
                self.refused(f"layout 1, process 1: results of {json.dumps(executable)}, not of")

    def test_files_that_are_no_results_get_one_line(self) -> None:
        # Run as a user runs it, so that a reading that hangs fails on the timeout.
        for case, name, message in files_no_results_are(self.directory.name):
            with self.subTest(case):
                if os.path.islink(os.path.join(self.directory.name, name)):
                    # It leads out of the folder, and is refused before it is opened.
                    message = f"results names {name}, outside the measurements' folder"
                self.edited(results_named(name))
                result = run_report("-o", os.path.join(self.directory.name, "out"), self.path)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)

    def test_the_file_itself_is_a_regular_file(self) -> None:
        os.remove(self.path)
        os.mkfifo(self.path)
        result = run_report(self.path)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"report: {self.path}: a FIFO, not a results file\n")


class Builds(unittest.TestCase):
    """Builds set side by side: no one results file in two of them."""

    def setUp(self) -> None:
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def folder(self, name: str) -> str:
        path = os.path.join(self.directory.name, name)
        os.mkdir(path)
        return path

    def test_builds_of_their_own_files(self) -> None:
        first = measurements(self.folder("first"), [0.8, 0.9])
        second = measurements(self.folder("second"), [1.0, 1.1])
        builds = load_builds([first, second])
        self.assertEqual([b.path for b in builds], [first, second])

    def test_a_build_given_twice(self) -> None:
        path = measurements(self.folder("first"), [0.8, 0.9])
        copy = os.path.join(os.path.dirname(path), "copy.json")
        shutil.copy(path, copy)
        process = os.path.join(os.path.dirname(path), "layout-00-process-0.json")
        link = os.path.join(self.directory.name, "link.json")
        os.symlink(path, link)
        # (case, the files given, the one line but for ": one build given twice")
        cases = [
            ("one file twice", [path, path], f"{path}: reads {path}, as {path} does"),
            ("a link to it", [path, link], f"{link}: reads {path}, as {path} does"),
            (
                "two measurements naming the same results",
                [path, copy],
                f"{copy}: reads {process}, as {path} does",
            ),
            (
                "a process's results and the measurements naming them",
                [process, path],
                f"{path}: reads {process}, as {process} does",
            ),
        ]
        for case, paths, message in cases:
            with self.subTest(case):
                with self.assertRaises(BadInput) as raised:
                    load_builds(paths)
                self.assertEqual(str(raised.exception), f"{message}: one build given twice")

    def test_no_more_repetitions_than_the_report_holds(self) -> None:
        # Each measurements' process holds 3 repetitions of 4 benchmarks, but the first
        # process of the first, which holds 9, as the companion file does.
        first = measurements(self.folder("first"), [0.8, 0.9])
        second = measurements(self.folder("second"), [1.0, 1.1])
        with open(
            os.path.join(self.directory.name, "first", "layout-00-process-0.json"), "w"
        ) as file:
            json.dump(
                results(pair(spaced(2.0), spaced(3.0)), {"executable": layout_executable(0)}), file
            )
        results_file = os.path.join(self.directory.name, "results.json")
        with open(results_file, "w", encoding="utf-8") as file:
            json.dump(results(pair(spaced(2.0), spaced(3.0))), file)
        # (case, the bound, the files given, the one line; None: read)
        cases = [
            ("one measurements at the bound", 72, [first], None),
            ("one repetition beyond it", 71, [first], f"{first}: layout 1, process 1"),
            ("a second build beyond it", 119, [first, second], f"{second}: layout 1, process 1"),
            ("a results file beyond it", 107, [first, results_file], f"{results_file}: benchmarks"),
            ("a results file at it", 108, [first, results_file], None),
        ]
        for case, bound, paths, message in cases:
            with self.subTest(case):
                with unittest.mock.patch("report.reading.measurements.MAX_REPETITIONS", bound):
                    if message is None:
                        self.assertEqual(len(load_builds(paths)), len(paths))
                        continue
                    with self.assertRaises(BadInput) as raised:
                        load_builds(paths)
                self.assertEqual(
                    str(raised.exception),
                    f"{message}: more than {bound} repetitions with what was read before, more "
                    "than the report holds",
                )

    def test_the_command_line_refuses_a_build_given_twice(self) -> None:
        path = measurements(self.directory.name, [0.8, 0.9])
        result = run_report("-o", os.path.join(self.directory.name, "out"), path, path)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertEqual(
            result.stderr, f"report: {path}: reads {path}, as {path} does: one build given twice\n"
        )
        self.assertFalse(os.path.exists(os.path.join(self.directory.name, "out")))


if __name__ == "__main__":
    unittest.main()
