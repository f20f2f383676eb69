"""The report's words and tables about layouts: where each put the code and data, what each
said, how far they agree, and what no layout moves."""

from collections.abc import Iterator, Sequence

from report import layout_stats
from report.analysis import BuildReport
from report.results import FORMS, LINE_BYTES
from report.summary import Row, number
from report.verdicts import LayoutVerdict, Verdict


def slot(layout: LayoutVerdict, name: str) -> str:
    """Where a function starts within its 64-byte line, and whether it crosses into the next."""
    spot = layout.placement.get(name)
    if spot is None:
        return "not recorded"
    return f"{spot.address % LINE_BYTES}" + (", crosses" if spot.crosses_line else "")


LAYOUT_PLACED = ("add_arrays", "xyz::operator+", "array_pass", "vector_pass")


def layout_columns(build: BuildReport) -> tuple[str, ...]:
    placed = tuple(f"{name} at (mod 64)" for name in LAYOUT_PLACED)
    passes = tuple(f"{v.state} {v.elements}" for v in build.verdicts)
    return ("layout", *placed, "buffer offsets a, b, sum", *passes)


def layout_rows(build: BuildReport) -> list[Row]:
    """One row a layout: where its code and data sit, and its ratio and verdict in each pass."""
    if not build.verdicts:
        return []
    rows = []
    for index, layout in enumerate(build.verdicts[0].per_layout):
        offsets = "; ".join(", ".join(map(str, o)) for o in layout.buffer_offsets) or "not recorded"
        ratios = tuple(
            f"{v.per_layout[index].ratio:.3f} ({v.per_layout[index].verdict})"
            for v in build.verdicts
        )
        name = f"{layout.layout} (the user's build)" if layout.user_build else layout.layout
        rows.append((name, *(slot(layout, n) for n in LAYOUT_PLACED), offsets, *ratios))
    return rows


def dependence_words(v: Verdict) -> str:
    """What a pass's layouts say, in words."""
    if v.dependence is None:
        return f"{v.state} {v.elements}: one layout; its answer holds for that layout alone."
    d = v.dependence
    shares = (
        f"classes faster in {d.classes_faster} of {v.layouts} layouts, arrays faster in "
        f"{d.arrays_faster}, no significant difference in {d.neither}; layout ratios "
        f"{v.layout_ratio_low:.3f}-{v.layout_ratio_high:.3f}, spread between layouts "
        f"{number(d.spread_factor, 1)} times what their processes' noise predicts"
    )
    if not d.dependent:
        return f"{v.state} {v.elements}: the layouts agree within their noise ({shares})."
    why = (
        "layouts significantly faster each way"
        if d.rule == "both ways"
        else f"a spread over {layout_stats.SPREAD_FACTOR:g} times the noise"
    )
    return f"{v.state} {v.elements}: layout-dependent, by {why}: {shares}."


EVENTS = ("instructions", "loads", "stores")
COUNT_COLUMNS = ("build", "pass", *(f"{form} {event}" for event in EVENTS for form in FORMS))
COUNT_NUMERIC = frozenset(range(2, 2 + len(EVENTS) * len(FORMS)))


def count_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    """Per element of each pass, each form's counts side by side."""
    for build in builds:
        for v in build.verdicts:
            if v.counts is None or any(form not in v.counts for form in FORMS):
                continue
            counts = v.counts
            yield (
                build.label,
                f"{v.state} {v.elements}",
                *(f"{getattr(counts[form], event):.2f}" for event in EVENTS for form in FORMS),
            )


def size_words(build: BuildReport) -> str:
    """The measured functions' sizes in the user's build."""
    user = next((layout for layout in build.results.layouts if layout.user_build), None)
    if user is None or not user.placement:
        return "not recorded"
    return ", ".join(
        f"{name} {user.placement[name].size} bytes"
        for name in LAYOUT_PLACED
        if name in user.placement
    )
