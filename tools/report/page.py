"""The page: the verdicts, the charts, the environment and the machine code of each build."""

import os
from collections.abc import Sequence
from typing import NamedTuple

import jinja2
from markupsafe import Markup

from report import charts, layout_stats, layout_summary, machine_code, summary
from report.analysis import BuildReport
from report.results import ELEMENT_COUNT
from report.stats import ALPHA, SIMULATED_RUNS

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "templates")


class Table(NamedTuple):
    columns: tuple[str, ...]
    rows: list[summary.Row]
    numeric: frozenset[int] = frozenset()


def render(builds: Sequence[BuildReport]) -> str:
    environment = jinja2.Environment(
        loader=jinja2.FileSystemLoader(TEMPLATES),
        autoescape=True,
        undefined=jinja2.StrictUndefined,
        trim_blocks=True,
        lstrip_blocks=True,
        keep_trailing_newline=True,
    )
    measured = [b for b in builds if any(b.decomposition.values())]
    # The charts are matplotlib's own SVG, their text escaped by it.
    times_chart = Markup(charts.times_chart(builds))
    decomposition_chart = Markup(charts.decomposition_chart(measured)) if measured else None
    return environment.get_template("index.html.j2").render(
        alpha=ALPHA,
        element_count=ELEMENT_COUNT,
        simulated_runs=SIMULATED_RUNS,
        headlines=[summary.headline(b) for b in builds],
        warnings=[(b.label, w) for b in builds for w in b.warnings],
        verdicts=Table(
            summary.TABLE_COLUMNS, list(summary.table_rows(builds)), summary.TABLE_NUMERIC
        ),
        times_chart=times_chart,
        layouts_chart=Markup(charts.layouts_chart(builds)),
        layout_builds=[
            (
                b.label,
                [layout_summary.dependence_words(v) for v in b.verdicts],
                Table(layout_summary.layout_columns(b), layout_summary.layout_rows(b)),
            )
            for b in builds
        ],
        spread_factor=layout_stats.SPREAD_FACTOR,
        counts=Table(
            layout_summary.COUNT_COLUMNS,
            list(layout_summary.count_rows(builds)),
            layout_summary.COUNT_NUMERIC,
        ),
        sizes=[(b.label, layout_summary.size_words(b)) for b in builds],
        decomposition_chart=decomposition_chart,
        decomposition=Table(
            summary.DECOMPOSITION_COLUMNS,
            list(summary.decomposition_rows(builds)),
            summary.DECOMPOSITION_NUMERIC,
        ),
        spread=Table(summary.SPREAD_COLUMNS, list(summary.spread_rows(builds))),
        environments=[(b.label, summary.environment_rows(b)) for b in builds],
        listings=[
            (b.label, machine_code.disassemble(b.results.context, results_folder(b)).items())
            for b in builds
        ],
    )


def results_folder(build: BuildReport) -> str:
    return os.path.dirname(os.path.abspath(build.results.path))
