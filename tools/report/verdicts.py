"""Array against xyz through the call, pass by pass: within one layout, or across layouts, and
then as one family of tests over every pass of the report."""

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, replace

from report import layout_stats, stats
from report.results import FORMS, ROLES, Counts, Layout, Placement, Results, Samples

DEPENDS = "depends on layout"
TOO_FEW_REPETITIONS = "too few repetitions to tell"
TOO_FEW_LAYOUTS = "too few layouts to tell"
ALL_VERDICTS = (*stats.VERDICTS, DEPENDS, TOO_FEW_REPETITIONS, TOO_FEW_LAYOUTS)


@dataclass(frozen=True)
class LayoutVerdict:
    """One layout's own answer for one pass, from the repetitions of all its processes."""

    layout: str
    role: str
    placement: Mapping[str, Placement]
    # Where each process's sources and sum sat in a page, as the companion reports them.
    buffer_offsets: tuple[tuple[int, int, int], ...]
    ratio: float
    ci_low: float | None
    ci_high: float | None
    p_value: float | None
    verdict: str

    @property
    def user_build(self) -> bool:
        return self.role == ROLES[0]


@dataclass(frozen=True)
class Verdict:
    """Array against xyz through the call for one pass of one build: across its layouts when
    there are several, and judged with every other pass of the report."""

    build: str
    state: str
    elements: int
    array_ns: float
    xyz_ns: float
    ratio: float
    ci_low: float | None
    ci_high: float | None
    p_value: float | None
    verdict: str
    # Per process; all the repetitions of a form when there is one layout.
    repetitions: int
    cv: float
    # The smallest p the test can give with these repetitions or layouts.
    smallest_p: float
    layouts: int
    processes: int
    layout_ratio_low: float
    layout_ratio_high: float
    per_layout: tuple[LayoutVerdict, ...]
    dependence: layout_stats.LayoutDependence | None
    counts: Mapping[str, Counts] | None
    # Holm's adjustment over every pass of the report.
    p_adjusted: float | None = None
    # The fewest repetitions (one layout) or layouts that could separate the forms, when
    # these cannot.
    fewest: int | None = None

    @property
    def layout_dependent(self) -> bool:
        return self.dependence is not None and self.dependence.dependent

    @property
    def at_smallest_p(self) -> bool:
        return self.p_value is not None and math.isclose(self.p_value, self.smallest_p)


def _times(samples: Samples, form: str, state: str, elements: int) -> list[float]:
    return [s.ns for s in samples.get((form, "call", state, elements), ())]


def _layout_times(layout: Layout, form: str, state: str, elements: int) -> list[float]:
    return [t for process in layout.processes for t in _times(process, form, state, elements)]


def _offsets(layout: Layout, state: str, elements: int) -> tuple[tuple[int, int, int], ...]:
    found = {
        s.offsets
        for process in layout.processes
        for form in FORMS
        for s in process.get((form, "call", state, elements), ())
        if s.offsets is not None
    }
    return tuple(sorted(found))


def _cv(array: Sequence[float], xyz: Sequence[float]) -> float:
    return max(
        stats.coefficient_of_variation(array) or 0.0, stats.coefficient_of_variation(xyz) or 0.0
    )


def _layout_verdict(layout: Layout, state: str, elements: int, verdict: str) -> LayoutVerdict:
    a = _layout_times(layout, "array", state, elements)
    x = _layout_times(layout, "xyz", state, elements)
    low, high = stats.ratio_interval(a, x)
    return LayoutVerdict(
        layout=layout.name,
        role=layout.role,
        placement=layout.placement,
        buffer_offsets=_offsets(layout, state, elements),
        ratio=stats.median(x) / stats.median(a),
        ci_low=low,
        ci_high=high,
        p_value=stats.p_value(a, x),
        verdict=verdict,
    )


def measure_pass(
    build: Results, label: str, state: str, elements: int, counts: Mapping[str, Counts] | None
) -> Verdict | None:
    """One pass's figures before the family is judged; None when a layout lacks a form."""
    layouts = build.layouts
    if any(
        not _layout_times(layout, form, state, elements) for layout in layouts for form in FORMS
    ):
        return None
    if len(layouts) == 1:
        return _one_layout(build, label, state, elements, counts)
    return _across_layouts(build, label, state, elements, counts)


def _one_layout(
    build: Results, label: str, state: str, elements: int, counts: Mapping[str, Counts] | None
) -> Verdict:
    a = _layout_times(build.layouts[0], "array", state, elements)
    x = _layout_times(build.layouts[0], "xyz", state, elements)
    ratio = stats.median(x) / stats.median(a)
    p = stats.p_value(a, x)
    low, high = stats.ratio_interval(a, x)
    verdict = stats.verdict_of(ratio, p)
    layout = _layout_verdict(build.layouts[0], state, elements, verdict)
    return Verdict(
        build=label,
        state=state,
        elements=elements,
        array_ns=stats.median(a) / elements,
        xyz_ns=stats.median(x) / elements,
        ratio=ratio,
        ci_low=low,
        ci_high=high,
        p_value=p,
        verdict=verdict,
        repetitions=min(len(a), len(x)),
        cv=_cv(a, x),
        smallest_p=layout_stats.smallest_u_p(len(a), len(x)),
        layouts=1,
        processes=len(build.layouts[0].processes),
        layout_ratio_low=ratio,
        layout_ratio_high=ratio,
        per_layout=(layout,),
        dependence=None,
        counts=counts,
    )


def _across_layouts(
    build: Results, label: str, state: str, elements: int, counts: Mapping[str, Counts] | None
) -> Verdict:
    layouts = build.layouts
    times = [
        (
            _layout_times(layout, "array", state, elements),
            _layout_times(layout, "xyz", state, elements),
        )
        for layout in layouts
    ]
    ratios = [stats.median(x) / stats.median(a) for a, x in times]
    own = layout_stats.per_layout_verdicts(ratios, [stats.p_value(a, x) for a, x in times])
    per_process = [
        [
            math.log(
                stats.median(_times(p, "xyz", state, elements))
                / stats.median(_times(p, "array", state, elements))
            )
            for p in layout.processes
            if _times(p, "array", state, elements) and _times(p, "xyz", state, elements)
        ]
        for layout in layouts
    ]
    across = layout_stats.signed_rank([math.log(r) for r in ratios])
    estimate = math.exp(across.estimate) if across.estimate is not None else 1.0
    low = None if across.ci_low is None else math.exp(across.ci_low)
    high = None if across.ci_high is None else math.exp(across.ci_high)
    return Verdict(
        build=label,
        state=state,
        elements=elements,
        array_ns=stats.median([stats.median(a) for a, _ in times]) / elements,
        xyz_ns=stats.median([stats.median(x) for _, x in times]) / elements,
        ratio=estimate,
        ci_low=low,
        ci_high=high,
        p_value=across.p_value,
        verdict=stats.verdict_of(estimate, across.p_value),
        repetitions=min(
            len(_times(process, form, state, elements))
            for layout in layouts
            for process in layout.processes
            for form in FORMS
        ),
        cv=stats.median([_cv(a, x) for a, x in times]),
        smallest_p=across.smallest_p,
        layouts=len(layouts),
        processes=min(len(layout.processes) for layout in layouts),
        layout_ratio_low=min(ratios),
        layout_ratio_high=max(ratios),
        per_layout=tuple(
            _layout_verdict(layout, state, elements, verdict)
            for layout, verdict in zip(layouts, own)
        ),
        dependence=layout_stats.layout_dependence(own, per_process),
        counts=counts,
    )


def judged(passes: Sequence[Verdict]) -> list[Verdict]:
    """Every pass of a report as one family: Holm's adjustment, then the verdict. A pass names
    a faster form only when its adjusted p is below ALPHA and its layouts agree; a pass whose
    test cannot reach ALPHA at all says so, with how many repetitions or layouts could."""
    adjusted = layout_stats.holm([v.p_value for v in passes])
    family = max(1, sum(p is not None for p in adjusted))
    found = []
    for v, p in zip(passes, adjusted):
        fewest = None
        if v.layout_dependent:
            verdict = DEPENDS
        elif v.smallest_p >= stats.ALPHA:
            verdict = TOO_FEW_REPETITIONS if v.layouts == 1 else TOO_FEW_LAYOUTS
            fewest = (
                layout_stats.fewest_repetitions(stats.ALPHA, family)
                if v.layouts == 1
                else layout_stats.fewest_layouts(stats.ALPHA, family)
            )
        else:
            verdict = stats.verdict_of(v.ratio, p)
        found.append(replace(v, verdict=verdict, p_adjusted=p, fewest=fewest))
    return found
