"""The report's words and tables about the causes: which placement moves each form and by how
much, how much of the layouts' spread that explains, where the user's build and the program
sit among the causes, and what the build aligned to whole lines gives."""

import math
from collections.abc import Iterator, Sequence

from report import causes
from report.analysis import BuildReport
from report.results import ELEMENT_COUNT
from report.cells import Row, p_cell
from report.verdicts import Cause, LayoutVerdict, Verdict

# The suggested fix, as the aligned layout is built.
ALIGNMENT_FLAGS = "-falign-functions=64 -falign-loops=64"
RESPONSE_WORDS = {"array": "the array form", "xyz": "the xyz form", "ratio": "the ratio"}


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


def named_form_causes(passes: Sequence[Verdict]) -> list[tuple[str, str, list[float]]]:
    """Each cause that moves one form's own time, named in some of the passes: its factor, the
    form, and its effect in each pass that names it, the largest first."""
    found: dict[tuple[str, str], list[float]] = {}
    for v in passes:
        for c in v.causes:
            if c.named and c.effect.response != "ratio":
                found.setdefault((c.effect.factor, c.effect.response), []).append(c.effect.effect)
    return sorted(
        ((factor, form, effects) for (factor, form), effects in found.items()),
        key=lambda item: -max(abs(math.log(e)) for e in item[2]),
    )


def causes_line(build: BuildReport) -> str | None:
    """Which placement moves each form in the warm passes, by how much, and how much of the
    spread between layouts that explains; None without a model."""
    passes = warm(build) or [v for v in build.verdicts if v.fit]
    if not passes:
        return None
    where = "in the warm passes" if warm(build) else "in its passes"
    shares = [
        v.fit.adjusted_r_squared for v in passes if v.fit and v.fit.adjusted_r_squared is not None
    ]
    found = named_form_causes(passes)
    # The headline names the main ones, each at least half the largest's size: the table has
    # the rest.
    largest = max((abs(math.log(e)) for _, _, effects in found for e in effects), default=0.0)
    named = [item for item in found if max(abs(math.log(e)) for e in item[2]) >= largest / 2]
    if not named:
        return f"No placement the layouts vary moves either form {where}."
    parts = [
        f"where {factor}, {form} takes {change_span(effects)}" for factor, form, effects in named
    ]
    text = f"Placement moves the forms {where}: " + "; ".join(parts) + "."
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
    """Placements as what a build puts where: "xyz::operator+ and the vector loop's body
    across a line"."""
    phrases = [causes.BY_NAME[name].across for name in names]
    suffix = " across a 64-byte line"
    if len(phrases) > 1 and all(p.endswith(suffix) for p in phrases):
        return " and ".join(p.removesuffix(suffix) for p in phrases) + suffix
    return " and ".join(phrases)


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
    aligned = [(v, a) for v in passes if (a := v.of_role("aligned"))]
    if len(aligned) == len(passes):
        margin = passes[0].margin_percent
        missed = [f"{v.state} {v.elements}" for v, a in aligned if not agrees(a, margin)]
        gives = by_state([(v, a.ratio) for v, a in aligned])
        text += f" Built with {ALIGNMENT_FLAGS} it gives {gives}, " + (
            f"within {margin:g}% of what the model predicts where nothing crosses a line: the "
            "undistorted answer."
            if not missed
            else f"further than {margin:g}% from what the model predicts at {', '.join(missed)}."
        )
    return text


def agrees(layout: LayoutVerdict, margin_percent: float) -> bool:
    """Whether a layout measured what the model predicts for its placement, within the margin
    that counts the forms equal."""
    p = layout.predicted
    return p is not None and abs(math.log(layout.ratio / p.value)) <= math.log(
        1 + margin_percent / 100
    )


def program_line(build: BuildReport) -> str | None:
    """Where the program's own executable sits among the causes, and its runs against the
    model."""
    figures, predicted = build.program, build.program_predicted
    passes = [v for v in build.verdicts if v.fit]
    if figures is None or figures.ratio is None:
        return None
    placed = [
        factor
        for factor in dict.fromkeys(
            c.effect.factor for v in passes for c in v.named_causes("ratio")
        )
        if build.program_levels.get(factor)
    ]
    text = (
        "The program's own executable puts "
        + (puts(placed) if placed else "none of its code where a placement moves the ratio")
        + f"; its {figures.runs} runs measured {figures.ratio:.3f}"
        + ("" if figures.ci_low is None else f" ({figures.ci_low:.3f}-{figures.ci_high:.3f})")
    )
    if predicted:
        text += (
            f", the model of the cold pass predicts {predicted.value:.3f} "
            f"({predicted.ci_low:.3f}-{predicted.ci_high:.3f}) there"
        )
        low, high = figures.ci_low or figures.ratio, figures.ci_high or figures.ratio
        if high < predicted.ci_low or low > predicted.ci_high:
            text += (
                ": further apart than the model accounts for, so something that differs between "
                "the program's pass and the companion's moves it"
            )
    return text + "."


CAUSE_COLUMNS = (
    "build",
    "pass",
    "placement",
    "array time",
    "xyz time",
    "ratio",
    "p of the ratio (Holm)",
    "named",
)
CAUSE_NUMERIC = frozenset({6})


def effect_cell(c: Cause | None) -> str:
    if c is None:
        return "n/a"
    e = c.effect
    return f"{change(e.effect)} ({change(e.ci_low)} to {change(e.ci_high)})"


def cause_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    """One row a factor and pass: its effect on each form's time and on the ratio, with their
    95% intervals, and whether the report names it."""
    for build in builds:
        for v in build.verdicts:
            if not v.fit:
                continue
            by = {(c.effect.factor, c.effect.response): c for c in v.causes}
            for factor in v.fit.factors:
                ratio = by.get((factor, "ratio"))
                named = [r for r in causes.RESPONSES if (c := by.get((factor, r))) and c.named]
                yield (
                    build.label,
                    f"{v.state} {v.elements}",
                    factor,
                    effect_cell(by.get((factor, "array"))),
                    effect_cell(by.get((factor, "xyz"))),
                    effect_cell(ratio),
                    p_cell(ratio.p_adjusted if ratio else None),
                    ", ".join(RESPONSE_WORDS[r] for r in named) or "no",
                )


MODEL_COLUMNS = (
    "build",
    "pass",
    "layouts fitted",
    "variance explained (adjusted R²)",
    "unexplained spread beyond the processes' noise",
    "left out (the design does not vary them)",
)


def model_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    for build in builds:
        for v in build.verdicts:
            fit = v.fit
            if not fit:
                continue
            share = fit.adjusted_r_squared
            yield (
                build.label,
                f"{v.state} {v.elements}",
                str(fit.layouts),
                "n/a" if share is None else f"{share:.0%}",
                (
                    "n/a"
                    if fit.lack_of_fit_p is None
                    else f"{'yes' if fit.unexplained_exceeds_noise else 'no'} "
                    f"(p = {fit.lack_of_fit_p:.3g})"
                ),
                ", ".join(fit.constant) or "none",
            )
