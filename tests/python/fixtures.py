"""What the report's tests share: hand-made results, the cases they are read in, and the tool
itself, run as a user runs it or called in this process."""

import contextlib
import errno
import io
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import types
import unittest
import unittest.mock
from collections.abc import Iterator
from typing import Any

from report.__main__ import main
from report.model.analysis import BuildReport, analyse
from report.model.causes import Effect, Fit, Prediction
from report.model.margin import Kind, Reading
from report.model.program import ProgramFigures
from report.model.state_fits import PassStates, Shift, StateAnswer
from report.model.verdict_records import Cause, LayoutVerdict, Verdict
from report.reading.companion_json import load_document
from report.reading.results import Layout, Results

from form_tables import TWO, TWO_FORMS, context as table_context

RELEASE = {
    "compiler": "GNU 12.2.0",
    "build_type": "Release",
    "cxx_flags": "-O3 -DNDEBUG",
    "cpu_scaling_enabled": False,
    "host_name": "fixture",
    "num_cpus": 2,
    "forms": table_context(TWO),
}
COLD = "call/cold/1000000"
NOISY = [2.0, 2.6, 1.8, 2.9, 2.2, 1.7, 2.5, 3.0, 2.1]


def setting(name: str) -> str:
    """A path CMake hands the tests; without it the test fails rather than skips."""
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run the report's tests through ctest")
    return value


def spaced(start: float, count: int = 9, step: float = 0.01) -> list[float]:
    return [start + step * i for i in range(count)]


# A quad: array and xyz in ns per element, the probe in ns a step.
QuadTimes = tuple[float, float, float]


def quad_entries(name: str, quads: list[QuadTimes]) -> list[dict[str, Any]]:
    """The pair benchmark's repetitions, one quad each, as the companion writes them."""
    run_name = f"pair/{name}/iterations:1/repeats:{len(quads)}/manual_time"
    return [
        {
            "name": run_name,
            "run_name": run_name,
            "run_type": "iteration",
            "repetitions": len(quads),
            "repetition_index": index,
            "iterations": 1,
            "real_time": 4 * 8 * (array + xyz),
            "cpu_time": 4 * 8 * (array + xyz),
            "time_unit": "ns",
            "array_ns": array,
            "xyz_ns": xyz,
            "probe_ns": probe,
            "passes_per_chunk": 8,
            "a_page_offset": 64,
            "b_page_offset": 1024,
            "sum_page_offset": 2048,
        }
        for index, (array, xyz, probe) in enumerate(quads)
    ]


def results(
    samples: dict[str, list[float]],
    context: dict[str, Any] | None = None,
    aggregates: bool = True,
    quads: dict[str, list[QuadTimes]] | None = None,
) -> dict[str, Any]:
    """Google Benchmark JSON with each benchmark's repetitions, given in ns per element, and the
    pair benchmark's quads by pass ("call/warm/512")."""
    entries: list[dict[str, Any]] = []
    for name, per_element in samples.items():
        elements = int(name.rsplit("/", 1)[1])
        run_name = f"{name}/real_time"
        for index, ns in enumerate(per_element):
            entries.append(
                {
                    "name": run_name,
                    "run_name": run_name,
                    "run_type": "iteration",
                    "repetitions": len(per_element),
                    "repetition_index": index,
                    "iterations": 10,
                    "real_time": ns * elements,
                    "cpu_time": ns * elements,
                    "time_unit": "ns",
                    "ns_per_element": ns,
                    "page_faults_per_element": 1 / 341.33 if "/cold/" in name else 0.0,
                }
            )
        if aggregates:
            entries.append(
                {
                    "name": f"{run_name}_mean",
                    "run_name": run_name,
                    "run_type": "aggregate",
                    "aggregate_name": "mean",
                    "real_time": 1.0,
                    "cpu_time": 1.0,
                    "time_unit": "ns",
                }
            )
    for name, found in (quads or {}).items():
        entries.extend(quad_entries(name, found))
    return {"context": dict(RELEASE, **(context or {})), "benchmarks": entries}


def pair(
    array: list[float], xyz: list[float], passes: tuple[str, ...] = ("call/warm/512", COLD)
) -> dict[str, list[float]]:
    samples = {}
    for name in passes:
        samples[f"array/{name}"] = array
        samples[f"xyz/{name}"] = xyz
    return samples


def known(value: float | None) -> float:
    """A figure the case must have."""
    assert value is not None
    return value


def analysed(*documents: dict[str, Any]) -> list[BuildReport]:
    return analyse([load_document(d, f"fixture{i}.json") for i, d in enumerate(documents)])


# (case, array ns per element, xyz ns per element, verdict, CI side of 1, warning)
VERDICT_CASES: list[tuple[str, list[float], list[float], str, str | None, str | None]] = [
    ("classes clearly faster", spaced(3.0), spaced(2.0), "classes faster", "below", None),
    ("arrays clearly faster", spaced(2.0), spaced(3.0), "arrays faster", "above", None),
    (
        "two equal distributions",
        spaced(2.0),
        list(reversed(spaced(2.0))),
        "equal within 3%",
        "around",
        None,
    ),
    (
        "two equal distributions, too noisy to bound",
        NOISY,
        list(reversed(NOISY)),
        "no difference shown",
        "around",
        "too high to separate the forms",
    ),
    # Three a side can give no p below 0.1: no "no difference shown" at any ratio.
    (
        "too few repetitions",
        spaced(3.0, 3),
        spaced(2.0, 3),
        "too few repetitions to tell",
        None,
        "3 repetitions of each form cannot separate the forms (the smallest p they can give "
        "is 0.1, not below 0.05 over the passes of the report); 5 can",
    ),
    (
        "one repetition",
        [3.0],
        [2.0],
        "too few repetitions to tell",
        None,
        "1 repetitions of each form cannot separate the forms",
    ),
]

# (case, context, array ns per element, xyz ns per element, warning)
UNTRUSTED_CASES: list[tuple[str, dict[str, Any], list[float], list[float], str]] = [
    (
        "unoptimised build",
        {"build_type": "Debug", "cxx_flags": "-g"},
        spaced(2.0),
        spaced(3.0),
        "without optimisation",
    ),
    (
        "optimisation switched off last",
        {"cxx_flags": "-O3 -O0"},
        spaced(2.0),
        spaced(3.0),
        "without optimisation",
    ),
    (
        "results that do not say how the code was built",
        {"build_type": None, "cxx_flags": None},
        spaced(2.0),
        spaced(3.0),
        "its optimisation is unknown",
    ),
    (
        "frequency scaling",
        {"cpu_scaling_enabled": True},
        spaced(2.0),
        spaced(3.0),
        "frequency scaling is on",
    ),
    ("noise hides the forms", {}, NOISY, list(reversed(NOISY)), "too high to separate the forms"),
]

HOSTILE = {
    "compiler": '<script>alert("x")</script> $\\frac{1}{0}$ & co',
    "host_name": "<b>host</b>",
    "cxx_flags": "-O2 '<i>'",
}


def markup(field: str) -> str:
    """Outside text that is markup, told apart by the field it is put in."""
    return f'<i class="{field}">$\\undefined{{x}}$ &amp;</i>'


def escaped(field: str) -> str:
    return f"&lt;i class=&#34;{field}&#34;&gt;"


# Every string of the context is markup: the page must show each as text.
MARKUP_CONTEXT: dict[str, Any] = {
    field: markup(field)
    for field in (
        "compiler",
        "build_type",
        "cxx_flags",
        "host_name",
        "cpu_model",
        "num_cpus",
        "mhz_per_cpu",
        "date",
        "library_build_type",
        "executable",
    )
} | {
    "caches": [{"type": markup("caches"), "level": 1, "size": 32768, "num_sharing": 1}],
    "load_avg": [markup("load_avg")],
}


def bad_input_cases() -> list[tuple[str, list[Any], str]]:
    """(case, the files' contents, what the one line says); the last file is the bad one."""
    good = results(pair(spaced(2.0), spaced(3.0)))
    text = json.dumps(good, indent=2)
    errored = results(pair(spaced(2.0), spaced(3.0)))
    errored["benchmarks"][3].update(
        error_occurred=True, error_message="sums differ from the other form's"
    )
    aggregates = [e for e in good["benchmarks"] if e["run_type"] == "aggregate"]
    paired = results(pair(spaced(2.0), spaced(3.0)), quads={"call/warm/512": QUADS})
    untabled = results(pair(spaced(2.0), spaced(3.0)))
    del untabled["context"]["forms"]
    return [
        ("results without the table of forms", [untabled], "context: forms is missing"),
        (
            "a malformed table of forms",
            [results(pair(spaced(2.0), spaced(3.0)), {"forms": '{"form": "array"}'})],
            "context: forms is not a list of forms",
        ),
        ("not Google Benchmark JSON", [{"hello": 1}], "not Google Benchmark JSON"),
        ("a JSON list", [[1, 2]], "not Google Benchmark JSON"),
        ("not JSON at all", ["\x7fELF\x02\x01"], "not Google Benchmark JSON"),
        ("empty file", [""], "empty file"),
        ("truncated file", [text[: len(text) // 2]], "truncated"),
        ("aggregates only", [good | {"benchmarks": aggregates}], "aggregates only"),
        (
            "another program",
            [results({"BM_memcpy/64": spaced(1.0)})],
            "results of another program",
        ),
        (
            "one form only",
            [results({"array/call/warm/512": spaced(1.0)})],
            "no pass through the call measured in both forms",
        ),
        (
            "ended in an error",
            [errored],
            "benchmark array/call/warm/512/real_time ended in an error: sums differ",
        ),
        ("a good file and a bad one", [good, ""], "empty file"),
        (
            "in-line passes only",
            [results(pair(spaced(2.0), spaced(3.0), ("in_line/warm/512",)))],
            "no pass through the call measured in both forms",
        ),
        (
            "an unterminated string",
            ['{"context": "x}  '],
            "(Unterminated string starting at: line 1, column 13)",
        ),
        (
            "an integer of more digits than Python reads",
            [text.replace('"num_cpus": 2', '"num_cpus": ' + "9" * 5000)],
            "not Google Benchmark JSON (a number of too many digits)",
        ),
        (
            "an element count of more digits than Python reads",
            [text.replace("/warm/512", "/warm/" + "5" * 5000)],
            "...: element count 5555555555555555555555555555555555555... is not from 1 to",
        ),
        *[
            (f"{case}", [mutated(good, 0, field, value)], message)
            for case, field, value, message in ENTRY_FAULTS
        ],
        *[
            (f"a quad's {case}", [mutated(paired, -1, field, value)], message)
            for case, field, value, message in QUAD_FAULTS
        ],
    ]


QUADS = [(2.0, 3.0, 1.25), (2.02, 3.01, 1.26), (3.9, 3.1, 1.9)]
# (case, counter of the last quad, its value, what the one line says of it)
QUAD_FAULTS: list[tuple[str, str, Any, str]] = [
    ("zero array time", "array_ns", 0, "repeats:3/manual_time: array_ns 0 is no time of a step"),
    ("missing xyz time", "xyz_ns", None, "xyz_ns null is no time of a step"),
    ("probe of no number", "probe_ns", "1.2", 'probe_ns "1.2" is no time of a step'),
    ("infinite probe", "probe_ns", 1e300, "probe_ns 1e+300 is no time of a step"),
    ("fractional passes", "passes_per_chunk", 2.5, "passes_per_chunk 2.5 is no count of passes"),
    ("no passes", "passes_per_chunk", 0, "passes_per_chunk 0 is no count of passes"),
    ("page offset beyond a page", "sum_page_offset", 4096, "sum_page_offset 4096 is no offset"),
]


# (case, field of the first repetition, its value, what the one line says of it)
ENTRY_FAULTS: list[tuple[str, str, Any, str]] = [
    ("a zero time", "real_time", 0, "real_time 0 is no measured time"),
    ("a negative time", "real_time", -2.5, "real_time -2.5 is no measured time"),
    ("a subnormal time", "real_time", 1e-320, "real_time 1e-320 is no measured time"),
    ("a time beyond any float", "real_time", 10**400, "real_time 1000000000"),
    ("a time of no number", "real_time", "512", 'real_time "512" is no measured time'),
    ("no time", "real_time", None, "real_time null is no measured time"),
    (
        "a time that overflows in ns",
        "time_unit",
        "s",
        "in s it must be a number from 1e-15 to 1e+09",
    ),
    ("a unit of no name", "time_unit", [], "time_unit [] is none of ns, us, ms, s"),
    ("an unknown unit", "time_unit", "ks", 'time_unit "ks" is none of ns, us, ms, s'),
    ("negative page faults", "page_faults_per_element", -1, "page_faults_per_element -1 is no"),
    ("page faults of no number", "page_faults_per_element", "1", 'page_faults_per_element "1"'),
]


def mutated(document: dict[str, Any], index: int, field: str, value: Any) -> dict[str, Any]:
    """The document with one field of one benchmark entry changed."""
    copied = json.loads(json.dumps(document))
    copied["benchmarks"][index][field] = value
    if field == "time_unit" and value == "s":
        copied["benchmarks"][index]["real_time"] = 1e10
    return copied


def signalling_first(module: str, routine: str, name: str, when: str = "True") -> str:
    """Python that makes module.routine send its own process the signal name before it runs,
    where the expression when, on its arguments args, holds: to run before a tool's entry."""
    return f"""
import os, signal
import {module} as patched
original = patched.{routine}
def signalling_first(*args, **kwargs):
    if {when}:
        os.kill(os.getpid(), signal.{name})
    return original(*args, **kwargs)
patched.{routine} = signalling_first
"""


@contextlib.contextmanager
def replacing_fails(failing: int, links: bool = True) -> Iterator[None]:
    """os.replace failing on a full disk at its call number failing (1 the first, 0 none), on a
    file system with or without hard links."""
    calls = []
    replace = os.replace

    def failing_replace(source: str, target: str) -> None:
        calls.append(target)
        if len(calls) == failing:
            raise OSError(errno.ENOSPC, "No space left on device", target)
        replace(source, target)

    no_link = OSError(errno.EPERM, "Operation not permitted")
    with (
        unittest.mock.patch.object(os, "replace", failing_replace),
        unittest.mock.patch.object(
            os, "link", side_effect=None if links else no_link, wraps=os.link
        ),
    ):
        yield


def run_report(*args: str, env: dict[str, str] | None = None) -> "subprocess.CompletedProcess[str]":
    """The package run as a user runs it, found on the PYTHONPATH ctest sets."""
    return subprocess.run(
        [sys.executable, "-B", "-m", "report", *args],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
        env=env,
    )


class ReportRun(unittest.TestCase):
    """A test with a folder of its own for results files and the report written from them."""

    def setUp(self) -> None:
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.out = os.path.join(self.directory.name, "out")

    def write(self, name: str, content: Any) -> str:
        path = os.path.join(self.directory.name, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def run_on(self, *documents: Any) -> types.SimpleNamespace:
        """Good input in this process, which has already paid for the imports."""
        paths = [self.write(f"results{i}.json", d) for i, d in enumerate(documents)]
        stdout, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
            status = main(["-o", self.out, *paths])
        return types.SimpleNamespace(
            returncode=status, stdout=stdout.getvalue(), stderr=stderr.getvalue()
        )

    def run_tool_on(self, *documents: Any) -> "subprocess.CompletedProcess[str]":
        paths = [self.write(f"results{i}.json", d) for i, d in enumerate(documents)]
        return run_report("-o", self.out, *paths)

    def page(self) -> str:
        with open(os.path.join(self.out, "index.html"), encoding="utf-8") as file:
            return file.read()

    def verdicts(self) -> Any:
        with open(os.path.join(self.out, "verdicts.json"), encoding="utf-8") as file:
            return json.load(file)


# Placements of the two routines in each 16-byte slot of a line, and of the loops after them.
def placement(index: int) -> dict[str, dict[str, int]]:
    base = 0x5000 + 64 * index
    return {
        "add_arrays": {"address": base + 16 * (index % 4), "size": 43},
        "xyz::operator+": {"address": base + 16 * (index // 4 % 4), "size": 22},
        "array_pass": {"address": base + 0x100, "size": 89},
        "vector_pass": {"address": base + 0x180, "size": 97},
    }


def layout_times(ratio: float, seed: int, repetitions: int = 3) -> tuple[list[float], list[float]]:
    """One process's repetitions, ns per element: the array form about 2 ns, xyz ratio times
    that, each with a noise of 0.2% that differs from process to process and has no ties."""
    array = [2.0 * (1 + 0.002 * math.sin(1.7 * (seed * 7 + r))) for r in range(repetitions)]
    xyz = [2.0 * ratio * (1 + 0.002 * math.sin(2.3 * (seed * 7 + r))) for r in range(repetitions)]
    return array, xyz


def layout_executable(index: int) -> str:
    """The companion of one layout, as the runner names it and its results record it."""
    return "/nonexistent/arrays_vs_classes_bench" + (f"_layout_{index}" if index else "")


def measurements(
    directory: str,
    ratios: list[float],
    processes: int = 2,
    passes: tuple[str, ...] = ("call/warm/512", COLD),
    counts: bool = True,
) -> str:
    """A layout runner's measurements.json in directory: one layout per ratio (the first the
    user's build), each in its own processes' results files. Returns its path."""
    layouts = []
    for index, ratio in enumerate(ratios):
        files = []
        for process in range(processes):
            array, xyz = layout_times(ratio, process + 10 * index)
            name = f"layout-{index:02d}-process-{process}.json"
            context = {"executable": layout_executable(index)}
            with open(os.path.join(directory, name), "w", encoding="utf-8") as file:
                json.dump(results(pair(array, xyz, passes), context), file)
            files.append(
                {
                    "results": name,
                    "buffer_offsets": [] if index == 0 else [64 * index, 128, 256],
                    "environment_padding": 7 * process,
                }
            )
        layouts.append(
            {
                "layout": "as built" if index == 0 else f"design {index}",
                "role": "as built" if index == 0 else "design",
                "executable": layout_executable(index),
                "placement": placement(index),
                "processes": files,
            }
        )
    figures = {"instructions": 19.0, "loads": 7.0, "stores": 4.0}
    document = {
        "format": 2,
        "settings": {"processes": processes, "repetitions": 3, "min_time": 0.02, "seed": 1},
        "same_instructions": True,
        "layouts": layouts,
        "counts": {
            p.split("/", 1)[1]: {"array": figures, "xyz": dict(figures, instructions=16.0)}
            for p in passes
        }
        if counts
        else {},
    }
    path = os.path.join(directory, "measurements.json")
    with open(path, "w", encoding="utf-8") as file:
        json.dump(document, file)
    return path


def files_no_results_are(directory: str) -> list[tuple[str, str, str]]:
    """Files made in directory that hold no results, none of which may hang the reading, feed
    it without end or be held whole: (case, the file's name, what the one line says of it)."""
    os.mkfifo(os.path.join(directory, "fifo.json"))
    os.mkdir(os.path.join(directory, "folder.json"))
    os.symlink("/dev/zero", os.path.join(directory, "zero.json"))
    # Sparse: it takes no room on the disk.
    for name, size in (("bound.json", 64 * 2**20), ("huge.json", 64 * 2**20 + 1)):
        with open(os.path.join(directory, name), "wb") as file:
            file.truncate(size)
    return [
        ("a FIFO", "fifo.json", "fifo.json: a FIFO, not a results file"),
        ("a folder", "folder.json", "folder.json: a directory, not a results file"),
        ("a link to /dev/zero", "zero.json", "zero.json: a character device, not a results file"),
        ("a file beyond the bound", "huge.json", "huge.json: larger than 64 MiB"),
        ("a file of the bound", "bound.json", "bound.json: not Google Benchmark JSON (Expecting"),
    ]


# Judged passes made by hand, for the words and tables read from them: every figure a plain
# default that a test changes where its case needs.
def cause(factor: str, response: str, effect: float, named: bool = True) -> Cause:
    """A factor's effect, its interval a tenth of its change either side."""
    spread = abs(effect - 1) / 10
    return Cause(
        Effect(factor, response, effect, effect - spread, effect + spread, 0.0),
        0.001 if named else 0.5,
    )


def fit(**changes: Any) -> Fit:
    fields: dict[str, Any] = {
        "factors": (),
        "constant": (),
        "effects": (),
        "adjusted_r_squared": 0.5,
        "lack_of_fit_p": 0.5,
        "layouts": 34,
        "models": {},
    }
    return Fit(**(fields | changes))


def prediction(value: float, spread: float = 0.01) -> Prediction:
    return Prediction(value, value - spread, value + spread, 0.5)


def layout_verdict(role: str = "design", ratio: float = 1.0, **changes: Any) -> LayoutVerdict:
    fields: dict[str, Any] = {
        "layout": role,
        "role": role,
        "placement": {},
        "buffer_offsets": (),
        "ratio": ratio,
        "ci_low": ratio - 0.01,
        "ci_high": ratio + 0.01,
        "p_value": 0.5,
        "p_adjusted": 0.5,
        "reading": Reading(Kind.EQUAL, 3.0),
        "predicted": None,
        "levels": {},
    }
    return LayoutVerdict(**(fields | changes))


def verdict(
    state: str = "warm", elements: int = 512, ratio: float = 1.5, **changes: Any
) -> Verdict:
    """A pass of one layout, arrays faster, unless changed."""
    fields: dict[str, Any] = {
        "build": "fixture",
        "state": state,
        "elements": elements,
        "array_ns": 2.0,
        "xyz_ns": 2.0 * ratio,
        "ratio": ratio,
        "ci_low": ratio - 0.02,
        "ci_high": ratio + 0.02,
        "confidence": 0.975,
        "p_value": 0.001,
        "p_adjusted": 0.002,
        "reading": Reading(Kind.ARRAYS_FASTER, 3.0, ratio - 0.02, ratio + 0.02),
        "repetitions": 9,
        "cv": 0.02,
        "smallest_p": 0.0,
        "layouts": 1,
        "design_layouts": 0,
        "processes": 1,
        "layout_ratio_low": ratio,
        "layout_ratio_high": ratio,
        "per_layout": (layout_verdict("as built", ratio),),
        "fit": None,
        "spread_factor": None,
        "counts": None,
        "margin_percent": 3.0,
    }
    return Verdict(**(fields | changes))


def build_report(*passes: Verdict, layouts: int = 1, **changes: Any) -> BuildReport:
    """A build of the given passes, measured in LAYOUTS layouts."""
    fields: dict[str, Any] = {
        "results": Results(
            "fixture.json",
            dict(RELEASE),
            {},
            TWO_FORMS,
            tuple(layout_of(index) for index in range(layouts)),
        ),
        "label": "fixture",
        "verdicts": passes,
        "decomposition": {},
        "program": None,
        "program_predicted": None,
        "program_levels": {},
        "warnings": (),
    }
    return BuildReport(**(fields | changes))


def layout_of(index: int) -> Layout:
    return Layout(f"layout {index}", "as built" if index == 0 else "design", {}, ())


def program_figures(**changes: Any) -> ProgramFigures:
    fields: dict[str, Any] = {
        "runs": 40,
        "above_1": 0.25,
        "exactly_1": 0.5,
        "below_1": 0.2,
        "not_a_number": 0.05,
        "printed_low": 0.8,
        "printed_high": 1.25,
        "array_ms": 10.4,
        "xyz_ms": 11.6,
        "correlation": 0.5,
        "ratio": 1.1,
        "ci_low": 1.05,
        "ci_high": 1.15,
    }
    return ProgramFigures(**(fields | changes))


def pass_states(
    answers: tuple[tuple[str, float, float], ...],
    shifts: tuple[Shift, ...] = (),
    state: str = "warm",
    elements: int = 512,
) -> PassStates:
    """A pass in the machine's states, each answer (state, share of the quads, ratio), the
    array form 2 ns an element."""
    return PassStates(
        "fixture",
        state,
        elements,
        tuple(
            StateAnswer(name, round(100 * share), share, prediction(ratio), 2.0, 2.0 * ratio, None)
            for name, share, ratio in answers
        ),
        shifts,
    )


def shift(response: str, effect: float, named: bool = True, factor: str | None = None) -> Shift:
    """What the slow state does to a response (with FACTOR, to what a placement does)."""
    return Shift(
        factor, response, effect, effect - 0.05, effect + 0.05, 0.0, 0.001 if named else 0.5
    )


FIGURE = re.compile(r"-?[0-9]+(\.[0-9]+)?(e-?[0-9]+)?%?")


def figure_columns(rows: list[tuple[str, ...]]) -> frozenset[int]:
    """The columns whose every cell is one figure, which a table sets right."""
    return frozenset(
        i for i in range(len(rows[0])) if all(FIGURE.fullmatch(row[i]) for row in rows)
    )
