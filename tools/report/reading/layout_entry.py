"""One layout of measurements.json: its role, where its code sits, and each process's results
file and settings, checked before any use."""

import os
import re
from collections.abc import Mapping
from types import MappingProxyType
from typing import Any

from tool_io.input_file import BadInput, parse_json, printable, shown

from report.reading.companion_json import load_document
from report.reading.json_fields import field, once, text
from tool_io.forms import Forms

from report.reading.form_table import placed
from report.reading.results import PAGE_BYTES, ROLES, Placement, Results


def process_file(path: str, folder: str, where: str, name: Any) -> str:
    """The real path of a process's results file, which must lie in the measurements' own
    folder, links followed."""
    name = text(path, where, name)
    if re.search("[\0\ud800-\udfff]", name):
        raise BadInput(f"{path}: {where} names {shown(name)}, which no file can be called")
    real = os.path.realpath(os.path.join(folder, name))
    if os.path.commonpath([folder, real]) != folder:
        raise BadInput(f"{path}: {where} names {printable(name)}, outside the measurements' folder")
    return real


# The companion places its buffers at whole floats.
OFFSET_STEP = 4
# Beyond what one environment variable can hold.
MAX_PADDING = 2**20


def placement(path: str, where: str, document: Any, forms: Forms) -> Mapping[str, Placement]:
    """Where the layout puts each of the forms' functions, loop bodies and calls."""
    placement = {}
    named = placed(forms)
    for function, spot in field(path, f"{where}: placement", document, dict).items():
        if function not in named:
            continue
        spot = field(path, f"{where}: placement of {function}", spot, dict)
        address = field(path, f"{where}: address of {function}", spot.get("address"), int)
        size = field(path, f"{where}: size of {function}", spot.get("size"), int)
        if not 0 <= address < 2**64 or not 0 < size < 2**20:
            raise BadInput(f"{path}: {where}: placement of {function} is out of range")
        placement[function] = Placement(address, size)
    return MappingProxyType(placement)


def role(path: str, where: str, first: bool, value: Any) -> str:
    """The layout's part; the user's build is the first layout, and no other."""
    role = field(path, f"{where}: role", value, str)
    if role not in ROLES:
        raise BadInput(f"{path}: {where}: role {printable(role, 40)} is none of {ROLES}")
    if first != (role == ROLES[0]):
        raise BadInput(
            f"{path}: {where}: role {shown(role)}: the first layout is the user's build "
            f'("{ROLES[0]}"), and no other'
        )
    return role


def process_settings(path: str, where: str, process: Mapping[str, Any]) -> None:
    """Where the runner placed the process's buffers and how far it moved its stack."""
    offsets = field(path, f"{where}: buffer_offsets", process.get("buffer_offsets"), list)
    if offsets and not (
        len(offsets) == 3
        and all(type(o) is int and 0 <= o < PAGE_BYTES and o % OFFSET_STEP == 0 for o in offsets)
    ):
        raise BadInput(
            f"{path}: {where}: buffer_offsets {shown(offsets)} is neither [] nor three offsets "
            f"into a page, multiples of {OFFSET_STEP} below {PAGE_BYTES}"
        )
    padding = process.get("environment_padding")
    padding = field(path, f"{where}: environment_padding", padding, int)
    if not 0 <= padding < MAX_PADDING:
        raise BadInput(
            f"{path}: {where}: environment_padding {padding} is not from 0 to {MAX_PADDING - 1}"
        )


def process(
    path: str, folder: str, where: str, process: Any, executable: str, files: dict[str, str]
) -> Results:
    """One process's results: a file no other process names, written by its layout's own
    executable, which the companion records as the runner started it."""
    process = field(path, where, process, dict)
    results_path = process_file(path, folder, f"{where}: results", process.get("results"))
    once(path, where, f"results {shown(process['results'])}", results_path, files)
    process_settings(path, where, process)
    results = load_document(parse_json(results_path), results_path)
    recorded = results.context.get("executable")
    if not isinstance(recorded, str) or os.path.abspath(recorded) != executable:
        raise BadInput(
            f"{path}: {where}: results of {shown(recorded, 200)}, not of the layout's "
            f"executable {printable(executable)}"
        )
    return results
