"""What counts as equal, and what a verdict says against that margin: its kind, as scripts and
the gate read it, and its words, made from the kind and the interval alone. Light, so that the
command line can read it before the statistics load."""

import enum
import math
from dataclasses import dataclass, replace

# In percent, either way, and the range a verdict can be worded in.
MARGIN_PERCENT = 3.0
MARGINS = (0.1, 50.0)


class Kind(enum.Enum):
    """What an interval of the ratio xyz / array says, by where it lies against 1 and the
    margin's two edges; the value is verdicts.json's verdict_kind."""

    EQUAL = "equal"
    ARRAYS_FASTER = "arrays_faster"
    CLASSES_FASTER = "classes_faster"
    # The interval excludes 1 but reaches a margin edge: faster, perhaps by less than the margin.
    ARRAYS_FASTER_PERHAPS_EQUAL = "arrays_faster_perhaps_equal"
    CLASSES_FASTER_PERHAPS_EQUAL = "classes_faster_perhaps_equal"
    # The interval holds 1 and reaches beyond the margin.
    NO_DIFFERENCE = "no_difference"
    # No interval at the family's level.
    TOO_FEW_REPETITIONS = "too_few_repetitions"
    TOO_FEW_LAYOUTS = "too_few_layouts"


# Those whose interval holds a margin edge, which a rerun of the same truth may read either way.
UNSETTLED = frozenset(
    {Kind.ARRAYS_FASTER_PERHAPS_EQUAL, Kind.CLASSES_FASTER_PERHAPS_EQUAL, Kind.NO_DIFFERENCE}
)
# Those whose interval lies wholly above 1.
ARRAYS_SIDE = frozenset({Kind.ARRAYS_FASTER, Kind.ARRAYS_FASTER_PERHAPS_EQUAL})
TOO_FEW_WORDS = {
    Kind.TOO_FEW_REPETITIONS: "too few repetitions to tell",
    Kind.TOO_FEW_LAYOUTS: "too few layouts to tell",
}


def equal_within(margin_percent: float) -> str:
    return f"equal within {margin_percent:g}%"


def kind_words(kind: Kind, margin_percent: float) -> str:
    """A kind of verdict in brief, without its interval."""
    perhaps = f", perhaps within the {margin_percent:g}% margin"
    return {
        Kind.EQUAL: equal_within(margin_percent),
        Kind.ARRAYS_FASTER: "arrays faster",
        Kind.CLASSES_FASTER: "classes faster",
        Kind.ARRAYS_FASTER_PERHAPS_EQUAL: "arrays faster" + perhaps,
        Kind.CLASSES_FASTER_PERHAPS_EQUAL: "classes faster" + perhaps,
        Kind.NO_DIFFERENCE: "no difference shown",
        **TOO_FEW_WORDS,
    }[kind]


def faster_by(ratio: float) -> float:
    """How much faster in percent the faster form is at a ratio xyz / array: at 1.05 arrays by
    5%, at 1 / 1.05 classes by 5%, alike on the log scale as the margin is."""
    return (max(ratio, 1 / ratio) - 1) * 100


@dataclass(frozen=True)
class Reading:
    """A verdict: its kind, the interval of the ratio it reads (None where there is none) and
    the margin; for an interval that holds a margin edge, about how many of UNIT (processes
    per layout across layouts, repetitions of each form in one) would narrow it off the edge if
    the estimate stayed where it is (SETTLED_BY; None, with a UNIT, where no practical number
    would), and no UNIT where nobody asked."""

    kind: Kind
    margin_percent: float
    ci_low: float | None = None
    ci_high: float | None = None
    settled_by: int | None = None
    unit: str | None = None

    @property
    def settled(self) -> bool:
        return self.kind not in UNSETTLED

    @property
    def words(self) -> str:
        """The verdict as the page and verdicts.json say it: the kind, led by what its
        interval allows, and where it holds a margin edge, that a rerun may read either way."""
        low, high = self.ci_low, self.ci_high
        if self.kind in TOO_FEW_WORDS or self.kind is Kind.EQUAL or low is None or high is None:
            return kind_words(self.kind, self.margin_percent)
        if self.kind is Kind.NO_DIFFERENCE:
            text = (
                f"no difference shown (classes up to {faster_by(low):.1f}% faster, "
                f"arrays up to {faster_by(high):.1f}% faster)"
            )
        else:
            near, far = sorted((faster_by(low), faster_by(high)))
            form = "arrays" if self.kind in ARRAYS_SIDE else "classes"
            text = f"{form} faster by {near:.1f}-{far:.1f}%"
        if self.settled:
            return text
        if self.kind is not Kind.NO_DIFFERENCE:
            text += f", perhaps within the {self.margin_percent:g}% margin"
        text += "; a rerun may read either way"
        if self.unit is None:
            return text
        if self.settled_by is None:
            return text + f", and no practical number of {self.unit} would settle it"
        return text + f": about {self.settled_by} {self.unit} would settle it"


# More units than this are no advice: the runner takes at most 1000 processes a layout, and the
# estimate then sits all but on a margin edge.
SETTLING_LIMIT = 1000


def settling_count(ci_low: float, ci_high: float, now: int, margin: float) -> int | None:
    """About how many units (processes per layout, or repetitions) would narrow an interval
    about its centre until it holds no margin edge, the interval's width going as one over the
    root of the units; None where that is more than SETTLING_LIMIT."""
    low, high = math.log(ci_low), math.log(ci_high)
    centre, half_width = (low + high) / 2, (high - low) / 2
    target = abs(math.log(1 + margin / 100) - abs(centre))
    if half_width >= target * math.sqrt(SETTLING_LIMIT / now):
        return None
    return max(now + 1, math.ceil(now * (half_width / target) ** 2))


def settling(reading: Reading, now: int, unit: str) -> Reading:
    """The reading with how many units would settle it, where its interval holds a margin
    edge."""
    if reading.settled or reading.ci_low is None or reading.ci_high is None:
        return reading
    found = settling_count(reading.ci_low, reading.ci_high, now, reading.margin_percent)
    return replace(reading, settled_by=found, unit=unit)
