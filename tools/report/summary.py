"""The report's words and figures: the headline and the tables, for the terminal and the page."""

from collections.abc import Iterator, Mapping, Sequence
from typing import Any

from report.analysis import BuildReport
from report.results import ELEMENT_COUNT, FORMS, is_number, printable
from report.verdicts import ALL_VERDICTS, Verdict

Row = tuple[str, ...]

TABLE_COLUMNS = (
    "build",
    "pass",
    "elements",
    "array ns",
    "xyz ns",
    "ratio",
    "95% CI",
    "p",
    "p (Holm)",
    "layouts",
    "processes",
    "repetitions",
    "CV",
    "verdict",
)
TABLE_NUMERIC = frozenset({2, 3, 4, 5, 7, 8, 9, 10, 11, 12})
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
SPREAD_COLUMNS = (
    "build",
    "ratio printed, 95% of runs",
    "runs printing above 1",
    "exactly 1",
    "below 1",
    "pass readings",
)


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


def verdict_text(v: Verdict) -> str:
    """The verdict, and for a layout-dependent pass the share of layouts each way."""
    if not v.layout_dependent or v.dependence is None:
        return v.verdict
    d = v.dependence
    return (
        f"{v.verdict}: classes faster in {d.classes_faster}, arrays faster in "
        f"{d.arrays_faster} of {v.layouts} layouts"
    )


def headline(build: BuildReport) -> str:
    cold = next(
        (v for v in build.verdicts if v.state == "cold" and v.elements == ELEMENT_COUNT), None
    )
    warm = [v for v in build.verdicts if v.state == "warm"]
    layouts = len(build.results.layouts)
    scope = "in one layout" if layouts == 1 else f"across {layouts} layouts"
    text = f"{build.label} on {machine(build.results.context)}, {scope}: "
    if cold:
        text += (
            f"the program's own pass (cold, {cold.elements} elements): {verdict_text(cold)}, "
            f"xyz/array = {cold.ratio:.3f}{interval_text(cold)}, p = {p_text(cold)}"
        )
    else:
        text += f"the program's own pass (cold, {ELEMENT_COUNT} elements) is not measured"
    if warm:
        counts = {verdict: sum(v.verdict == verdict for v in warm) for verdict in ALL_VERDICTS}
        text += "; warm: " + ", ".join(
            f"{verdict} at {count} of {len(warm)} sizes"
            for verdict, count in counts.items()
            if count
        )
    return text


def interval_text(v: Verdict) -> str:
    return "" if v.ci_low is None else f" (95% CI {v.ci_low:.3f}-{v.ci_high:.3f})"


def p_text(v: Verdict) -> str:
    if v.p_value is None:
        return "n/a"
    return f"{v.p_value:.4f}" + (" (smallest possible)" if v.at_smallest_p else "")


def table_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    for build in builds:
        for v in build.verdicts:
            ci = "n/a" if v.ci_low is None else f"{v.ci_low:.3f}-{v.ci_high:.3f}"
            yield (
                v.build,
                v.state,
                str(v.elements),
                f"{v.array_ns:.3f}",
                f"{v.xyz_ns:.3f}",
                f"{v.ratio:.3f}",
                ci,
                p_text(v),
                number(v.p_adjusted, 4),
                str(v.layouts),
                str(v.processes),
                str(v.repetitions),
                f"{v.cv:.0%}",
                verdict_text(v),
            )


def text_report(builds: Sequence[BuildReport]) -> str:
    """The headlines and the verdict table, as printed on the terminal."""
    rows = [TABLE_COLUMNS, *table_rows(builds)]
    widths = [max(len(row[i]) for row in rows) for i in range(len(TABLE_COLUMNS))]
    lines = [headline(build) for build in builds] + [""]
    for row in rows:
        cells = [
            cell.rjust(w) if i in TABLE_NUMERIC else cell.ljust(w)
            for i, (cell, w) in enumerate(zip(row, widths))
        ]
        lines.append("  ".join(cells).rstrip())
    return "\n".join(lines) + "\n"


def number(value: float | None, digits: int = 3) -> str:
    return "n/a" if value is None else f"{value:.{digits}f}"


def decomposition_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    for build in builds:
        for form in FORMS:
            parts = build.decomposition[form]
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


def spread_rows(builds: Sequence[BuildReport]) -> Iterator[Row]:
    for build in builds:
        s = build.spread
        if not s:
            yield (build.label, "not measured (needs both cold passes)", "", "", "", "")
            continue
        yield (
            build.label,
            f"{s.low:.3f}-{s.high:.3f}",
            f"{s.above_1:.0%}",
            f"{s.exactly_1:.0%}",
            f"{s.below_1:.0%}",
            f"array {s.array_ms[0]:.0f}-{s.array_ms[1]:.0f} ms, "
            f"xyz {s.xyz_ms[0]:.0f}-{s.xyz_ms[1]:.0f} ms",
        )


def caches_text(context: Mapping[str, Any]) -> str:
    caches = context.get("caches")
    if not isinstance(caches, list):
        return "not recorded"
    parts = []
    for cache in caches:
        if isinstance(cache, dict) and is_number(cache.get("size")):
            parts.append(
                f"L{cell_text(cache.get('level', '?'))} {cell_text(cache.get('type', ''))} "
                f"{int(cache['size']) // 1024} KiB "
                f"(shared by {cell_text(cache.get('num_sharing', '?'))})"
            )
    return "; ".join(parts) or "not recorded"


def environment_rows(build: BuildReport) -> list[tuple[str, str]]:
    context = build.results.context

    def field(key: str) -> str:
        value = context.get(key)
        return "not recorded" if value is None or value == "" else cell_text(value)

    scaling = context.get("cpu_scaling_enabled")
    return [
        ("results", build.results.path),
        ("host", field("host_name")),
        ("CPU", f"{field('cpu_model')}, {field('num_cpus')} CPUs at {field('mhz_per_cpu')} MHz"),
        ("caches", caches_text(context)),
        (
            "CPU frequency scaling",
            "on" if scaling is True else "off" if scaling is False else "not recorded",
        ),
        ("load average", field("load_avg")),
        ("compiler", field("compiler")),
        ("build type", field("build_type")),
        ("flags of the measured code", field("cxx_flags")),
        (
            "Google Benchmark's own build type",
            f"{field('library_build_type')} (its bookkeeping, not the measured loops)",
        ),
        ("executable", field("executable")),
        ("date", field("date")),
    ]


def cell_text(value: object) -> str:
    """A value of the results' context as a reader writes it: a list of numbers as "0.50, 0.25"."""
    if isinstance(value, list) and all(is_scalar(item) for item in value):
        return ", ".join(f"{item:.2f}" if is_number(item) else scalar_text(item) for item in value)
    if is_scalar(value):
        return scalar_text(value)
    # Nested values are no setting of one line, and could be nested past Python's stack.
    return "(not a plain value)"


def is_scalar(value: object) -> bool:
    return value is None or isinstance(value, (str, int, float))


def scalar_text(value: object) -> str:
    if isinstance(value, bool) or value is None:
        return {True: "true", False: "false", None: "null"}[value]
    return str(value)
