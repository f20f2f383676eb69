"""The records of the 2 x 2's effects: a form's figure, a contrast and its verdict, a pass's
effects; the words of a verdict made from its kind and interval alone."""

import enum
from dataclasses import dataclass

from report.model import stats
from report.model.causes import Prediction
from report.model.margin import Kind, faster_by

# What each contrast compares, as (the side over the other): the storage's class over array,
# the result by value over through a pointer, and the result's effect with class storage over
# its effect with array storage.
SIDES = {
    "storage": ("class storage", "array storage"),
    "result": ("returning by value", "writing through a pointer"),
    "interaction": ("the result's effect with class storage", "with array storage"),
}


class EffectKind(enum.Enum):
    """What a contrast's interval says against the margin, as verdicts.json's verdict_kind:
    the first side slower or faster than the second, wholly beyond the margin or perhaps
    within it, equal within it, or no difference shown."""

    EQUAL = "equal"
    SLOWER = "slower"
    FASTER = "faster"
    SLOWER_PERHAPS_EQUAL = "slower_perhaps_equal"
    FASTER_PERHAPS_EQUAL = "faster_perhaps_equal"
    NO_DIFFERENCE = "no_difference"


# The ratio's kinds read for a contrast: above 1 is "arrays faster" for xyz / array, and for a
# contrast the first side slower.
_OF_RATIO = {
    Kind.EQUAL: EffectKind.EQUAL,
    Kind.ARRAYS_FASTER: EffectKind.SLOWER,
    Kind.CLASSES_FASTER: EffectKind.FASTER,
    Kind.ARRAYS_FASTER_PERHAPS_EQUAL: EffectKind.SLOWER_PERHAPS_EQUAL,
    Kind.CLASSES_FASTER_PERHAPS_EQUAL: EffectKind.FASTER_PERHAPS_EQUAL,
    Kind.NO_DIFFERENCE: EffectKind.NO_DIFFERENCE,
}
# Those whose interval excludes 1 beyond the margin's inside: the contrast is shown.
SHOWN = frozenset(
    {
        EffectKind.SLOWER,
        EffectKind.FASTER,
        EffectKind.SLOWER_PERHAPS_EQUAL,
        EffectKind.FASTER_PERHAPS_EQUAL,
    }
)


@dataclass(frozen=True)
class FormFigure:
    """A form's time where nothing is misplaced (ns an element), or its time over the
    reference's, with its interval and p."""

    form: str
    value: Prediction


@dataclass(frozen=True)
class Contrast:
    """One of the 2 x 2's effects where nothing is misplaced, as a multiplier of time, with its
    interval at the family's level, its p and that p adjusted for the family (Bonferroni), and
    its verdict against the margin."""

    name: str
    value: Prediction
    p_adjusted: float
    kind: EffectKind
    margin_percent: float

    @classmethod
    def judged(cls, name: str, value: Prediction, family: int, margin: float) -> "Contrast":
        reading = stats.verdict_of(value.ci_low, value.ci_high, margin)
        return cls(name, value, min(1.0, value.p_value * family), _OF_RATIO[reading.kind], margin)

    @property
    def shown(self) -> bool:
        return self.kind in SHOWN

    @property
    def words(self) -> str:
        """The verdict: "returning by value slower than writing through a pointer by 8.2-11.9%",
        from the kind and the interval alone."""
        first, second = SIDES[self.name]
        low, high = self.value.ci_low, self.value.ci_high
        if self.kind is EffectKind.EQUAL:
            return f"{first} and {second} equal within {self.margin_percent:g}%"
        if self.kind is EffectKind.NO_DIFFERENCE:
            return (
                f"no difference shown between {first} and {second} (from {faster_by(low):.1f}% "
                f"faster to {faster_by(high):.1f}% slower)"
            )
        near, far = sorted((faster_by(low), faster_by(high)))
        slower = self.kind in (EffectKind.SLOWER, EffectKind.SLOWER_PERHAPS_EQUAL)
        text = f"{first} {'slower' if slower else 'faster'} than {second} by {near:.1f}-{far:.1f}%"
        if self.kind in (EffectKind.SLOWER, EffectKind.FASTER):
            return text
        return text + f", perhaps within the {self.margin_percent:g}% margin"


@dataclass(frozen=True)
class PassEffects:
    """One pass's 2 x 2: each form's time and each other form against the reference at the
    ratio's level (CONFIDENCE), and the contrasts at their family's (CONTRAST_CONFIDENCE), the
    family counting every contrast of the report."""

    reference: str
    times: tuple[FormFigure, ...]
    ratios: tuple[FormFigure, ...]
    contrasts: tuple[Contrast, ...]
    confidence: float
    contrast_confidence: float
    family: int

    def contrast(self, name: str) -> Contrast:
        return next(c for c in self.contrasts if c.name == name)

    @property
    def carriers(self) -> tuple[str, ...]:
        """Which of the two main effects the report shows: the differences that carry the
        program's answer, storage + result."""
        return tuple(c.name for c in self.contrasts if c.name != "interaction" and c.shown)
