"""The machine's state, as the pair benchmark's probe sees it: on a shared virtual machine the CPU
switches between a fast and a slow state every fraction of a second, for reasons outside the
guest, and the slow state moves each form by its own amount, and so the ratio.

The state is the machine's, so the probes of every quad in the report, of every build, layout
and process, are split together: the two groups of log probe times with the least squares
within them (for one dimension the best split is one of the gaps of the sorted times, so every
gap is tried), taken for two states only when their centres lie SEPARATION of their own
robust spreads apart. A unimodal probe never comes near that (a normal one split at its mean
is about 2.6 spreads apart, a uniform one about 3.5); the two states on this machine, about
1.25 and 1.9 ns a step with chunks a few ms long, lie tens of spreads apart.
"""

import math
from collections.abc import Iterable
from dataclasses import dataclass

import numpy
from numpy.typing import ArrayLike
from scipy.stats import median_abs_deviation

from report.results import Quad, Results

STATES = ("fast", "slow")
SEPARATION = 6.0
# A group smaller than either could not show its spread, and a heavy tail's few far quads are
# no state.
MIN_QUADS = 10
MIN_SHARE = 0.05


@dataclass(frozen=True)
class Split:
    """The report's quads split by their probe: the probe time below which a quad is fast
    (None: one state), and how many quads lie on each side."""

    threshold_ns: float | None
    fast: int
    slow: int
    # The median probe of each group, in ns a step; the slow one None with one state.
    fast_probe_ns: float | None
    slow_probe_ns: float | None
    # How many of their robust spreads the groups' centres lie apart; None when too few.
    separation: float | None

    @property
    def two_states(self) -> bool:
        return self.threshold_ns is not None

    @property
    def states(self) -> tuple[str, ...]:
        return STATES if self.two_states else ()

    def state_of(self, quad: Quad) -> str:
        if self.threshold_ns is None:
            raise ValueError("one state: no quad is fast or slow")
        return STATES[0] if quad.probe_ns < self.threshold_ns else STATES[1]

    def share(self, state: str) -> float:
        """The share of the report's quads in a state: of the instants the machine was
        sampled, the share it spent there."""
        found = {STATES[0]: self.fast, STATES[1]: self.slow}[state]
        return found / (self.fast + self.slow)


ONE_STATE = Split(None, 0, 0, None, None, None)


def _spread(logs: numpy.ndarray) -> float:
    return float(median_abs_deviation(logs, scale="normal"))


def split(probes: ArrayLike) -> Split:
    """The probes (ns a step) as two states when they form two groups clearly apart, else as
    one."""
    logs = numpy.sort(numpy.log(numpy.asarray(probes, dtype=float)))
    n = logs.size
    if n == 0:
        return ONE_STATE
    one = Split(None, n, 0, math.exp(float(numpy.median(logs))), None, None)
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
    if distance <= 0 or separation < SEPARATION:
        return Split(None, n, 0, one.fast_probe_ns, None, separation)
    return Split(
        threshold_ns=math.exp((float(low[-1]) + float(high[0])) / 2),
        fast=int(low.size),
        slow=int(high.size),
        fast_probe_ns=math.exp(float(numpy.median(low))),
        slow_probe_ns=math.exp(float(numpy.median(high))),
        separation=separation,
    )


def all_quads(builds: Iterable[Results]) -> list[Quad]:
    """Every quad of every build's layouts and processes."""
    return [
        quad
        for build in builds
        for layout in build.layouts
        for process in layout.quads
        for quads in process.values()
        for quad in quads
    ]


def report_split(builds: Iterable[Results]) -> Split:
    return split([quad.probe_ns for quad in all_quads(builds)])
