"""The records of the report's judgement: a pass's verdict with its causes and what each layout
says, as the words, the page and verdicts.json read them."""

import math
from collections.abc import Mapping
from dataclasses import dataclass

from report.model import stats
from report.model.causes import Effect, Fit, Prediction
from report.model.effect_records import PassEffects
from report.model.margin import Kind, Reading
from report.reading.results import ROLES, Counts, Placement


@dataclass(frozen=True)
class LayoutVerdict:
    """One layout's own answer for one pass, from the repetitions of all its processes, and what
    the model predicts for a layout placed as it is."""

    layout: str
    role: str
    placement: Mapping[str, Placement]
    # Where each process's sources and sum sat in a page, as the companion reports them.
    buffer_offsets: tuple[tuple[int, int, int], ...]
    ratio: float
    ci_low: float | None
    ci_high: float | None
    p_value: float | None
    p_adjusted: float | None
    reading: Reading
    # The ratio the model predicts here, with the interval a layout's mean falls in.
    predicted: Prediction | None
    levels: Mapping[str, float | None]
    # The mean of its processes' ratios over the prediction, with the interval of that
    # difference at the level the passes of the report need: whether the layout measures what
    # the model predicts for its placement, with both uncertainties.
    against_prediction: Prediction | None = None

    @property
    def user_build(self) -> bool:
        return self.role == ROLES[0]

    @property
    def verdict(self) -> str:
        return self.reading.words


@dataclass(frozen=True)
class Cause:
    """A factor's effect on one form's time or on the ratio, and whether the report names it:
    its p, Holm-adjusted over every effect the report tests, below ALPHA."""

    effect: Effect
    p_adjusted: float

    @property
    def named(self) -> bool:
        return self.p_adjusted < stats.ALPHA


@dataclass(frozen=True)
class Verdict:
    """Array against xyz through the call for one pass of one build, judged with every other
    pass of the report."""

    build: str
    state: str
    elements: int
    # Each form's time per element where nothing is misplaced (one layout: its medians).
    array_ns: float
    xyz_ns: float
    ratio: float
    ci_low: float | None
    ci_high: float | None
    # The level of the interval: 1 - ALPHA over the number of passes judged together.
    confidence: float
    p_value: float | None
    p_adjusted: float | None
    reading: Reading
    # Per process; all the repetitions of a form when there is one layout.
    repetitions: int
    cv: float
    # The smallest p the test can give with these repetitions (0: the model's t test has none).
    smallest_p: float
    layouts: int
    design_layouts: int
    processes: int
    layout_ratio_low: float
    layout_ratio_high: float
    per_layout: tuple[LayoutVerdict, ...]
    fit: Fit | None
    spread_factor: float | None
    counts: Mapping[str, Counts] | None
    margin_percent: float
    # The fewest repetitions (one layout) or layouts that could give a verdict, when these
    # cannot.
    fewest: int | None = None
    causes: tuple[Cause, ...] = ()
    # The 2 x 2's effects, in a warm pass with quads of its four forms.
    effects: PassEffects | None = None

    @property
    def verdict(self) -> str:
        return self.reading.words

    @property
    def kind(self) -> Kind:
        return self.reading.kind

    @property
    def layout_dependent(self) -> bool:
        """Whether a placement moves the ratio: a cause of it named, or a spread between layouts
        the model leaves unexplained."""
        return any(c.named and c.effect.response == "ratio" for c in self.causes) or bool(
            self.fit and self.fit.unexplained_exceeds_noise
        )

    @property
    def at_smallest_p(self) -> bool:
        return self.p_value is not None and math.isclose(self.p_value, self.smallest_p)

    def of_role(self, role: str) -> LayoutVerdict | None:
        return next((layout for layout in self.per_layout if layout.role == role), None)

    def largest_causes(self, response: str = "ratio") -> list[Cause]:
        """The named causes that move a response most: the largest and every other at least
        half its size (on the log scale), so that causes of much the same size are all named
        from one run to the next however the noise orders them; the largest change in percent
        first, as they are written."""
        named = self.named_causes(response)
        if not named:
            return []
        largest = abs(math.log(named[0].effect.effect))
        alike = [c for c in named if abs(math.log(c.effect.effect)) >= largest / 2]
        return sorted(alike, key=lambda c: -abs(c.effect.effect - 1))

    def named_causes(self, response: str) -> list[Cause]:
        """The causes the report names for a response, the largest first."""
        found = [c for c in self.causes if c.named and c.effect.response == response]
        return sorted(found, key=lambda c: -abs(math.log(c.effect.effect)))
