"""The layout list the build writes (layouts.json): the program, the table's forms, and each
layout's executable, role and data level, checked before any use."""

import json
from dataclasses import dataclass
from typing import List

from tool_io.forms import BadForms, Forms, parse as parse_forms
from tool_io.input_file import BadInput, read_input

from . import processes
from .command_line import MAX_LAYOUT_REPETITIONS


class BadList(Exception):
    """A layout list the runner cannot use; the message is one line."""


@dataclass(frozen=True)
class LayoutList:
    program: str
    forms: Forms
    layouts: List[processes.Layout]


# The build lists the user's build, the design's runs (32, or 64 for a table of five forms or
# more) and aligned.
MAX_LAYOUTS = 66
# The runner's settings hold the report within its memory for the 34 layouts of a table of up
# to four forms; a longer list holds each of its layouts to fewer repetitions.
MAX_RUN_REPETITIONS = 34 * MAX_LAYOUT_REPETITIONS


def read_layouts(path: str) -> LayoutList:
    try:
        document = json.loads(read_input(path, "a layout list"))
    except BadInput as error:
        raise BadList(str(error)) from None
    except (ValueError, RecursionError) as error:
        raise BadList(f"{path}: cannot read the layout list: {error}") from None
    if not isinstance(document, dict) or not isinstance(document.get("program"), str):
        raise BadList(f"{path}: not a layout list with the program")
    entries = document.get("layouts")
    if not isinstance(entries, list) or not entries:
        raise BadList(f"{path}: no layouts")
    if len(entries) > MAX_LAYOUTS:
        raise BadList(f"{path}: layouts holds {len(entries)}, more than {MAX_LAYOUTS}")
    layouts = []
    for index, entry in enumerate(entries):
        if not isinstance(entry, dict):
            raise BadList(f"{path}: layout {index} is not an object")
        for field in ("layout", "executable", "role"):
            if not isinstance(entry.get(field), str) or not entry[field]:
                raise BadList(f"{path}: layout {index} has no {field}")
        role, data = entry["role"], entry.get("data")
        if role not in processes.ROLES or (index == 0) != (role == processes.ROLES[0]):
            raise BadList(f"{path}: layout {index}: role {role!r} (the user's build comes first)")
        if (role == "design") != (data in processes.DATA_LEVELS):
            raise BadList(f"{path}: layout {index}: data {data!r} for role {role!r}")
        layouts.append(processes.Layout(entry["layout"], entry["executable"], role, data))
    try:
        forms = parse_forms(document.get("forms"), path)
    except BadForms as error:
        raise BadList(str(error)) from None
    return LayoutList(document["program"], forms, layouts)


def check_repetitions(path: str, layouts: int, processes_each: int, repetitions: int) -> None:
    """Refuses settings under which the list's layouts make more repetitions than the report
    holds."""
    if layouts * processes_each * repetitions > MAX_RUN_REPETITIONS:
        raise BadList(
            f"{path}: {layouts} layouts of --processes {processes_each} of --repetitions "
            f"{repetitions}: more than {MAX_RUN_REPETITIONS} repetitions, more than the report "
            "holds"
        )
