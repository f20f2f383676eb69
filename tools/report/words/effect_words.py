"""The 2 x 2's effects in words and tables: which of the two differences carries the program's
answer, and each pass's forms and contrasts as rows."""

from collections.abc import Iterator, Sequence

from report.model.analysis import BuildReport
from report.model.effect_records import PassEffects
from report.model.verdict_records import Verdict
from report.words.cells import Row

# The contrasts as the page names them.
CONTRAST_WORDS = {
    "storage": "storage (class / array)",
    "result": "the result's passing (by value / through a pointer)",
    "interaction": "interaction (the result's effect, class / array)",
}
EFFECT_COLUMNS = ("build", "pass", "effect", "multiplier", "interval", "p (adjusted)", "verdict")
EFFECT_NUMERIC = frozenset({3, 5})
FORM_COLUMNS = (
    "build",
    "pass",
    "form",
    "storage",
    "result",
    "ns/element",
    "interval",
    "against the reference",
    "interval",
)
FORM_NUMERIC = frozenset({5, 7})


def carried(effects: PassEffects) -> str:
    """Which of the two differences carries the pass's answer, and by how much."""
    storage, result = effects.contrast("storage"), effects.contrast("result")
    carriers = effects.carriers
    if carriers == ("storage", "result"):
        return f"both storage ({storage.words}) and the result's passing ({result.words})"
    if carriers == ("storage",):
        return f"storage ({storage.words}), not the result's passing ({result.words})"
    if carriers == ("result",):
        return f"the result's passing ({result.words}), not storage ({storage.words})"
    return f"neither shown (storage: {storage.words}; the result's passing: {result.words})"


def pass_name(v: Verdict) -> str:
    return f"{v.state} {v.elements}"


def carrier_line(build: BuildReport) -> str | None:
    """The headline's second sentence: which difference carries the answer, pass by pass, or
    that the forms the 2 x 2 needs are not measured."""
    warm = [v for v in build.verdicts if v.state == "warm"]
    if not warm:
        return None
    split = [v for v in warm if v.effects]
    if not split:
        return (
            "Which difference carries it, the storage or the result's passing, is not "
            "measured: that needs quads of the 2 x 2's four forms (array and class storage, "
            "each through a pointer and returned by value) in a warm pass."
        )
    clauses = [f"{pass_name(v)}: {carried(v.effects)}" for v in split if v.effects]
    return (
        "xyz / array is storage times the result's passing; which carries it: "
        + "; ".join(clauses)
        + "."
    )


def _interval(low: float, high: float) -> str:
    return f"{low:.3f}-{high:.3f}"


def effect_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    for build in builds:
        for v in build.verdicts:
            if not v.effects:
                continue
            for c in v.effects.contrasts:
                yield (
                    build.label,
                    pass_name(v),
                    CONTRAST_WORDS[c.name],
                    f"{c.value.value:.3f}",
                    _interval(c.value.ci_low, c.value.ci_high),
                    f"{c.p_adjusted:.4g}",
                    c.words,
                )


def form_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    for build in builds:
        table = {form.name: form for form in build.results.forms.forms}
        for v in build.verdicts:
            if not v.effects:
                continue
            ratios = {r.form: r.value for r in v.effects.ratios}
            for time in v.effects.times:
                form = table[time.form]
                ratio = ratios.get(time.form)
                yield (
                    build.label,
                    pass_name(v),
                    time.form,
                    form.storage,
                    form.result,
                    f"{time.value.value:.3f}",
                    _interval(time.value.ci_low, time.value.ci_high),
                    "the reference" if ratio is None else f"{ratio.value:.3f}",
                    "" if ratio is None else _interval(ratio.ci_low, ratio.ci_high),
                )
