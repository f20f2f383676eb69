"""The program's own runs and the counts per element, as measurements.json records them,
checked before any use."""

import re
from collections.abc import Mapping
from types import MappingProxyType
from typing import Any

from tool_io.forms import Forms
from tool_io.input_file import BadInput, is_number, printable, shown
from tool_io.measurements_file import MAX_PROGRAM_RUNS

from report.reading import layout_entry
from report.reading.companion_json import MAX_NS
from report.reading.json_fields import field
from report.reading.results import Counts, Program, ProgramRun


# A pass the program times takes milliseconds; no clock reads more than this of one.
MAX_PROGRAM_SECONDS = MAX_NS / 1e9


def program(path: str, document: Any, forms: Forms) -> Program | None:
    """The program's own runs, when the runner made them."""
    if document is None:
        return None
    document = field(path, "program", document, dict)
    executable = field(path, "program: executable", document.get("executable"), str)
    placement = layout_entry.placement(path, "program", document.get("placement"), forms)
    listed = field(path, "program: runs", document.get("runs"), list)
    if len(listed) > MAX_PROGRAM_RUNS:
        raise BadInput(
            f"{path}: program: runs holds {len(listed)} runs, more than the {MAX_PROGRAM_RUNS} "
            "the report sums up"
        )
    runs = []
    for index, run in enumerate(listed):
        where = f"program: run {index}"
        run = field(path, where, run, dict)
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


def counts(path: str, document: Any, table: Forms) -> Mapping[str, Mapping[str, Counts]]:
    """Each pass's counts of every form of the table."""
    counts: dict[str, Mapping[str, Counts]] = {}
    for name, forms in field(path, "counts", document, dict).items():
        if not re.fullmatch(r"(warm|cold)/[0-9]{1,9}", name):
            raise BadInput(f"{path}: counts holds {printable(name)}, which is not a pass")
        found = {}
        for form in (f.name for f in table.forms):
            where = f"counts of {name}, {form}"
            figures = field(
                path, where, field(path, f"counts of {name}", forms, dict).get(form), dict
            )
            values = [figures.get(event) for event in ("instructions", "loads", "stores")]
            if not all(is_number(v) and v >= 0 for v in values):
                raise BadInput(f"{path}: {where}: instructions, loads and stores are not counts")
            found[form] = Counts(*values)
        counts[name] = MappingProxyType(found)
    return MappingProxyType(counts)
