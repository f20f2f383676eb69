"""The statistics of the verdicts: pure functions of the measured times."""

import math
from collections.abc import Sequence
from dataclasses import dataclass

import numpy
from scipy.stats import mannwhitneyu, norm

from report.model.margin import Kind, Reading

ALPHA = 0.05
# compare.py runs its U test from 2 repetitions.
MIN_REPETITIONS = 2


def verdict_of(ci_low: float, ci_high: float, margin_percent: float) -> Reading:
    """What an interval of the ratio, at the level its family needs, says. Equal when it lies
    within the margin either way (a difference smaller than the margin is not one the margin's
    user cares for, however sure); a faster form only when it lies wholly beyond the margin; one
    that excludes 1 but reaches a margin edge is faster, perhaps within the margin; one that
    holds 1 and reaches beyond the margin shows no difference."""
    bound = 1 + margin_percent / 100
    if 1 / bound <= ci_low and ci_high <= bound:
        kind = Kind.EQUAL
    elif ci_low > bound:
        kind = Kind.ARRAYS_FASTER
    elif ci_high < 1 / bound:
        kind = Kind.CLASSES_FASTER
    elif ci_low > 1:
        kind = Kind.ARRAYS_FASTER_PERHAPS_EQUAL
    elif ci_high < 1:
        kind = Kind.CLASSES_FASTER_PERHAPS_EQUAL
    else:
        kind = Kind.NO_DIFFERENCE
    return Reading(kind, margin_percent, ci_low, ci_high)


@dataclass(frozen=True)
class Decomposition:
    """A cold pass split into the additions, the call and the first touch, in ns per element."""

    additions: float
    call: float
    first_touch: float
    cold: float
    faults_cold: float | None
    faults_warm: float | None
    ns_per_fault: float | None


def median(values: Sequence[float]) -> float:
    return float(numpy.median(values))


def p_value(array_times: Sequence[float], xyz_times: Sequence[float]) -> float | None:
    """Two-sided Mann-Whitney U on the per-repetition real times, as compare.py computes it."""
    if min(len(array_times), len(xyz_times)) < MIN_REPETITIONS:
        return None
    with numpy.errstate(all="ignore"):
        value = float(mannwhitneyu(array_times, xyz_times, alternative="two-sided").pvalue)
    return value if math.isfinite(value) else None


def u_lower_critical(n: int, m: int, alpha: float = ALPHA) -> int | None:
    """The largest c with P(U <= c) <= alpha / 2 under the null, or None if there is none."""
    if n * m > 400:
        sigma = math.sqrt(n * m * (n + m + 1) / 12)
        c = math.floor(n * m / 2 - float(norm.isf(alpha / 2)) * sigma)
        return c if c >= 0 else None
    # ways[k][u]: orderings of k of one sample among j of the other with U = u, built up j by
    # j: the largest value is either one of the k (above all j) or one of the j.
    ways = [[1] + [0] * (n * m) for _ in range(n + 1)]
    for j in range(1, m + 1):
        for k in range(1, n + 1):
            for u in range(j, n * m + 1):
                ways[k][u] += ways[k - 1][u - j]
    total = math.comb(n + m, n)
    cumulative, critical = 0, None
    for u, count in enumerate(ways[n]):
        cumulative += count
        if cumulative / total > alpha / 2:
            return critical
        critical = u
    return critical


def ratio_interval(
    array_times: Sequence[float], xyz_times: Sequence[float], alpha: float = ALPHA
) -> tuple[float | None, float | None]:
    """Distribution-free interval of the xyz / array time ratio at 1 - alpha: the
    Hodges-Lehmann interval of the shift in log time, from the same ranks as the U test. Its
    bounds are order statistics of the n x m pairwise ratios, each found without holding them."""
    n, m = len(array_times), len(xyz_times)
    c = u_lower_critical(n, m, alpha) if min(n, m) >= MIN_REPETITIONS else None
    if c is None:
        return None, None
    array = numpy.sort(numpy.asarray(array_times, dtype=float))
    xyz = numpy.sort(numpy.asarray(xyz_times, dtype=float))
    return _ordered_ratio(array, xyz, c), _ordered_ratio(array, xyz, n * m - 1 - c)


def _ordered_ratio(array: numpy.ndarray, xyz: numpy.ndarray, rank: int) -> float:
    """The ratio of the given rank (from 0) among every xyz / array of two sorted samples of
    positive times: the smallest float at or above which that many more than rank ratios lie,
    found by bisection on the floats' bit patterns (in order for positive floats), so that it
    is exactly one of the ratios as dividing gives them: about 60 probes of O(n log m) time and
    O(n) memory each."""
    low, high = (
        int(numpy.array(bound, dtype=numpy.float64).view(numpy.int64))
        for bound in (xyz[0] / array[-1], xyz[-1] / array[0])
    )
    while low < high:
        middle = (low + high) // 2
        if _ratios_at_most(array, xyz, float(numpy.array(middle).view(numpy.float64))) > rank:
            high = middle
        else:
            low = middle + 1
    return float(numpy.array(low).view(numpy.float64))


def _ratios_at_most(array: numpy.ndarray, xyz: numpy.ndarray, bound: float) -> int:
    """How many xyz[j] / array[i] are at most bound: for every array time at once, a bisection
    on the sorted xyz times that divides as the ratios are divided (multiplying the bound
    instead would round differently at the edge)."""
    below = numpy.zeros(array.size, dtype=numpy.int64)
    above = numpy.full(array.size, xyz.size, dtype=numpy.int64)
    for _ in range(xyz.size.bit_length()):
        middle = (below + above) // 2
        unsettled = below < above
        inside = xyz[numpy.minimum(middle, xyz.size - 1)] / array <= bound
        below = numpy.where(unsettled & inside, middle + 1, below)
        above = numpy.where(unsettled & ~inside, middle, above)
    return int(below.sum())


def coefficient_of_variation(times: Sequence[float]) -> float | None:
    if len(times) < 2:
        return None
    return float(numpy.std(times, ddof=1) / numpy.mean(times))


def decompose(
    in_line: float,
    warm: float,
    cold: float,
    faults_cold: float | None,
    faults_warm: float | None,
) -> Decomposition:
    """From the medians of the in-line warm, the warm and the cold pass through the call."""
    first_touch = cold - warm
    return Decomposition(
        additions=in_line,
        call=warm - in_line,
        first_touch=first_touch,
        cold=cold,
        faults_cold=faults_cold,
        faults_warm=faults_warm,
        ns_per_fault=first_touch / faults_cold if faults_cold else None,
    )
