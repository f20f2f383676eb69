"""Array against xyz through the call, pass by pass: the answer the model of the causes gives
where nothing is misplaced (from one layout, that layout's own answer), what each layout says,
and the report's passes judged as one family.

Every interval a verdict rests on is taken at the level its family needs (Bonferroni): the
passes of the report for the answers, the layouts of a pass for the layouts' own, so that the
interval shown is the one the verdict reads.
"""

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, replace

from report.model import causes, layout_stats, layout_verdicts, pairs, stats
from report.model.causes import Fit, Prediction
from report.model.margin import Kind, Reading, settling
from report.model.verdict_records import Cause, Verdict
from report.reading.form_table import program_names
from report.reading.results import Counts, Results


@dataclass(frozen=True)
class PassToJudge:
    """A pass of a build to judge, and the family it is judged in: FAMILY passes, and the
    margin within which the forms count as equal."""

    build: Results
    label: str
    state: str
    elements: int
    counts: Mapping[str, Counts] | None
    family: int
    margin: float


def measure_pass(
    build: Results,
    label: str,
    state: str,
    elements: int,
    counts: Mapping[str, Counts] | None,
    family: int,
    margin: float,
) -> Verdict:
    """One pass's answer, its interval at the level a family of FAMILY passes needs."""
    task = PassToJudge(build, label, state, elements, counts, family, margin)
    return _one_layout(task) if len(build.layouts) == 1 else _across_layouts(task)


def _one_layout(task: PassToJudge) -> Verdict:
    build, label, state, elements = task.build, task.label, task.state, task.elements
    counts, family, margin = task.counts, task.family, task.margin
    layout = build.layouts[0]
    names = program_names(build.forms)
    a = layout_verdicts.layout_times(layout, names[0], state, elements)
    x = layout_verdicts.layout_times(layout, names[1], state, elements)
    ratio = stats.median(x) / stats.median(a)
    p = stats.p_value(a, x)
    low, high = stats.ratio_interval(a, x, stats.ALPHA / family)
    smallest = layout_stats.smallest_u_p(len(a), len(x))
    fewest = None
    repetitions = min(len(a), len(x))
    if low is None or high is None or smallest >= stats.ALPHA / family:
        reading = Reading(Kind.TOO_FEW_REPETITIONS, margin)
        fewest = layout_stats.fewest_repetitions(stats.ALPHA, family)
    else:
        reading = settling(
            stats.verdict_of(low, high, margin), repetitions, "repetitions of each form"
        )
    return Verdict(
        build=label,
        state=state,
        elements=elements,
        array_ns=stats.median(a) / elements,
        xyz_ns=stats.median(x) / elements,
        ratio=ratio,
        ci_low=low,
        ci_high=high,
        confidence=1 - stats.ALPHA / family,
        p_value=p,
        p_adjusted=None if p is None else min(1.0, p * family),
        reading=reading,
        repetitions=repetitions,
        cv=layout_verdicts.cv(a, x),
        smallest_p=smallest,
        layouts=1,
        design_layouts=0,
        processes=len(layout.processes),
        layout_ratio_low=ratio,
        layout_ratio_high=ratio,
        per_layout=(
            layout_verdicts.layout_verdict(
                layout, build.forms, state, elements, 1, margin, None, family
            ),
        ),
        fit=None,
        spread_factor=None,
        counts=counts,
        margin_percent=margin,
        fewest=fewest,
    )


def _across_layouts(task: PassToJudge) -> Verdict:
    build, label, state, elements = task.build, task.label, task.state, task.elements
    counts, family, margin = task.counts, task.family, task.margin
    layouts = build.layouts
    design = [layout for layout in layouts if layout.role == "design"]
    names = program_names(build.forms)
    observations = [
        o for o in (pairs.observed(lay, build.forms, state, elements) for lay in design) if o
    ]
    fit = causes.fit(observations) if len(observations) == len(design) else None
    per_layout = tuple(
        layout_verdicts.layout_verdict(
            layout, build.forms, state, elements, len(layouts), margin, fit, family
        )
        for layout in layouts
    )
    times = [
        (
            layout_verdicts.layout_times(lay, names[0], state, elements),
            layout_verdicts.layout_times(lay, names[1], state, elements),
        )
        for lay in layouts
    ]
    ratios = [layout.ratio for layout in per_layout]
    common = dict(
        build=label,
        state=state,
        elements=elements,
        confidence=1 - stats.ALPHA / family,
        repetitions=min(
            len(layout_verdicts.times(process, form, state, elements))
            for layout in layouts
            for process in layout.processes
            for form in names
        ),
        cv=stats.median([layout_verdicts.cv(a, x) for a, x in times]),
        smallest_p=0.0,
        layouts=len(layouts),
        design_layouts=len(design),
        processes=min(len(layout.processes) for layout in layouts),
        layout_ratio_low=min(ratios),
        layout_ratio_high=max(ratios),
        per_layout=per_layout,
        fit=fit,
        spread_factor=_spread_factor([o.values("ratio") for o in observations]),
        counts=counts,
        margin_percent=margin,
    )
    if fit is None:
        ratio = stats.median(ratios)
        array_ns, xyz_ns = times_of_ratio(
            stats.median([stats.median(a) for a, _ in times]) / elements,
            stats.median([stats.median(x) for _, x in times]) / elements,
            ratio,
        )
        return Verdict(
            array_ns=array_ns,
            xyz_ns=xyz_ns,
            ratio=ratio,
            ci_low=None,
            ci_high=None,
            p_value=None,
            p_adjusted=None,
            reading=Reading(Kind.TOO_FEW_LAYOUTS, margin),
            # One more than the model's parameters leaves it a degree of freedom.
            fewest=len(causes.kept_factors(observations)[0]) + 2,
            **common,  # type: ignore[arg-type]
        )
    found = answer(fit, family, margin)
    array = fit.predict("array", causes.NEUTRAL)
    xyz = fit.predict("xyz", causes.NEUTRAL)
    assert array and xyz
    array_ns, xyz_ns = times_of_ratio(
        array.value / elements, xyz.value / elements, found.ratio.value
    )
    return Verdict(
        array_ns=array_ns,
        xyz_ns=xyz_ns,
        ratio=found.ratio.value,
        ci_low=found.ratio.ci_low,
        ci_high=found.ratio.ci_high,
        p_value=found.ratio.p_value,
        p_adjusted=found.p_adjusted,
        reading=settling(
            found.reading, min(len(lay.processes) for lay in design), "processes per layout"
        ),
        **common,  # type: ignore[arg-type]
    )


@dataclass(frozen=True)
class Answer:
    """The ratio where nothing is misplaced: its interval at the level a family of passes needs
    and its p (the t test of its being 1), that p adjusted for the family (Bonferroni), and the
    verdict the interval gives."""

    ratio: Prediction
    p_adjusted: float
    reading: Reading


def answer(fit: Fit, family: int, margin: float) -> Answer:
    """The model's answer for one pass of a family of FAMILY passes."""
    ratio = fit.predict("ratio", causes.NEUTRAL, stats.ALPHA / family)
    assert ratio
    return Answer(
        ratio,
        min(1.0, ratio.p_value * family),
        stats.verdict_of(ratio.ci_low, ratio.ci_high, margin),
    )


def _spread_factor(per_process: Sequence[layout_stats.Values]) -> float | None:
    if len(per_process) < 2 or any(len(values) < 2 for values in per_process):
        return None
    return layout_stats.spread_factor(per_process)


def times_of_ratio(array_ns: float, xyz_ns: float, ratio: float) -> tuple[float, float]:
    """The two forms' times whose ratio is RATIO, from times fitted apart from it: their
    geometric mean kept, the difference of the fits shared alike between the two forms."""
    mean = math.sqrt(array_ns * xyz_ns)
    return mean / math.sqrt(ratio), mean * math.sqrt(ratio)


def judged(passes: Sequence[Verdict]) -> list[Verdict]:
    """Every pass with the causes the report tests, judged as one family."""
    return [
        replace(v, causes=found) for v, found in zip(passes, report_causes([v.fit for v in passes]))
    ]


def report_causes(fits: Sequence[Fit | None]) -> list[tuple[Cause, ...]]:
    """Every effect of every pass's fit as one family (Holm): a cause is named only when its
    adjusted p is below ALPHA, which keeps the chance that a report names a cause with no
    effect at ALPHA."""
    effects = [e for fit in fits if fit for e in fit.effects]
    adjusted = iter(layout_stats.holm([e.p_value for e in effects]))
    found = []
    for fit in fits:
        own = []
        for e in fit.effects if fit else ():
            p = next(adjusted)
            own.append(Cause(e, 1.0 if p is None else p))
        found.append(tuple(own))
    return found
