"""The analysis: verdicts, the warnings about them and the cold pass's parts, on small
hand-made results."""

import copy
import dataclasses

import numpy
import unittest
from typing import Any

import design_fixtures as design
from fixtures import (
    COLD,
    NOISY,
    UNTRUSTED_CASES,
    VERDICT_CASES,
    analysed,
    known,
    pair,
    results,
    spaced,
)

from report.model import stats
from report.model.verdict_records import Verdict
from report.words import summary
from report.model.analysis import (
    CV_LIMIT,
    analyse,
    labels,
    load_warning,
    trust_warnings,
    user_samples,
)
from report.model.margin import Kind, Reading, kind_words
from report.reading.companion_json import load_document


class Verdicts(unittest.TestCase):
    def test_cases(self) -> None:
        for case, array, xyz, verdict, side, warning in VERDICT_CASES:
            with self.subTest(case):
                (build,) = analysed(results(pair(array, xyz)))
                verdicts = build.verdicts
                self.assertEqual(
                    [(v.state, v.elements) for v in verdicts], [("warm", 512), ("cold", 1000000)]
                )
                for v in verdicts:
                    self.assertEqual(kind_words(v.kind, v.margin_percent), verdict)
                    self.assertAlmostEqual(
                        v.ratio, sorted(xyz)[len(xyz) // 2] / sorted(array)[len(array) // 2]
                    )
                    if side == "below":
                        self.assertLess(known(v.ci_high), 1)
                        self.assertLess(known(v.p_value), 0.001)
                    elif side == "above":
                        self.assertGreater(known(v.ci_low), 1)
                        self.assertLess(known(v.p_value), 0.001)
                    elif side == "around":
                        self.assertLessEqual(known(v.ci_low), 1)
                        self.assertGreaterEqual(known(v.ci_high), 1)
                        self.assertGreater(known(v.p_value), 0.5)
                if warning:
                    self.assertTrue(any(warning in w for w in build.warnings), build.warnings)
                else:
                    self.assertEqual(build.warnings, ())
        # With a single repetition there is no test and no interval to give.
        self.assertIsNone(verdicts[0].p_value)
        self.assertIsNone(verdicts[0].ci_low)

    def test_untrusted_measurements_say_so(self) -> None:
        for case, context, array, xyz, warning in UNTRUSTED_CASES:
            with self.subTest(case):
                (build,) = analysed(results(pair(array, xyz), context))
                self.assertTrue(any(warning in w for w in build.warnings), build.warnings)

    def test_results_are_left_as_they_are(self) -> None:
        builds = [
            load_document(results(pair(spaced(2.0), spaced(3.0)), {"compiler": "A"}), "a.json"),
            load_document(results(pair(spaced(2.0), spaced(3.0)), {"compiler": "A"}), "b.json"),
        ]
        before = copy.deepcopy(builds)
        analyse(builds)
        self.assertEqual(builds, before)

    def test_labels(self) -> None:
        compilers: list[tuple[str | None, str]] = [
            ("GNU 12.2.0", "a/results.json"),
            ("GNU 12.2.0", "b/results.json"),
            (None, "c/clang.json"),
        ]
        builds = [
            load_document(results(pair([2.0], [3.0]), {"compiler": compiler}), path)
            for compiler, path in compilers
        ]
        # Every build that shares a label, the first as well, gets its path.
        self.assertEqual(
            labels(builds),
            ["GNU 12.2.0 (a/results.json)", "GNU 12.2.0 (b/results.json)", "clang.json"],
        )

    def test_the_same_results_in_any_unit_give_the_same_figures(self) -> None:
        document = results(pair(NOISY, list(reversed(spaced(2.0)))))
        figures = []
        for unit, per_ns in (("ns", 1.0), ("us", 1e-3), ("ms", 1e-6), ("s", 1e-9)):
            converted = copy.deepcopy(document)
            for entry in converted["benchmarks"]:
                entry.update(real_time=entry["real_time"] * per_ns, time_unit=unit)
            (build,) = analysed(converted)
            figures.append([figures_of(v) for v in build.verdicts])
        for unit, found in zip(("us", "ms", "s"), figures[1:]):
            with self.subTest(unit):
                for verdict, expected in zip(found, figures[0], strict=True):
                    for value, wanted in zip(verdict, expected, strict=True):
                        if isinstance(wanted, float):
                            assert isinstance(value, float)
                            self.assertAlmostEqual(value, wanted, delta=abs(wanted) * 1e-12)
                        else:
                            self.assertEqual(value, wanted)


def figures_of(v: Verdict) -> list[object]:
    """A verdict's figures, each layout's ratio among them."""
    plain = [
        getattr(v, f.name)
        for f in dataclasses.fields(v)
        if f.name not in ("per_layout", "dependence", "counts", "reading")
    ]
    reading = [getattr(v.reading, f.name) for f in dataclasses.fields(v.reading)]
    return plain + reading + [layout.ratio for layout in v.per_layout]


class Warnings(unittest.TestCase):
    def warnings(self, context: dict[str, Any], array: list[float], xyz: list[float]) -> str:
        (build,) = analysed(results(pair(array, xyz), context))
        return "\n".join(build.warnings)

    def test_optimisation_is_read_from_the_last_level(self) -> None:
        unoptimised = "built without optimisation"
        # As configure reads CMAKE_CXX_FLAGS before the build type's own: a Debug build with
        # -O2 is optimised.
        for build_type, flags in (
            *(("Release", level) for level in ("-O1", "-O2", "-O3", "-Os", "-Oz", "-Og")),
            ("Release", "-Ofast"),
            ("Release", "-O"),
            ("Release", "-O0 -O2"),
            ("Debug", "-O2 -g"),
        ):
            with self.subTest(build_type=build_type, flags=flags):
                context = {"build_type": build_type, "cxx_flags": f"-g {flags} -DNDEBUG"}
                self.assertNotIn(unoptimised, self.warnings(context, spaced(2.0), spaced(3.0)))
        for build_type, flags in (
            ("Release", "-O0"),
            ("Release", "-O3 -O0"),
            ("Release", ""),
            ("Release", "-g"),
            ("Debug", "-g"),
        ):
            with self.subTest(build_type=build_type, flags=flags):
                context = {"build_type": build_type, "cxx_flags": flags}
                self.assertIn(unoptimised, self.warnings(context, spaced(2.0), spaced(3.0)))

    def test_a_loaded_machine(self) -> None:
        loaded = "processes started while the machine's 1-minute load average was at or above"
        for load, cpus, warned in (
            ([2.0, 0.5, 0.1], 2, True),
            ([7.5], 4, True),
            ([1.99, 3.0, 3.0], 2, False),
            ([], 2, False),
            (None, 2, False),
            ([2.0], None, False),
            (["2.0"], 2, False),
        ):
            with self.subTest(load=load, cpus=cpus):
                context = {"load_avg": load, "num_cpus": cpus}
                text = self.warnings(context, spaced(2.0), spaced(3.0))
                self.assertEqual(loaded in text, warned, text)

    def test_the_larger_noise_of_the_two_forms(self) -> None:
        # Arrays at a CV of 15%, xyz steady: the pass's CV is the arrays', and too high.
        noisy = [2.0 * (1 + 0.12 * ((-1) ** i) * (i % 3)) for i in range(9)]
        (build,) = analysed(results(pair(noisy, spaced(2.0))))
        v = build.verdicts[0]
        self.assertAlmostEqual(v.cv, float(numpy.std(noisy, ddof=1) / numpy.mean(noisy)))
        self.assertGreater(v.cv, 0.10)
        self.assertLess(v.cv, 0.20)
        self.assertTrue(any("too high to separate the forms" in w for w in build.warnings))
        # The model's answer has no floor to its p.
        (report,) = analyse([design.build()])
        self.assertEqual(report.verdicts[0].smallest_p, 0.0)

    def test_what_a_design_does_not_warn_of(self) -> None:
        # Three repetitions a process are the design's, not a single results file's too few.
        build = design.build(repetitions=3)
        (report,) = analyse([build])
        self.assertEqual(report.warnings, ())
        (report,) = analyse([dataclasses.replace(build, same_instructions=False)])
        self.assertEqual(len(report.warnings), 1)
        self.assertIn("the layouts do not all run the same instructions", report.warnings[0])

    def test_every_process_is_read_for_the_load(self) -> None:
        # The first process found the machine idle, a later two loaded, pinned to two CPUs.
        build = design.build()
        quiet = {"load_avg": [14.99], "num_cpus": 15, "cpu_affinity": "5,6"}
        busy = {"load_avg": [15.3], "num_cpus": 15, "cpu_affinity": "5,6"}
        contexts = (quiet,) * 10 + (busy, dict(busy, load_avg=[16.0])) + (quiet,) * 60
        text = load_warning(dataclasses.replace(build, process_contexts=contexts))
        self.assertEqual(
            text,
            "2 of 72 processes started while the machine's 1-minute load average was at or "
            "above its 15 CPUs (the highest 16.00); they could run on CPUs 5,6 of the 15: "
            "other work was running then, and may have shared their CPUs and moved their times",
        )
        self.assertIsNone(load_warning(dataclasses.replace(build, process_contexts=(quiet,) * 72)))

    def test_processes_that_tie_on_the_load_need_not_all_name_their_cpus(self) -> None:
        build = design.build()
        busy = {"load_avg": [15.3], "num_cpus": 15, "cpu_affinity": "5,6"}
        unnamed = {"load_avg": [15.3], "num_cpus": 15}
        for contexts in ((busy, unnamed), (unnamed, busy)):
            with self.subTest(first=contexts[0]):
                text = load_warning(dataclasses.replace(build, process_contexts=contexts))
                self.assertIn("2 of 2 processes started", str(text))
                self.assertIn(
                    "(the highest 15.30); they could run on CPUs 5,6 of the 15", str(text)
                )

    def test_processes_that_ran_under_different_memory_settings(self) -> None:
        build = design.build()
        same = {
            "transparent_hugepage_enabled": "always [madvise] never",
            "randomize_va_space": "2",
            "allocator_tunables": "none",
        }
        tuned = dict(same, allocator_tunables="GLIBC_TUNABLES=glibc.malloc.hugetlb=1")
        # (case, the processes' contexts, the warnings)
        cases: list[tuple[str, tuple[dict[str, str], ...], list[str]]] = [
            ("all alike", (same,) * 72, []),
            (
                "tunables in two",
                (same,) * 70 + (tuned,) * 2,
                [
                    "the processes ran with different allocator tunables (none in 70; "
                    "GLIBC_TUNABLES=glibc.malloc.hugetlb=1 in 2 of 72): they may move both "
                    "forms' times apart between processes"
                ],
            ),
            (
                "an older companion and another address-space setting",
                (same,) * 71 + ({"randomize_va_space": "0"},),
                [
                    "the processes ran with different transparent huge pages (always [madvise] "
                    "never in 71; not recorded in 1 of 72): they may move both forms' times "
                    "apart between processes",
                    "the processes ran with different address-space layout randomisation "
                    "(2 (on, the heap too) in 71; 0 (off) in 1 of 72): they may move both "
                    "forms' times apart between processes",
                    "the processes ran with different allocator tunables (none in 71; "
                    "not recorded in 1 of 72): they may move both forms' times apart between "
                    "processes",
                ],
            ),
        ]
        for case, contexts, warnings in cases:
            with self.subTest(case):
                (report,) = analyse([dataclasses.replace(build, process_contexts=contexts)])
                self.assertEqual(list(report.warnings), warnings)

    def test_repetitions_and_noise(self) -> None:
        # The fewer repetitions of the two forms is what the warning names.
        few = self.warnings({}, spaced(2.0, 9), spaced(3.0, 3))
        self.assertRegex(few, r"repetitions \(3\)")
        self.assertNotIn("(9)", few)
        # Noise that still leaves the forms apart is no reason to doubt the verdict.
        (build,) = analysed(results(pair(NOISY, [2 * t for t in NOISY])))
        for verdict in build.verdicts:
            self.assertIs(verdict.kind, Kind.ARRAYS_FASTER)
            self.assertGreater(verdict.cv, CV_LIMIT)
        self.assertEqual(build.warnings, ())
        # Where no difference is shown, a CV above the limit warns, one at it does not.
        shown = Reading(Kind.NO_DIFFERENCE, 3.0, 0.9, 1.1)
        for cv, warns in ((CV_LIMIT, False), (CV_LIMIT * 1.01, True)):
            noisy = [dataclasses.replace(v, cv=cv, reading=shown) for v in build.verdicts]
            found = trust_warnings(build.results, noisy)
            self.assertEqual(any("too high to separate" in w for w in found), warns)


# A user's build with nothing across a line.
CLEAR = {"xyz::operator+": 0, "add_arrays": 0, "array loop": 0, "vector loop": 0}
USER = {"xyz::operator+": 48, "add_arrays": 16, "array loop": 0, "vector loop": 0}


class ProgramPrediction(unittest.TestCase):
    def test_the_program_placed_as_the_users_build_is_predicted_as_it_is(self) -> None:
        # The cold pass of the program's size, not the first cold pass; its data where the
        # user's build has them (at one offset of a page, where the sum slows xyz by 8%); as
        # one layout of the user's build's four processes, not of its ten runs.
        runs = design.PROGRAM_RUNS.runs * 5
        program = dataclasses.replace(
            design.PROGRAM_RUNS, placement=design.placement(USER, 0x1000), runs=runs
        )
        build = design.build(
            ratio=1.0,
            effects={**design.PLACEMENT, design.DATA: {"xyz": 1.08}},
            user_slots=USER,
            program=program,
            passes=(("warm", 512), ("cold", 512), ("cold", 1000000)),
            pass_ratios={("cold", 512): 1.3},
            seed=5,
        )
        (report,) = analyse([build])
        cold = next(v for v in report.verdicts if (v.state, v.elements) == ("cold", 1000000))
        user = cold.of_role("as built")
        assert user is not None and user.predicted is not None
        self.assertEqual(len(runs), 20)
        self.assertEqual(report.program_predicted, user.predicted)
        self.assertEqual(report.program_levels, user.levels)
        self.assertEqual(user.levels[design.DATA], 1.0)


class ColdPass(unittest.TestCase):
    """The decomposition of a cold pass."""

    def test_the_times_on_the_page_are_the_user_builds(self) -> None:
        # The design places the same code elsewhere, and makes the xyz form a fifth slower
        # wherever operator+ crosses a line: pooled with the user's build, it would move it.
        build = design.build(effects={design.OPERATOR_LINE: {"xyz": 1.19}}, user_slots=CLEAR)
        samples = user_samples(build)
        user = build.layouts[0]
        self.assertEqual(
            len(samples[("xyz", "call", "warm", 512)]),
            sum(len(p[("xyz", "call", "warm", 512)]) for p in user.processes),
        )
        self.assertIn(("xyz", "in_line", "warm", 512), samples)
        ns = [s.ns / 512 for s in samples[("xyz", "call", "warm", 512)]]
        self.assertAlmostEqual(stats.median(ns), 2.0, delta=0.1)

    def test_decomposition_adds_up_to_the_cold_pass(self) -> None:
        samples = {}
        for form, cold in (("array", 11.0), ("xyz", 12.0)):
            samples[f"{form}/in_line/warm/1000000"] = spaced(1.0)
            samples[f"{form}/call/warm/1000000"] = spaced(3.0)
            samples[f"{form}/{COLD}"] = spaced(cold)
        (build,) = analysed(results(samples))
        for form, cold in (("array", 11.04), ("xyz", 12.04)):
            parts = build.decomposition[form]
            assert parts is not None
            self.assertAlmostEqual(parts.additions, 1.04)
            self.assertAlmostEqual(parts.call, 2.0)
            self.assertAlmostEqual(parts.first_touch, cold - 3.04)
            self.assertAlmostEqual(parts.additions + parts.call + parts.first_touch, parts.cold)
            self.assertAlmostEqual(known(parts.faults_cold), 1 / 341.33)
            self.assertEqual(parts.faults_warm, 0.0)
        # In line 1.04, warm 3.04 and cold 11.04 ns: the first touch is 72% of the cold pass.
        rows = {row[1]: row for row in summary.decomposition_rows([build])}
        self.assertEqual(
            rows["array"][summary.DECOMPOSITION_COLUMNS.index("first touch share")], "72%"
        )

    def test_a_pass_one_form_lacks_is_left_out_alone(self) -> None:
        samples = pair(spaced(2.0), spaced(3.0))
        del samples["xyz/" + COLD]
        (build,) = analysed(results(samples))
        self.assertEqual([(v.state, v.elements) for v in build.verdicts], [("warm", 512)])


if __name__ == "__main__":
    unittest.main()
