"""Why the answer moves: each form's time, and their ratio, fitted on where the layouts put the
code and the data, and what the fit says when nothing is misplaced.

The observations are processes: each process's median time of a form over its repetitions,
on the log scale. Every factor is a property of a whole layout, so the layouts' means are
fitted by least squares and the processes within a layout are their noise: with the same
number of processes in every layout, this is the restricted-likelihood fit of a model with a
random effect for the layout, and its intervals allow for both the layout's term and the
processes' noise. The layouts' means are weighted by their processes' noise, which differs with
where the data sit. Whether the layouts spread more than the model and that noise explain is the
lack-of-fit F test of the model against one mean per layout.
"""

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass

import numpy
import statsmodels.api as sm
from scipy.stats import f as f_distribution
from scipy.stats import t as student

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

    def values(self, response: str) -> numpy.ndarray:
        array, xyz = numpy.array(self.array), numpy.array(self.xyz)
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
class Fit:
    """One pass's model: the factors it kept and what they do, how much of the layouts' spread
    they explain, and whether the rest exceeds the processes' own noise."""

    factors: tuple[str, ...]
    constant: tuple[str, ...]
    effects: tuple[Effect, ...]
    explained_share: float | None
    lack_of_fit_p: float | None
    residual_df: int
    layouts: int
    models: Mapping[str, object]
    # Per response, one process's variance about its layout's mean at each data level.
    noise: Mapping[str, Mapping[int | None, float] | None]

    @property
    def unexplained_exceeds_noise(self) -> bool | None:
        return None if self.lack_of_fit_p is None else self.lack_of_fit_p < ALPHA

    def design_row(self, levels: Mapping[str, float | None]) -> numpy.ndarray | None:
        row = [levels.get(name) for name in self.factors]
        if any(value is None for value in row):
            return None
        return numpy.array([[1.0, *row]])

    def predict(
        self, response: str, levels: Mapping[str, float | None], alpha: float = ALPHA
    ) -> Prediction | None:
        """The response at the given levels, with the interval of its mean at 1 - alpha and the
        p of its being 1, or None where a level is not recorded."""
        return self._predicted(response, levels, alpha, "mean_ci")

    def predict_layout(
        self,
        response: str,
        levels: Mapping[str, float | None],
        processes: int,
        alpha: float = ALPHA,
    ) -> Prediction | None:
        """The same with the interval in which the mean of one more layout of PROCESSES
        processes would fall: the model's uncertainty, and that layout's own noise."""
        noise = self.noise[response]
        weight = 1.0
        if noise is not None:
            level = data_level(levels)
            own = noise.get(level, max(noise.values()))
            weight = processes / own
        return self._predicted(response, levels, alpha, "obs_ci", weight)

    def _predicted(
        self,
        response: str,
        levels: Mapping[str, float | None],
        alpha: float,
        interval: str,
        weight: float = 1.0,
    ) -> Prediction | None:
        row = self.design_row(levels)
        if row is None:
            return None
        model = self.models[response]
        prediction = model.get_prediction(row, weights=weight)  # type: ignore[attr-defined]
        frame = prediction.summary_frame(alpha=alpha)
        estimate = float(frame["mean"].iloc[0])
        se = float(frame["mean_se"].iloc[0])
        p = float(2 * student.sf(abs(estimate) / se, self.residual_df)) if se > 0 else 0.0
        return Prediction(
            math.exp(estimate),
            math.exp(float(frame[f"{interval}_lower"].iloc[0])),
            math.exp(float(frame[f"{interval}_upper"].iloc[0])),
            p,
        )


NEUTRAL: Mapping[str, float] = {factor.name: 0.0 for factor in FACTORS}


def kept_factors(layouts: Sequence[Observed]) -> tuple[list[str], list[str]]:
    """The factors that vary over the layouts and are not fixed by those before them, and
    those left out for being constant or confounded."""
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


def process_noise(layouts: Sequence[Observed], response: str) -> dict[int | None, float] | None:
    """The variance of one process's value about its layout's mean, pooled within the layouts of
    each data level, which differ: buffers at one offset of a page share cache sets, so that
    where the system puts each process's pages moves its times. None where the processes show
    no noise to weigh by."""
    groups: dict[int | None, list[Observed]] = {}
    for layout in layouts:
        groups.setdefault(data_level(layout.levels), []).append(layout)
    noise = {}
    for level, members in groups.items():
        values = [m.values(response) for m in members]
        df = sum(v.size - 1 for v in values)
        squares = sum(float(((v - v.mean()) ** 2).sum()) for v in values)
        if df < 1 or squares == 0:
            return None
        noise[level] = squares / df
    return noise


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
    within = sum(layout.values("ratio").size - 1 for layout in layouts)
    models = {}
    noises: dict[str, dict[int | None, float] | None] = {}
    effects = []
    shares: dict[str, float | None] = {}
    lack_of_fit: dict[str, float | None] = {}
    for response in RESPONSES:
        means = numpy.array([layout.values(response).mean() for layout in layouts])
        noise = process_noise(layouts, response)
        # Each layout's mean counts by its processes over their noise.
        weights = (
            None
            if noise is None
            else numpy.array(
                [o.values(response).size / noise[data_level(o.levels)] for o in layouts]
            )
        )
        model = sm.OLS(means, exog).fit() if weights is None else sm.WLS(means, exog, weights).fit()
        noises[response] = noise
        models[response] = model
        intervals = model.conf_int(alpha=ALPHA)
        for index, name in enumerate(factors, start=1):
            effects.append(
                Effect(
                    name,
                    response,
                    math.exp(float(model.params[index])),
                    math.exp(float(intervals[index][0])),
                    math.exp(float(intervals[index][1])),
                    float(model.pvalues[index]),
                )
            )
        residuals = means - model.fittedvalues
        total = float(((means - means.mean()) ** 2).sum())
        shares[response] = None if total == 0 else 1.0 - float((residuals**2).sum()) / total
        # Weighted by their noise, the layouts' residuals should average 1 where the model and
        # the processes' noise explain them: their mean square is the lack-of-fit F.
        lack_of_fit[response] = (
            None
            if weights is None or within < 1
            else float(f_distribution.sf(float(model.scale), residual_df, within))
        )
    return Fit(
        factors=tuple(factors),
        constant=tuple(constant),
        effects=tuple(effects),
        explained_share=shares["ratio"],
        lack_of_fit_p=lack_of_fit["ratio"],
        residual_df=residual_df,
        layouts=len(layouts),
        models=models,
        noise=noises,
    )
