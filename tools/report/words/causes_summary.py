"""The report's words about the causes: which placement moves each form and by how much, how
much of the layouts' spread that explains, where the user's build and the program sit among the
causes, and what the build aligned to whole lines gives (the tables are cause_tables')."""

import math
from collections.abc import Sequence

from report.model import placement_factors
from report.model.analysis import BuildReport
from report.model.verdict_records import LayoutVerdict, Verdict
from report.reading.results import ELEMENT_COUNT

# The suggested fix, as the aligned layout is built: the flags, on the units of the timed code.
ALIGNMENT_FLAGS = "-falign-functions=64 -falign-loops=64"
RESPONSE_WORDS = {"array": "the array form", "xyz": "the xyz form", "ratio": "the ratio"}
# What a cause does to each response, as the headline says it.
TAKES = {"array": "array takes", "xyz": "xyz takes", "ratio": "xyz/array moves"}


def change(multiplier: float) -> str:
    """A multiplier as a change in percent: 1.19 is +19%."""
    return f"{round((multiplier - 1) * 100):+d}%"


def span(values: Sequence[float], digits: int = 3) -> str:
    """A value, or the range of several, as "1.31" or "1.31-1.40"."""
    low, high = min(values), max(values)
    if round(low, digits) == round(high, digits):
        return f"{low:.{digits}f}"
    return f"{low:.{digits}f}-{high:.{digits}f}"


def change_span(values: Sequence[float]) -> str:
    low, high = change(min(values)), change(max(values))
    return low if low == high else f"{low} to {high}"


def warm(build: BuildReport) -> list[Verdict]:
    return [v for v in build.verdicts if v.state == "warm" and v.fit]


def cold(build: BuildReport) -> Verdict | None:
    return next(
        (v for v in build.verdicts if (v.state, v.elements) == ("cold", ELEMENT_COUNT)), None
    )


def headline_causes(passes: Sequence[Verdict]) -> list[tuple[str, dict[str, list[float]]]]:
    """The main causes of each form's time and of the ratio over the passes: for each response,
    the named causes at least half the size of its largest (on the log scale), grouped by
    factor, each with its effect on each response in the passes that name it, the factor with
    the largest effect first."""
    found: dict[tuple[str, str], list[float]] = {}
    for v in passes:
        for c in v.causes:
            if c.named:
                found.setdefault((c.effect.factor, c.effect.response), []).append(c.effect.effect)
    size = {key: max(abs(math.log(e)) for e in effects) for key, effects in found.items()}
    largest = {
        r: max((s for (_, rr), s in size.items() if rr == r), default=0.0) for r in RESPONSE_WORDS
    }
    kept: dict[str, dict[str, list[float]]] = {}
    # The largest change in percent first, as the line writes them.
    written = {key: max(abs(e - 1) for e in effects) for key, effects in found.items()}
    for (factor, response), effects in sorted(found.items(), key=lambda item: -written[item[0]]):
        if size[(factor, response)] >= largest[response] / 2:
            kept.setdefault(factor, {})[response] = effects
    return list(kept.items())


def causes_line(build: BuildReport) -> str | None:
    """Which placement moves each form and the ratio in the warm passes, by how much, and how
    much of the spread between layouts that explains; None without a model."""
    fitted = [v for v in build.verdicts if v.fit]
    passes = warm(build) or fitted
    if not passes:
        return None
    where = "in the warm passes" if warm(build) else "in its passes"
    shares = [
        v.fit.adjusted_r_squared for v in passes if v.fit and v.fit.adjusted_r_squared is not None
    ]
    text = moves(passes, where)
    if text is None:
        text = f"No placement the layouts vary moves either form or their ratio {where}."
        # A cause the cold passes name is said beside it, not left to the table.
        others = [v for v in fitted if v.state != "warm"] if warm(build) else []
        one = f"in the cold pass of {others[0].elements} elements" if len(others) == 1 else ""
        elsewhere = moves(others, one or "in the cold passes")
        if not elsewhere:
            return text
        text += " " + elsewhere
    if shares:
        text += (
            f" Together the placements explain {span([s * 100 for s in shares], digits=0)}% "
            "of the variance between layouts' ratios (adjusted R², at least 0)."
        )
    unexplained = [
        f"{v.state} {v.elements}" for v in passes if v.fit and v.fit.unexplained_exceeds_noise
    ]
    if unexplained:
        text += (
            f" At {', '.join(unexplained)} the layouts spread more than the model and their "
            "processes' noise explain: something the design does not vary moves the answer."
        )
    return text


def moves(passes: Sequence[Verdict], where: str) -> str | None:
    """The main causes the passes name, as a sentence; None where they name none."""
    # The headline names the main ones, each at least half the largest's size: the table has
    # the rest.
    named = headline_causes(passes)
    if not named:
        return None
    parts = [
        f"where {factor}, "
        + " and ".join(
            f"{TAKES[r]} {change_span(effects[r])}" for r in RESPONSE_WORDS if r in effects
        )
        for factor, effects in named
    ]
    moved = {response for _, effects in named for response in effects}
    forms, ratio = bool(moved - {"ratio"}), "ratio" in moved
    what = "the forms and their ratio" if forms and ratio else "the forms" if forms else "the ratio"
    return f"Placement moves {what} {where}: " + "; ".join(parts) + "."


def present(layout: LayoutVerdict, passes: Sequence[Verdict]) -> list[str]:
    """The named causes of the ratio whose placement this layout has."""
    names = []
    for v in passes:
        for c in v.named_causes("ratio"):
            factor = c.effect.factor
            if layout.levels.get(factor) and factor not in names:
                names.append(factor)
    return names


def puts(names: Sequence[str]) -> str:
    """Placements as what a build puts where: a routine "and the ... loop's body across a
    64-byte line", the boundary said once where the placements share it."""
    phrases = [placement_factors.across(name) for name in names]
    tails = {p.partition(" across ")[2] for p in phrases}
    if len(phrases) > 1 and len(tails) == 1 and "" not in tails:
        return and_list([p.partition(" across ")[0] for p in phrases]) + " across " + tails.pop()
    return and_list(phrases)


def and_list(items: Sequence[str]) -> str:
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def by_state(layouts: Sequence[tuple[Verdict, float]]) -> str:
    """Ratios of some passes as "1.31-1.40 in the warm passes and 1.031 in the cold pass"."""
    parts = []
    for state in ("warm", "cold"):
        values = [value for v, value in layouts if v.state == state]
        if values:
            where = f"the {state} passes" if len(values) > 1 else f"the {state} pass"
            parts.append(f"{span(values)} in {where}")
    return " and ".join(parts)


def own_build_line(build: BuildReport) -> str | None:
    """Where the user's build sits among the causes, what it measures and what the model
    predicts there, and what the build aligned to whole lines gives."""
    passes = [v for v in build.verdicts if v.fit]
    users = [(v, v.of_role("as built")) for v in passes]
    found = [(v, u) for v, u in users if u]
    if not passes or len(found) < len(passes):
        return None
    placed = present(found[0][1], passes)
    where = (
        f"Your build puts {puts(placed)}"
        if placed
        else "Your build has none of the placements that move the ratio"
    )
    text = f"{where}: there the ratio is {by_state([(v, u.ratio) for v, u in found])}"
    predicted = [(v, u.predicted.value) for v, u in found if u.predicted]
    if predicted:
        text += f" (the model predicts {by_state(predicted)})"
    text += "."
    return " ".join(
        part for part in (text, aligned_line(passes, build.results.forms.units)) if part
    )


def timed_units(units: Sequence[str]) -> str:
    """The units the aligned layout builds anew, as a sentence names them; results without
    the table's units name none."""
    if not units:
        return "the timed code"
    return f"the timed code's {len(units)} units ({and_list(list(units))})"


def aligned_line(passes: Sequence[Verdict], units: Sequence[str]) -> str | None:
    """How the aligned layout is built, what it still crosses, what it measured, and whether
    that is what the model predicts for its placement, judged with both intervals."""
    aligned = [(v, a) for v in passes if (a := v.of_role("aligned"))]
    if not passes or len(aligned) < len(passes):
        return None
    layout = aligned[0][1]
    crossed = [
        name
        for name, level in layout.levels.items()
        if level and name != placement_factors.DATA_FACTOR.name
    ]
    text = (
        f"The aligned layout, {timed_units(units)} built "
        f"with {ALIGNMENT_FLAGS}, "
        + (f"still puts {puts(crossed)}" if crossed else "crosses no line and no 32-byte window")
        + f" and gives {by_state([(v, a.ratio) for v, a in aligned])}."
    )
    compared = [(v, q) for v, a in aligned if (q := a.against_prediction)]
    if not compared:
        return text
    apart = [
        f"{v.state} {v.elements} (measured / predicted {q.value:.3f}, "
        f"{v.confidence:.1%} CI {q.ci_low:.3f}-{q.ci_high:.3f})"
        for v, q in compared
        if not q.ci_low <= 1 <= q.ci_high
    ]
    if apart:
        return text + (
            f" At {', '.join(apart)} it measured further from what the model predicts for its "
            "placement than their two intervals allow: something the model does not hold moves it."
        )
    return text + (
        " Its interval and the model's for its placement agree in every pass"
        + ("" if len(compared) == len(aligned) else " that gives both")
        + "."
    )


def program_line(build: BuildReport) -> str | None:
    """Where the program's own executable sits among the causes of its own pass (cold, of
    ELEMENT_COUNT elements), and its runs against the model of that pass."""
    figures, predicted, own = build.program, build.program_predicted, cold(build)
    if figures is None or figures.ratio is None:
        return None
    named = own.named_causes("ratio") if own else []
    placed = [c.effect.factor for c in named if build.program_levels.get(c.effect.factor)]
    text = (
        f"In its own pass (cold, {ELEMENT_COUNT} elements), the program's own executable puts "
        + (puts(placed) if placed else "none of its code where a placement moves that pass's ratio")
        + f"; its {figures.runs} runs measured {figures.ratio:.3f}"
        + ("" if figures.ci_low is None else f" ({figures.ci_low:.3f}-{figures.ci_high:.3f})")
    )
    if predicted:
        text += (
            f", the model of that pass predicts {predicted.value:.3f} "
            f"({predicted.ci_low:.3f}-{predicted.ci_high:.3f}) there"
        )
        low, high = figures.ci_low or figures.ratio, figures.ci_high or figures.ratio
        if high < predicted.ci_low or low > predicted.ci_high:
            text += (
                ": further apart than the model accounts for, so something that differs between "
                "the program's pass and the companion's moves it"
            )
    return text + "."
