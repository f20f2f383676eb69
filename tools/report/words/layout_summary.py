"""The report's words and tables about layouts: where each put the code and data, what each
said, how far they agree, and what no layout moves."""

from collections.abc import Iterator, Sequence

from report.model.analysis import BuildReport
from report.model.verdict_records import LayoutVerdict
from report.words.cells import Row


def layout_placed(build: BuildReport) -> tuple[str, ...]:
    """What the layouts table shows of each layout: each form's routine, loop body and call."""
    forms = build.results.forms
    return (*forms.routines, *forms.loop_calls, *forms.call_of.values())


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
    placed = tuple(f"{name} at (mod 64)" for name in layout_placed(build))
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
        placed = (slot(layout, n) for n in layout_placed(build))
        rows.append((name, *placed, offsets_text(layout), *cells))
    return rows


def role_words(layout: LayoutVerdict) -> str:
    return {
        "as built": "the user's build",
        "aligned": "aligned to 64 bytes",
        "design": "a run of the design",
    }[layout.role]


EVENTS = ("instructions", "loads", "stores")


def counted_forms(builds: Sequence[BuildReport]) -> tuple[str, ...]:
    """The forms whose counts the table shows: every form of the first build's table."""
    return tuple(form.name for form in builds[0].results.forms.forms) if builds else ()


def count_columns(builds: Sequence[BuildReport]) -> tuple[str, ...]:
    forms = counted_forms(builds)
    return ("build", "pass", *(f"{form} {event}" for event in EVENTS for form in forms))


def count_numeric(builds: Sequence[BuildReport]) -> frozenset[int]:
    return frozenset(range(2, len(count_columns(builds))))


def count_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    """Per element of each pass, each form's counts side by side."""
    forms = counted_forms(builds)
    for build in builds:
        for v in build.verdicts:
            if v.counts is None or any(form not in v.counts for form in forms):
                continue
            counts = v.counts
            yield (
                build.label,
                f"{v.state} {v.elements}",
                *(f"{getattr(counts[form], event):.2f}" for event in EVENTS for form in forms),
            )


def size_words(build: BuildReport) -> str:
    """The measured functions' sizes in the user's build."""
    user = next((layout for layout in build.results.layouts if layout.user_build), None)
    if user is None or not user.placement:
        return "not recorded"
    return ", ".join(
        f"{name} {user.placement[name].size} bytes"
        for name in layout_placed(build)
        if name in user.placement
    )
