"""The layout runner's measurements.json: every layout's placement, its processes' results
and the counts, checked before any use."""

import os
import re
from collections.abc import Mapping, Sequence
from types import MappingProxyType
from typing import Any

from report.results import (
    FORMS,
    MAX_NS,
    PAGE_BYTES,
    PLACED,
    ROLES,
    BadInput,
    Counts,
    Layout,
    Placement,
    Program,
    ProgramRun,
    Results,
    is_number,
    load_document,
    one_layout,
    pooled,
    parse_json,
    printable,
    shown,
)


def load(path: str) -> Results:
    """The measurements of every layout that the layout runner writes, or a single companion
    results file, which is one layout in one process."""
    return _read(path)[0]


def load_builds(paths: Sequence[str]) -> list[Results]:
    """One build from each file. Two that read one results file are refused: a build given
    twice would count twice in every family of tests."""
    builds = []
    reader: dict[str, str] = {}
    held = 0
    for path in paths:
        build, files = _read(path, held)
        held += repetitions(build)
        for file in files:
            if file in reader:
                raise BadInput(
                    f"{path}: reads {printable(file)}, as {reader[file]} does: "
                    "one build given twice"
                )
        reader |= dict.fromkeys(files, path)
        builds.append(build)
    return builds


# Every repetition the layout runner makes within its bounds (1.9 million over the 34 layouts
# at 5000 repetitions a layout), and few enough that the report holds them within 1 GiB.
MAX_REPETITIONS = 2_000_000


def repetitions(results: Results) -> int:
    return sum(len(samples) for samples in results.samples.values())


def _hold(path: str, where: str, held: int) -> None:
    """Refuses input once the repetitions read for the report pass MAX_REPETITIONS."""
    if held > MAX_REPETITIONS:
        raise BadInput(
            f"{path}: {where}: more than {MAX_REPETITIONS} repetitions with what was read "
            "before, more than the report holds"
        )


def _read(path: str, held: int = 0) -> tuple[Results, list[str]]:
    """The build, and the real path of every file read for it, after HELD repetitions of
    other builds."""
    document = parse_json(path)
    files = [os.path.realpath(path)]
    if isinstance(document, dict) and "layouts" in document:
        build, processes = load_measurements(document, path, held)
        return build, files + processes
    build = one_layout(load_document(document, path))
    _hold(path, "benchmarks", held + repetitions(build))
    return build, files


def _field(path: str, where: str, value: Any, kind: type | tuple[type, ...]) -> Any:
    if not isinstance(value, kind) or isinstance(value, bool) and kind is not bool:
        raise BadInput(f"{path}: {where} is missing or not {_kind_name(kind)}")
    return value


def _text(path: str, where: str, value: Any) -> str:
    text: str = _field(path, where, value, str)
    if not text:
        raise BadInput(f"{path}: {where} is empty")
    return text


def _kind_name(kind: type | tuple[type, ...]) -> str:
    names = {
        list: "a list",
        dict: "an object",
        str: "a string",
        int: "an integer",
        bool: "true or false",
    }
    kinds = kind if isinstance(kind, tuple) else (kind,)
    return " or ".join(names.get(k, k.__name__) for k in kinds)


def _once(path: str, where: str, what: str, key: str, owners: dict[str, str]) -> None:
    """Refuses what an earlier entry already holds, which would be counted twice."""
    if key in owners:
        raise BadInput(f"{path}: {where}: {what} is {owners[key]}'s already")
    owners[key] = where


def _process_file(path: str, folder: str, where: str, name: Any) -> str:
    """The real path of a process's results file, which must lie in the measurements' own
    folder, links followed."""
    name = _text(path, where, name)
    if re.search("[\0\ud800-\udfff]", name):
        raise BadInput(f"{path}: {where} names {shown(name)}, which no file can be called")
    real = os.path.realpath(os.path.join(folder, name))
    if os.path.commonpath([folder, real]) != folder:
        raise BadInput(f"{path}: {where} names {printable(name)}, outside the measurements' folder")
    return real


FORMAT = 2
# The companion places its buffers at whole floats.
OFFSET_STEP = 4
# Beyond what one environment variable can hold.
MAX_PADDING = 2**20


def _placement(path: str, where: str, document: Any) -> Mapping[str, Placement]:
    placement = {}
    for function, spot in _field(path, f"{where}: placement", document, dict).items():
        if function not in PLACED:
            continue
        spot = _field(path, f"{where}: placement of {function}", spot, dict)
        address = _field(path, f"{where}: address of {function}", spot.get("address"), int)
        size = _field(path, f"{where}: size of {function}", spot.get("size"), int)
        if not 0 <= address < 2**64 or not 0 < size < 2**20:
            raise BadInput(f"{path}: {where}: placement of {function} is out of range")
        placement[function] = Placement(address, size)
    return MappingProxyType(placement)


def _role(path: str, where: str, first: bool, value: Any) -> str:
    """The layout's part; the user's build is the first layout, and no other."""
    role = _field(path, f"{where}: role", value, str)
    if role not in ROLES:
        raise BadInput(f"{path}: {where}: role {printable(role, 40)} is none of {ROLES}")
    if first != (role == ROLES[0]):
        raise BadInput(
            f"{path}: {where}: role {shown(role)}: the first layout is the user's build "
            f'("{ROLES[0]}"), and no other'
        )
    return role


def _process_settings(path: str, where: str, process: Mapping[str, Any]) -> None:
    """Where the runner placed the process's buffers and how far it moved its stack."""
    offsets = _field(path, f"{where}: buffer_offsets", process.get("buffer_offsets"), list)
    if offsets and not (
        len(offsets) == 3
        and all(type(o) is int and 0 <= o < PAGE_BYTES and o % OFFSET_STEP == 0 for o in offsets)
    ):
        raise BadInput(
            f"{path}: {where}: buffer_offsets {shown(offsets)} is neither [] nor three offsets "
            f"into a page, multiples of {OFFSET_STEP} below {PAGE_BYTES}"
        )
    padding = process.get("environment_padding")
    padding = _field(path, f"{where}: environment_padding", padding, int)
    if not 0 <= padding < MAX_PADDING:
        raise BadInput(
            f"{path}: {where}: environment_padding {padding} is not from 0 to {MAX_PADDING - 1}"
        )


def _process(
    path: str, folder: str, where: str, process: Any, executable: str, files: dict[str, str]
) -> Results:
    """One process's results: a file no other process names, written by its layout's own
    executable, which the companion records as the runner started it."""
    process = _field(path, where, process, dict)
    results_path = _process_file(path, folder, f"{where}: results", process.get("results"))
    _once(path, where, f"results {shown(process['results'])}", results_path, files)
    _process_settings(path, where, process)
    results = load_document(parse_json(results_path), results_path)
    recorded = results.context.get("executable")
    if not isinstance(recorded, str) or os.path.abspath(recorded) != executable:
        raise BadInput(
            f"{path}: {where}: results of {shown(recorded, 200)}, not of the layout's "
            f"executable {printable(executable)}"
        )
    return results


def load_measurements(
    document: Mapping[str, Any], path: str, held: int = 0
) -> tuple[Results, list[str]]:
    """Every layout's processes, their placements and the counts, from measurements.json, and
    the real paths of the results files it names, after HELD repetitions of other builds."""
    if document.get("format") != FORMAT:
        raise BadInput(
            f"{path}: format is not {FORMAT}: written by another version of the layout "
            "runner; run the report target again"
        )
    entries = _field(path, "layouts", document.get("layouts"), list)
    if not entries:
        raise BadInput(f"{path}: layouts is empty")
    folder = os.path.dirname(os.path.realpath(path))
    layouts = []
    context: Mapping[str, Any] = {}
    contexts: list[Mapping[str, Any]] = []
    # Which layout, or process, holds each name, executable, aligned build and results file.
    names: dict[str, str] = {}
    executables: dict[str, str] = {}
    aligned: dict[str, str] = {}
    files: dict[str, str] = {}
    for number, entry in enumerate(entries):
        where = f"layout {number}"
        entry = _field(path, where, entry, dict)
        name = _text(path, f"{where}: layout", entry.get("layout"))
        _once(path, where, f"layout {shown(name)}", name, names)
        role = _role(path, where, number == 0, entry.get("role"))
        if role == ROLES[2]:
            _once(path, where, f'role "{role}"', role, aligned)
        executable = os.path.abspath(_text(path, f"{where}: executable", entry.get("executable")))
        _once(path, where, f"executable {printable(executable)}", executable, executables)
        placement = _placement(path, where, entry.get("placement"))
        listed = _field(path, f"{where}: processes", entry.get("processes"), list)
        if not listed:
            raise BadInput(f"{path}: {where} has no processes")
        processes = []
        for index, process in enumerate(listed):
            named = f"{where}, process {index}"
            processes.append(_process(path, folder, named, process, executable, files))
            held += repetitions(processes[-1])
            _hold(path, named, held)
        if number == 0:
            context = processes[0].context
        contexts.extend(results.context for results in processes)
        samples = tuple(results.samples for results in processes)
        quads = tuple(results.quads for results in processes)
        layouts.append(Layout(printable(name, 80), role, placement, samples, quads))
    # Layouts are told apart from their processes' noise only where each has two or more.
    if len(layouts) > 1:
        for number, layout in enumerate(layouts):
            if len(layout.processes) < 2:
                raise BadInput(f"{path}: layout {number}: processes holds one; each needs two")
    _same_passes(path, layouts)
    build = Results(
        path=path,
        context=context,
        samples=pooled(layouts),
        layouts=tuple(layouts),
        counts=_counts(path, document.get("counts")),
        same_instructions=_field(
            path, "same_instructions", document.get("same_instructions"), bool
        ),
        program=_program(path, document.get("program")),
        process_contexts=tuple(contexts),
    )
    return build, list(files)


def _same_passes(path: str, layouts: Sequence[Layout]) -> None:
    """Every process measures every pass through the call that any measures: a pass that one
    layout lacks would be judged on the others alone, or not at all. (The user's build also
    times the in-line loops, which no other layout needs.)"""
    measured = {
        key
        for layout in layouts
        for process in layout.processes
        for key in process
        if key[1] == "call"
    }
    for number, layout in enumerate(layouts):
        for index, process in enumerate(layout.processes):
            missing = sorted(measured - set(process))
            if missing:
                raise BadInput(
                    f"{path}: layout {number} ({layout.name}), process {index}: measures no "
                    f"{'/'.join(map(str, missing[0]))}, which other processes measure"
                )


# The most runs of the program the runner makes (--program-runs): the jackknife of their
# ratio's interval takes time with the square of the runs, a few seconds at this many.
MAX_PROGRAM_RUNS = 20_000
# A pass the program times takes milliseconds; no clock reads more than this of one.
MAX_PROGRAM_SECONDS = MAX_NS / 1e9


def _program(path: str, document: Any) -> Program | None:
    """The program's own runs, when the runner made them."""
    if document is None:
        return None
    document = _field(path, "program", document, dict)
    executable = _field(path, "program: executable", document.get("executable"), str)
    placement = _placement(path, "program", document.get("placement"))
    listed = _field(path, "program: runs", document.get("runs"), list)
    if len(listed) > MAX_PROGRAM_RUNS:
        raise BadInput(
            f"{path}: program: runs holds {len(listed)} runs, more than the {MAX_PROGRAM_RUNS} "
            "the report sums up"
        )
    runs = []
    for index, run in enumerate(listed):
        where = f"program: run {index}"
        run = _field(path, where, run, dict)
        seconds = [run.get("array_seconds"), run.get("xyz_seconds")]
        ratio = run.get("ratio")
        if not all(is_number(value) for value in seconds) or not isinstance(ratio, str):
            raise BadInput(f"{path}: {where}: array_seconds, xyz_seconds and ratio are not a run")
        for name, value in zip(("array_seconds", "xyz_seconds"), seconds):
            if not 0 <= value <= MAX_PROGRAM_SECONDS:
                raise BadInput(
                    f"{path}: {where}: {name} {shown(value)} is no time of a pass: it must be "
                    f"from 0 to {MAX_PROGRAM_SECONDS:g} seconds"
                )
        if not re.fullmatch(r"-?(inf|nan|[0-9]{1,12}\.[0-9]{3})", ratio):
            raise BadInput(f"{path}: {where}: ratio {shown(ratio)} is not what the program prints")
        runs.append(ProgramRun(float(seconds[0]), float(seconds[1]), ratio))
    return Program(executable, placement, tuple(runs))


def _counts(path: str, document: Any) -> Mapping[str, Mapping[str, Counts]]:
    counts: dict[str, Mapping[str, Counts]] = {}
    for name, forms in _field(path, "counts", document, dict).items():
        if not re.fullmatch(r"(warm|cold)/[0-9]{1,9}", name):
            raise BadInput(f"{path}: counts holds {printable(name)}, which is not a pass")
        found = {}
        for form in FORMS:
            where = f"counts of {name}, {form}"
            figures = _field(
                path, where, _field(path, f"counts of {name}", forms, dict).get(form), dict
            )
            values = [figures.get(event) for event in ("instructions", "loads", "stores")]
            if not all(is_number(v) and v >= 0 for v in values):
                raise BadInput(f"{path}: {where}: instructions, loads and stores are not counts")
            found[form] = Counts(*values)
        counts[name] = MappingProxyType(found)
    return MappingProxyType(counts)
