"""The report's words and figures: the headline and the tables, for the terminal and the page."""

import math
from collections.abc import Iterator, Mapping, Sequence
from typing import Any

from report.words import causes_summary

from report.model import stats
from report.model.analysis import BuildReport
from report.reading.results import ELEMENT_COUNT
from report.words import effect_words, state_summary
from report.words.cells import Row, number
from report.words.context_summary import cell_text
from tool_io.input_file import is_number, printable
from report.model.margin import kind_words
from report.model.verdict_records import Verdict

DECOMPOSITION_COLUMNS = (
    "build",
    "form",
    "additions ns",
    "call ns",
    "first touch ns",
    "first touch share",
    "cold pass ns",
    "page faults per element",
    "first-touch ns per page fault",
)
DECOMPOSITION_NUMERIC = frozenset({2, 3, 4, 5, 6, 8})
PROGRAM_COLUMNS = (
    "build",
    "runs",
    "printing above 1",
    "exactly 1",
    "below 1",
    "not a number",
    "ratio printed, 95% of runs",
    "median pass readings",
    "correlation of the passes",
    "ratio of the mean times (95% CI)",
    "predicted where its code sits",
)


def table_columns(builds: Sequence[BuildReport]) -> tuple[str, ...]:
    confidence = next((v.confidence for b in builds for v in b.verdicts), 1 - stats.ALPHA)
    return (
        "build",
        "pass",
        "elements",
        "array ns/element",
        "xyz ns/element",
        "ratio",
        f"{confidence:.1%} CI",
        "p",
        "p (adjusted)",
        "verdict",
        "as built",
        "aligned",
        "largest cause of the ratio",
        "layouts",
        "processes",
        "repetitions",
        "CV",
    )


TABLE_NUMERIC = frozenset({2, 3, 4, 5, 7, 8, 10, 11, 13, 14, 15, 16})


def machine(context: Mapping[str, Any]) -> str:
    cpu = context.get("cpu_model")
    cpus = context.get("num_cpus")
    host = context.get("host_name")
    parts = [cell_text(cpu) if cpu else "an unnamed CPU"]
    if is_number(cpus):
        parts.append(f"{cpus} CPUs")
    if is_number(context.get("mhz_per_cpu")):
        parts.append(f"{context['mhz_per_cpu']:.0f} MHz")
    return printable(f"{host or 'an unnamed host'} ({', '.join(parts)})", 160)


def times_cells(v: Verdict) -> tuple[str, str, str]:
    """The two forms' times and their ratio as printed, the one the other's to the printed
    digits: the ratio to three decimals, the times to four significant figures (enough that
    their printed ratio can always round to it), the xyz time the nearest of the array time
    times the ratio that does."""
    digits = max(0, 3 - math.floor(math.log10(v.array_ns)))
    ratio = f"{v.ratio:.3f}"
    array = round(v.array_ns, digits)
    nearest = round(array * v.ratio * 10**digits)
    # Four figures space the quotients at most 0.001 apart: one of three neighbours rounds so.
    units = next(
        units
        for units in (nearest, nearest - 1, nearest + 1)
        if f"{units / 10**digits / array:.3f}" == ratio
    )
    return f"{array:.{digits}f}", f"{units / 10**digits:.{digits}f}", ratio


def headline(build: BuildReport) -> str:
    """The answer: for the program's own pass first, then the warm passes in brief."""
    cold = causes_summary.cold(build)
    warm = [v for v in build.verdicts if v.state == "warm"]
    if len(build.results.layouts) == 1:
        scope, condition = (
            "in one layout (its answer may be an accident of where the code sits)",
            "",
        )
    else:
        design = next((v.design_layouts for v in build.verdicts), 0)
        scope = f"across {design} layouts of a balanced design"
        condition = " where no routine or loop crosses a line"
    text = f"{build.label} on {machine(build.results.context)}, {scope}: "
    if cold:
        text += (
            f"in the program's own pass (cold, {cold.elements} elements){condition}, "
            f"xyz/array = {cold.ratio:.3f}{interval_text(cold)}: {cold.verdict}"
        )
    else:
        text += f"the program's own pass (cold, {ELEMENT_COUNT} elements) is not measured"
    if warm:
        kinds = list(dict.fromkeys(v.kind for v in warm))
        text += "; warm: " + ", ".join(
            f"{kind_words(kind, warm[0].margin_percent)} at "
            f"{sum(v.kind is kind for v in warm)} of {len(warm)} sizes"
            for kind in kinds
        )
    moved = [p for p in build.states if p.moves_ratio]
    if moved:
        # The verdicts mix both states; where they disagree, the state the machine spent most
        # time in gives the answer a rerun in that state would see.
        text += "; the machine's state moves the ratio, " + "; ".join(
            state_summary.answer_words(p) for p in moved
        )
    return text + "."


def headlines(build: BuildReport) -> list[str]:
    """The answer and which difference carries it, then the causes, then the user's build, the
    fix and the program."""
    found = [
        headline(build),
        effect_words.carrier_line(build),
        causes_summary.causes_line(build),
        causes_summary.own_build_line(build),
        causes_summary.program_line(build),
    ]
    return [line for line in found if line]


def interval_text(v: Verdict) -> str:
    if v.ci_low is None or v.ci_high is None:
        return ""
    return f" ({v.confidence:.1%} CI {v.ci_low:.3f}-{v.ci_high:.3f})"


def p_text(v: Verdict) -> str:
    if v.p_value is None:
        return "n/a"
    return f"{v.p_value:.4g}" + (" (smallest possible)" if v.at_smallest_p else "")


def largest_cause(v: Verdict) -> str:
    """The largest named causes of the ratio, the largest first, each with its effect."""
    if not v.fit:
        return "n/a"
    largest = v.largest_causes()
    if not largest:
        return "none named"
    return "; ".join(
        f"{c.effect.factor} ({causes_summary.change(c.effect.effect)})" for c in largest
    )


def layout_ratio(v: Verdict, role: str) -> str:
    layout = v.of_role(role)
    return "n/a" if layout is None else f"{layout.ratio:.3f}"


def table_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    for build in builds:
        for v in build.verdicts:
            ci = "n/a" if v.ci_low is None else f"{v.ci_low:.3f}-{v.ci_high:.3f}"
            yield (
                v.build,
                v.state,
                str(v.elements),
                *times_cells(v),
                ci,
                p_text(v),
                number(v.p_adjusted, 4),
                v.verdict,
                layout_ratio(v, "as built") if v.layouts > 1 else "n/a",
                layout_ratio(v, "aligned"),
                largest_cause(v),
                str(v.layouts),
                str(v.processes),
                str(v.repetitions),
                f"{v.cv:.0%}",
            )


def text_report(builds: Sequence[BuildReport]) -> str:
    """The headlines and the verdict table, as printed on the terminal."""
    columns = table_columns(builds)
    rows = [columns, *table_rows(builds)]
    widths = [max(len(row[i]) for row in rows) for i in range(len(columns))]
    lines = [line for build in builds for line in headlines(build)] + [""]
    for row in rows:
        cells = [
            cell.rjust(w) if i in TABLE_NUMERIC else cell.ljust(w)
            for i, (cell, w) in enumerate(zip(row, widths))
        ]
        lines.append("  ".join(cells).rstrip())
    return "\n".join(lines) + "\n"


def decomposition_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    for build in builds:
        for form, parts in build.decomposition.items():
            if not parts:
                yield (
                    build.label,
                    form,
                    "not measured (needs warm and cold at "
                    f"{ELEMENT_COUNT} through the call and warm in line)",
                    *[""] * 6,
                )
                continue
            share = parts.first_touch / parts.cold if parts.cold else None
            yield (
                build.label,
                form,
                number(parts.additions),
                number(parts.call),
                number(parts.first_touch),
                "n/a" if share is None else f"{share:.0%}",
                number(parts.cold),
                f"{number(parts.faults_cold, 5)} cold, {number(parts.faults_warm, 5)} warm",
                number(parts.ns_per_fault, 0),
            )


def program_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    for build in builds:
        f = build.program
        if not f:
            yield (build.label, "not run (only the report target runs the program)", *[""] * 9)
            continue
        predicted = build.program_predicted
        yield (
            build.label,
            str(f.runs),
            f"{f.above_1:.0%}",
            f"{f.exactly_1:.0%}",
            f"{f.below_1:.0%}",
            f"{f.not_a_number:.0%}",
            f"{f.printed_low:.3f}-{f.printed_high:.3f}",
            f"array {f.array_ms:.0f} ms, xyz {f.xyz_ms:.0f} ms",
            number(f.correlation, 2),
            number(f.ratio) + ("" if f.ci_low is None else f" ({f.ci_low:.3f}-{f.ci_high:.3f})"),
            "n/a"
            if predicted is None
            else f"{predicted.value:.3f} ({predicted.ci_low:.3f}-{predicted.ci_high:.3f})",
        )
