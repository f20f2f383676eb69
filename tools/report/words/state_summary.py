"""The report's words and table about the machine's state: what the probe shows, the share of
time in each state, the answer in each, and what the slow state moves."""

import math
from collections.abc import Iterator, Sequence

from report.model.analysis import BuildReport
from report.words.cells import Row, p_cell
from report.model.machine_state import (
    MIN_QUADS,
    MIN_SHARE,
    PERSISTENCE_Z,
    PERSISTENT_SEPARATION,
    SEPARATION,
    Split,
)
from report.model.state_fits import PassStates, Shift, StateAnswer

STATE_COLUMNS = (
    "build",
    "pass",
    "state",
    "share of quads",
    "ratio (CI)",
    "array ns/element",
    "xyz ns/element",
)
STATE_NUMERIC = frozenset({3, 5, 6})
FORM_WORDS = {"array": "arrays", "xyz": "xyz"}


def percent(multiplier: float) -> str:
    """A multiplier as a change in percent: 1.19 is +19%."""
    return f"{round((multiplier - 1) * 100):+d}%"


def slower(multiplier: float) -> str:
    """1.2 is "20% slower", 0.8 "20% faster"."""
    change = round(abs(multiplier - 1) * 100)
    return f"{change}% {'slower' if multiplier > 1 else 'faster'}"


def split_line(split: Split, quads: int) -> str:
    """What the forms' own times in the quads show."""
    if quads == 0:
        return (
            "No quads: these results time the forms apart only, so the report cannot see the "
            "machine's state, and each ratio mixes whatever states the forms' repetitions met."
        )
    if not split.two_states:
        apart = (
            f", their groups {split.separation:.1f} of their spreads apart"
            if split.separation is not None
            else ""
        )
        return (
            f"The forms' times in each of the {quads} quads, against their layout's fastest, "
            f"show one state of the machine{apart} (two states need {SEPARATION:g}, or "
            f"{PERSISTENT_SEPARATION:g} where the groups persist from quad to quad, and each at "
            f"least {MIN_QUADS} quads and {MIN_SHARE:.0%} of them)."
        )
    assert split.slow_level is not None
    return (
        f"The forms' times in each of the {quads} quads, against their layout's fastest, show "
        f"two states of the machine: fast in {split.share('fast'):.0%} of the quads, and slow, "
        f"{split.slow_level:.2f} times as long, in {split.share('slow'):.0%} "
        f"({apart_words(split.separation)}{persisting_words(split.persistence)}); the probe "
        "beside them took "
        f"{probe_words(split.fast_probe_ns)} and {probe_words(split.slow_probe_ns)} ns a step "
        "in them."
    )


def probe_words(ns: float | None) -> str:
    return "no" if ns is None else f"{ns:.3g}"


def apart_words(separation: float | None) -> str:
    if separation is None or math.isinf(separation):
        return "neither spreading at all"
    return f"{separation:.1f} of their spreads apart"


def persisting_words(persistence: float | None) -> str:
    """Whether a quad's state tends to be the one before it's, in standard errors."""
    if persistence is None:
        return ""
    if persistence < PERSISTENCE_Z:
        return ", not shown to persist from one quad to the next"
    return (
        f", a quad in the state of the one before it {persistence:.0f} standard errors more "
        "often than chance"
    )


def interval(answer: StateAnswer) -> str:
    r = answer.ratio
    return f"{r.value:.3f} ({r.ci_low:.3f}-{r.ci_high:.3f})"


def pass_name(p: PassStates) -> str:
    return f"{p.state} {p.elements}"


def cause_words(p: PassStates) -> str | None:
    """The slow state named as a cause of the ratio, like any other cause."""
    ratio = p.shift("ratio")
    if ratio is None or not ratio.named:
        return None
    slow = next(a for a in p.answers if a.state == "slow")
    forms = [
        f"{FORM_WORDS[form]} {slower(shift.effect)}"
        for form in FORM_WORDS
        if (shift := p.shift(form)) is not None and shift.named
    ]
    moves = f"makes {' and '.join(forms)}, and so moves" if forms else "moves"
    return (
        f"{pass_name(p)}: the machine's slow state, {slow.share:.0%} of the time, {moves} "
        f"the ratio by {percent(ratio.effect)} ({percent(ratio.ci_low)} to "
        f"{percent(ratio.ci_high)})"
    )


def answer_words(p: PassStates) -> str:
    """The undistorted answer for the state the machine spent most time in, the other beside
    it, or one answer when the slow state does not move the ratio."""
    if len(p.answers) < 2:
        only = p.answers[0] if p.answers else None
        return (
            f"{pass_name(p)}: in the {only.state} state alone, {interval(only)}; too few "
            "quads in the other to fit"
            if only
            else f"{pass_name(p)}: too few quads in either state to fit"
        )
    first = p.majority
    other = next(a for a in p.answers if a is not first)
    if not p.moves_ratio:
        return (
            f"{pass_name(p)}: the two states agree on the ratio ({first.state} "
            f"{interval(first)}, {other.state} {interval(other)}), so the verdict's answer "
            "holds in both"
        )
    return (
        f"{pass_name(p)}: {interval(first)} in the {first.state} state, where the machine "
        f"spent {first.share:.0%} of the time; {interval(other)} in the {other.state} one"
    )


def placement_words(p: PassStates) -> str | None:
    depends = p.placement_depends
    if depends is None:
        return None
    if not depends:
        return (
            f"{pass_name(p)}: no placement's effect is shown to depend on the state "
            f"({len(p.placement_shifts)} tested)"
        )
    named = [s for s in p.placement_shifts if s.named]
    return f"{pass_name(p)}: the slow state changes what a placement does: " + "; ".join(
        shift_words(s) for s in named
    )


def shift_words(s: Shift) -> str:
    what = f"{FORM_WORDS[s.response]} take" if s.response in FORM_WORDS else "the ratio moves"
    return (
        f"where {s.factor}, {what} {percent(s.effect)} more in the slow state than in the fast "
        f"({percent(s.ci_low)} to {percent(s.ci_high)}, p {p_cell(s.p_adjusted)} adjusted)"
    )


def state_lines(builds: Sequence[BuildReport]) -> list[str]:
    """The probe's split, then, by build, each pass's answer, the slow state as a cause, and
    whether the placements depend on it."""
    if not builds:
        return []
    quads = builds[0].split.fast + builds[0].split.slow
    lines = [split_line(builds[0].split, quads)]
    for build in builds:
        for p in build.states:
            found = [answer_words(p), cause_words(p), placement_words(p)]
            lines.extend(f"{build.label}, {line}" for line in found if line)
    return lines


def state_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    for build in builds:
        for p in build.states:
            for answer in p.answers:
                yield (
                    build.label,
                    pass_name(p),
                    answer.state,
                    f"{answer.share:.0%}",
                    interval(answer),
                    f"{answer.array_ns:.3f}",
                    f"{answer.xyz_ns:.3f}",
                )
