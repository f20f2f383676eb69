"""The page: the verdicts, the charts, the environment and the machine code of each build."""

import os
from collections.abc import Sequence
from typing import NamedTuple

import jinja2
from markupsafe import Markup

from report.words import cause_tables, causes_summary, context_summary, effect_words

from report.files import charts
from report.model import precision
from report.model.analysis import BuildReport
from report.model.margin import MARGIN_PERCENT, equal_within
from report.model.stats import ALPHA
from report.reading import machine_code
from report.reading.results import ELEMENT_COUNT
from report.words import layout_summary
from report.words import state_summary, summary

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
    fitted = [b for b in builds if any(v.fit for v in b.verdicts)]
    # The charts are matplotlib's own SVG, their text escaped by it.
    times_chart = Markup(charts.times_chart(builds))
    decomposition_chart = Markup(charts.decomposition_chart(measured)) if measured else None
    margin = next((v.margin_percent for b in builds for v in b.verdicts), MARGIN_PERCENT)
    confidence = next((v.confidence for b in builds for v in b.verdicts), 1 - ALPHA)
    return environment.get_template("index.html.j2").render(
        alpha=ALPHA,
        margin=margin,
        equal=equal_within(margin),
        confidence=confidence,
        passes=sum(len(b.verdicts) for b in builds),
        element_count=ELEMENT_COUNT,
        alignment_flags=causes_summary.ALIGNMENT_FLAGS,
        timed_units=causes_summary.timed_units(builds[0].results.forms.units if builds else ()),
        one_layout=[b.label for b in builds if len(b.results.layouts) == 1],
        headlines=[summary.headlines(b) for b in builds],
        warnings=[(b.label, w) for b in builds for w in b.warnings],
        verdicts=Table(
            summary.table_columns(builds), list(summary.table_rows(builds)), summary.TABLE_NUMERIC
        ),
        effects=Table(
            effect_words.EFFECT_COLUMNS,
            list(effect_words.effect_rows(builds)),
            effect_words.EFFECT_NUMERIC,
        ),
        form_times=Table(
            effect_words.FORM_COLUMNS,
            list(effect_words.form_rows(builds)),
            effect_words.FORM_NUMERIC,
        ),
        effect_confidence=next(
            (v.effects.contrast_confidence for b in builds for v in b.verdicts if v.effects), None
        ),
        effect_family=next((v.effects.family for b in builds for v in b.verdicts if v.effects), 0),
        times_chart=times_chart,
        state_lines=state_summary.state_lines(builds),
        state_table=Table(
            state_summary.STATE_COLUMNS,
            list(state_summary.state_rows(builds)),
            state_summary.STATE_NUMERIC,
        ),
        fitted=bool(fitted),
        design_layouts=design_layouts(fitted),
        layouts_chart=Markup(charts.layouts_chart(fitted)) if fitted else None,
        cause_table=Table(
            cause_tables.CAUSE_COLUMNS,
            list(cause_tables.cause_rows(builds)),
            cause_tables.CAUSE_NUMERIC,
        ),
        model_table=Table(cause_tables.MODEL_COLUMNS, list(cause_tables.model_rows(builds))),
        layout_builds=[
            (b.label, Table(layout_summary.layout_columns(b), layout_summary.layout_rows(b)))
            for b in builds
            if len(b.results.layouts) > 1
        ],
        counts=Table(
            layout_summary.count_columns(builds),
            list(layout_summary.count_rows(builds)),
            layout_summary.count_numeric(builds),
        ),
        sizes=[(b.label, layout_summary.size_words(b)) for b in builds],
        decomposition_chart=decomposition_chart,
        decomposition=Table(
            summary.DECOMPOSITION_COLUMNS,
            list(summary.decomposition_rows(builds)),
            summary.DECOMPOSITION_NUMERIC,
        ),
        program=Table(summary.PROGRAM_COLUMNS, list(summary.program_rows(builds))),
        program_words=[(b.label, line) for b in builds if (line := causes_summary.program_line(b))],
        environments=[(b.label, context_summary.environment_rows(b)) for b in builds],
        precision=[
            (b.label, line) for b in builds if (line := precision.more_processes_line(b.verdicts))
        ],
        listings=[
            (
                b.label,
                machine_code.disassemble(
                    b.results.context, results_folder(b), b.results.forms
                ).items(),
            )
            for b in builds
        ],
    )


def design_layouts(fitted: Sequence[BuildReport]) -> str:
    """How many layouts the fitted builds' designs hold: 32, or 64 for a table of five forms or
    more, in words ("32 or 64") where builds differ."""
    sizes = {v.design_layouts for b in fitted for v in b.verdicts if v.fit}
    return " or ".join(str(size) for size in sorted(sizes))


def results_folder(build: BuildReport) -> str:
    return os.path.dirname(os.path.abspath(build.results.path))
