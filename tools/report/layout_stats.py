"""Statistics across code layouts and across the passes of a report.

A verdict should hold for the source, not for one placement of its code, so each layout's log
ratio counts as one observation of a signed-rank test; the passes of a report are one family
(Holm), and a pass whose layouts disagree beyond their own noise is called layout-dependent.
"""

import math
from dataclasses import dataclass
from typing import Optional, Sequence, Union

import numpy
from scipy.stats import norm, rankdata

from report import stats
from report.stats import ALPHA, VERDICTS

SPREAD_FACTOR = 2.0
EXACT_LIMIT = 50
Z_95 = 1.959964
Values = Union[Sequence[float], numpy.ndarray]


@dataclass(frozen=True)
class SignedRank:
    """Hodges-Lehmann estimate, 95% interval and Wilcoxon p of log ratios, on the log scale."""

    estimate: Optional[float]
    ci_low: Optional[float]
    ci_high: Optional[float]
    p_value: float
    smallest_p: float
    n: int


@dataclass(frozen=True)
class LayoutDependence:
    dependent: bool
    arrays_faster: int
    classes_faster: int
    neither: int
    spread_factor: Optional[float]
    rule: Optional[str]


def signed_rank_counts(n: int) -> numpy.ndarray:
    """counts[t]: how many of the 2^n sign choices on ranks 1..n give a positive-rank sum t."""
    counts = numpy.zeros(n * (n + 1) // 2 + 1, dtype=numpy.int64)
    counts[0] = 1
    for rank in range(1, n + 1):
        # int64 holds every count up to n = 62; the exact path stops at 50.
        counts[rank:] = counts[rank:] + counts[:-rank]
    return counts


def signed_rank_critical(n: int) -> Optional[int]:
    """The largest c with P(T+ <= c) <= ALPHA / 2 under the null, or None if there is none."""
    if n <= EXACT_LIMIT:
        cumulative = numpy.cumsum(signed_rank_counts(n)) / 2.0**n
        below = numpy.flatnonzero(cumulative <= ALPHA / 2)
        return int(below[-1]) if below.size else None
    mean = n * (n + 1) / 4
    sd = math.sqrt(n * (n + 1) * (2 * n + 1) / 24)
    return math.floor(mean - Z_95 * sd)


def wilcoxon_p(values: numpy.ndarray) -> float:
    """Two-sided signed-rank p of median 0, zeros dropped: exact when it is valid, else the
    tie-corrected normal approximation."""
    nonzero = values[values != 0]
    count = nonzero.size
    if count == 0:
        return 1.0
    magnitudes = numpy.abs(nonzero)
    ranks = rankdata(magnitudes)
    r_plus = float(ranks[nonzero > 0].sum())
    _, group_sizes = numpy.unique(magnitudes, return_counts=True)
    exact = count == values.size and count <= EXACT_LIMIT and group_sizes.max() == 1
    if exact:
        counts = signed_rank_counts(count)
        t = int(r_plus)
        tail = min(counts[: t + 1].sum(), counts[t:].sum())
        return min(1.0, 2 * float(tail) / 2.0**count)
    r_minus = count * (count + 1) / 2 - r_plus
    mean = count * (count + 1) / 4
    variance = count * (count + 1) * (2 * count + 1)
    variance -= 0.5 * float((group_sizes * (group_sizes**2 - 1)).sum())
    z = (min(r_plus, r_minus) - mean) / math.sqrt(variance / 24)
    return float(2 * norm.sf(abs(z)))


def signed_rank(log_ratios: Values) -> SignedRank:
    """The across-layout answer for one pass, one log ratio per layout.

    The estimate is the median of the Walsh averages (x_i + x_j) / 2, i <= j, and the interval
    runs from the (c+1)-th smallest to the (c+1)-th largest of them, c the signed-rank critical
    value; both use every value, zeros included, while the test drops zeros as scipy's default
    does. Ties or zeros make the exact distribution invalid, so those p come from the normal
    approximation.
    """
    values = numpy.asarray(log_ratios, dtype=float)
    if values.ndim != 1 or not numpy.all(numpy.isfinite(values)):
        raise ValueError("log ratios must be a flat sequence of finite numbers")
    n = int(values.size)
    smallest_p = min(1.0, 2.0 / 2.0**n)
    if n == 0:
        return SignedRank(None, None, None, 1.0, smallest_p, 0)
    rows, columns = numpy.triu_indices(n)
    walsh = numpy.sort((values[rows] + values[columns]) / 2)
    estimate = float(numpy.median(walsh))
    c = signed_rank_critical(n)
    low = high = None
    if c is not None and numpy.any(values != 0):
        low, high = float(walsh[c]), float(walsh[walsh.size - 1 - c])
    return SignedRank(estimate, low, high, wilcoxon_p(values), smallest_p, n)


def holm(p_values: Sequence[Optional[float]]) -> list[Optional[float]]:
    """Holm-Bonferroni adjusted p-values, in the order given.

    A pass names a faster form only when its adjusted p < alpha; that keeps the chance that a
    report with no difference anywhere names one at or below alpha. None (no test possible)
    stays None and is not counted in the family.
    """
    tested = sorted((p, index) for index, p in enumerate(p_values) if p is not None)
    if any(not 0 <= p <= 1 for p, _ in tested):
        raise ValueError("p-values must lie in [0, 1]")
    adjusted: list[Optional[float]] = [None] * len(p_values)
    running = 0.0
    for step, (p, index) in enumerate(tested):
        running = max(running, min(1.0, (len(tested) - step) * p))
        adjusted[index] = running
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


def fewest_layouts(alpha: float, family_size: int) -> int:
    """The fewest layouts at which the signed-rank test can reach p < alpha / family_size."""
    check_family(alpha, family_size)
    n = 1
    while min(1.0, 2.0 / 2.0**n) >= alpha / family_size:
        n += 1
    return n


def per_layout_verdicts(
    ratios: Values, p_values: Sequence[Optional[float]], alpha: float = ALPHA
) -> list[str]:
    """Each layout's verdict after Holm over the layouts of one pass; ratios are median xyz
    time over median array time (not logs), p-values the layouts' own U tests."""
    if len(ratios) != len(p_values):
        raise ValueError("one ratio and one p-value per layout")
    verdicts = []
    for ratio, p in zip(ratios, holm(p_values)):
        if p is not None and p < alpha and ratio != 1:
            verdicts.append(VERDICTS[0] if ratio > 1 else VERDICTS[1])
        else:
            verdicts.append(VERDICTS[2])
    return verdicts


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


def layout_dependence(
    per_layout_verdicts: Sequence[str], per_process_log_ratios: Sequence[Values]
) -> LayoutDependence:
    """Whether one pass's layouts disagree beyond their own noise.

    Two rules, either one enough: "both ways", at least one layout significantly faster each
    way; "spread", the layouts' mean log ratios lie on both sides of 0 and spread more than
    SPREAD_FACTOR times what the processes within each layout predict. Layouts that all
    favour one form by different amounts agree on the answer, not on its size, and are not
    dependent. Fewer than two layouts are never dependent.
    """
    if len(per_layout_verdicts) != len(per_process_log_ratios):
        raise ValueError("one verdict and one list of process log ratios per layout")
    unknown = set(per_layout_verdicts) - set(VERDICTS)
    if unknown:
        raise ValueError(f"unknown verdicts: {sorted(unknown)}")
    arrays, classes, neither = (list(per_layout_verdicts).count(v) for v in VERDICTS)
    if len(per_layout_verdicts) < 2:
        return LayoutDependence(False, arrays, classes, neither, None, None)
    factor = spread_factor(per_process_log_ratios)
    means = [float(numpy.mean(r)) for r in per_process_log_ratios]
    rule = None
    if arrays and classes:
        rule = "both ways"
    elif factor > SPREAD_FACTOR and min(means) < 0 < max(means):
        rule = "spread"
    return LayoutDependence(rule is not None, arrays, classes, neither, factor, rule)
