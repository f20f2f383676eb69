"""The causes section's two tables: each placement's effect on each form and on the ratio, and
what each pass's model explains."""

from collections.abc import Iterator, Sequence

from report.model import placement_factors
from report.model.analysis import BuildReport
from report.model.verdict_records import Cause
from report.words.causes_summary import RESPONSE_WORDS, change
from report.words.cells import Row, p_cell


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
                named = [
                    r for r in placement_factors.RESPONSES if (c := by.get((factor, r))) and c.named
                ]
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
