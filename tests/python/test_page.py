"""The page, made from its template with every outside string escaped."""

import contextlib
import dataclasses
import os
import re
import shutil
import tempfile
import unittest
from typing import Any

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

from report import causes_summary, layout_summary, page, summary
from report.analysis import analyse
from report.measurements import load
from report.results import load_document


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
        self.assertIn("too few repetitions to tell: xyz/array = 1.498; warm:", text)
        self.assertIn("<li>second: not recorded.</li>", text)
        # Two routines a build without machine code, and no counts from a single results file.
        self.assertEqual(text.count('<p class="missing">'), 5)


NS, XYZ = spaced(2.0), spaced(3.0)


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
            "in the program's own pass (cold, 1000000 elements), arrays are 1.49x faster: "
            "xyz/array = 1.490",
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
        self.assertIn("The program's own executable puts add_arrays across a 64-byte line", line)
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
        rows = dict(summary.environment_rows(build))
        self.assertEqual(rows["load average"], "0.50, 0.25, 0.00")
        self.assertEqual(rows["date"], "true")
        self.assertEqual(rows["CPU"], "not recorded, 8 CPUs at not recorded MHz")
        self.assertEqual(rows["CPU frequency scaling"], "off")
        # The library says off where the system shows nothing to read.
        hidden = {"cpu_scaling_enabled": False, "cpu_frequency_scaling_visible": "false"}
        (build,) = analysed(results(pair(NS, XYZ), hidden))
        self.assertEqual(
            dict(summary.environment_rows(build))["CPU frequency scaling"],
            "not visible (the system shows no cpufreq interface)",
        )
        context = {"load_avg": [[0.5]], "host_name": {"name": "x"}}
        (build,) = analysed(results(pair(NS, XYZ), context))
        rows = dict(summary.environment_rows(build))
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
                rows = dict(summary.environment_rows(build))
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
        layout = dataclasses.replace(
            build.verdicts[0].per_layout[1],
            buffer_offsets=tuple((64 * i, 0, 128) for i in range(5)),
        )
        self.assertEqual(
            layout_summary.offsets_text(layout), "0, 0, 128; 64, 0, 128; 128, 0, 128; and 2 more"
        )

    def test_the_headline_names_the_main_causes(self) -> None:
        effects = {design.OPERATOR_LINE: {"xyz": 1.19}, design.DATA: {"xyz": 1.04}}
        (build,) = analyse([design.build(effects=effects, process_noise=0.002)])
        assert all(c.named for c in build.verdicts[0].causes if c.effect.effect > 1.03)
        line = causes_summary.causes_line(build)
        assert line is not None
        self.assertIn("where xyz::operator+ crosses a 64-byte line, xyz takes +19%", line)
        # 4% is not half of 19%: in the table, not the headline.
        self.assertNotIn("offset in a page", line)

    def test_no_cause_to_name(self) -> None:
        (build,) = analyse([design.build(process_noise=0.002)])
        self.assertEqual(
            causes_summary.causes_line(build),
            "No placement the layouts vary moves either form in the warm passes.",
        )

    def test_the_fix_within_the_margin_of_the_prediction(self) -> None:
        (build,) = analyse([design.build(process_noise=0.002)])
        aligned = build.verdicts[0].of_role("aligned")
        assert aligned is not None and aligned.predicted is not None
        for off, agrees in ((1.02, True), (1 / 1.029, True), (1.05, False), (0.95, False)):
            with self.subTest(off=off):
                moved = dataclasses.replace(aligned, ratio=aligned.predicted.value * off)
                self.assertIs(causes_summary.agrees(moved, 3.0), agrees)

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
        self.assertIn("aligned (aligned to 64 bytes)", layouts.group(0))
        self.assertIn('<svg id="chart-layouts"', text)
        self.assertIn('<table id="model">', text)
        lines = summary.headlines(build)
        self.assertIn("where no routine or loop crosses a line, arrays are 1.10x faster", lines[0])
        self.assertRegex(lines[0], r"xyz/array = 1\.[0-9]{3} \(97\.5% CI 1\.[0-9]{3}-1\.[0-9]{3}\)")
        # Beside a build of one results file, only the build across layouts has a table of them.
        single = analysed(results(pair(NS, XYZ)))
        text = page.render([build, *single])
        self.assertEqual(text.count('<table id="layouts-'), 1)
        self.assertIn("where xyz::operator+ crosses a 64-byte line, xyz takes +19%", lines[1])
        self.assertIn("Your build puts xyz::operator+ across a 64-byte line", lines[2])
        self.assertRegex(lines[2], r"there the ratio is 1\.[0-9]{3} in the warm pass and 1\.")
        # The largest first: xyz::operator+ 19%, the array loop's body 17%.
        self.assertLess(lines[1].index("xyz::operator+"), lines[1].index("the array loop"))
        self.assertIn("the undistorted answer", lines[2])


if __name__ == "__main__":
    unittest.main()
