"""The statistics of the verdicts: pure functions of the measured times."""

import math
from collections.abc import Sequence
from dataclasses import dataclass

import numpy
from scipy.stats import mannwhitneyu

ALPHA = 0.05
# compare.py runs its U test from 2 repetitions.
MIN_REPETITIONS = 2
SIMULATED_RUNS = 100_000
# The same simulated runs for every build, whatever else the report holds.
SPREAD_SEED = 20240613
VERDICTS = ("arrays faster", "classes faster", "no significant difference")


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


@dataclass(frozen=True)
class Spread:
    """The ratios that runs of the program print, read on its millisecond clock."""

    low: float
    high: float
    above_1: float
    exactly_1: float
    below_1: float
    array_ms: tuple[float, float]
    xyz_ms: tuple[float, float]


def median(values: Sequence[float]) -> float:
    return float(numpy.median(values))


def p_value(array_times: Sequence[float], xyz_times: Sequence[float]) -> float | None:
    """Two-sided Mann-Whitney U on the per-repetition real times, as compare.py computes it."""
    if min(len(array_times), len(xyz_times)) < MIN_REPETITIONS:
        return None
    with numpy.errstate(all="ignore"):
        value = float(mannwhitneyu(array_times, xyz_times, alternative="two-sided").pvalue)
    return value if math.isfinite(value) else None


def u_lower_critical(n: int, m: int) -> int | None:
    """The largest c with P(U <= c) <= ALPHA / 2 under the null, or None if there is none."""
    if n * m > 400:
        sigma = math.sqrt(n * m * (n + m + 1) / 12)
        c = math.floor(n * m / 2 - 1.959964 * sigma)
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
        if cumulative / total > ALPHA / 2:
            return critical
        critical = u
    return critical


def ratio_interval(
    array_times: Sequence[float], xyz_times: Sequence[float]
) -> tuple[float | None, float | None]:
    """95% distribution-free interval of the xyz / array time ratio: the Hodges-Lehmann interval
    of the shift in log time, from the same ranks as the U test."""
    n, m = len(array_times), len(xyz_times)
    c = u_lower_critical(n, m) if min(n, m) >= MIN_REPETITIONS else None
    if c is None:
        return None, None
    ratios = numpy.sort(
        numpy.divide.outer(numpy.asarray(xyz_times), numpy.asarray(array_times)), axis=None
    )
    return float(ratios[c]), float(ratios[n * m - 1 - c])


def verdict_of(ratio: float, p: float | None) -> str:
    if p is not None and p < ALPHA and ratio != 1:
        return VERDICTS[0] if ratio > 1 else VERDICTS[1]
    return VERDICTS[2]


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


def clock_spread(
    array_ns: Sequence[float],
    xyz_ns: Sequence[float],
    runs: int = SIMULATED_RUNS,
    seed: int = SPREAD_SEED,
) -> Spread:
    """The ratio the program prints for one cold pass of each form on a millisecond clock.

    Each simulated run takes one repetition's cold pass time of each form and reads it as the
    program does: whole milliseconds since a start instant, from a random phase of the clock.
    """
    rng = numpy.random.default_rng(seed)

    def readings(times: Sequence[float]) -> numpy.ndarray:
        ms = numpy.array(times) / 1e6
        passes = rng.choice(ms, runs)
        phase = rng.random(runs)
        read: numpy.ndarray = numpy.floor(phase + passes) - numpy.floor(phase)
        return read

    array_ms, xyz_ms = readings(array_ns), readings(xyz_ns)
    with numpy.errstate(all="ignore"):
        ratios = xyz_ms / array_ms
    ratios = numpy.sort(numpy.where(numpy.isnan(ratios), numpy.inf, ratios))
    return Spread(
        low=float(ratios[int(0.025 * (runs - 1))]),
        high=float(ratios[int(0.975 * (runs - 1))]),
        above_1=float(numpy.mean(ratios > 1)),
        exactly_1=float(numpy.mean(ratios == 1)),
        below_1=float(numpy.mean(ratios < 1)),
        array_ms=(float(array_ms.min()), float(array_ms.max())),
        xyz_ms=(float(xyz_ms.min()), float(xyz_ms.max())),
    )
