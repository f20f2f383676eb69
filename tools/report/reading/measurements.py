"""The layout runner's measurements.json: every layout's placement, its processes' results
and the counts, checked before any use."""

import os
from collections.abc import Mapping, Sequence
from typing import Any

from tool_io.forms import Forms
from tool_io.input_file import BadInput, parse_json, printable, shown
from tool_io.measurements_file import FORMAT

from report.reading import json_fields, layout_entry, program_and_counts
from report.reading.companion_json import load_document, one_layout
from report.reading.results import ROLES, Layout, Results, pooled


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
    entries = json_fields.field(path, "layouts", document.get("layouts"), list)
    if not entries:
        raise BadInput(f"{path}: layouts is empty")
    folder = os.path.dirname(os.path.realpath(path))
    layouts = []
    context: Mapping[str, Any] = {}
    forms: Forms | None = None
    contexts: list[Mapping[str, Any]] = []
    # Which layout, or process, holds each name, executable, aligned build and results file.
    names: dict[str, str] = {}
    executables: dict[str, str] = {}
    aligned: dict[str, str] = {}
    files: dict[str, str] = {}
    for number, entry in enumerate(entries):
        where = f"layout {number}"
        entry = json_fields.field(path, where, entry, dict)
        name = json_fields.text(path, f"{where}: layout", entry.get("layout"))
        json_fields.once(path, where, f"layout {shown(name)}", name, names)
        role = layout_entry.role(path, where, number == 0, entry.get("role"))
        if role == ROLES[2]:
            json_fields.once(path, where, f'role "{role}"', role, aligned)
        executable = os.path.abspath(
            json_fields.text(path, f"{where}: executable", entry.get("executable"))
        )
        json_fields.once(
            path, where, f"executable {printable(executable)}", executable, executables
        )
        listed = json_fields.field(path, f"{where}: processes", entry.get("processes"), list)
        if not listed:
            raise BadInput(f"{path}: {where} has no processes")
        processes = []
        for index, process in enumerate(listed):
            named = f"{where}, process {index}"
            processes.append(layout_entry.process(path, folder, named, process, executable, files))
            held += repetitions(processes[-1])
            _hold(path, named, held)
        if number == 0:
            context = processes[0].context
        forms = processes[0].forms if forms is None else forms
        for index, results in enumerate(processes):
            if results.forms != forms:
                raise BadInput(
                    f"{path}: {where}, process {index}: its results name other forms than "
                    "the first process's"
                )
        placement = layout_entry.placement(path, where, entry.get("placement"), forms)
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
    assert forms is not None
    build = Results(
        path=path,
        context=context,
        samples=pooled(layouts),
        forms=forms,
        layouts=tuple(layouts),
        counts=program_and_counts.counts(path, document.get("counts"), forms),
        same_instructions=json_fields.field(
            path, "same_instructions", document.get("same_instructions"), bool
        ),
        program=program_and_counts.program(path, document.get("program"), forms),
        process_contexts=tuple(contexts),
    )
    return build, list(files)


def _same_passes(path: str, layouts: Sequence[Layout]) -> None:
    """Every process measures every pass through the call that the design's processes measure:
    a pass that one layout lacks would be judged on the others alone, or not at all. (The user's
    build also times what no other layout needs: the in-line loops, and the further forms apart,
    which the others time in their quads alone.)"""
    design = [layout for layout in layouts if not layout.user_build] or list(layouts)
    measured = {
        key
        for layout in design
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
