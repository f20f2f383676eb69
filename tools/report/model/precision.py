"""What the answer's precision rests on, and what more processes would buy. The answer is
fitted on the means of the design's layouts, so its interval narrows as one over the square
root of their processes, as far as its noise lies between processes; a placement no layout repeats
adds noise of its own that more processes of the same layouts do not shrink."""

import math
from collections.abc import Mapping, Sequence

import numpy
from scipy.stats import t

from report.model import causes, placement_factors
from report.model.stats import ALPHA
from report.model.verdict_records import Verdict

# The report target's setting that gives the runner its --processes.
REPORT_SETTING = "ARRAYS_VS_CLASSES_REPORT_PROCESSES"


def confidence(passes: int) -> float:
    """The level of each interval of a report of so many passes (Bonferroni)."""
    return 1 - ALPHA / max(1, passes)


def answer_leverage(levels: Sequence[Mapping[str, float | None]]) -> tuple[float, int]:
    """The variance of the model's answer, the ratio where every factor is 0, in units of the
    variance of one layout's mean log ratio, for layouts at these levels of the factors; and
    the number of the model's parameters. The answer lies at a corner of the design, so it
    varies several times more than a mean of the layouts."""
    stand_ins = [
        placement_factors.Observed(str(i), (), (), found) for i, found in enumerate(levels)
    ]
    kept, _ = causes.kept_factors(stand_ins)
    design = numpy.array([[1.0, *(found[f] for f in kept)] for found in levels], dtype=float)
    return float(numpy.linalg.inv(design.T @ design)[0, 0]), 1 + len(kept)


def half_width(
    spread: float, leverage: float, processes: int, freedom: int, level: float, widen: float = 1.0
) -> float:
    """The half-width, as a share of the ratio, of the interval at level on an answer of that
    leverage (answer_leverage) from processes a layout whose log ratios differ by spread (their
    standard deviation), on freedom residual degrees of freedom, its variance widened by widen
    as the model widens its own (layouts over freedom, for a fit on the layouts' means)."""
    quantile = t.ppf(0.5 + level / 2, max(1, freedom))
    return math.expm1(quantile * spread * math.sqrt(widen * leverage / processes))


def design_half_width(
    spread: float, leverage: float, processes: int, layouts: int, parameters: int, level: float
) -> float | None:
    """The same for the model's answer across LAYOUTS layouts of the design, fitted on their
    means with PARAMETERS parameters; None where they leave it no degree of freedom."""
    freedom = layouts - parameters
    if freedom < 1:
        return None
    return half_width(spread, leverage, processes, freedom, level, layouts / freedom)


def narrowed(half: float, processes: int, more: int) -> float:
    """An interval's half-width (a share of the ratio) from processes a layout, at more."""
    return math.expm1(math.log1p(half) * math.sqrt(processes / more))


def more_processes_line(verdicts: Sequence[Verdict]) -> str | None:
    """What twice the processes would buy a build measured across layouts: the warm passes'
    widest interval now and at twice the processes. None where no such interval was fitted."""
    warm = [
        v
        for v in verdicts
        if v.state == "warm" and v.layouts > 1 and v.ci_low is not None and v.ci_high is not None
    ]
    if not warm:
        return None
    half = max(math.sqrt(v.ci_high / v.ci_low) - 1 for v in warm if v.ci_low and v.ci_high)
    processes = min(v.processes for v in warm)
    more = 2 * processes
    return (
        f"with {processes} processes a layout the warm passes' intervals reach ±{half:.1%}; "
        f"twice as many (--processes {more}, or {REPORT_SETTING}={more} for the report "
        f"target) would narrow them to about ±{narrowed(half, processes, more):.1%}, in about "
        "twice the time to measure, as far as their noise lies between processes: placements "
        "the layouts do not vary add noise that more processes do not shrink."
    )
