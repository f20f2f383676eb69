"""Why the forms differ, from the 2 x 2 of storage (array | class) and result (through a pointer
| returned by value): each form's time where nothing is misplaced and each against the
reference, and the two main effects and their interaction on the log scale of a quad's four
times:

- storage, the mean over the two results of log(class / array);
- result, the mean over the two storages of log(value / pointer);
- interaction, the result's effect with class storage less its effect with array storage.

The program's answer, log(xyz / array), is storage + result exactly. Each figure is fitted as
the ratio is: each process's median over its quads, each layout's mean over its processes, the
design's layouts fitted on the placement of the functions of the forms it involves
(causes.fit); with one layout, the mean over its processes' quads with its t interval.
"""

import math
from collections.abc import Callable, Mapping, Sequence
from dataclasses import replace

from statsmodels.stats.weightstats import DescrStatsW
from tool_io.forms import Forms

from report.model import causes, placement_factors, stats
from report.model.causes import Prediction
from report.model.effect_records import Contrast, FormFigure, PassEffects
from report.model.pairs import quads_of
from report.model.placement_factors import DATA_FACTOR, Observed
from report.model.verdict_records import Verdict
from report.reading.form_table import program_names
from report.reading.results import Layout, Quad, Results

CONTRASTS = ("storage", "result", "interaction")
# The 2 x 2's cells, as the table names a form's storage and result.
CELLS = (("array", "pointer"), ("array", "value"), ("class", "pointer"), ("class", "value"))

# A figure of a quad, from each form's log time by name.
Figure = Callable[[Mapping[str, float]], float]


def cells(forms: Forms) -> dict[tuple[str, str], str] | None:
    """Each cell's form by its storage and result, the first of the table's where two share
    one; None where a cell has no form."""
    found: dict[tuple[str, str], str] = {}
    for form in forms.forms:
        found.setdefault((form.storage, form.result), form.name)
    return found if all(cell in found for cell in CELLS) else None


def contrast_figures(grid: Mapping[tuple[str, str], str]) -> dict[str, Figure]:
    ap, av = grid[("array", "pointer")], grid[("array", "value")]
    cp, cv = grid[("class", "pointer")], grid[("class", "value")]
    return {
        "storage": lambda t: ((t[cp] - t[ap]) + (t[cv] - t[av])) / 2,
        "result": lambda t: ((t[av] - t[ap]) + (t[cv] - t[cp])) / 2,
        "interaction": lambda t: (t[cv] - t[cp]) - (t[av] - t[ap]),
    }


def _time_of(form: str) -> Figure:
    return lambda t: t[form]


def _ratio_of(form: str, reference: str) -> Figure:
    return lambda t: t[form] - t[reference]


def logs(quad: Quad) -> dict[str, float]:
    return {name: math.log(ns) for name, ns in quad.ns.items()}


def _observed(
    layout: Layout, forms: Forms, involved: Sequence[str], figure: Figure, key: tuple[str, int]
) -> Observed | None:
    """A layout's processes as one figure's observations: each process's median of the figure
    over its quads, the levels those of the involved forms' code and of the data."""
    state, elements = key
    per_process = [
        stats.median([figure(logs(q)) for q in quads])
        for index in range(len(layout.processes))
        if (quads := quads_of(layout, index, state, elements))
    ]
    own = placement_factors.observed(layout, forms, state, elements)
    if not per_process or own is None:
        return None
    levels = placement_factors.code_levels(layout.placement, forms, involved)
    levels[DATA_FACTOR.name] = own.levels.get(DATA_FACTOR.name)
    return Observed(layout.name, (), (), levels, tuple(per_process))


def _fitted(
    build: Results, involved: Sequence[str], figure: Figure, key: tuple[str, int], alpha: float
) -> Prediction | None:
    """A figure where nothing is misplaced, with its interval at 1 - ALPHA and its p."""
    if len(build.layouts) == 1:
        # One layout's every process, its quads pooled as its repetitions are for the ratio.
        (layout,) = build.layouts
        values = [
            figure(logs(q))
            for index in range(len(layout.processes))
            for q in quads_of(layout, index, *key)
        ]
        return _mean_of(values, alpha)
    design = [layout for layout in build.layouts if layout.role == "design"]
    observations = [_observed(lay, build.forms, involved, figure, key) for lay in design]
    found = [o for o in observations if o is not None]
    if not found or len(found) < len(design):
        return None
    fit = causes.fit(found, responses=("ratio",))
    return fit.predict("ratio", causes.NEUTRAL, alpha) if fit else None


def _mean_of(values: Sequence[float], alpha: float) -> Prediction | None:
    if len(values) < 2:
        return None
    described = DescrStatsW(values)
    if described.std_mean == 0:
        # Quads alike to the last digit leave the mean no spread to test.
        value = math.exp(described.mean)
        return Prediction(value, value, value, float(described.mean == 0))
    low, high = described.tconfint_mean(alpha)
    p = float(described.ttest_mean(0.0)[1])
    return Prediction(math.exp(described.mean), math.exp(low), math.exp(high), p)


def measured(build: Results, state: str, elements: int) -> bool:
    """Whether the table has the 2 x 2 and the pass has quads in every layout the fit reads (a
    design's layouts; one layout's own); every quad times every form of the table."""
    grid = cells(build.forms)
    if grid is None or not build.layouts:
        return False
    return all(
        any(quads_of(layout, index, state, elements) for index in range(len(layout.processes)))
        for layout in build.layouts
        if len(build.layouts) == 1 or layout.role == "design"
    )


def judged_contrasts(
    build: Results,
    grid: Mapping[tuple[str, str], str],
    key: tuple[str, int],
    family: int,
    margin: float,
) -> tuple[Contrast, ...] | None:
    """The pass's three contrasts, each at the level of a family of FAMILY contrasts."""
    found = []
    everyone = tuple(grid.values())
    for name, figure in contrast_figures(grid).items():
        value = _fitted(build, everyone, figure, key, stats.ALPHA / family)
        if value is None:
            return None
        found.append(Contrast.judged(name, value, family, margin))
    return tuple(found)


def pass_effects(
    build: Results, state: str, elements: int, passes: int, family: int, margin: float
) -> PassEffects | None:
    """One pass's effects: each form's time and ratio at the level of a report of PASSES
    passes, as the program's ratio is; each contrast at the level of a family of FAMILY
    contrasts (Bonferroni), judged against MARGIN. None where the forms are not measured."""
    grid = cells(build.forms)
    if grid is None:
        return None
    key = (state, elements)
    alpha = stats.ALPHA / passes
    reference = program_names(build.forms)[0]
    times, ratios = [], []
    for form in build.forms.forms:
        name = form.name
        time = _fitted(build, (name,), _time_of(name), key, alpha)
        if time is None:
            return None
        times.append(FormFigure(name, time))
        if name != reference:
            both = (name, reference)
            ratio = _fitted(build, both, _ratio_of(name, reference), key, alpha)
            if ratio is None:
                return None
            ratios.append(FormFigure(name, ratio))
    contrasts = judged_contrasts(build, grid, key, family, margin)
    if contrasts is None:
        return None
    return PassEffects(
        reference=reference,
        times=tuple(times),
        ratios=tuple(ratios),
        contrasts=contrasts,
        confidence=1 - alpha,
        contrast_confidence=1 - stats.ALPHA / family,
        family=family,
    )


def with_effects(
    passes: Sequence[Verdict], build_of: Mapping[str, Results], margin: float
) -> list[Verdict]:
    """The report's passes, each warm one with quads of the 2 x 2 with its effects; the
    family of the contrasts is every contrast of the report, three a pass with effects."""
    chosen = [
        v.state == "warm" and measured(build_of[v.build], v.state, v.elements) for v in passes
    ]
    family = max(1, len(CONTRASTS) * sum(chosen))
    return [
        (
            replace(
                v,
                effects=pass_effects(
                    build_of[v.build], v.state, v.elements, len(passes), family, margin
                ),
            )
            if wanted
            else v
        )
        for v, wanted in zip(passes, chosen)
    ]
