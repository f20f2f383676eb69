"""The page's two charts, as SVG to set in line."""

import io
import re
from collections.abc import Callable, Sequence
from types import MappingProxyType

import matplotlib
from matplotlib.axes import Axes
from matplotlib.figure import Figure

from tool_io.forms import Forms

from report.model import placement_factors, stats
from report.model.analysis import BuildReport, user_samples
from report.model.verdict_records import LayoutVerdict, Verdict
from report.reading.results import ELEMENT_COUNT

# Text stays text, and the ids are the same from one run to the next.
SVG_SETTINGS = MappingProxyType({"svg.fonttype": "none", "svg.hashsalt": "arrays_vs_classes"})
# (form, kind, colour, line)
STYLES = (
    ("array", "call", "tab:blue", "-"),
    ("array", "in_line", "tab:blue", ":"),
    ("xyz", "call", "tab:orange", "--"),
    ("xyz", "in_line", "tab:orange", "-."),
)
SHIFT = {"array": 0.96, "xyz": 1.04}
PARTS = (
    ("additions", "the additions (in line, warm)", "tab:green"),
    ("call", "the call (through the call - in line)", "tab:purple"),
    ("first_touch", "first touch (cold - warm)", "tab:red"),
)


def chart_text(text: object) -> str:
    """Outside text for matplotlib, which would read '$' as the start of mathematics."""
    return str(text).replace("$", r"\$")


def svg_of(figure: Figure, prefix: str) -> str:
    buffer = io.StringIO()
    figure.savefig(
        buffer,
        format="svg",
        bbox_inches="tight",
        metadata={"Date": None, "Creator": None, "Format": None, "Type": None},
    )
    svg = buffer.getvalue()
    # Inline in HTML: no prologue, no namespace URIs, no comments, ids unique on the page.
    svg = svg[svg.index("<svg") :]
    svg = re.sub(r'\s+xmlns(:\w+)?="[^"]*"', "", svg)
    svg = re.sub(r"<!--.*?-->", "", svg, flags=re.S)
    svg = re.sub(r'\bid="', f'id="{prefix}-', svg)
    svg = re.sub(r'(href="#|url\(#)', rf"\g<1>{prefix}-", svg)
    return svg.replace("<svg", f'<svg id="{prefix}" role="img"', 1)


def build_by_build(
    builds: Sequence[BuildReport],
    draw: Callable[[Axes, BuildReport], None],
    ylabel: str,
    prefix: str,
    columns: int,
) -> str:
    """A chart with one panel per build side by side, sharing its y axis and one legend."""
    with matplotlib.rc_context(SVG_SETTINGS):
        figure = Figure(figsize=(6.5 * len(builds), 5.0))
        axes = figure.subplots(1, len(builds), squeeze=False, sharey=True)
        for ax, build in zip(axes[0], builds):
            draw(ax, build)
        axes[0][0].set_ylabel(ylabel)
        handles, labels = axes[0][0].get_legend_handles_labels()
        figure.legend(
            handles,
            labels,
            loc="upper center",
            bbox_to_anchor=(0.5, 0.0),
            ncol=columns,
            fontsize=9,
        )
        return svg_of(figure, prefix)


def times_chart(builds: Sequence[BuildReport]) -> str:
    return build_by_build(
        builds, times_axes, "ns per element (each repetition; line: median)", "chart-times", 4
    )


def times_axes(ax: Axes, build: BuildReport) -> None:
    samples = user_samples(build.results)
    for form, kind, colour, line in STYLES:
        warm = sorted((k[3], s) for k, s in samples.items() if k[:3] == (form, kind, "warm"))
        if warm:
            # The forms set a little apart, so that equal times do not hide one line.
            sizes = [n * SHIFT[form] for n, _ in warm]
            per_element = [[s.ns / n for s in found] for n, found in warm]
            ax.plot(
                sizes,
                [stats.median(v) for v in per_element],
                line,
                color=colour,
                marker="o" if form == "array" else "s",
                markersize=5,
                linewidth=2.2 if form == "array" else 1.4,
                label=f"{form}, {kind.replace('_', ' ')}, warm",
            )
            for n, values in zip(sizes, per_element):
                ax.scatter([n] * len(values), values, s=6, color=colour, alpha=0.35)
        cold = samples.get((form, kind, "cold", ELEMENT_COUNT))
        if cold:
            values = [s.ns / ELEMENT_COUNT for s in cold]
            ax.scatter(
                [ELEMENT_COUNT * SHIFT[form] ** 3] * len(values),
                values,
                s=10,
                color=colour,
                marker="^" if kind == "call" else "v",
                alpha=0.6,
                label=f"{form}, {kind.replace('_', ' ')}, cold",
            )
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("elements")
    ax.set_title(chart_text(build.label), fontsize=10)
    ax.grid(True, which="both", alpha=0.3)


def decomposition_chart(builds: Sequence[BuildReport]) -> str:
    bars = [
        (f"{chart_text(b.label)}\n{form}", parts)
        for b in builds
        for form, parts in b.decomposition.items()
        if parts
    ]
    with matplotlib.rc_context(SVG_SETTINGS):
        figure = Figure(figsize=(max(6.0, 1.8 * len(bars) + 2), 5.0))
        ax = figure.subplots()
        positions = range(len(bars))
        heights = [[getattr(parts, key) for _, parts in bars] for key, _, _ in PARTS]
        for (_, label, colour), part, bottoms in zip(PARTS, heights, stacked(heights)):
            ax.bar(positions, part, bottom=bottoms, color=colour, label=label, width=0.6)
        ax.axhline(0.0, color="black", linewidth=0.8)
        ax.scatter(
            positions,
            [parts.cold for _, parts in bars],
            marker="_",
            s=600,
            color="black",
            label="cold pass (median)",
            zorder=3,
        )
        ax.set_xticks(list(positions), [name for name, _ in bars], fontsize=8)
        ax.set_ylabel(f"ns per element, cold pass of {ELEMENT_COUNT} elements")
        ax.legend(fontsize=9, loc="upper left", bbox_to_anchor=(1.0, 1.0))
        ax.grid(True, axis="y", alpha=0.3)
        return svg_of(figure, "chart-decomposition")


GROUPS: tuple[tuple[frozenset[str], str, str], ...] = (
    (frozenset(), "no named cause of the ratio here", "tab:green"),
    (frozenset({"array"}), "a named cause in the array form's code", "tab:blue"),
    (frozenset({"xyz"}), "a named cause in the xyz form's code", "tab:orange"),
    (frozenset({"array", "xyz"}), "named causes in both forms' code", "tab:red"),
)
ROLE_MARKERS = {"design": ("o", 16), "as built": ("*", 110), "aligned": ("D", 40)}


def group(layout: LayoutVerdict, v: Verdict, table: Forms) -> tuple[str, str]:
    """The legend's words and colour for a layout: whose code holds the named causes of the
    ratio it has."""
    factors = placement_factors.by_name(table)
    forms = frozenset(
        factors[c.effect.factor].form or "data"
        for c in v.named_causes("ratio")
        if layout.levels.get(c.effect.factor)
    ) & {"array", "xyz"}
    return next((label, colour) for key, label, colour in GROUPS if key == forms)


def layouts_chart(builds: Sequence[BuildReport]) -> str:
    """Each layout's measured ratio against the ratio the model predicts for its placement, a
    panel a pass, a row a build."""
    rows = [[v for v in b.verdicts if v.fit] or list(b.verdicts) for b in builds]
    columns = max(1, max(len(r) for r in rows))
    with matplotlib.rc_context(SVG_SETTINGS):
        figure = Figure(figsize=(3.0 * columns + 1.0, 3.2 * len(builds) + 0.8))
        axes = figure.subplots(len(builds), columns, squeeze=False)
        shown: dict[str, object] = {}
        for line, (build, passes) in enumerate(zip(builds, rows)):
            for column in range(columns):
                ax = axes[line][column]
                if column >= len(passes):
                    ax.set_visible(False)
                    continue
                layout_axes(ax, passes[column], shown, build.results.forms)
                ax.set_title(
                    chart_text(f"{build.label}\n{passes[column].state} {passes[column].elements}"),
                    fontsize=8,
                )
            axes[line][0].set_ylabel("measured xyz / array\n(above 1: arrays faster)", fontsize=8)
        for ax in axes[-1]:
            ax.set_xlabel("predicted from the placement", fontsize=8)
        figure.legend(
            list(shown.values()),
            list(shown),
            loc="upper center",
            bbox_to_anchor=(0.5, 0.0),
            ncol=2,
            fontsize=9,
        )
        return svg_of(figure, "chart-layouts")


def layout_axes(ax: Axes, v: Verdict, shown: dict[str, object], forms: Forms) -> None:
    points = [
        (layout, layout.predicted.value if layout.predicted else v.ratio) for layout in v.per_layout
    ]
    values = [layout.ratio for layout, _ in points] + [x for _, x in points]
    low, high = min(values) * 0.97, max(values) * 1.03
    ax.plot([low, high], [low, high], color="black", linewidth=0.8, alpha=0.5)
    ax.axhline(1.0, color="black", linewidth=0.6, linestyle=":")
    for layout, predicted in points:
        label, colour = group(layout, v, forms)
        marker, size = ROLE_MARKERS[layout.role]
        if layout.ci_low is not None and layout.ci_high is not None:
            # The interval as it is: the ratio of the medians need not lie inside the interval
            # of the pairwise ratios, so it is drawn apart from the point, not as bars about it.
            ax.vlines(
                [predicted],
                [layout.ci_low],
                [layout.ci_high],
                colors=colour,
                linewidth=0.6,
                alpha=0.5,
            )
        handle = ax.scatter(
            [predicted],
            [layout.ratio],
            s=size,
            marker=marker,
            color=colour,
            edgecolors="black" if layout.role != "design" else "none",
            zorder=3,
        )
        shown.setdefault(label, handle)
        if layout.role != "design":
            shown.setdefault(
                {"as built": "star: the user's build", "aligned": "diamond: aligned to 64 bytes"}[
                    layout.role
                ],
                ax.scatter([], [], s=size, marker=marker, color="white", edgecolors="black"),
            )
    ax.set_xlim(low, high)
    ax.set_ylim(low, high)
    ax.tick_params(labelsize=7)
    ax.grid(True, alpha=0.3)


def stacked(parts: Sequence[Sequence[float]]) -> list[list[float]]:
    """Where each part's bar starts, bar by bar. A part can be negative (a call cheaper than the
    loop in line): positive parts stack up from 0 and negative ones down from it, so that none
    hides another."""
    tops = [0.0] * len(parts[0]) if parts else []
    floors = list(tops)
    bottoms = []
    for heights in parts:
        bottoms.append([t if h >= 0 else f for h, t, f in zip(heights, tops, floors)])
        tops = [t + max(h, 0.0) for t, h in zip(tops, heights)]
        floors = [f + min(h, 0.0) for f, h in zip(floors, heights)]
    return bottoms
