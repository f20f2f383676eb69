"""Statistics across code layouts and across the tests of a report: Holm's adjustment, how
small a U test's p can be, and how far layouts spread against their processes' noise."""

import math
from typing import Optional, Sequence, Union

import numpy
from statsmodels.stats.multitest import multipletests

from report import stats

Values = Union[Sequence[float], numpy.ndarray]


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
