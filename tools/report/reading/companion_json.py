"""The companion's Google Benchmark JSON, read into Results and checked before any use."""

import math
import re
from collections.abc import Iterable, Mapping
from dataclasses import replace
from types import MappingProxyType
from typing import Any

from tool_io.forms import Forms
from tool_io.input_file import BadInput, is_number, parse_json, printable, shown

from report.reading import form_table
from report.reading.results import (
    PAGE_BYTES,
    ROLES,
    Key,
    Layout,
    PairKey,
    Quad,
    Quads,
    Results,
    Sample,
)

NAME = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)/(call|in_line)/(warm|cold)/([0-9]+)(?:/real_time)?")
# The pair benchmark: each repetition one quad of chunks (the probe, every form forward, then
# backward, and the probe) timed close together, so that the forms and the probe see one state
# of the machine.
# The library appends its fixed iterations, its repetitions and the manual time to the name.
PAIR_NAME = re.compile(
    r"pair/call/(warm|cold)/([0-9]+)(?:/iterations:[0-9]+)?(?:/repeats:[0-9]+)?"
    r"(?:/manual_time|/real_time)?"
)
UNIT_NS = MappingProxyType({"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9})


def load(path: str) -> Results:
    """A companion results file: one layout, the build as it is, in one process."""
    return one_layout(load_document(parse_json(path), path))


def one_layout(results: Results) -> Results:
    layout = Layout(ROLES[0], ROLES[0], MappingProxyType({}), (results.samples,), (results.quads,))
    return replace(results, layouts=(layout,))


def load_document(document: Any, path: str) -> Results:
    if (
        not isinstance(document, dict)
        or not isinstance(document.get("context"), dict)
        or not isinstance(document.get("benchmarks"), list)
    ):
        raise BadInput(f"{path}: not Google Benchmark JSON (no context and benchmarks)")
    entries = document["benchmarks"]
    for index, entry in enumerate(entries):
        if not isinstance(entry, dict) or not isinstance(entry.get("name"), str):
            raise BadInput(f"{path}: not Google Benchmark JSON (benchmark {index} has no name)")
        if entry.get("error_occurred") is True:
            raise BadInput(
                f"{path}: benchmark {printable(entry['name'])} ended in an error: "
                f"{printable(entry.get('error_message', 'no message'))}"
            )
    if not entries:
        raise BadInput(f"{path}: holds no benchmarks")
    forms = form_table.read(document["context"], path)
    named = {form.name for form in forms.forms}
    ours = []
    paired = []
    for entry in entries:
        run_name = entry.get("run_name")
        name = run_name if isinstance(run_name, str) else entry["name"]
        match = NAME.fullmatch(name)
        if match and match.group(1) in named:
            ours.append((match, entry))
        elif (pair := PAIR_NAME.fullmatch(name)) and not is_aggregate(entry):
            paired.append((pair, entry))
    if not ours:
        listed = " or ".join(f"{name}/..." for name in sorted(named))
        raise BadInput(
            f"{path}: results of another program: no {printable(listed)} benchmark "
            f"(the first is {printable(entries[0]['name'])})"
        )
    runs = [(m, e) for m, e in ours if not is_aggregate(e)]
    if not runs:
        raise BadInput(
            f"{path}: aggregates only, no repetitions to test: run the companion with "
            "--benchmark_out=FILE --benchmark_out_format=json, which keeps them all"
        )
    samples: dict[Key, list[Sample]] = {}
    for match, entry in runs:
        form, kind, state, digits = match.groups()
        where = f"{path}: benchmark {printable(entry['name'], 100)}"
        elements = element_count(digits, where)
        samples.setdefault((form, kind, state, elements), []).append(
            Sample(
                ns=repetition_ns(entry, where),
                faults=faults_per_element(entry, where),
                offsets=page_offsets(entry, where),
            )
        )
    reference, other = form_table.program_names(forms)
    if not any(key[:2] == (reference, "call") and (other,) + key[1:] in samples for key in samples):
        raise BadInput(
            f"{path}: no pass through the call measured in both forms, nothing to compare"
        )
    return Results(
        path=path,
        context=document["context"],
        samples={key: tuple(found) for key, found in samples.items()},
        forms=forms,
        quads=read_quads(paired, path, forms),
    )


def read_quads(
    paired: Iterable[tuple[re.Match[str], Mapping[str, Any]]], path: str, forms: Forms
) -> Quads:
    quads: dict[PairKey, list[Quad]] = {}
    for match, entry in paired:
        state, digits = match.groups()
        where = f"{path}: benchmark {printable(entry['name'], 100)}"
        quads.setdefault((state, element_count(digits, where)), []).append(
            Quad(
                ns=MappingProxyType(
                    {f.name: per_step_ns(entry, f"{f.name}_ns", where) for f in forms.forms}
                ),
                probe_ns=per_step_ns(entry, "probe_ns", where),
                passes_per_chunk=passes_per_chunk(entry, where),
                offsets=page_offsets(entry, where),
            )
        )
    return {key: tuple(found) for key, found in quads.items()}


AGGREGATE_SUFFIXES = ("_mean", "_median", "_stddev", "_cv")
MAX_ELEMENTS = 10**15
# No clock times a repetition outside these, and inside them every ratio, square and per-element
# figure the report derives from them stays a normal float.
MIN_NS, MAX_NS = 1e-6, 1e18
# Page faults per element are 0 or within these: no pass faults more, and fewer would make the
# time per fault overflow.
MIN_FAULTS, MAX_FAULTS = 1e-30, 1e6


def is_aggregate(entry: Mapping[str, Any]) -> bool:
    """Google Benchmark marks its aggregates three ways; older versions lack run_type."""
    name = entry["name"]
    return (
        entry.get("run_type") == "aggregate"
        or entry.get("aggregate_name") is not None
        or name.endswith(AGGREGATE_SUFFIXES)
    )


def element_count(digits: str, where: str) -> int:
    # Checked by its length first: Python reads no integer of more than 4300 digits.
    significant = digits.lstrip("0")
    if (
        not significant
        or len(significant) > len(str(MAX_ELEMENTS))
        or int(significant) > MAX_ELEMENTS
    ):
        raise BadInput(
            f"{where}: element count {printable(digits, 40)} is not from 1 to {MAX_ELEMENTS}"
        )
    return int(significant)


def repetition_ns(entry: Mapping[str, Any], where: str) -> float:
    unit_name = entry.get("time_unit", "ns")
    unit = UNIT_NS.get(unit_name) if isinstance(unit_name, str) else None
    if unit is None:
        raise BadInput(f"{where}: time_unit {shown(unit_name)} is none of {', '.join(UNIT_NS)}")
    real_time: Any = entry.get("real_time")
    ns = float(real_time) * unit if is_number(real_time) else math.nan
    if not MIN_NS <= ns <= MAX_NS:
        raise BadInput(
            f"{where}: real_time {shown(real_time)} is no measured time: in {unit_name} it "
            f"must be a number from {MIN_NS / unit:g} to {MAX_NS / unit:g}"
        )
    return ns


def faults_per_element(entry: Mapping[str, Any], where: str) -> float | None:
    faults = entry.get("page_faults_per_element")
    if faults is None:
        return None
    if not is_number(faults) or not (faults == 0 or MIN_FAULTS <= faults <= MAX_FAULTS):
        raise BadInput(
            f"{where}: page_faults_per_element {shown(faults)} is no count of faults "
            f"(0, or from {MIN_FAULTS:g} to {MAX_FAULTS:g})"
        )
    return float(faults)


# No step of a pass or of the probe takes less, or more: the figures stay normal floats.
MIN_STEP_NS, MAX_STEP_NS = 1e-6, 1e9
MAX_PASSES = 10**9


def per_step_ns(entry: Mapping[str, Any], name: str, where: str) -> float:
    value: Any = entry.get(name)
    if not is_number(value) or not MIN_STEP_NS <= value <= MAX_STEP_NS:
        raise BadInput(
            f"{where}: {name} {shown(value)} is no time of a step: it must be a number of ns "
            f"from {MIN_STEP_NS:g} to {MAX_STEP_NS:g}"
        )
    return float(value)


def passes_per_chunk(entry: Mapping[str, Any], where: str) -> int:
    value: Any = entry.get("passes_per_chunk")
    if not is_number(value) or value != int(value) or not 1 <= value <= MAX_PASSES:
        raise BadInput(
            f"{where}: passes_per_chunk {shown(value)} is no count of passes (1 to {MAX_PASSES})"
        )
    return int(value)


OFFSET_COUNTERS = ("a_page_offset", "b_page_offset", "sum_page_offset")


def page_offsets(entry: Mapping[str, Any], where: str) -> tuple[int, int, int] | None:
    """Where the companion says the two sources and the sum sat in a page; None from one that
    does not say."""
    values = [entry.get(name) for name in OFFSET_COUNTERS]
    if all(value is None for value in values):
        return None
    offsets = []
    for name, value in zip(OFFSET_COUNTERS, values):
        if value is None or not is_number(value) or value != int(value):
            raise BadInput(f"{where}: {name} {shown(value)} is no offset into a page")
        if not 0 <= value < PAGE_BYTES:
            raise BadInput(f"{where}: {name} {shown(value)} is no offset into a page")
        offsets.append(int(value))
    return offsets[0], offsets[1], offsets[2]
