"""The pair benchmark's quads as the model's observations: the ratio of each process taken from
forms timed side by side, in one state of the machine, rather than from the medians of forms
timed apart, whose states need not match."""

import math
from collections.abc import Callable, Sequence
from dataclasses import replace

from tool_io.forms import Forms

from report.model import placement_factors, stats
from report.model.placement_factors import Observed
from report.reading.form_table import program_names
from report.reading.results import NO_QUADS, Layout, Quad, Quads


def quads_of(layout: Layout, index: int, state: str, elements: int) -> tuple[Quad, ...]:
    """The quads of one of a layout's processes in one pass."""
    found: Quads = layout.quads[index] if index < len(layout.quads) else NO_QUADS
    return found.get((state, elements), ())


def log_ratio(quad: Quad, names: tuple[str, str]) -> float:
    """The quad's log ratio of the second form of NAMES over the first."""
    return math.log(quad.ns[names[1]] / quad.ns[names[0]])


def paired_ratios(
    layout: Layout, forms: Forms, state: str, elements: int, separate: Sequence[float]
) -> tuple[float, ...] | None:
    """Each process's log ratio of the program's forms: the median over its quads where it has
    them, else its value from the forms timed apart (SEPARATE); None where no process has
    quads."""
    names = program_names(forms)
    found = []
    for index, apart in enumerate(separate):
        quads = quads_of(layout, index, state, elements)
        found.append(stats.median([log_ratio(q, names) for q in quads]) if quads else apart)
    any_paired = any(quads_of(layout, i, state, elements) for i in range(len(separate)))
    return tuple(found) if any_paired else None


def observed(layout: Layout, forms: Forms, state: str, elements: int) -> Observed | None:
    """A layout's processes in one pass, their ratio from pairs wherever they have them."""
    found = placement_factors.observed(layout, forms, state, elements)
    if found is None:
        return None
    separate = found.values("ratio").tolist()
    return replace(found, paired_ratio=paired_ratios(layout, forms, state, elements, separate))


def in_state(
    layout: Observed,
    measured: Layout,
    forms: Forms,
    state: str,
    elements: int,
    keep: Callable[[Quad], bool],
) -> Observed | None:
    """A layout's processes in one pass from the quads KEEP accepts alone: each form's log time
    of a pass and the log ratio, each a median over a process's quads; a process with no such
    quad is left out, and a layout with none is None. The levels are LAYOUT's, the layout's
    observation in the pass."""
    names = program_names(forms)
    array, xyz, ratio = [], [], []
    for index in range(len(measured.processes)):
        kept = [q for q in quads_of(measured, index, state, elements) if keep(q)]
        if kept:
            array.append(math.log(stats.median([q.ns[names[0]] for q in kept]) * elements))
            xyz.append(math.log(stats.median([q.ns[names[1]] for q in kept]) * elements))
            ratio.append(stats.median([log_ratio(q, names) for q in kept]))
    if not ratio:
        return None
    return Observed(layout.layout, tuple(array), tuple(xyz), layout.levels, tuple(ratio))
