"""The factors of a placement the layouts vary (where each routine, loop body and loop's call
crosses a line or a window, and whether the sum shares a source's offset in a page), and one
layout's observations at their levels."""

import math
from collections.abc import Collection, Mapping
from dataclasses import dataclass

import numpy

from tool_io.forms import Forms

from report.model import stats
from report.reading.form_table import program_names
from report.reading.results import PAGE_BYTES, Layout, Placement

# A sum within this many bytes of a source's offset in a page waits on its loads' addresses.
ALIASING_BYTES = 64


@dataclass(frozen=True)
class Factor:
    """A property of a placement that may move a time: its name in words, the function or loop
    body it concerns (None: the data), and which boundary it crosses."""

    name: str
    placed: str | None
    every: int
    # The placement as "put ... across ...", where a sentence says where a build has it.
    across: str
    # The form whose code it concerns (None: the data).
    form: str | None

    def level(self, placement: Mapping[str, Placement]) -> float | None:
        """1 where the property holds, 0 where it does not, None where it is not recorded."""
        spot = placement.get(self.placed or "")
        if spot is None:
            return None
        crosses = spot.crosses_line if self.every == 64 else spot.crosses_window
        return 1.0 if crosses else 0.0


def _crossing(placed: str, who: str, every: int, form: str) -> Factor:
    what = "line" if every == 64 else "window"
    return Factor(
        f"{who} crosses a {every}-byte {what}",
        placed,
        every,
        f"{who} across a {every}-byte {what}",
        form,
    )


def code_factors(forms: Forms, names: Collection[str] | None = None) -> tuple[Factor, ...]:
    """Every property of the code's placement the layouts are designed to vary, for the table's
    forms (those of NAMES alone, where given); a fit keeps those that do vary and are not fixed
    by those before them. A loop's call comes before its body: where the design moves the two
    together, the fit names the call, which alone tells a body split after its call (no cost)
    from one split across it (a fifth of the loop's time, measured on both forms)."""
    chosen = [form for form in forms.forms if names is None or form.name in names]
    return (
        *(_crossing(f.routine, f.routine, every, f.name) for f in chosen for every in (64, 32)),
        *(_crossing(f.call, f"the {f.call}", 64, f.name) for f in chosen),
        *(
            _crossing(f.body, f"the {f.body}'s body", every, f.name)
            for f in chosen
            for every in (64, 32)
        ),
    )


DATA_FACTOR = Factor(
    "the sum shares a source's offset in a page",
    None,
    PAGE_BYTES,
    "the sum at a source's offset in a page",
    None,
)


def across(name: str) -> str:
    """A factor's placement as "put ... across ...", from its name."""
    if name == DATA_FACTOR.name:
        return DATA_FACTOR.across
    return name.replace(" crosses a ", " across a ", 1)


def factors(forms: Forms) -> tuple[Factor, ...]:
    return (*code_factors(forms), DATA_FACTOR)


def by_name(forms: Forms) -> dict[str, Factor]:
    return {factor.name: factor for factor in factors(forms)}


RESPONSES = ("array", "xyz", "ratio")


def aliased(offsets: tuple[int, int, int]) -> bool:
    a, b, total = offsets
    return any(
        min((total - source) % PAGE_BYTES, (source - total) % PAGE_BYTES) < ALIASING_BYTES
        for source in (a, b)
    )


@dataclass(frozen=True)
class Observed:
    """One layout's processes in one pass: their log times of the program's two forms (array,
    the reference, and xyz), and the levels of its factors, in the factors' order."""

    layout: str
    array: tuple[float, ...]
    xyz: tuple[float, ...]
    levels: Mapping[str, float | None]
    # Each process's log ratio from forms timed side by side in one state of the machine, in
    # place of the difference of their separately timed medians; None when nothing is paired.
    paired_ratio: tuple[float, ...] | None = None

    def values(self, response: str) -> numpy.ndarray:
        array, xyz = numpy.array(self.array), numpy.array(self.xyz)
        if response == "ratio" and self.paired_ratio is not None:
            return numpy.array(self.paired_ratio)
        return {"array": array, "xyz": xyz, "ratio": xyz - array}[response]


def observed(layout: Layout, forms: Forms, state: str, elements: int) -> Observed | None:
    """A layout's processes in one pass, the program's two forms, or None when a process lacks
    one."""
    names = program_names(forms)
    logs: dict[str, list[float]] = {name: [] for name in names}
    shares = []
    for process in layout.processes:
        found = {form: process.get((form, "call", state, elements), ()) for form in names}
        if not all(found.values()):
            return None
        for form, samples in found.items():
            logs[form].append(math.log(stats.median([s.ns for s in samples])))
        offsets = [s.offsets for samples in found.values() for s in samples]
        if all(o is not None for o in offsets):
            shares.append(sum(aliased(o) for o in offsets if o) / len(offsets))
    levels = code_levels(layout.placement, forms, names)
    levels[DATA_FACTOR.name] = (
        float(numpy.mean(shares)) if len(shares) == len(layout.processes) else None
    )
    return Observed(layout.name, tuple(logs[names[0]]), tuple(logs[names[1]]), levels)


def code_levels(
    placement: Mapping[str, Placement], forms: Forms, names: Collection[str] | None = None
) -> dict[str, float | None]:
    """The levels of the code's factors of a placement (of the forms of NAMES, where given), in
    the factors' order."""
    return {f.name: f.level(placement) for f in code_factors(forms, names)}


def data_level(levels: Mapping[str, float | None]) -> int | None:
    level = levels.get(DATA_FACTOR.name)
    return None if level is None else round(level)
