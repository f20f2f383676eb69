"""Each layout's own verdict in a pass: its ratio from its paired processes where a model pools
their noise, else the U test on its repetitions of the forms timed apart; and the times and
offsets of a layout's processes the verdicts read."""

from collections.abc import Sequence

from tool_io.forms import Forms

from report.model import pairs, stats
from report.model.causes import Fit
from report.model.margin import Kind, Reading
from report.model.verdict_records import LayoutVerdict
from report.reading.form_table import program_names
from report.reading.results import Layout, Results, Samples


def times(samples: Samples, form: str, state: str, elements: int) -> list[float]:
    return [s.ns for s in samples.get((form, "call", state, elements), ())]


def layout_times(layout: Layout, form: str, state: str, elements: int) -> list[float]:
    return [t for process in layout.processes for t in times(process, form, state, elements)]


def offsets(
    layout: Layout, forms: tuple[str, str], state: str, elements: int
) -> tuple[tuple[int, int, int], ...]:
    found = {
        s.offsets
        for process in layout.processes
        for form in forms
        for s in process.get((form, "call", state, elements), ())
        if s.offsets is not None
    }
    return tuple(sorted(found))


def cv(array: Sequence[float], xyz: Sequence[float]) -> float:
    return max(
        stats.coefficient_of_variation(array) or 0.0, stats.coefficient_of_variation(xyz) or 0.0
    )


def measurable(build: Results, state: str, elements: int) -> bool:
    """Whether every layout measured both of the program's forms of the pass."""
    return all(
        layout_times(layout, form, state, elements)
        for layout in build.layouts
        for form in program_names(build.forms)
    )


def layout_verdict(
    layout: Layout,
    forms: Forms,
    state: str,
    elements: int,
    family: int,
    margin: float,
    fit: Fit | None,
    passes: int,
) -> LayoutVerdict:
    names = program_names(forms)
    a = layout_times(layout, names[0], state, elements)
    x = layout_times(layout, names[1], state, elements)
    found = pairs.observed(layout, forms, state, elements)
    levels = found.levels if found else {}
    # Where the forms were timed side by side and a model pools the processes' noise, the
    # layout's ratio is the mean the model fits; else the forms timed apart.
    paired = (
        fit.layout_mean("ratio", found, stats.ALPHA / family)
        if fit and found and found.paired_ratio is not None
        else None
    )
    low: float | None
    high: float | None
    p: float | None
    if paired is not None:
        ratio, low, high, p = paired.value, paired.ci_low, paired.ci_high, paired.p_value
    else:
        low, high = stats.ratio_interval(a, x, stats.ALPHA / family)
        ratio, p = stats.median(x) / stats.median(a), stats.p_value(a, x)
    return LayoutVerdict(
        layout=layout.name,
        role=layout.role,
        placement=layout.placement,
        buffer_offsets=offsets(layout, names, state, elements),
        ratio=ratio,
        ci_low=low,
        ci_high=high,
        p_value=p,
        p_adjusted=None if p is None else min(1.0, p * family),
        reading=(
            Reading(Kind.TOO_FEW_REPETITIONS, margin)
            if low is None or high is None
            else stats.verdict_of(low, high, margin)
        ),
        predicted=fit.predict_layout("ratio", levels, len(layout.processes)) if fit else None,
        levels=levels,
        against_prediction=(
            fit.against_prediction("ratio", found, stats.ALPHA / passes) if fit and found else None
        ),
    )
