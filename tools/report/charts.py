"""The page's two charts, as SVG to set in line."""

import io
import re
from collections.abc import Callable, Sequence
from types import MappingProxyType

import matplotlib
from matplotlib.axes import Axes
from matplotlib.figure import Figure

from report import stats
from report.analysis import BuildReport
from report.results import ELEMENT_COUNT, FORMS
from report.verdicts import LayoutVerdict

# Text stays text, and the ids are the same from one run to the next.
SVG_SETTINGS = MappingProxyType({"svg.fonttype": "none", "svg.hashsalt": "arrays_vs_classes"})
# (form, kind, colour, line)
STYLES = (
    ("array", "call", "tab:blue", "-"),
    ("array", "in_line", "tab:blue", ":"),
    ("xyz", "call", "tab:orange", "-"),
    ("xyz", "in_line", "tab:orange", ":"),
)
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
            fontsize=8,
        )
        return svg_of(figure, prefix)


def times_chart(builds: Sequence[BuildReport]) -> str:
    return build_by_build(
        builds, times_axes, "ns per element (each repetition; line: median)", "chart-times", 4
    )


def times_axes(ax: Axes, build: BuildReport) -> None:
    samples = build.results.samples
    for form, kind, colour, line in STYLES:
        warm = sorted((k[3], s) for k, s in samples.items() if k[:3] == (form, kind, "warm"))
        if warm:
            sizes = [n for n, _ in warm]
            per_element = [[s.ns / n for s in found] for n, found in warm]
            ax.plot(
                sizes,
                [stats.median(v) for v in per_element],
                line,
                color=colour,
                marker="o",
                label=f"{form}, {kind.replace('_', ' ')}, warm",
            )
            for n, values in zip(sizes, per_element):
                ax.scatter([n] * len(values), values, s=6, color=colour, alpha=0.35)
        cold = samples.get((form, kind, "cold", ELEMENT_COUNT))
        if cold:
            values = [s.ns / ELEMENT_COUNT for s in cold]
            shift = 1.12 if form == "xyz" else 0.89
            ax.scatter(
                [ELEMENT_COUNT * shift] * len(values),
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
        for form in FORMS
        if (parts := b.decomposition[form])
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
        ax.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.0, 1.0))
        ax.grid(True, axis="y", alpha=0.3)
        return svg_of(figure, "chart-decomposition")


# How a layout places the two routines: whether each one's bytes cross a 64-byte line.
CROSSINGS = (
    ((False, False), "neither routine crosses a line", "tab:green"),
    ((True, False), "add_arrays crosses a line", "tab:blue"),
    ((False, True), "xyz::operator+ crosses a line", "tab:orange"),
    ((True, True), "both cross a line", "tab:red"),
    (None, "placement not recorded", "tab:gray"),
)


def crossing(layout: LayoutVerdict) -> tuple[bool, bool] | None:
    routines = [layout.placement.get(name) for name in ("add_arrays", "xyz::operator+")]
    if routines[0] is None or routines[1] is None:
        return None
    return routines[0].crosses_line, routines[1].crosses_line


def layouts_chart(builds: Sequence[BuildReport]) -> str:
    """Each pass's ratio in every layout, coloured by which routine crosses a line, beside the
    answer across layouts with its interval."""
    return build_by_build(
        builds,
        layouts_axes,
        "xyz / array time (each mark a layout; bar: across layouts)",
        "chart-layouts",
        3,
    )


def layouts_axes(ax: Axes, build: BuildReport) -> None:
    shown: set[str] = set()
    for position, v in enumerate(build.verdicts):
        count = len(v.per_layout)
        for index, layout in enumerate(v.per_layout):
            offset = -0.3 + 0.5 * index / max(1, count - 1) if count > 1 else 0.0
            key, label, colour = next(c for c in CROSSINGS if c[0] == crossing(layout))
            # The legend names the colours by the plain marks, and the user's build apart.
            ax.scatter(
                [position + offset],
                [layout.ratio],
                s=70 if layout.user_build else 14,
                marker="*" if layout.user_build else "o",
                color=colour,
                edgecolors="black" if layout.user_build else "none",
                label=None if layout.user_build or label in shown else label,
                zorder=3,
            )
            if not layout.user_build:
                shown.add(label)
        low = v.ci_low if v.ci_low is not None else v.ratio
        high = v.ci_high if v.ci_high is not None else v.ratio
        ax.errorbar(
            [position + 0.35],
            [v.ratio],
            yerr=[[v.ratio - low], [high - v.ratio]],
            fmt="s",
            color="black",
            capsize=4,
            label=None if "across" in shown else "across layouts, 95% interval",
        )
        shown.add("across")
    ax.scatter([], [], marker="*", s=70, color="white", edgecolors="black", label="as built")
    ax.axhline(1.0, color="black", linewidth=0.8, alpha=0.5)
    ax.set_xticks(
        list(range(len(build.verdicts))),
        [f"{v.state}\n{v.elements}" for v in build.verdicts],
        fontsize=8,
    )
    ax.set_title(chart_text(build.label), fontsize=10)
    ax.grid(True, axis="y", which="both", alpha=0.3)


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
