"""The types the report's steps share: a build's results, its layouts and their placements,
each process's repetitions and quads, the program's runs and the counts, as read from the
companion's JSON (companion_json) or from measurements.json (measurements)."""

from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field
from types import MappingProxyType
from typing import Any

from tool_io.forms import Forms

# The pass the program itself times, and the size of the companion's cold pass.
ELEMENT_COUNT = 1_000_000
# (form, kind, state, elements): ("xyz", "call", "cold", 1000000)
Key = tuple[str, str, str, int]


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
    element by the form's name, and of its two probe chunks, in ns per probe step, which tells
    the machine's state."""

    ns: Mapping[str, float]
    probe_ns: float
    passes_per_chunk: int
    offsets: tuple[int, int, int] | None = None


# By pass: ("warm", 512).
PairKey = tuple[str, int]
Quads = Mapping[PairKey, tuple[Quad, ...]]
NO_QUADS: Quads = MappingProxyType({})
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
    # The table of forms the results name, as their context carries it.
    forms: Forms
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
