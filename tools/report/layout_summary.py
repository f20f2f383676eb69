"""The report's words and tables about layouts: where each put the code and data, what each
said, how far they agree, and what no layout moves."""

from collections.abc import Iterator, Sequence

from report.analysis import BuildReport
from report.cells import Row
from report.results import CALLS, FORMS, LOOPS, ROUTINES
from report.verdict_records import LayoutVerdict

LAYOUT_PLACED = (*ROUTINES, *LOOPS, *CALLS)


def slot(layout: LayoutVerdict, name: str) -> str:
    """Where a routine or loop body starts within its 64-byte line, and what it crosses."""
    spot = layout.placement.get(name)
    if spot is None:
        return "not recorded"
    crossed = [
        what for what, yes in (("line", spot.crosses_line), ("window", spot.crosses_window)) if yes
    ]
    return f"{spot.slot}" + (f", crosses {' and '.join(crossed)}" if crossed else "")


def layout_columns(build: BuildReport) -> tuple[str, ...]:
    placed = tuple(f"{name} at (mod 64)" for name in LAYOUT_PLACED)
    passes = tuple(f"{v.state} {v.elements}: measured / predicted" for v in build.verdicts)
    return ("layout", *placed, "buffer offsets a, b, sum", *passes)


def offsets_text(layout: LayoutVerdict) -> str:
    if not layout.buffer_offsets:
        return "not recorded"
    shown = "; ".join(", ".join(map(str, o)) for o in layout.buffer_offsets[:3])
    more = len(layout.buffer_offsets) - 3
    return shown + (f"; and {more} more" if more > 0 else "")


def layout_rows(build: BuildReport) -> list[Row]:
    """One row a layout: where its code and data sit, and its ratio in each pass against the
    model's prediction."""
    if not build.verdicts:
        return []
    rows = []
    for index, layout in enumerate(build.verdicts[0].per_layout):
        cells = []
        for v in build.verdicts:
            own = v.per_layout[index]
            predicted = "" if own.predicted is None else f" / {own.predicted.value:.3f}"
            cells.append(f"{own.ratio:.3f}{predicted}")
        name = (
            layout.layout if layout.role == "design" else f"{layout.layout} ({role_words(layout)})"
        )
        rows.append((name, *(slot(layout, n) for n in LAYOUT_PLACED), offsets_text(layout), *cells))
    return rows


def role_words(layout: LayoutVerdict) -> str:
    return {
        "as built": "the user's build",
        "aligned": "aligned to 64 bytes",
        "design": "a run of the design",
    }[layout.role]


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
