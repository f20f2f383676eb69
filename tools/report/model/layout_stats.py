"""Statistics across code layouts and across the tests of a report: Holm's adjustment, how
small a U test's p can be, how far layouts spread against their processes' noise, and how much
of their spread a model explains."""

import math
from typing import Mapping, Optional, Sequence, TypeVar, Union

import numpy
from scipy.stats import norm as normal
from statsmodels.stats.multitest import multipletests

from report.model import stats

Values = Union[Sequence[float], numpy.ndarray]
Level = TypeVar("Level")


def holm(p_values: Sequence[Optional[float]]) -> list[Optional[float]]:
    """Holm-Bonferroni adjusted p-values, in the order given: a test counts only when its
    adjusted p < alpha, which keeps the chance that a family with nothing to find finds
    something at or below alpha. None (no test possible) stays None and is not counted."""
    tested = [(index, p) for index, p in enumerate(p_values) if p is not None]
    if any(not 0 <= p <= 1 for _, p in tested):
        raise ValueError("p-values must lie in [0, 1]")
    adjusted: list[Optional[float]] = [None] * len(p_values)
    if tested:
        corrected = multipletests([p for _, p in tested], method="holm")[1]
        for (index, _), p in zip(tested, corrected):
            adjusted[index] = float(p)
    return adjusted


def smallest_u_p(n: int, m: int) -> float:
    """The smallest two-sided p the U test, as the report computes it, can give with n and m
    values: that of two samples wholly apart. Exact below 8 values a side, 2 / C(n + m, n);
    scipy's normal approximation beyond, which gives more (0.0004 at 9 against 9)."""
    if n < 0 or m < 0:
        raise ValueError("sample sizes must not be negative")
    p = stats.p_value([float(i) for i in range(n)], [float(n + i) for i in range(m)])
    return 1.0 if p is None else p


def check_family(alpha: float, family_size: int) -> None:
    if not 0 < alpha < 1 or family_size < 1:
        raise ValueError("alpha must lie in (0, 1) and the family hold at least one test")


def fewest_repetitions(alpha: float, family_size: int) -> int:
    """The fewest repetitions per form (n = m) at which the U test can reach Holm's first step,
    p < alpha / family_size; with fewer, no pass of the family can name a faster form."""
    check_family(alpha, family_size)
    n = 1
    while smallest_u_p(n, n) >= alpha / family_size:
        n += 1
    return n


def spread_factor(per_process_log_ratios: Sequence[Values]) -> float:
    """Between-layout SD of the layout means over the SD their processes' noise predicts."""
    layouts = [numpy.asarray(r, dtype=float) for r in per_process_log_ratios]
    if any(r.size < 2 for r in layouts):
        raise ValueError("every layout needs at least two processes")
    means = numpy.array([r.mean() for r in layouts])
    squares = sum(float(((r - r.mean()) ** 2).sum()) for r in layouts)
    within = math.sqrt(squares / sum(r.size - 1 for r in layouts))
    processes = len(layouts) / sum(1 / r.size for r in layouts)
    predicted = within / math.sqrt(processes)
    between = float(numpy.std(means, ddof=1))
    if predicted == 0:
        return math.inf if between > 0 else 0.0
    return between / predicted


def process_scale(groups: Mapping[Level, Sequence[Values]]) -> dict[Level, float] | None:
    """How far one process's value strays from its layout's, in each group of layouts (their
    per-process values), robustly: the median absolute difference of two processes of a
    layout, over sqrt(2) for one process's share of it, as a standard deviation. Groups differ
    (buffers at one offset of a page share cache sets, so that where the system puts each
    process's pages moves its times), and a shared machine slows a whole process now and then,
    which the median does not heed. None where a group shows no noise."""
    scale = {}
    for level, layouts in groups.items():
        differences = [
            abs(values[i] - values[j]) / math.sqrt(2)
            for values in layouts
            for i in range(len(values))
            for j in range(i + 1, len(values))
        ]
        if not differences:
            return None
        scale[level] = float(numpy.median(differences)) / float(normal.ppf(0.75))
        if scale[level] == 0:
            return None
    return scale


def pooled_variance(groups: Mapping[Level, Sequence[Values]]) -> dict[Level, float] | None:
    """The variance of one process about its layout's mean, pooled within each group of
    layouts; None where a group has no degree of freedom or no noise."""
    noise = {}
    for level, layouts in groups.items():
        values = [numpy.asarray(v, dtype=float) for v in layouts]
        df = sum(v.size - 1 for v in values)
        squares = sum(float(((v - v.mean()) ** 2).sum()) for v in values)
        if df < 1 or squares == 0:
            return None
        noise[level] = squares / df
    return noise


def adjusted_r_squared(values: numpy.ndarray, fitted: numpy.ndarray, df: int) -> float | None:
    """The share of the variance of VALUES that a model's FITTED values explain, adjusted for
    its parameters (DF residual degrees of freedom) and floored at 0, so that a model of noise
    explains 0, not a share of it; None where the values do not vary."""
    total = float(((values - values.mean()) ** 2).sum())
    if total == 0:
        return None
    residual = float(((values - fitted) ** 2).sum())
    return max(0.0, 1.0 - (residual / df) / (total / (values.size - 1)))
