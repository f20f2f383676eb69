"""Why the answer moves: each form's time, and their ratio, fitted on where the layouts put the
code and the data, and what the fit says when nothing is misplaced.

The observations are layouts: each process's median time of a form over its repetitions, on
the log scale, averaged over its layout's processes, which share its placement; the layouts'
means are fitted on the factors of their placement with Huber's M-estimator (statsmodels'
RLM), so that a layout a shared machine slowed counts for less, and every interval and p is
two-sided on t with the fit's residual degrees of freedom. Whether the layouts spread more than
the model and the processes' noise explain is the lack-of-fit F test of the model against one
mean per layout.
"""

import math
import warnings
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import astuple, dataclass

import numpy
import statsmodels.api as sm
from statsmodels.tools.sm_exceptions import ConvergenceWarning
from scipy.stats import f as f_distribution
from scipy.stats import t as t_distribution

from report.model import layout_stats, stats
from report.model.placement_factors import RESPONSES, Observed, data_level


ALPHA = stats.ALPHA


@dataclass(frozen=True)
class Effect:
    """What one factor does to one response: a multiplier of its time (or of the ratio), with
    its 95% interval and p, both from t on the model's residual degrees of freedom."""

    factor: str
    response: str
    effect: float
    ci_low: float
    ci_high: float
    p_value: float


@dataclass(frozen=True)
class Prediction:
    """A fitted log value with its two-sided interval at some level and the p of its being 0,
    as multipliers."""

    value: float
    ci_low: float
    ci_high: float
    p_value: float


def t_estimate(estimate: float, se: float, df: int, alpha: float) -> Prediction:
    """An estimate on the log scale with its standard error: its interval at 1 - alpha and its
    p, two-sided, from t on DF degrees of freedom, as multipliers."""
    half = float(t_distribution.isf(alpha / 2, df)) * se
    p = float(2 * t_distribution.sf(abs(estimate) / se, df)) if se > 0 else 0.0
    return Prediction(math.exp(estimate), math.exp(estimate - half), math.exp(estimate + half), p)


@dataclass(frozen=True)
class Model:
    """One response's fit on the layouts' means: its coefficients, their covariance, its
    residual degrees of freedom, how far a layout's mean strays from the model beyond its
    processes' noise (the layouts' variance), and at each data level how far one process strays
    from its layout's mean (the processes' variance)."""

    params: numpy.ndarray
    covariance: numpy.ndarray
    df: int
    layout_variance: float
    process_variance: Mapping[int | None, float]

    def process_noise(self, level: int | None) -> float:
        """How far one process strays from its layout's mean at a data level, at the noisiest
        level where its own is unknown (a variance)."""
        return self.process_variance.get(level, max(self.process_variance.values()))

    def own_variance(self, level: int | None, processes: int) -> float:
        """The variance of the mean of one more layout of PROCESSES processes about the model."""
        return self.layout_variance + self.process_noise(level) / processes


@dataclass(frozen=True)
class Fit:
    """One pass's model: the factors it kept and what they do, how much of the layouts' spread
    they explain, and whether the rest exceeds the processes' own noise."""

    factors: tuple[str, ...]
    constant: tuple[str, ...]
    effects: tuple[Effect, ...]
    # The ratio's adjusted R^2 over the layouts' means, floored at 0: the share of their
    # variance the placements explain beyond what as many factors of noise would.
    adjusted_r_squared: float | None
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
        processes would fall: the model's uncertainty, and that layout's own."""
        own = self.models[response].own_variance(data_level(levels), processes)
        return self._predicted(response, levels, alpha, own)

    def against_prediction(
        self, response: str, layout: Observed, alpha: float = ALPHA
    ) -> Prediction | None:
        """A layout's mean over what the model predicts for its placement, with the interval of
        that difference at 1 - alpha: the layout's own uncertainty (its processes' noise and a
        layout's spread about the model) and the prediction's together."""
        values = layout.values(response)
        if values.size == 0:
            return None
        own = self.models[response].own_variance(data_level(layout.levels), values.size)
        return self._predicted(response, layout.levels, alpha, own, float(values.mean()))

    def layout_mean(
        self, response: str, layout: Observed, alpha: float = ALPHA
    ) -> Prediction | None:
        """A layout's own mean with the interval its processes' noise gives it, that noise
        pooled over the design's layouts at its data level (at the noisiest level where its
        own is unknown): the layout's processes alone are too few to estimate it."""
        values = layout.values(response)
        if values.size == 0:
            return None
        model = self.models[response]
        noise = model.process_noise(data_level(layout.levels)) / values.size
        return t_estimate(float(values.mean()), math.sqrt(noise), model.df, alpha)

    def _predicted(
        self,
        response: str,
        levels: Mapping[str, float | None],
        alpha: float,
        extra: float,
        measured: float | None = None,
    ) -> Prediction | None:
        row = self.design_row(levels)
        if row is None:
            return None
        model = self.models[response]
        variance = max(0.0, float(row @ model.covariance @ row)) + extra
        estimate = float(row @ model.params)
        if measured is not None:
            estimate = measured - estimate
        return t_estimate(estimate, math.sqrt(variance), model.df, alpha)


class _Neutral(Mapping[str, float]):
    """Every factor's level where nothing is misplaced: 0, whichever the forms' factors are."""

    def __getitem__(self, name: str) -> float:
        return 0.0

    def __iter__(self) -> Iterator[str]:
        return iter(())

    def __len__(self) -> int:
        return 0


NEUTRAL: Mapping[str, float] = _Neutral()


def kept_factors(layouts: Sequence[Observed]) -> tuple[list[str], list[str]]:
    """The factors that vary over the layouts and are not fixed by those before them, in the
    order of the layouts' levels, and those left out for being constant or confounded."""
    if not layouts:
        # Nothing varies over no layouts.
        return [], []
    kept: list[str] = []
    left: list[str] = []
    columns = [numpy.ones(len(layouts))]
    for name in layouts[0].levels:
        values = [layout.levels.get(name) for layout in layouts]
        if any(v is None for v in values):
            left.append(name)
            continue
        candidate = numpy.column_stack([*columns, numpy.array(values, dtype=float)])
        if numpy.linalg.matrix_rank(candidate) > len(columns):
            columns.append(numpy.array(values, dtype=float))
            kept.append(name)
        else:
            left.append(name)
    return kept, left


def by_data_level(layouts: Sequence[Observed]) -> dict[int | None, list[Observed]]:
    groups: dict[int | None, list[Observed]] = {}
    for layout in layouts:
        groups.setdefault(data_level(layout.levels), []).append(layout)
    return groups


def by_level(layouts: Sequence[Observed], response: str) -> dict[int | None, list[numpy.ndarray]]:
    """Each layout's per-process values of a response, grouped by its data level."""
    return {
        level: [member.values(response) for member in members]
        for level, members in by_data_level(layouts).items()
    }


def layout_model(layouts: Sequence[Observed], response: str, exog: numpy.ndarray, df: int) -> Model:
    """The response's mean over each layout's processes fitted with Huber's weights: the layout
    is the unit, as its processes share its placement, so that whatever else a layout's
    placement does widens the interval rather than moving the answer. Every layout counts
    alike: weights by data level, estimated from 16 layouts a level, made the t test name
    causes with no effect too often (HACKING.md, "The model"). The robust scale is taken on the
    residual degrees of freedom, as MAD's own would understate it by sqrt(df / layouts)."""
    means = numpy.array([layout.values(response).mean() for layout in layouts])
    with warnings.catch_warnings():
        # Layouts the model fits exactly (only in tests) leave no scale to estimate.
        warnings.simplefilter("ignore", ConvergenceWarning)
        fitted = sm.RLM(means, exog, M=sm.robust.norms.HuberT()).fit(conv="coefs", tol=1e-6)
    widen = len(layouts) / df
    # A layout's spread about the model, for the interval of one more layout: the residuals'
    # mean square, as MAD's low efficiency on so few layouts would make that interval too short.
    spread = float((numpy.asarray(fitted.resid) ** 2).sum()) / df
    scale = layout_stats.process_scale(by_level(layouts, response)) or {}
    noise = {level: value**2 for level, value in scale.items()}
    # What the processes' noise leaves of a layout's spread about the model.
    within = numpy.mean(
        [noise.get(data_level(lay.levels), 0.0) / lay.values(response).size for lay in layouts]
    )
    return Model(
        numpy.asarray(fitted.params),
        numpy.asarray(fitted.cov_params()) * widen,
        df,
        max(0.0, spread - float(within)),
        {level: noise.get(level, 0.0) for level in by_data_level(layouts)},
    )


def fit(layouts: Sequence[Observed], responses: Sequence[str] = RESPONSES) -> Fit | None:
    """The model of one pass over the design's layouts, or None when they are too few to leave
    a degree of freedom; of RESPONSES, the ratio's always among them."""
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
    for response in responses:
        model = layout_model(layouts, response, exog, residual_df)
        models[response] = model
        se = numpy.sqrt(numpy.diag(model.covariance))
        for index, name in enumerate(factors, start=1):
            found = t_estimate(float(model.params[index]), float(se[index]), residual_df, ALPHA)
            effects.append(Effect(name, response, *astuple(found)))
    return Fit(
        factors=tuple(factors),
        constant=tuple(constant),
        effects=tuple(effects),
        adjusted_r_squared=layout_stats.adjusted_r_squared(
            numpy.array([layout.values("ratio").mean() for layout in layouts]),
            exog @ models["ratio"].params,
            residual_df,
        ),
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
    noise = layout_stats.pooled_variance(by_level(layouts, "ratio"))
    within = sum(layout.values("ratio").size - 1 for layout in layouts)
    if noise is None or within < 1:
        return None
    means = numpy.array([layout.values("ratio").mean() for layout in layouts])
    weights = numpy.array(
        [layout.values("ratio").size / noise[data_level(layout.levels)] for layout in layouts]
    )
    fitted = sm.WLS(means, exog, weights).fit()
    return float(f_distribution.sf(float(fitted.scale), residual_df, within))
