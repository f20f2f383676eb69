"""Why the answer moves: each form's time, and their ratio, fitted on where the layouts put the
code and the data, and what the fit says when nothing is misplaced.

The observations are processes: each process's median time of a form over its repetitions,
on the log scale, fitted on the factors of its layout with Huber's M-estimator (statsmodels'
RLM), each process weighed by how far processes stray at its layout's data level: a shared
machine now and then slows a whole process, which should not move the answer. Whether the
layouts spread more than the model and the processes' noise explain is the lack-of-fit F test
of the model against one mean per layout.
"""

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass

import numpy
import statsmodels.api as sm
from scipy.stats import f as f_distribution
from scipy.stats import norm as normal

from report import stats
from report.results import PAGE_BYTES, Layout, Placement

ALPHA = stats.ALPHA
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

    def level(self, placement: Mapping[str, Placement]) -> float | None:
        """1 where the property holds, 0 where it does not, None where it is not recorded."""
        spot = placement.get(self.placed or "")
        if spot is None:
            return None
        crosses = spot.crosses_line if self.every == 64 else spot.crosses_window
        return 1.0 if crosses else 0.0


# Every property the layouts are designed to vary; a fit keeps those that do vary.
CODE_FACTORS = tuple(
    Factor(
        f"{who} crosses a {every}-byte {what}", placed, every, f"{who} across a {every}-byte {what}"
    )
    for placed, who in (
        ("add_arrays", "add_arrays"),
        ("xyz::operator+", "xyz::operator+"),
        ("array loop", "the array loop's body"),
        ("vector loop", "the vector loop's body"),
    )
    for every, what in ((64, "line"), (32, "window"))
)
DATA_FACTOR = Factor(
    "the sum shares a source's offset in a page",
    None,
    PAGE_BYTES,
    "the sum at a source's offset in a page",
)
BY_NAME = {factor.name: factor for factor in (*CODE_FACTORS, DATA_FACTOR)}
FACTORS = (*CODE_FACTORS, DATA_FACTOR)
RESPONSES = ("array", "xyz", "ratio")


def aliased(offsets: tuple[int, int, int]) -> bool:
    a, b, total = offsets
    return any(
        min((total - source) % PAGE_BYTES, (source - total) % PAGE_BYTES) < ALIASING_BYTES
        for source in (a, b)
    )


@dataclass(frozen=True)
class Observed:
    """One layout's processes in one pass: their log times of each form, and the levels of its
    factors."""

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


def observed(layout: Layout, state: str, elements: int) -> Observed | None:
    """A layout's processes in one pass, or None when a process lacks a form."""
    logs: dict[str, list[float]] = {"array": [], "xyz": []}
    shares = []
    for process in layout.processes:
        found = {form: process.get((form, "call", state, elements), ()) for form in logs}
        if not all(found.values()):
            return None
        for form, samples in found.items():
            logs[form].append(math.log(stats.median([s.ns for s in samples])))
        offsets = [s.offsets for samples in found.values() for s in samples]
        if all(o is not None for o in offsets):
            shares.append(sum(aliased(o) for o in offsets if o) / len(offsets))
    levels: dict[str, float | None] = {f.name: f.level(layout.placement) for f in CODE_FACTORS}
    levels[DATA_FACTOR.name] = (
        float(numpy.mean(shares)) if len(shares) == len(layout.processes) else None
    )
    return Observed(layout.name, tuple(logs["array"]), tuple(logs["xyz"]), levels)


@dataclass(frozen=True)
class Effect:
    """What one factor does to one response: a multiplier of its time (or of the ratio), with
    its 95% interval and p."""

    factor: str
    response: str
    effect: float
    ci_low: float
    ci_high: float
    p_value: float


@dataclass(frozen=True)
class Prediction:
    """A fitted log value with its interval at some level, as multipliers."""

    value: float
    ci_low: float
    ci_high: float
    p_value: float


@dataclass(frozen=True)
class Model:
    """One response's robust fit: its coefficients, their covariance, and the scale of one
    process about the model at each data level (in the response's own units)."""

    params: numpy.ndarray
    covariance: numpy.ndarray
    scale: Mapping[int | None, float]


@dataclass(frozen=True)
class Fit:
    """One pass's model: the factors it kept and what they do, how much of the layouts' spread
    they explain, and whether the rest exceeds the processes' own noise."""

    factors: tuple[str, ...]
    constant: tuple[str, ...]
    effects: tuple[Effect, ...]
    explained_share: float | None
    lack_of_fit_p: float | None
    layouts: int
    models: Mapping[str, Model]

    @property
    def unexplained_exceeds_noise(self) -> bool | None:
        return None if self.lack_of_fit_p is None else self.lack_of_fit_p < ALPHA

    def design_row(self, levels: Mapping[str, float | None]) -> numpy.ndarray | None:
        row = [levels.get(name) for name in self.factors]
        if any(value is None for value in row):
            return None
        return numpy.array([1.0, *row])

    def predict(
        self, response: str, levels: Mapping[str, float | None], alpha: float = ALPHA
    ) -> Prediction | None:
        """The response at the given levels, with the interval of its mean at 1 - alpha and the
        p of its being 1, or None where a level is not recorded."""
        return self._predicted(response, levels, alpha, 0.0)

    def predict_layout(
        self,
        response: str,
        levels: Mapping[str, float | None],
        processes: int,
        alpha: float = ALPHA,
    ) -> Prediction | None:
        """The same with the interval in which the mean of one more layout of PROCESSES
        processes would fall: the model's uncertainty, and that layout's own noise."""
        scale = self.models[response].scale
        own = scale.get(data_level(levels), max(scale.values()))
        return self._predicted(response, levels, alpha, own**2 / processes)

    def _predicted(
        self, response: str, levels: Mapping[str, float | None], alpha: float, extra: float
    ) -> Prediction | None:
        row = self.design_row(levels)
        if row is None:
            return None
        model = self.models[response]
        estimate = float(row @ model.params)
        se = math.sqrt(max(0.0, float(row @ model.covariance @ row)))
        p = float(2 * normal.sf(abs(estimate) / se)) if se > 0 else 0.0
        half = float(normal.isf(alpha / 2)) * math.sqrt(se**2 + extra)
        return Prediction(
            math.exp(estimate), math.exp(estimate - half), math.exp(estimate + half), p
        )


NEUTRAL: Mapping[str, float] = {factor.name: 0.0 for factor in FACTORS}


def kept_factors(layouts: Sequence[Observed]) -> tuple[list[str], list[str]]:
    """The factors that vary over the layouts and are not fixed by those before them, and
    those left out for being constant or confounded."""
    if not layouts:
        # Nothing varies over no layouts.
        return [], [factor.name for factor in FACTORS]
    kept: list[str] = []
    left: list[str] = []
    columns = [numpy.ones(len(layouts))]
    for factor in FACTORS:
        values = [layout.levels[factor.name] for layout in layouts]
        if any(v is None for v in values):
            left.append(factor.name)
            continue
        candidate = numpy.column_stack([*columns, numpy.array(values, dtype=float)])
        if numpy.linalg.matrix_rank(candidate) > len(columns):
            columns.append(numpy.array(values, dtype=float))
            kept.append(factor.name)
        else:
            left.append(factor.name)
    return kept, left


def data_level(levels: Mapping[str, float | None]) -> int | None:
    level = levels.get(DATA_FACTOR.name)
    return None if level is None else round(level)


def by_data_level(layouts: Sequence[Observed]) -> dict[int | None, list[Observed]]:
    groups: dict[int | None, list[Observed]] = {}
    for layout in layouts:
        groups.setdefault(data_level(layout.levels), []).append(layout)
    return groups


def process_scale(layouts: Sequence[Observed], response: str) -> dict[int | None, float] | None:
    """How far one process's value strays from its layout's, at each data level, robustly: the
    median absolute difference of two processes of a layout, as a standard deviation. The
    levels differ (buffers at one offset of a page share cache sets, so that where the system
    puts each process's pages moves its times), and a shared machine slows a whole process now
    and then, which the median does not heed. None where the processes show no noise."""
    scale = {}
    for level, members in by_data_level(layouts).items():
        differences = [
            abs(values[i] - values[j]) / math.sqrt(2)
            for values in (m.values(response) for m in members)
            for i in range(values.size)
            for j in range(i + 1, values.size)
        ]
        if not differences:
            return None
        scale[level] = float(numpy.median(differences)) / float(normal.ppf(0.75))
        if scale[level] == 0:
            return None
    return scale


def classical_noise(layouts: Sequence[Observed], response: str) -> dict[int | None, float] | None:
    """The variance of one process about its layout's mean, pooled within each data level."""
    noise = {}
    for level, members in by_data_level(layouts).items():
        values = [m.values(response) for m in members]
        df = sum(v.size - 1 for v in values)
        squares = sum(float(((v - v.mean()) ** 2).sum()) for v in values)
        if df < 1 or squares == 0:
            return None
        noise[level] = squares / df
    return noise


def robust_model(layouts: Sequence[Observed], response: str, exog: numpy.ndarray) -> Model:
    """The response fitted on the processes with Huber's weights, each process weighed by its
    data level's scale, so that a process a shared machine slowed counts for less."""
    values = numpy.concatenate([layout.values(response) for layout in layouts])
    rows = numpy.concatenate(
        [
            numpy.repeat(exog[[index]], layout.values(response).size, axis=0)
            for index, layout in enumerate(layouts)
        ]
    )
    scale = process_scale(layouts, response)
    if scale is None:
        fitted = sm.OLS(values, rows).fit()
        spread = math.sqrt(float(fitted.scale))
        return Model(fitted.params, fitted.cov_params(), {None: spread})
    each = numpy.concatenate(
        [
            numpy.full(layout.values(response).size, scale[data_level(layout.levels)])
            for layout in layouts
        ]
    )
    fitted = sm.RLM(values / each, rows / each[:, None], M=sm.robust.norms.HuberT()).fit()
    # The fit's own scale says how far the processes stray beyond their levels' estimate.
    found = float(fitted.scale)
    return Model(
        numpy.asarray(fitted.params),
        numpy.asarray(fitted.cov_params()),
        {level: value * found for level, value in scale.items()},
    )


def fit(layouts: Sequence[Observed]) -> Fit | None:
    """The model of one pass over the design's layouts, or None when they are too few to leave
    a degree of freedom."""
    factors, constant = kept_factors(layouts)
    residual_df = len(layouts) - len(factors) - 1
    if residual_df < 1:
        return None
    exog = numpy.column_stack(
        [numpy.ones(len(layouts))]
        + [numpy.array([layout.levels[name] for layout in layouts]) for name in factors]
    )
    models = {}
    effects = []
    for response in RESPONSES:
        model = robust_model(layouts, response, exog)
        models[response] = model
        se = numpy.sqrt(numpy.diag(model.covariance))
        z = float(normal.isf(ALPHA / 2))
        for index, name in enumerate(factors, start=1):
            estimate, error = float(model.params[index]), float(se[index])
            effects.append(
                Effect(
                    name,
                    response,
                    math.exp(estimate),
                    math.exp(estimate - z * error),
                    math.exp(estimate + z * error),
                    float(2 * normal.sf(abs(estimate) / error)) if error > 0 else 0.0,
                )
            )
    means = numpy.array([layout.values("ratio").mean() for layout in layouts])
    residuals = means - exog @ models["ratio"].params
    total = float(((means - means.mean()) ** 2).sum())
    return Fit(
        factors=tuple(factors),
        constant=tuple(constant),
        effects=tuple(effects),
        explained_share=None if total == 0 else 1.0 - float((residuals**2).sum()) / total,
        lack_of_fit_p=lack_of_fit_p(layouts, exog, residual_df),
        layouts=len(layouts),
        models=models,
    )


def lack_of_fit_p(
    layouts: Sequence[Observed], exog: numpy.ndarray, residual_df: int
) -> float | None:
    """Whether the layouts' ratios spread more than the model and their processes' noise
    explain: the lack-of-fit F test of the model against one mean per layout, the layouts'
    means weighed by their processes over their data level's pooled variance, whose weighted
    mean square is F."""
    noise = classical_noise(layouts, "ratio")
    within = sum(layout.values("ratio").size - 1 for layout in layouts)
    if noise is None or within < 1:
        return None
    means = numpy.array([layout.values("ratio").mean() for layout in layouts])
    weights = numpy.array(
        [layout.values("ratio").size / noise[data_level(layout.levels)] for layout in layouts]
    )
    fitted = sm.WLS(means, exog, weights).fit()
    return float(f_distribution.sf(float(fitted.scale), residual_df, within))
