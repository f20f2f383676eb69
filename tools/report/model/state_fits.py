"""Each pass in each state of the machine: the same observations as the pass's model, from the
quads of one state alone, fitted by the same model; what the slow state does to each form and
to the ratio, and whether it changes what a placement does.

The slow state's shift of a response is the difference of the two fits' log values where
nothing is misplaced, and its shift of a placement effect the difference of the two fits'
coefficients, each with the t interval of the difference on the smaller of the fits' residual
degrees of freedom. The two fits share their processes, whose own noise then moves both alike,
so the difference's variance taken as the sum of theirs errs wide. With one layout there is no
model: a state's ratio is the mean log ratio of its quads with its t interval, and the shifts
Welch's.
"""

import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass, replace

import numpy
from scipy.stats import t as t_distribution
from statsmodels.stats.weightstats import CompareMeans, DescrStatsW

from report.model import causes, layout_stats, pairs, placement_factors, stats
from report.model.causes import Fit, Prediction
from report.model.machine_state import STATES, Split, fast_level, layout_quads
from report.model.placement_factors import RESPONSES
from report.reading.form_table import program_names
from report.reading.results import Quad, Results


@dataclass(frozen=True)
class StateAnswer:
    """One pass in one state: its share of the pass's quads, and each response where nothing is
    misplaced, the ratio's interval at the pass's level."""

    state: str
    quads: int
    share: float
    ratio: Prediction
    array_ns: float
    xyz_ns: float
    fit: Fit | None


@dataclass(frozen=True)
class Shift:
    """What the slow state does against the fast one: to a response where nothing is misplaced
    (factor None), or to a placement's effect on it; a multiplier, with its 95% interval and p,
    and p Holm-adjusted over the report's shifts of its kind."""

    factor: str | None
    response: str
    effect: float
    ci_low: float
    ci_high: float
    p_value: float
    p_adjusted: float = 1.0

    @property
    def named(self) -> bool:
        return self.p_adjusted < stats.ALPHA


@dataclass(frozen=True)
class PassStates:
    """One pass of one build in the machine's states."""

    build: str
    state: str
    elements: int
    answers: tuple[StateAnswer, ...]
    shifts: tuple[Shift, ...]

    @property
    def majority(self) -> StateAnswer:
        """The state the machine spent most of the pass in; the fast one on a tie."""
        return max(self.answers, key=lambda answer: answer.share)

    def shift(self, response: str) -> Shift | None:
        return next((s for s in self.shifts if s.factor is None and s.response == response), None)

    @property
    def moves_ratio(self) -> bool:
        found = self.shift("ratio")
        return bool(found and found.named)

    @property
    def placement_shifts(self) -> list[Shift]:
        return [s for s in self.shifts if s.factor is not None]

    @property
    def placement_depends(self) -> bool | None:
        """Whether the slow state changes what a placement does; None without the model."""
        found = self.placement_shifts
        return any(s.named for s in found) if found else None


def _shift(factor: str | None, response: str, difference: float, se: float, df: float) -> Shift:
    """A difference of log values with its t interval; with no spread at all, a point."""
    if se <= 0:
        effect = math.exp(difference)
        return Shift(factor, response, effect, effect, effect, 0.0 if difference else 1.0)
    half = float(t_distribution.isf(stats.ALPHA / 2, df)) * se
    p = float(2 * t_distribution.sf(abs(difference) / se, df))
    return Shift(
        factor,
        response,
        math.exp(difference),
        math.exp(difference - half),
        math.exp(difference + half),
        p,
    )


def _residual_df(fit: Fit) -> int:
    return min(model.df for model in fit.models.values())


def fitted_shifts(fast: Fit, slow: Fit) -> list[Shift]:
    df = min(_residual_df(fast), _residual_df(slow))
    shifts = []
    for response in RESPONSES:
        a, b = fast.models[response], slow.models[response]
        terms = [(None, 0, 0)] + [
            (name, fast.factors.index(name) + 1, slow.factors.index(name) + 1)
            for name in fast.factors
            if name in slow.factors
        ]
        for factor, i, j in terms:
            difference = float(b.params[j] - a.params[i])
            se = math.sqrt(max(0.0, float(a.covariance[i, i] + b.covariance[j, j])))
            shifts.append(_shift(factor, response, difference, se, df))
    return shifts


def in_machine_state(split: Split, machine: str, fast: float) -> Callable[[Quad], bool]:
    return lambda quad: split.state_of(quad, fast) == machine


def _fitted(
    build: Results, label: str, split: Split, state: str, elements: int, alpha: float
) -> PassStates:
    design = [layout for layout in build.layouts if layout.role == "design"]
    observed = [
        placement_factors.observed(layout, build.forms, state, elements) for layout in design
    ]
    answers = []
    fits = {}
    counts = {s: 0 for s in STATES}
    fast_levels = [fast_level(layout_quads(layout, state, elements)) for layout in design]
    for layout, fast in zip(design, fast_levels):
        if fast is not None:
            for quad in layout_quads(layout, state, elements):
                counts[split.state_of(quad, fast)] += 1
    for machine in STATES:
        chosen = [
            o
            for o in (
                pairs.in_state(
                    found,
                    lay,
                    build.forms,
                    state,
                    elements,
                    in_machine_state(split, machine, fast),
                )
                for found, lay, fast in zip(observed, design, fast_levels)
                if found and fast is not None
            )
            if o
        ]
        fit = causes.fit(chosen) if chosen else None
        ratio = fit.predict("ratio", causes.NEUTRAL, alpha) if fit else None
        array = fit.predict("array", causes.NEUTRAL) if fit else None
        xyz = fit.predict("xyz", causes.NEUTRAL) if fit else None
        if fit is None or ratio is None or array is None or xyz is None:
            continue
        fits[machine] = fit
        answers.append(
            StateAnswer(
                machine,
                counts[machine],
                counts[machine] / sum(counts.values()),
                ratio,
                array.value / elements,
                xyz.value / elements,
                fit,
            )
        )
    shifts = fitted_shifts(fits["fast"], fits["slow"]) if len(fits) == len(STATES) else []
    return PassStates(label, state, elements, tuple(answers), tuple(shifts))


def _logs(quads: Sequence[Quad], response: str, names: tuple[str, str]) -> numpy.ndarray:
    """Each quad's log of a response: the program's forms' times, or their ratio."""
    array, xyz = names
    return numpy.log(
        [
            {"array": q.ns[array], "xyz": q.ns[xyz], "ratio": q.ns[xyz] / q.ns[array]}[response]
            for q in quads
        ]
    )


def _one_layout(
    build: Results, label: str, split: Split, state: str, elements: int, alpha: float
) -> PassStates:
    quads = layout_quads(build.layouts[0], state, elements)
    names = program_names(build.forms)
    reference = fast_level(quads)
    by_state = {
        m: [q for q in quads if reference and split.state_of(q, reference) == m] for m in STATES
    }
    answers = []
    for machine, found in by_state.items():
        if len(found) < 2:
            continue
        logs = DescrStatsW(_logs(found, "ratio", names))
        # Quads of one ratio to the last digit leave the mean no spread to test.
        low, high = logs.tconfint_mean(alpha) if logs.std_mean > 0 else (logs.mean, logs.mean)
        p = float(logs.ttest_mean(0.0)[1]) if logs.std_mean > 0 else float(logs.mean == 0)
        answers.append(
            StateAnswer(
                machine,
                len(found),
                len(found) / len(quads),
                Prediction(math.exp(logs.mean), math.exp(low), math.exp(high), p),
                stats.median([q.ns[names[0]] for q in found]),
                stats.median([q.ns[names[1]] for q in found]),
                None,
            )
        )
    shifts = []
    if len(answers) == len(STATES):
        for response in RESPONSES:
            fast, slow = (DescrStatsW(_logs(by_state[m], response, names)) for m in STATES)
            compared = CompareMeans(slow, fast)
            difference = slow.mean - fast.mean
            if compared.std_meandiff_separatevar == 0:
                shifts.append(_shift(None, response, difference, 0.0, 0.0))
                continue
            low, high = compared.tconfint_diff(stats.ALPHA, usevar="unequal")
            _, p, _ = compared.ttest_ind(usevar="unequal")
            shifts.append(
                Shift(None, response, math.exp(difference), math.exp(low), math.exp(high), float(p))
            )
    return PassStates(label, state, elements, tuple(answers), tuple(shifts))


def pass_states(
    build: Results, label: str, split: Split, state: str, elements: int, alpha: float
) -> PassStates | None:
    """One pass of a build in each state of the machine, its ratios' intervals at 1 - ALPHA;
    None with one state or no quads of the pass."""
    if not split.two_states or not any(
        process.get((state, elements)) for layout in build.layouts for process in layout.quads
    ):
        return None
    judge = _one_layout if len(build.layouts) == 1 else _fitted
    return judge(build, label, split, state, elements, alpha)


def judged(passes: Sequence[PassStates]) -> list[PassStates]:
    """The report's shifts as two families (Holm): what the slow state does to a response, and
    to a placement's effect."""
    found = [list(p.shifts) for p in passes]
    for placed in (False, True):
        chosen = [
            (i, j)
            for i, s in enumerate(found)
            for j, x in enumerate(s)
            if (x.factor is not None) == placed
        ]
        adjusted = layout_stats.holm([found[i][j].p_value for i, j in chosen])
        for (i, j), p in zip(chosen, adjusted):
            found[i][j] = replace(found[i][j], p_adjusted=1.0 if p is None else p)
    return [replace(p, shifts=tuple(s)) for p, s in zip(passes, found)]
