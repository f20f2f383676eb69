"""What runs of the program itself printed: how often each answer, how far its ratio moves, and
the ratio its two passes' times give over all the runs."""

import math
from dataclasses import dataclass

import numpy
from scipy.stats import bootstrap, pearsonr

from report.model.stats import ALPHA
from report.reading.results import Program

# The same resamples for every report of the same runs.
BOOTSTRAP_SEED = 20240613
BOOTSTRAP_RESAMPLES = 2000
# Resamples, and leave-one-out samples of the interval's jackknife, made this many at a time:
# memory grows with the runs, not with their square (the same interval as all at once).
BOOTSTRAP_BATCH = 100


@dataclass(frozen=True)
class ProgramFigures:
    """The shares of runs that printed a ratio above, exactly and below 1 (and not a number),
    the range of 95% of the printed ratios, the passes' median times, their correlation, and
    the ratio of the passes' mean times with its 95% interval: each reading is whole
    milliseconds from a random phase of the clock, so the mean of many is the pass's time."""

    runs: int
    above_1: float
    exactly_1: float
    below_1: float
    not_a_number: float
    printed_low: float
    printed_high: float
    array_ms: float
    xyz_ms: float
    correlation: float | None
    ratio: float | None
    ci_low: float | None
    ci_high: float | None


def figures(program: Program) -> ProgramFigures | None:
    """None when the program was not run."""
    if not program.runs:
        return None
    printed = numpy.array([run.ratio for run in program.runs])
    array = numpy.array([run.array_seconds for run in program.runs]) * 1e3
    xyz = numpy.array([run.xyz_seconds for run in program.runs]) * 1e3
    numbers = printed[~numpy.isnan(printed)]
    # Quantiles of what was printed, not between two printed values (which inf would spoil).
    low, high = (
        tuple(float(q) for q in numpy.quantile(numbers, (0.025, 0.975), method="inverted_cdf"))
        if numbers.size
        else (math.nan, math.nan)
    )
    correlation = None
    if len(program.runs) > 2 and array.std() > 0 and xyz.std() > 0:
        correlation = float(pearsonr(array, xyz).statistic)
    ratio = ci_low = ci_high = None
    if array.mean() > 0:
        ratio = float(xyz.mean() / array.mean())
        if len(program.runs) > 2 and (array.std() > 0 or xyz.std() > 0):
            interval = bootstrap(
                (array, xyz),
                lambda a, x, axis: x.mean(axis=axis) / a.mean(axis=axis),
                paired=True,
                vectorized=True,
                confidence_level=1 - ALPHA,
                n_resamples=BOOTSTRAP_RESAMPLES,
                batch=BOOTSTRAP_BATCH,
                random_state=numpy.random.default_rng(BOOTSTRAP_SEED),
            ).confidence_interval
            if math.isfinite(interval.low) and math.isfinite(interval.high):
                ci_low, ci_high = float(interval.low), float(interval.high)
    return ProgramFigures(
        runs=len(program.runs),
        above_1=float(numpy.mean(printed > 1)),
        exactly_1=float(numpy.mean(printed == 1)),
        below_1=float(numpy.mean(printed < 1)),
        not_a_number=float(numpy.mean(numpy.isnan(printed))),
        printed_low=low,
        printed_high=high,
        array_ms=float(numpy.median(array)),
        xyz_ms=float(numpy.median(xyz)),
        correlation=correlation,
        ratio=ratio,
        ci_low=ci_low,
        ci_high=ci_high,
    )
