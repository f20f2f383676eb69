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
    BadInput,
    Counts,
    Key,
    Layout,
    Placement,
    Results,
    Sample,
    Samples,
    is_number,
    load_document,
    one_layout,
    parse_json,
    printable,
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


def load_measurements(document: Mapping[str, Any], path: str) -> Results:
    """Every layout's processes, their placements and the counts, from measurements.json."""
    entries = _field(path, "layouts", document.get("layouts"), list)
    if not entries:
        raise BadInput(f"{path}: layouts is empty")
    layouts = []
    context: Mapping[str, Any] | None = None
    for number, entry in enumerate(entries):
        where = f"layout {number}"
        entry = _field(path, where, entry, dict)
        name = printable(_field(path, f"{where}: layout", entry.get("layout"), str), 80)
        user_build = _field(path, f"{where}: user_build", entry.get("user_build"), bool)
        placement = {}
        for function, spot in _field(
            path, f"{where}: placement", entry.get("placement"), dict
        ).items():
            if function not in PLACED:
                continue
            spot = _field(path, f"{where}: placement of {function}", spot, dict)
            address = _field(path, f"{where}: address of {function}", spot.get("address"), int)
            size = _field(path, f"{where}: size of {function}", spot.get("size"), int)
            if not 0 <= address < 2**64 or not 0 < size < 2**20:
                raise BadInput(f"{path}: {where}: placement of {function} is out of range")
            placement[function] = Placement(address, size)
        offsets = _field(path, f"{where}: buffer_offsets", entry.get("buffer_offsets"), list)
        if not all(
            isinstance(o, int) and not isinstance(o, bool) and 0 <= o < 4096 for o in offsets
        ):
            raise BadInput(f"{path}: {where}: buffer_offsets are not offsets into a page")
        files = _field(path, f"{where}: processes", entry.get("processes"), list)
        if not files:
            raise BadInput(f"{path}: {where} has no processes")
        processes = []
        for index, name_of_file in enumerate(files):
            results = load_document(
                parse_json(_process_file(path, f"{where}: process {index}", name_of_file)),
                _process_file(path, f"{where}: process {index}", name_of_file),
            )
            processes.append(results.samples)
            if user_build and context is None:
                context = results.context
        layouts.append(
            Layout(name, user_build, MappingProxyType(placement), tuple(offsets), tuple(processes))
        )
    if context is None:
        raise BadInput(f"{path}: no layout is the user's build (user_build)")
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
    )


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
