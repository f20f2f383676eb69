"""The machine's state, as the forms' own times show it: on a shared virtual machine the CPU
switches between a fast and a slow state every fraction of a second, for reasons outside the
guest, and the slow state moves each form by its own amount, and so the ratio.

A quad's level is the geometric mean of its forms' times, against its layout's fast level
in the pass (the 10th percentile of the levels of the layout's quads there, which share its
placement): what placement does to a layout's times cancels, and what is left is the state. The
state is the machine's, so the levels of every quad in the report, of every build, layout and
process, are split together: the two groups of log levels with the least squares within them
(for one dimension the best split is one of the gaps of the sorted values, so every gap is
tried), taken for two states only when their centres lie SEPARATION of their own robust
spreads apart, or PERSISTENT_SEPARATION where the groups also persist from one quad of a process
to the next. A unimodal level rarely comes near the first (a normal one split at its mean is
about 2.6 spreads apart, a uniform one about 3.5, an exponential one up to 6), and its groups do
not persist; the two states on this machine, the slow one taking about 1.4 times as long, lie
about 5 spreads apart (each quad's own noise widens them) and persist for tens of quads. The
probe timed beside each quad, a chain of multiplies that touches no memory and calls nothing,
does not see the state here; the report gives its time in each state all the same.
"""

import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, replace

import numpy
from numpy.typing import ArrayLike
from scipy.stats import median_abs_deviation

from report.reading.results import Layout, Quad, Results

STATES = ("fast", "slow")
SEPARATION = 6.0
# Groups this far apart are two states where they also persist: a state of the machine lasts
# a fraction of a second, many quads, where a heavy tail of single slow quads does not.
PERSISTENT_SEPARATION = 4.0
PERSISTENCE_Z = 5.0
# A group smaller than either could not show its spread, and a heavy tail's few far quads are
# no state.
MIN_QUADS = 10
MIN_SHARE = 0.05
# Where among a layout's quads its fast level lies: the layout is taken for fast there unless
# it spent nine tenths of the pass in the slow state.
FAST_QUANTILE = 0.1


def level(quad: Quad) -> float:
    """The quad's time an element of every form together: the geometric mean of its forms'."""
    return math.exp(sum(math.log(ns) for ns in quad.ns.values()) / len(quad.ns))


def fast_level(quads: Sequence[Quad]) -> float | None:
    """The level of a layout's quads of one pass where the machine was fast; None without
    quads."""
    if not quads:
        return None
    return float(numpy.quantile([level(q) for q in quads], FAST_QUANTILE))


def layout_quads(layout: Layout, state: str, elements: int) -> list[Quad]:
    """Every quad of a layout's processes in one pass."""
    return [quad for process in layout.quads for quad in process.get((state, elements), ())]


@dataclass(frozen=True)
class Split:
    """The report's quads split by their level: the level against its layout's fast one below
    which a quad is fast (None: one state), and how many quads lie on each side."""

    threshold: float | None
    fast: int
    slow: int
    # How much longer the slow group's quads take than the fast group's (medians); None with
    # one state.
    slow_level: float | None
    # How many of their robust spreads the groups' centres lie apart; None when too few.
    separation: float | None
    # How far more often than chance a quad falls in the group of the one before it in its
    # process (a z score), where the quads' order is known.
    persistence: float | None = None
    # The median probe of each group, in ns a step; the slow one None with one state.
    fast_probe_ns: float | None = None
    slow_probe_ns: float | None = None

    @property
    def two_states(self) -> bool:
        return self.threshold is not None

    @property
    def states(self) -> tuple[str, ...]:
        return STATES if self.two_states else ()

    def state_of(self, quad: Quad, fast: float) -> str:
        """The state of a quad of a layout whose fast level in the pass is FAST."""
        if self.threshold is None:
            raise ValueError("one state: no quad is fast or slow")
        return STATES[0] if level(quad) / fast < self.threshold else STATES[1]

    def share(self, state: str) -> float:
        """The share of the report's quads in a state: of the instants the machine was
        sampled, the share it spent there."""
        found = {STATES[0]: self.fast, STATES[1]: self.slow}[state]
        return found / (self.fast + self.slow)


ONE_STATE = Split(None, 0, 0, None, None)


def _spread(logs: numpy.ndarray) -> float:
    return float(median_abs_deviation(logs, scale="normal"))


def split(levels: ArrayLike, runs: Sequence[Sequence[float]] = ()) -> Split:
    """The quads' levels (each against its layout's fast one) as two states when they form two
    groups clearly apart, or, where RUNS give the same levels in the order they were measured
    (each process's quads of a pass), groups somewhat apart that persist from one quad to the
    next; else as one."""
    logs = numpy.sort(numpy.log(numpy.asarray(levels, dtype=float)))
    n = logs.size
    if n == 0:
        return ONE_STATE
    one = Split(None, n, 0, None, None)
    fewest = max(MIN_QUADS, math.ceil(MIN_SHARE * n))
    if n < 2 * fewest:
        return one
    sums, squares = numpy.cumsum(logs), numpy.cumsum(logs**2)
    left = numpy.arange(fewest, n - fewest + 1)
    # Each side's sum of squares about its own mean, for a split before index LEFT.
    within = (
        squares[left - 1]
        - sums[left - 1] ** 2 / left
        + (squares[-1] - squares[left - 1])
        - (sums[-1] - sums[left - 1]) ** 2 / (n - left)
    )
    cut = int(left[int(numpy.argmin(within))])
    low, high = logs[:cut], logs[cut:]
    spread = math.sqrt((low.size * _spread(low) ** 2 + high.size * _spread(high) ** 2) / n)
    distance = float(numpy.median(high) - numpy.median(low))
    separation = math.inf if spread == 0 else distance / spread
    threshold = math.exp((float(low[-1]) + float(high[0])) / 2)
    lasting = persistence(runs, threshold, high.size / n) if runs else None
    apart = separation >= SEPARATION or (
        separation >= PERSISTENT_SEPARATION and lasting is not None and lasting >= PERSISTENCE_Z
    )
    if distance <= 0 or not apart:
        return replace(one, separation=separation, persistence=lasting)
    return Split(
        threshold=threshold,
        fast=int(low.size),
        slow=int(high.size),
        slow_level=math.exp(distance),
        separation=separation,
        persistence=lasting,
    )


def persistence(runs: Sequence[Sequence[float]], threshold: float, slow_share: float) -> float:
    """How far more often than independent draws would each level of a run falls on the same
    side of THRESHOLD as the one before it, in standard errors (a z score); 0 without
    neighbours."""
    neighbours = [(a, b) for run in runs for a, b in zip(run, run[1:])]
    if not neighbours or not 0 < slow_share < 1:
        return 0.0
    same = sum((a < threshold) == (b < threshold) for a, b in neighbours)
    expected = slow_share**2 + (1 - slow_share) ** 2
    count = len(neighbours)
    return (same - count * expected) / math.sqrt(count * expected * (1 - expected))


def levelled_runs(builds: Iterable[Results]) -> list[list[tuple[Quad, float]]]:
    """Every process's quads of each pass, of every build and layout, in the order they were
    measured, each with its layout's fast level in its pass."""
    found: list[list[tuple[Quad, float]]] = []
    for build in builds:
        for layout in build.layouts:
            passes = {key for process in layout.quads for key in process}
            for state, elements in sorted(passes):
                fast = fast_level(layout_quads(layout, state, elements))
                if fast is not None:
                    found.extend(
                        [(quad, fast) for quad in process.get((state, elements), ())]
                        for process in layout.quads
                    )
    return found


def report_split(builds: Iterable[Results]) -> Split:
    """The report's quads split by their levels, with the probe's median time in each state."""
    runs = levelled_runs(builds)
    levels = [[level(quad) / fast for quad, fast in run] for run in runs]
    found = split([value for run in levels for value in run], levels)
    probes: dict[str, list[float]] = {state: [] for state in STATES}
    for quad, fast in (pair for run in runs for pair in run):
        probes[found.state_of(quad, fast) if found.two_states else STATES[0]].append(quad.probe_ns)
    medians = {state: float(numpy.median(p)) if p else None for state, p in probes.items()}
    return replace(found, fast_probe_ns=medians["fast"], slow_probe_ns=medians["slow"])
