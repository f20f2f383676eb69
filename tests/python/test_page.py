"""The page, made from its template with every outside string escaped."""

import contextlib
import dataclasses
import os
import re
import shutil
import tempfile
import unittest
from collections.abc import Iterator
from types import SimpleNamespace
from typing import Any

import numpy

import design_fixtures as design
from design_fixtures import PLACEMENT, PROGRAM_RUNS
from fixtures import (
    COLD,
    HOSTILE,
    MARKUP_CONTEXT,
    analysed,
    measurements,
    escaped,
    markup,
    pair,
    results,
    setting,
    spaced,
)
from form_tables import TWO_FORMS

from report.words import causes_summary, context_summary, layout_summary

from report.model import machine_state

from report.files import page
from report.model.analysis import analyse
from report.model.causes import Effect
from report.model.verdict_records import Cause, LayoutVerdict, Verdict
from report.reading.companion_json import load_document
from report.reading.measurements import load
from report.words import state_summary, summary

UNITS = TWO_FORMS.units


def every_pass(array: list[float], xyz: list[float]) -> dict[str, list[float]]:
    """The passes of every section of the page."""
    return pair(array, xyz, ("call/warm/512", "in_line/warm/1000000", "call/warm/1000000", COLD))


class Page(unittest.TestCase):
    def test_outside_text_is_escaped_on_the_page(self) -> None:
        builds = analysed(results(pair(spaced(2.0), spaced(3.0)), HOSTILE))
        text = page.render(builds)
        self.assertNotIn("<script", text)
        self.assertNotIn("<b>host", text)
        self.assertNotIn("<i>", text)
        self.assertIn("&lt;script&gt;", text)
        self.assertEqual(builds[0].verdicts[0].build, HOSTILE["compiler"])

    def test_every_outside_string_is_text_wherever_it_lands(self) -> None:
        path = markup("path") + ".json"
        builds = analyse([load_document(results(every_pass(NS, XYZ), MARKUP_CONTEXT), path)])
        text = page.render(builds)
        self.assertNotIn("<i class=", text)
        for field in [*MARKUP_CONTEXT, "path"]:
            with self.subTest(field):
                self.assertIn(escaped(field), text)
        # In the warnings (the build type and the flags) and in why there is no machine code.
        warnings = re.search(r'<div class="warnings".*?</div>', text, re.S)
        assert warnings is not None
        for field in ("compiler", "build_type", "cxx_flags"):
            self.assertIn(escaped(field), warnings.group(0))
        self.assertEqual(
            text.count(f'<p class="missing">Not available: {escaped("executable")}'), 2
        )

    def test_sections_of_each_build(self) -> None:
        builds = analysed(
            results(pair(spaced(2.0), spaced(3.0)), {"compiler": "first"}),
            results(pair(spaced(2.0, 3), spaced(3.0, 3)), {"compiler": "second"}),
        )
        text = page.render(builds)
        for fragment in (
            '<table id="verdicts">',
            '<svg id="chart-times"',
            '<table id="decomposition">',
            '<table id="program-spread">',
            '<h2 id="counts">',
            '<h2 id="machine-code">',
            "<li>second: fewer than 9 repetitions (3)",
        ):
            self.assertIn(fragment, text)
        for label in ("first", "second"):
            self.assertIn(f"<h3>{label}</h3>", text)
            # Before anything else, that its answer is one placement's.
            notice = text.index(f"<strong>{label}: one layout.</strong>")
            self.assertLess(notice, text.index('<div class="headline">'))
        # One layout has no causes to name.
        self.assertNotIn('<svg id="chart-layouts"', text)
        self.assertNotIn('<table id="layouts-1">', text)
        # Neither build has the passes the decomposition needs, so it has no chart.
        self.assertNotIn("chart-decomposition", text)
        # A headline without an interval gives none, and a single results file no sizes.
        self.assertIn("xyz/array = 1.498: too few repetitions to tell; warm:", text)
        self.assertIn("<li>second: not recorded.</li>", text)
        # Two routines a build without machine code, and no counts from a single results file.
        self.assertEqual(text.count('<p class="missing">'), 5)


NS, XYZ = spaced(2.0), spaced(3.0)
VECTOR_LOOP = design.VECTOR_LOOP_LINE


def moved_aligned(v: Verdict, factor: float) -> Iterator[LayoutVerdict]:
    """A pass's layouts, the aligned one's ratio and interval moved by FACTOR."""
    for layout in v.per_layout:
        if layout.role != "aligned" or layout.ci_low is None or layout.ci_high is None:
            yield layout
            continue
        compared = layout.against_prediction
        yield dataclasses.replace(
            layout,
            ratio=layout.ratio * factor,
            ci_low=layout.ci_low * factor,
            ci_high=layout.ci_high * factor,
            against_prediction=compared
            and dataclasses.replace(
                compared,
                value=compared.value * factor,
                ci_low=compared.ci_low * factor,
                ci_high=compared.ci_high * factor,
            ),
        )


class Figures(unittest.TestCase):
    """What the page says is what its figures show."""

    def test_the_headline_is_of_the_programs_own_pass(self) -> None:
        # A cold pass of another size, and before it in the table, says the opposite.
        samples = every_pass(NS, XYZ) | pair(XYZ, NS, ("call/cold/512",))
        (build,) = analysed(results(samples))
        self.assertEqual(
            [(v.state, v.elements) for v in build.verdicts if v.state == "cold"],
            [("cold", 512), ("cold", 1000000)],
        )
        self.assertIn(
            "in the program's own pass (cold, 1000000 elements), xyz/array = 1.490 (98.8% CI "
            "1.466-1.515): arrays faster by 46.6-51.5%;",
            summary.headline(build),
        )
        (build,) = analysed(results(pair(NS, XYZ, ("call/warm/512", "call/cold/512"))))
        self.assertIn(
            "the program's own pass (cold, 1000000 elements) is not measured",
            summary.headline(build),
        )

    def test_the_program_among_the_causes(self) -> None:
        (build,) = analyse([design.build(effects=PLACEMENT, program=PROGRAM_RUNS)])
        (row,) = summary.program_rows([build])
        cells = dict(zip(summary.PROGRAM_COLUMNS, row))
        self.assertEqual(
            [cells[c] for c in ("runs", "printing above 1", "exactly 1", "below 1")],
            ["4", "0%", "50%", "50%"],
        )
        self.assertEqual(cells["ratio printed, 95% of runs"], "0.800-1.000")
        self.assertRegex(
            cells["ratio of the mean times (95% CI)"], r"^0\.900 \([01]\.[0-9]{3}-[01]\.[0-9]{3}\)$"
        )
        # Its add_arrays crosses a line, which the model says slows the array form.
        line = causes_summary.program_line(build)
        assert line is not None
        self.assertIn(
            "In its own pass (cold, 1000000 elements), the program's own executable puts "
            "add_arrays across a 64-byte line; its 4 runs measured 0.900",
            line,
        )
        assert build.program_predicted is not None
        self.assertAlmostEqual(build.program_predicted.value, 1 / 1.19, delta=0.02)

    def test_machine_code_from_beside_the_results_wherever_the_page_is_made(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            os.makedirs(os.path.join(directory, "run", "bin"))
            shutil.copy(setting("COMPANION"), os.path.join(directory, "run", "bin", "bench"))
            path = os.path.join(directory, "run", "results.json")
            (build,) = analyse(
                [load_document(results(pair(NS, XYZ), {"executable": "bin/bench"}), path)]
            )
            with contextlib.chdir(directory):
                text = page.render([build])
        self.assertNotIn('<p class="missing">Not available', text)
        self.assertIn('<pre class="disassembly">', text)

    def test_what_the_cold_pass_is_made_of_says_what_it_is(self) -> None:
        text = page.render(analysed(results(every_pass(NS, XYZ))))
        self.assertIn("<th>first-touch ns per page fault</th>", text)
        self.assertIn("The split is by subtraction", text)
        self.assertIn("down from 0 below the axis", text)

    def test_environment_cells_are_written_as_a_reader_writes_them(self) -> None:
        context = {"load_avg": [0.5, 0.25, 0.0], "num_cpus": 8, "date": True}
        (build,) = analysed(results(pair(NS, XYZ), context))
        rows = dict(context_summary.environment_rows(build))
        self.assertEqual(rows["load average"], "0.50, 0.25, 0.00")
        self.assertEqual(rows["date"], "true")
        self.assertEqual(rows["CPU"], "not recorded, 8 CPUs at not recorded MHz")
        self.assertEqual(rows["CPU frequency scaling"], "off")
        # The library says off where the system shows nothing to read.
        hidden = {"cpu_scaling_enabled": False, "cpu_frequency_scaling_visible": "false"}
        (build,) = analysed(results(pair(NS, XYZ), hidden))
        self.assertEqual(
            dict(context_summary.environment_rows(build))["CPU frequency scaling"],
            "not visible (the system shows no cpufreq interface)",
        )
        context = {"load_avg": [[0.5]], "host_name": {"name": "x"}}
        (build,) = analysed(results(pair(NS, XYZ), context))
        rows = dict(context_summary.environment_rows(build))
        self.assertEqual(rows["load average"], "(not a plain value)")
        self.assertEqual(rows["host"], "(not a plain value)")

    def test_the_memory_settings_as_the_companion_read_them(self) -> None:
        # (case, the context, the rows: huge pages, their defragmentation, randomisation)
        cases: list[tuple[str, dict[str, Any], list[str]]] = [
            (
                "as read",
                {
                    "transparent_hugepage_enabled": "always [madvise] never",
                    "transparent_hugepage_defrag": "not visible",
                    "randomize_va_space": "1",
                    "allocator_tunables": "MALLOC_ARENA_MAX=2 <b>",
                },
                ["always [madvise] never", "not visible", "1 (on, not the heap)"],
            ),
            ("an older companion", {}, ["not recorded"] * 3),
            ("a level of no meaning", {"randomize_va_space": "7"}, ["not recorded"] * 2 + ["7"]),
            (
                "no string",
                {"transparent_hugepage_enabled": ["always"], "randomize_va_space": 2},
                ["not recorded"] * 3,
            ),
        ]
        names = [
            "transparent huge pages",
            "transparent huge pages' defragmentation",
            "address-space layout randomisation",
        ]
        for case, context, shown in cases:
            with self.subTest(case):
                (build,) = analysed(results(pair(NS, XYZ), context))
                rows = dict(context_summary.environment_rows(build))
                self.assertEqual([rows[name] for name in names], shown)
        text = page.render(analysed(results(pair(NS, XYZ), cases[0][1])))
        self.assertIn("<th>allocator tunables</th><td>MALLOC_ARENA_MAX=2 &lt;b&gt;</td>", text)


class Words(unittest.TestCase):
    def test_the_machine_in_the_headline(self) -> None:
        context = {"cpu_model": "EPYC", "num_cpus": 15, "mhz_per_cpu": 2445.4, "host_name": "vm"}
        self.assertEqual(summary.machine(context), "vm (EPYC, 15 CPUs, 2445 MHz)")

    def test_the_terminal_table_keeps_its_columns(self) -> None:
        (build,) = analyse([design.build(effects=PLACEMENT)])
        lines = summary.text_report([build]).splitlines()
        table = lines[lines.index("") + 1 :]
        # Every row's cells start where the header's do.
        starts = [
            line.index(" warm ") if " warm " in line else line.index(" cold ") for line in table[1:]
        ]
        self.assertEqual(set(starts), {table[0].index(" pass ")})

    def test_a_layouts_offsets_in_brief(self) -> None:
        (build,) = analyse([design.build()])
        three = "0, 0, 128; 64, 0, 128; 128, 0, 128"
        # (offsets recorded, as written)
        cases = [(5, f"{three}; and 2 more"), (4, f"{three}; and 1 more"), (3, three)]
        for count, text in cases:
            with self.subTest(count=count):
                layout = dataclasses.replace(
                    build.verdicts[0].per_layout[1],
                    buffer_offsets=tuple((64 * i, 0, 128) for i in range(count)),
                )
                self.assertEqual(layout_summary.offsets_text(layout), text)

    def test_the_headline_names_the_main_causes(self) -> None:
        effects = {design.OPERATOR_LINE: {"xyz": 1.19}, design.DATA: {"xyz": 1.04}}
        (build,) = analyse([design.build(effects=effects, process_noise=0.002)])
        assert all(c.named for c in build.verdicts[0].causes if c.effect.effect > 1.03)
        line = causes_summary.causes_line(build)
        assert line is not None
        self.assertIn("where xyz::operator+ crosses a 64-byte line, xyz takes +19%", line)
        # 4% is not half of 19%: in the table, not the headline.
        self.assertNotIn("offset in a page", line)

    def test_the_headline_counts_the_causes_of_the_ratio(self) -> None:
        (build,) = analyse([design.build(effects=PLACEMENT, process_noise=0.005)])
        # Only causes of the ratio named, as where the forms' own effects fall short of Holm.
        only_ratio = dataclasses.replace(
            build,
            verdicts=tuple(
                dataclasses.replace(
                    v, causes=tuple(c for c in v.causes if c.effect.response == "ratio")
                )
                for v in build.verdicts
            ),
        )
        line = causes_summary.causes_line(only_ratio)
        assert line is not None
        self.assertTrue(line.startswith("Placement moves the ratio in the warm passes: "), line)
        self.assertIn(
            "where the vector loop's body crosses a 64-byte line, xyz/array moves +20%", line
        )
        self.assertNotIn("takes", line)
        self.assertNotIn("No placement", line)

    def test_a_cause_of_the_cold_pass_alone_is_said_beside_the_warm_passes_none(self) -> None:
        (build,) = analyse([design.build(effects=PLACEMENT, process_noise=0.005)])
        warm, cold = build.verdicts
        quiet = dataclasses.replace(build, verdicts=(dataclasses.replace(warm, causes=()), cold))
        line = causes_summary.causes_line(quiet)
        assert line is not None
        self.assertTrue(
            line.startswith(
                "No placement the layouts vary moves either form or their ratio in the warm "
                "passes. Placement moves the forms and their ratio in the cold pass of 1000000 "
                "elements: where "
            ),
            line,
        )

    def test_a_cause_counts_by_its_largest_effect_over_the_passes(self) -> None:
        (build,) = analyse([design.build(effects=PLACEMENT, process_noise=0.005)])
        warm = build.verdicts[0]

        def named(*effects: tuple[str, float]) -> tuple[Cause, ...]:
            return tuple(Cause(Effect(f, "ratio", e, e, e, 0.0), 0.0) for f, e in effects)

        # The vector loop's body +20% in one pass and +2% in the other; operator+ +12% and
        # add_arrays -15% in one.
        passes = (
            dataclasses.replace(
                warm,
                causes=named(
                    (design.OPERATOR_LINE, 1.12),
                    (VECTOR_LOOP, 1.20),
                    (design.ADD_ARRAYS_LINE, 0.85),
                ),
            ),
            dataclasses.replace(warm, elements=8192, causes=named((VECTOR_LOOP, 1.02))),
        )
        line = causes_summary.causes_line(dataclasses.replace(build, verdicts=passes))
        assert line is not None
        # In the order of their largest change: +20%, -15%, +12%.
        self.assertRegex(
            line,
            f"where {VECTOR_LOOP}, xyz/array moves \\+2% to \\+20%; "
            f"where {design.ADD_ARRAYS_LINE}, xyz/array moves -15%; "
            f"where {re.escape(design.OPERATOR_LINE)}, xyz/array moves \\+12%\\.",
        )

    def test_the_largest_causes_by_size_each_named(self) -> None:
        (build,) = analyse([design.build(effects=PLACEMENT, process_noise=0.005)])
        v = build.verdicts[0]
        # (factor, effect on the ratio, named): the largest on the log scale is -17%.
        table = (
            (design.OPERATOR_LINE, 1.12, True),
            (design.ADD_ARRAYS_LINE, 0.83, True),
            (design.VECTOR_LOOP_LINE, 1.18, True),
            (design.ARRAY_LOOP_LINE, 1.03, True),
            (design.DATA, 1.5, False),
        )
        made = tuple(
            Cause(Effect(factor, "ratio", effect, effect, effect, 0.0), 0.0 if named else 1.0)
            for factor, effect, named in table
        )
        self.assertEqual(
            summary.largest_cause(dataclasses.replace(v, causes=made)),
            "the vector loop's body crosses a 64-byte line (+18%); "
            "add_arrays crosses a 64-byte line (-17%); "
            "xyz::operator+ crosses a 64-byte line (+12%)",
        )

    def test_the_printed_ratio_is_the_printed_times_ratio(self) -> None:
        rng = numpy.random.default_rng(21)
        base = dataclasses.replace(analysed(results(pair(NS, XYZ)))[0].verdicts[0])
        # Times from 0.1 to 100 ns an element, ratios from 1/2 to 2, and a few awkward ones.
        cases = [(1.5625, 0.98749), (1.562, 0.988), (0.61, 1.0005), (15.3, 0.5005), (1.0, 1.0)]
        cases += zip(10 ** rng.uniform(-1, 2, 3000), 2 ** rng.uniform(-1, 1, 3000))
        for array, ratio in cases:
            v = dataclasses.replace(base, array_ns=array, xyz_ns=array * ratio, ratio=ratio)
            array_text, xyz_text, ratio_text = summary.times_cells(v)
            with self.subTest(array=array, ratio=ratio):
                self.assertEqual(f"{float(xyz_text) / float(array_text):.3f}", ratio_text)
                self.assertEqual(ratio_text, f"{ratio:.3f}")
                # Four significant figures, the xyz time within a unit and a half of the printed
                # array time times the ratio.
                self.assertEqual(len(array_text.replace(".", "").lstrip("0")), 4)
                unit = 10.0 ** -len(xyz_text.partition(".")[2])
                wanted = float(array_text) * ratio
                self.assertLessEqual(abs(float(xyz_text) - wanted), 1.5 * unit + 1e-12)
        # And on the table of a build across layouts, whose times come from their own fits.
        (build,) = analyse([design.build(ratio=0.97, effects=PLACEMENT, process_noise=0.02)])
        for row in summary.table_rows([build]):
            cells = dict(zip(summary.table_columns([build]), row))
            array, xyz = float(cells["array ns/element"]), float(cells["xyz ns/element"])
            self.assertEqual(f"{xyz / array:.3f}", cells["ratio"])

    def test_no_cause_to_name(self) -> None:
        (build,) = analyse([design.build(process_noise=0.002)])
        self.assertEqual(
            causes_summary.causes_line(build),
            "No placement the layouts vary moves either form or their ratio in the warm passes.",
        )

    def test_the_aligned_layout_against_its_own_prediction(self) -> None:
        (build,) = analyse([design.build(effects=PLACEMENT, process_noise=0.005)])
        line = causes_summary.aligned_line(build.verdicts, UNITS)
        self.assertEqual(
            line,
            "The aligned layout, the timed code's 2 units (src/xyz.cpp and bench/passes.cpp) "
            "built with -falign-functions=64 -falign-loops=64, still puts add_arrays and the "
            "vector loop's body across a 32-byte window and gives 0.998 in the warm pass and "
            "0.998 in the cold pass. Its interval and the model's for its placement agree in "
            "every pass.",
        )
        # Measured 6% above its prediction in the warm pass alone: that pass is named.
        warm, cold = build.verdicts
        moved = dataclasses.replace(warm, per_layout=tuple(moved_aligned(warm, 1.06)))
        line = causes_summary.aligned_line([moved, cold], UNITS)
        assert line is not None
        self.assertRegex(
            line,
            r" At warm 512 \(measured / predicted 1\.0[56][0-9], 97\.5% CI 1\.0[0-9]{2}-1\.[01]"
            r"[0-9]{2}\) it measured further from what the model predicts for its placement than "
            r"their two intervals allow: something the model does not hold moves it\.$",
        )
        # Without a comparison with its prediction, its measure alone.
        bare = [
            dataclasses.replace(
                v,
                per_layout=tuple(
                    (
                        dataclasses.replace(o, ci_low=None, ci_high=None, against_prediction=None)
                        if o.role == "aligned"
                        else o
                    )
                    for o in v.per_layout
                ),
            )
            for v in build.verdicts
        ]
        line = causes_summary.aligned_line(bare, UNITS)
        assert line is not None
        self.assertTrue(
            line.endswith("and gives 0.998 in the warm pass and 0.998 in the cold pass.")
        )

    def test_the_program_line_speaks_of_its_own_pass_alone(self) -> None:
        (build,) = analyse([design.build(effects=PLACEMENT, program=PROGRAM_RUNS)])
        # add_arrays across a line, named as a cause of the warm pass's ratio but not the cold's.
        warm, cold = build.verdicts
        quiet = dataclasses.replace(build, verdicts=(warm, dataclasses.replace(cold, causes=())))
        line = causes_summary.program_line(quiet)
        assert line is not None
        self.assertIn(
            "the program's own executable puts none of its code where a placement moves that "
            "pass's ratio;",
            line,
        )
        self.assertNotIn("warm", line)

    def test_changes_and_ranges_as_a_reader_writes_them(self) -> None:
        for values, text in (
            ([1.14, 1.19], "+14% to +19%"),
            ([0.84], "-16%"),
            ([0.999, 1.001], "+0%"),
        ):
            with self.subTest(values=values):
                self.assertEqual(causes_summary.change_span(values), text)
        self.assertEqual(causes_summary.span([1.3141, 1.3962]), "1.314-1.396")
        self.assertEqual(causes_summary.span([1.0001, 1.0002]), "1.000")


class LayoutSections(unittest.TestCase):
    def test_the_layout_table_shows_where_each_loops_call_sits(self) -> None:
        (build,) = analyse([design.build(calls=True)])
        columns = layout_summary.layout_columns(build)
        self.assertIn("array loop's call at (mod 64)", columns)
        self.assertIn("vector loop's call at (mod 64)", columns)
        loop, call = (columns.index(f"vector loop{part} at (mod 64)") for part in ("", "'s call"))
        # Where the vector loop starts at 48 of its line, its call 14 bytes in crosses the line.
        calls = {
            row[call] for row in layout_summary.layout_rows(build) if row[loop].startswith("48")
        }
        self.assertEqual(calls, {"62, crosses line and window"})
        self.assertIn("array loop's call 5 bytes", layout_summary.size_words(build))

    def test_each_layout_and_the_counts_on_the_page(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            builds = analyse([load(measurements(directory, [0.83] * 6 + [1.0] * 8 + [1.19] * 2))])
        text = page.render(builds)
        table = re.search(r'<table id="layouts-1">.*?</table>', text, re.S)
        assert table is not None
        # A row a layout, the user's build named as such, and where each function starts.
        self.assertEqual(table.group(0).count("<tr>"), 1 + 16)
        self.assertIn("as built (the user&#39;s build)", table.group(0))
        self.assertIn(
            "<td>design 2</td><td>32, crosses line and window</td><td>0</td>", table.group(0)
        )
        counts = re.search(r'<table id="counts">.*?</table>', text, re.S)
        assert counts is not None
        # Per pass, the two forms side by side.
        self.assertEqual(counts.group(0).count("<tr>"), 1 + 2)
        self.assertRegex(counts.group(0), r'19\.00</td><td class="num">16\.00')
        self.assertIn("add_arrays 43 bytes, xyz::operator+ 22 bytes", text)

    def test_why_the_answer_moves(self) -> None:
        (build,) = analyse([design.build(ratio=1.1, effects=PLACEMENT, process_noise=0.005)])
        text = page.render([build])
        causes = re.search(r'<table id="causes">.*?</table>', text, re.S)
        assert causes is not None
        # A row per fitted factor and pass, the named ones named with the forms they move.
        self.assertEqual(causes.group(0).count("<tr>"), 1 + 2 * 7)
        self.assertRegex(
            causes.group(0),
            r"<td>warm 512</td><td>xyz::operator\+ crosses a 64-byte line</td><td>[^<]*</td>"
            r"<td>\+19% \(\+1[89]% to \+(19|20)%\)</td>.*?<td>the xyz form, the ratio</td>",
        )
        # Each p in three figures, however small.
        self.assertRegex(causes.group(0), r'<td class="num">[0-9.]+(e-[0-9]+)?</td><td>the xyz')
        layouts = re.search(r'<table id="layouts-1">.*?</table>', text, re.S)
        assert layouts is not None
        self.assertEqual(layouts.group(0).count("<tr>"), 1 + 34)
        self.assertIn("a balanced design of 32\nlayouts, an orthogonal array", text)
        self.assertIn("aligned (aligned to 64 bytes)", layouts.group(0))
        self.assertIn('<svg id="chart-layouts"', text)
        self.assertIn('<table id="model">', text)
        lines = summary.headlines(build)
        self.assertRegex(
            lines[0],
            r"where no routine or loop crosses a line, xyz/array = 1\.[0-9]{3} "
            r"\(97\.5% CI 1\.[0-9]{3}-1\.[0-9]{3}\): arrays faster by [0-9.]+-[0-9.]+%",
        )
        # Beside a build of one results file, only the build across layouts has a table of them.
        single = analysed(results(pair(NS, XYZ)))
        text = page.render([build, *single])
        self.assertEqual(text.count('<table id="layouts-'), 1)
        # The program's two forms alone: the split into storage and the result is not measured.
        self.assertIn("the result's passing, is not measured", lines[1])
        self.assertIn("where xyz::operator+ crosses a 64-byte line, xyz takes +19%", lines[2])
        self.assertIn("Your build puts xyz::operator+ across a 64-byte line", lines[3])
        self.assertRegex(lines[3], r"there the ratio is 1\.[0-9]{3} in the warm pass and 1\.")
        # The largest first: xyz::operator+ 19%, the array loop's body 17%.
        self.assertLess(lines[2].index("xyz::operator+"), lines[2].index("the array loop"))
        self.assertNotIn("undistorted", lines[3])
        self.assertIn(
            "The aligned layout, the timed code's 2 units (src/xyz.cpp and bench/passes.cpp) "
            "built with -falign-functions=64 -falign-loops=64, still puts",
            lines[3],
        )

    def test_the_design_is_named_by_the_layouts_it_fitted(self) -> None:
        def build(*sizes: int) -> Any:
            # A pass without a fit (too few layouts) says nothing of the design.
            fitted = [SimpleNamespace(design_layouts=size, fit=object()) for size in sizes]
            return SimpleNamespace(verdicts=[*fitted, SimpleNamespace(design_layouts=16, fit=None)])

        for builds, words in (([build(32, 32)], "32"), ([build(64), build(32, 64)], "32 or 64")):
            with self.subTest(words):
                self.assertEqual(page.design_layouts(builds), words)


if __name__ == "__main__":
    unittest.main()


class StateSection(unittest.TestCase):
    def test_the_machines_state_on_the_page(self) -> None:
        (build,) = analyse(
            [
                design.build(
                    ratio=1.1,
                    quads=9,
                    slow_share=0.4,
                    slow_cost={"array": 2.0},
                    slow_effects={design.ARRAY_LOOP_LINE: {"array": 1.23}},
                    seed=4,
                )
            ]
        )
        text = page.render([build])
        section = re.search(r'<h2 id="machine-state">.*?<h2', text, re.S)
        assert section is not None
        words = section.group(0)
        self.assertRegex(
            words,
            r"show two states of the machine: fast in [56][0-9]% of the quads, and slow, 1\.4[0-9] "
            r"times as long, in [34][0-9]% \([0-9]+\.[0-9] of their spreads apart, not shown to "
            r"persist from one quad to the next\); the probe beside them took 1\.25 and 1\.9 ns "
            r"a step in them",
        )
        # The answer for the state the machine spent most time in, the other beside it.
        self.assertRegex(
            words,
            r"synthetic, warm 512: 1\.1[01][0-9] \(1\.[0-9]{3}-1\.[0-9]{3}\) in the fast state, "
            r"where the machine spent [56][0-9]% of the time; 0\.55[0-9] \([0-9.-]+\) in the slow",
        )
        # Named like any other cause.
        self.assertRegex(
            words,
            r"warm 512: the machine&#39;s slow state, [34][0-9]% of the time, makes arrays "
            r"(99|100|101)% slower, and so moves the ratio by -50%",
        )
        self.assertIn(
            "where the array loop&#39;s body crosses a 64-byte line, arrays take +2", words
        )
        # The headline gives the majority state's answer where the states disagree.
        self.assertRegex(
            summary.headline(build),
            r"; the machine's state moves the ratio, warm 512: 1\.1[01][0-9] \([0-9.-]+\) in the "
            r"fast state, where the machine spent [56][0-9]% of the time; 0\.55[0-9] \([0-9.-]+\) "
            r"in the slow one[;.]",
        )
        table = re.search(r'<table id="states">.*?</table>', words, re.S)
        assert table is not None
        # A row for each pass in each state.
        self.assertEqual(table.group(0).count("<tr>"), 1 + 2 * 2)
        # The share and both forms' times are figures, set right; the ratio with its interval
        # is words.
        rows = re.findall(r"<tr><td>.*?</tr>", table.group(0))
        for row in rows:
            self.assertRegex(
                row,
                r'<td class="num">[0-9]+%</td><td>[0-9.]+ \([0-9.-]+\)</td>'
                r'<td class="num">[0-9.]+</td><td class="num">[0-9.]+</td></tr>$',
            )
        self.assertEqual(len(rows), 2 * 2)

    def test_the_split_in_words(self) -> None:
        two = machine_state.Split(1.2, 57, 43, 1.47, 5.51, 39.4, 1.56, 1.6)
        self.assertEqual(
            state_summary.split_line(two, 100),
            "The forms' times in each of the 100 quads, against their layout's fastest, show two "
            "states of the machine: fast in 57% of the quads, and slow, 1.47 times as long, in "
            "43% (5.5 of their spreads apart, a quad in the state of the one before it 39 "
            "standard errors more often than chance); the probe beside them took 1.56 and 1.6 ns "
            "a step in them.",
        )
        # Levels whose order is not known say nothing of persisting.
        unordered = machine_state.Split(1.2, 57, 43, 1.47, 6.5, None, 1.56, 1.6)
        self.assertIn(
            "in 43% (6.5 of their spreads apart); the probe",
            state_summary.split_line(unordered, 100),
        )
        one = machine_state.Split(None, 100, 0, None, 3.14, 1.0)
        self.assertIn(
            "show one state of the machine, their groups 3.1 of their",
            one_line := (state_summary.split_line(one, 100)),
        )
        self.assertIn(
            "(two states need 6, or 4 where the groups persist from quad to quad, and each at "
            "least 10 quads and 5% of them)",
            one_line,
        )

    def test_states_that_agree_and_results_with_no_quads(self) -> None:
        (agreeing,) = analyse(
            [
                design.build(
                    ratio=1.1, quads=9, slow_share=0.4, slow_cost={"array": 1.4, "xyz": 1.4}, seed=4
                )
            ]
        )
        lines = state_summary.state_lines([agreeing])
        self.assertRegex(
            lines[1],
            r"warm 512: the two states agree on the ratio \(fast 1\.[0-9]{3} .*\), so the verdict",
        )
        self.assertFalse(any("slow state," in line for line in lines))
        self.assertIn("no placement's effect is shown to depend on the state", lines[2])
        text = page.render(analysed(results(pair(spaced(2.0), spaced(3.0)))))
        self.assertIn("No quads: these results time the forms apart only", text)
        self.assertNotIn('<table id="states">', text)
