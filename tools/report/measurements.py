"""The layout runner's measurements.json: every layout's placement, its processes' results
and the counts, checked before any use."""

import os
import re
from collections.abc import Mapping
from types import MappingProxyType
from typing import Any

from report.results import (
    FORMS,
    PLACED,
    ROLES,
    BadInput,
    Counts,
    Key,
    Layout,
    Placement,
    Program,
    ProgramRun,
    Results,
    Sample,
    Samples,
    is_number,
    load_document,
    one_layout,
    parse_json,
    printable,
    shown,
)


def load(path: str) -> Results:
    """The measurements of every layout that the layout runner writes, or a single companion
    results file, which is one layout in one process."""
    document = parse_json(path)
    if isinstance(document, dict) and "layouts" in document:
        return load_measurements(document, path)
    return one_layout(load_document(document, path))


def _field(path: str, where: str, value: Any, kind: type | tuple[type, ...]) -> Any:
    if not isinstance(value, kind) or isinstance(value, bool) and kind is not bool:
        raise BadInput(f"{path}: {where} is missing or not {_kind_name(kind)}")
    return value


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


def _process_file(path: str, where: str, name: Any) -> str:
    """A process's results file, which must lie in the measurements' own folder."""
    name = _field(path, where, name, str)
    parts = name.replace("\\", "/").split("/")
    if os.path.isabs(name) or ".." in parts or not name:
        raise BadInput(f"{path}: {where} names {printable(name)}, outside the measurements' folder")
    return os.path.join(os.path.dirname(os.path.abspath(path)), name)


FORMAT = 2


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


def load_measurements(document: Mapping[str, Any], path: str) -> Results:
    """Every layout's processes, their placements and the counts, from measurements.json."""
    if document.get("format") != FORMAT:
        raise BadInput(
            f"{path}: format is not {FORMAT}: written by another version of the layout "
            "runner; run the report target again"
        )
    entries = _field(path, "layouts", document.get("layouts"), list)
    if not entries:
        raise BadInput(f"{path}: layouts is empty")
    layouts = []
    context: Mapping[str, Any] | None = None
    for number, entry in enumerate(entries):
        where = f"layout {number}"
        entry = _field(path, where, entry, dict)
        name = printable(_field(path, f"{where}: layout", entry.get("layout"), str), 80)
        role = _field(path, f"{where}: role", entry.get("role"), str)
        if role not in ROLES:
            raise BadInput(f"{path}: {where}: role {printable(role, 40)} is none of {ROLES}")
        placement = _placement(path, where, entry.get("placement"))
        files = _field(path, f"{where}: processes", entry.get("processes"), list)
        if not files:
            raise BadInput(f"{path}: {where} has no processes")
        processes = []
        for index, process in enumerate(files):
            at = f"{where}: process {index}"
            process = _field(path, at, process, dict)
            results_path = _process_file(path, f"{at}: results", process.get("results"))
            results = load_document(parse_json(results_path), results_path)
            processes.append(results.samples)
            if role == ROLES[0] and context is None:
                context = results.context
        layouts.append(Layout(name, role, placement, tuple(processes)))
    if context is None:
        raise BadInput(f'{path}: no layout is the user\'s build (role "{ROLES[0]}")')
    # Layouts are told apart from their processes' noise only where each has two or more.
    if len(layouts) > 1:
        for number, layout in enumerate(layouts):
            if len(layout.processes) < 2:
                raise BadInput(f"{path}: layout {number}: processes holds one; each needs two")
    return Results(
        path=path,
        context=context,
        samples=_pooled(layouts),
        layouts=tuple(layouts),
        counts=_counts(path, document.get("counts")),
        same_instructions=_field(
            path, "same_instructions", document.get("same_instructions"), bool
        ),
        program=_program(path, document.get("program")),
    )


def _program(path: str, document: Any) -> Program | None:
    """The program's own runs, when the runner made them."""
    if document is None:
        return None
    document = _field(path, "program", document, dict)
    executable = _field(path, "program: executable", document.get("executable"), str)
    placement = _placement(path, "program", document.get("placement"))
    runs = []
    for index, run in enumerate(_field(path, "program: runs", document.get("runs"), list)):
        where = f"program: run {index}"
        run = _field(path, where, run, dict)
        seconds = [run.get("array_seconds"), run.get("xyz_seconds")]
        ratio = run.get("ratio")
        if not all(is_number(value) for value in seconds) or not isinstance(ratio, str):
            raise BadInput(f"{path}: {where}: array_seconds, xyz_seconds and ratio are not a run")
        if not re.fullmatch(r"-?(inf|nan|[0-9]{1,12}\.[0-9]{3})", ratio):
            raise BadInput(f"{path}: {where}: ratio {shown(ratio)} is not what the program prints")
        runs.append(ProgramRun(float(seconds[0]), float(seconds[1]), ratio))
    return Program(executable, placement, tuple(runs))


def _pooled(layouts: list[Layout]) -> Samples:
    pooled: dict[Key, list[Sample]] = {}
    for layout in layouts:
        for process in layout.processes:
            for key, found in process.items():
                pooled.setdefault(key, []).extend(found)
    return MappingProxyType({key: tuple(found) for key, found in pooled.items()})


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
