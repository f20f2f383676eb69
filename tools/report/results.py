"""The companion's results as read from its Google Benchmark JSON, checked before any use."""

import json
import math
import os
import re
import stat
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field, replace
from types import MappingProxyType
from typing import Any

# The pass the program itself times, and the size of the companion's cold pass.
ELEMENT_COUNT = 1_000_000
FORMS = ("array", "xyz")
NAME = re.compile(r"(array|xyz)/(call|in_line)/(warm|cold)/([0-9]+)(?:/real_time)?")
# The pair benchmark: each repetition one ABBA quad of chunks (probe, array, xyz, xyz, array,
# probe) timed close together, so that both forms and the probe see one state of the machine.
# The library appends its fixed iterations, its repetitions and the manual time to the name.
PAIR_NAME = re.compile(
    r"pair/call/(warm|cold)/([0-9]+)(?:/iterations:[0-9]+)?(?:/repeats:[0-9]+)?"
    r"(?:/manual_time|/real_time)?"
)
UNIT_NS = MappingProxyType({"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9})

# (form, kind, state, elements): ("xyz", "call", "cold", 1000000)
Key = tuple[str, str, str, int]


class BadInput(Exception):
    """A results file the report cannot use; the message is one line."""


@dataclass(frozen=True)
class Sample:
    """One repetition of one benchmark."""

    ns: float
    faults: float | None
    # Where the sources a and b and the sum sat within a page, as the companion reports them;
    # None from results that do not say.
    offsets: tuple[int, int, int] | None = None


Samples = Mapping[Key, tuple[Sample, ...]]


@dataclass(frozen=True)
class Quad:
    """One repetition of the pair benchmark: the mean of its two chunks of each form, in ns per
    element, and of its two probe chunks, in ns per probe step, which tells the machine's state."""

    array_ns: float
    xyz_ns: float
    probe_ns: float
    passes_per_chunk: int
    offsets: tuple[int, int, int] | None = None


# By pass: ("warm", 512).
PairKey = tuple[str, int]
Quads = Mapping[PairKey, tuple[Quad, ...]]
NO_QUADS: Quads = MappingProxyType({})
# The measured functions whose placement a layout records, and the bodies of the two timed
# loops: from a loop's head, the target of its backward branch, to the end of that branch.
ROUTINES = ("add_arrays", "xyz::operator+")
LOOPS = ("array loop", "vector loop")
CALLS = ("array loop's call", "vector loop's call")
PLACED = (*ROUTINES, "array_pass", "vector_pass", *LOOPS, *CALLS)
LINE_BYTES = 64
# The window a decoder or a micro-op cache fetches from on many x86 cores.
WINDOW_BYTES = 32
PAGE_BYTES = 4096
# A layout's part in the report: the user's own build; a run of the balanced design of
# placements the model is fitted on; the build aligned to whole lines, the suggested fix.
ROLES = ("as built", "design", "aligned")


def spans_boundary(address: int, size: int, every: int) -> bool:
    return address // every != (address + size - 1) // every


@dataclass(frozen=True)
class Placement:
    """Where a measured function or loop body starts, and how many bytes it spans."""

    address: int
    size: int

    @property
    def slot(self) -> int:
        """Where it starts within its 64-byte line."""
        return self.address % LINE_BYTES

    @property
    def crosses_line(self) -> bool:
        return spans_boundary(self.address, self.size, LINE_BYTES)

    @property
    def crosses_window(self) -> bool:
        return spans_boundary(self.address, self.size, WINDOW_BYTES)


@dataclass(frozen=True)
class Layout:
    """One placement of the measured code, and what each of its processes measured."""

    name: str
    role: str
    # Empty when the results do not say where the code sat.
    placement: Mapping[str, Placement]
    processes: tuple[Samples, ...]
    # Each process's quads, in the order of the processes; empty from results without them.
    quads: tuple[Quads, ...] = ()

    @property
    def user_build(self) -> bool:
        return self.role == ROLES[0]


def pooled(layouts: Iterable[Layout]) -> Samples:
    """Every repetition of each benchmark over the layouts' processes."""
    found: dict[Key, list[Sample]] = {}
    for layout in layouts:
        for process in layout.processes:
            for key, samples in process.items():
                found.setdefault(key, []).extend(samples)
    return MappingProxyType({key: tuple(samples) for key, samples in found.items()})


@dataclass(frozen=True)
class ProgramRun:
    """What one run of the program printed: its two passes' seconds and the ratio as text
    ("1.937", "inf", "-nan"), which is what a user reads."""

    array_seconds: float
    xyz_seconds: float
    ratio_text: str

    @property
    def ratio(self) -> float:
        return float(self.ratio_text)


@dataclass(frozen=True)
class Program:
    """The program's own executable: where its code sits, and its runs."""

    executable: str
    placement: Mapping[str, Placement]
    runs: tuple[ProgramRun, ...]


@dataclass(frozen=True)
class Counts:
    """What a pass costs per element whatever the layout, as valgrind counts it."""

    instructions: float
    loads: float
    stores: float


@dataclass(frozen=True)
class Results:
    """One build's results: its context, the repetitions of each benchmark over every process,
    and the layouts and processes they came from."""

    path: str
    context: Mapping[str, Any]
    samples: Samples
    layouts: tuple[Layout, ...] = ()
    # By pass ("warm/512") and form; empty when nothing was counted.
    counts: Mapping[str, Mapping[str, Counts]] = field(default_factory=dict)
    # Whether every layout runs the same instructions; None when there is one.
    same_instructions: bool | None = None
    program: Program | None = None
    # Every process's own context, in the order of the layouts; empty for one results file,
    # whose context is the one above.
    process_contexts: tuple[Mapping[str, Any], ...] = ()
    # One results file's quads; a build of layouts keeps them with its layouts' processes.
    quads: Quads = field(default_factory=dict)

    @property
    def contexts(self) -> tuple[Mapping[str, Any], ...]:
        return self.process_contexts or (self.context,)


def printable(text: object, limit: int = 200) -> str:
    """Outside text made safe for one terminal line."""
    text = "".join(c if c.isprintable() else "?" for c in str(text))
    return text if len(text) <= limit else text[: limit - 3] + "..."


def is_number(value: object) -> bool:
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        return False
    try:
        return math.isfinite(value)
    except OverflowError:
        # An integer beyond any float.
        return False


# Far more than the runner or the companion writes, and little enough to hold in memory.
MAX_INPUT_BYTES = 64 * 2**20
SPECIAL_FILES = MappingProxyType(
    {
        stat.S_IFDIR: "a directory",
        stat.S_IFIFO: "a FIFO",
        stat.S_IFCHR: "a character device",
        stat.S_IFBLK: "a block device",
        stat.S_IFSOCK: "a socket",
    }
)


def read_input(path: str, what: str = "a results file") -> bytes:
    """The whole of an input file, WHAT, a regular file of at most MAX_INPUT_BYTES. It is
    opened without blocking and checked once open, so that neither a FIFO nor a device named in
    its place (or swapped in after a look) can hang the reading or feed it without end."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        try:
            kind = stat.S_IFMT(os.fstat(descriptor).st_mode)
            if kind != stat.S_IFREG:
                raise BadInput(f"{path}: {SPECIAL_FILES.get(kind, 'a special file')}, not {what}")
            with open(descriptor, "rb", closefd=False) as file:
                data = file.read(MAX_INPUT_BYTES + 1)
        finally:
            os.close(descriptor)
    except OSError as error:
        raise BadInput(f"{path}: cannot read it: {error.strerror}") from None
    if len(data) > MAX_INPUT_BYTES:
        raise BadInput(
            f"{path}: larger than {MAX_INPUT_BYTES // 2**20} MiB, more than {what} holds; not "
            "read"
        )
    return data


def parse_json(path: str) -> Any:
    data = read_input(path)
    if not data.strip():
        raise BadInput(f"{path}: empty file, not Google Benchmark JSON")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise BadInput(f"{path}: not Google Benchmark JSON (not UTF-8 text)") from None
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        if error.pos >= len(text.rstrip()):
            raise BadInput(
                f"{path}: truncated: the JSON ends at line {error.lineno} before it is complete"
            ) from None
        raise BadInput(
            f"{path}: not Google Benchmark JSON ({error.msg}: line "
            f"{error.lineno}, column {error.colno})"
        ) from None
    except ValueError:
        # Python reads no integer of more digits than sys.get_int_max_str_digits().
        raise BadInput(f"{path}: not Google Benchmark JSON (a number of too many digits)") from None
    except RecursionError:
        raise BadInput(f"{path}: not Google Benchmark JSON (nested too deeply)") from None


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
    ours = []
    paired = []
    for entry in entries:
        run_name = entry.get("run_name")
        name = run_name if isinstance(run_name, str) else entry["name"]
        match = NAME.fullmatch(name)
        if match:
            ours.append((match, entry))
        elif (pair := PAIR_NAME.fullmatch(name)) and not is_aggregate(entry):
            paired.append((pair, entry))
    if not ours:
        raise BadInput(
            f"{path}: results of another program: no array/... or xyz/... benchmark "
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
    if not any(key[:2] == ("array", "call") and ("xyz",) + key[1:] in samples for key in samples):
        raise BadInput(
            f"{path}: no pass through the call measured in both forms, nothing to compare"
        )
    return Results(
        path=path,
        context=document["context"],
        samples={key: tuple(found) for key, found in samples.items()},
        quads=read_quads(paired, path),
    )


def read_quads(paired: Iterable[tuple[re.Match[str], Mapping[str, Any]]], path: str) -> Quads:
    quads: dict[PairKey, list[Quad]] = {}
    for match, entry in paired:
        state, digits = match.groups()
        where = f"{path}: benchmark {printable(entry['name'], 100)}"
        quads.setdefault((state, element_count(digits, where)), []).append(
            Quad(
                array_ns=per_step_ns(entry, "array_ns", where),
                xyz_ns=per_step_ns(entry, "xyz_ns", where),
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


def shown(value: object, limit: int = 40) -> str:
    """A value from the file, as short as one line of an error allows."""
    try:
        text = json.dumps(value, ensure_ascii=False)
    except ValueError:
        text = "a number of too many digits"
    return printable(text, limit)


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
