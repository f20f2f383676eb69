"""The command line: good results to a page, a table and warnings; bad ones to one line."""

import contextlib
import io
import json
import math
import os
import re
import shutil
import subprocess
import sys
import unittest
import unittest.mock
from typing import Any

from fixtures import (
    NOISY,
    UNTRUSTED_CASES,
    VERDICT_CASES,
    ReportRun,
    bad_input_cases,
    measurements,
    pair,
    placement,
    results,
    run_report,
    setting,
    spaced,
)

from tool_io import folder

from report.__main__ import main
from report.model import gate
from report.model.margin import Kind


class GoodInput(ReportRun):
    def test_verdicts_to_stdout_and_warnings_to_stderr_and_the_page(self) -> None:
        Case = tuple[str, dict[str, Any], list[float], list[float], str | None, str | None]
        cases: list[Case] = [
            (case, {}, array, xyz, verdict, warning)
            for case, array, xyz, verdict, _, warning in VERDICT_CASES
        ]
        cases += [
            (case, context, array, xyz, None, warning)
            for case, context, array, xyz, warning in UNTRUSTED_CASES
        ]
        for case, context, array, xyz, verdict, warning in cases:
            with self.subTest(case):
                result = self.run_on(results(pair(array, xyz), context))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(self.verdicts()), 2)
                if verdict:
                    self.assertIn(verdict, result.stdout)
                if warning:
                    self.assertIn(warning, result.stderr)
                    self.assertIn(warning, self.page())
                    for line in result.stderr.splitlines():
                        self.assertTrue(line.startswith("report: warning: GNU 12.2.0: "), line)
                else:
                    self.assertEqual(result.stderr, "")

    def test_the_default_folder_is_the_first_results_file(self) -> None:
        path = self.write("results.json", results(pair(spaced(2.0), spaced(3.0))))
        os.makedirs(os.path.join(self.directory.name, "other"))
        other = self.write(
            "other/results.json", results(pair(spaced(2.0), spaced(3.0)), {"compiler": "B"})
        )
        result = run_report(path, other)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("GNU 12.2.0 on fixture"), result.stdout)
        self.assertEqual(
            sorted(os.listdir(self.directory.name)),
            ["index.html", "other", "results.json", "verdicts.json"],
        )
        self.assertEqual(os.listdir(os.path.dirname(other)), ["results.json"])

    def test_a_lone_surrogate_is_no_character_on_the_page(self) -> None:
        document = results(pair(spaced(2.0), spaced(3.0)), {"host_name": "a\ud800b"})
        result = self.run_on(document)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("<td>a?b</td>", self.page())
        self.assertIn("GNU 12.2.0 on a?b (", result.stdout)

    def test_no_writable_temporary_folder_and_home(self) -> None:
        # matplotlib makes a cache of its own where it cannot write one under HOME, and says so.
        env = {k: v for k, v in os.environ.items() if not k.startswith(("MPL", "XDG_"))}
        env |= {"TMPDIR": os.path.join(self.directory.name, "absent"), "HOME": os.devnull}
        good = self.write("results.json", results(pair(spaced(2.0), spaced(3.0))))
        result = run_report("-o", self.out, good, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(sorted(os.listdir(self.out)), ["index.html", "verdicts.json"])


# The command run in a process of its own, then the peak memory of that process in KiB, on
# standard error. Its address space is held to 3 GiB, so that a report that grows with the
# square of its input fails at once rather than take the shared machine's memory.
PEAK_MEMORY = (
    "import resource, subprocess, sys\n"
    "limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (3 * 2**30, 3 * 2**30))\n"
    "status = subprocess.run(sys.argv[1:], preexec_fn=limit).returncode\n"
    "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=sys.stderr)\n"
    "sys.exit(status)\n"
)
# What the report promises for 20000 repetitions of each benchmark, or 20000 program runs:
# memory that grows with them, not with their square (which would take gigabytes).
PEAK_LIMIT_KIB = 2**20
SCALE = 20_000


class Scale(ReportRun):
    def peak_of_the_report_on(self, path: str) -> tuple["subprocess.CompletedProcess[str]", int]:
        command = [sys.executable, "-B", "-m", "report", "-q", "-o", self.out, path]
        result = subprocess.run(
            [sys.executable, "-c", PEAK_MEMORY, *command],
            capture_output=True,
            text=True,
            timeout=600,
            check=False,
        )
        *said, peak = result.stderr.splitlines()
        return subprocess.CompletedProcess(
            result.args, result.returncode, result.stdout, "\n".join(said)
        ), int(peak)

    def test_repetitions_by_the_twenty_thousand_within_a_gibibyte(self) -> None:
        array = [2.0 * (1 + 0.01 * math.sin(1.3 * i)) for i in range(SCALE)]
        xyz = [2.1 * (1 + 0.01 * math.sin(1.7 * i)) for i in range(SCALE)]
        path = self.write("results.json", results(pair(array, xyz), aggregates=False))
        result, peak = self.peak_of_the_report_on(path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("xyz/array = 1.050", result.stdout)
        self.assertIn("arrays faster by 5.0-5.0%", result.stdout)
        self.assertLess(peak, PEAK_LIMIT_KIB)

    def test_program_runs_by_the_twenty_thousand_within_a_gibibyte(self) -> None:
        path = measurements(self.directory.name, [1.0, 1.0, 1.1])
        with open(path, encoding="utf-8") as file:
            document = json.load(file)
        times = [(0.016 + 0.001 * (i % 3), 0.031 + 0.001 * (i % 5)) for i in range(SCALE)]
        document["program"] = {
            "executable": "/nonexistent/arrays_vs_classes",
            "placement": placement(0),
            "runs": [
                {"array_seconds": a, "xyz_seconds": x, "ratio": f"{x / a:.3f}"} for a, x in times
            ],
        }
        self.write("measurements.json", document)
        result, peak = self.peak_of_the_report_on(path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"<td>{SCALE}</td>", self.page())
        self.assertLess(peak, PEAK_LIMIT_KIB)


class FewLayouts(ReportRun):
    def test_the_users_build_and_aligned_alone_are_too_few_layouts_to_tell(self) -> None:
        path = measurements(self.directory.name, [1.0, 1.1])
        with open(path, encoding="utf-8") as file:
            document = json.load(file)
        document["layouts"][1].update(layout="aligned", role="aligned")
        self.write("measurements.json", document)
        result = run_report("-o", self.out, path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(
            [record["verdict"] for record in self.verdicts()],
            ["too few layouts to tell"] * 2,
        )
        self.assertIn("aligned", self.page())


class BadInput(ReportRun):
    def test_each_bad_input_gets_one_line_and_no_page(self) -> None:
        for case, documents, message in bad_input_cases():
            with self.subTest(case):
                result = self.run_tool_on(*documents)
                self.assertEqual(result.returncode, 1)
                self.assertNotIn("Traceback", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("report: "), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.out), "a page was written")

    def test_missing_file(self) -> None:
        result = run_report("-o", self.out, os.path.join(self.directory.name, "absent.json"))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^report: .*absent.json: cannot read it: .*\n$")

    def test_unwritable_folder(self) -> None:
        blocker = self.write("file", "")
        good = self.write("results.json", results(pair(spaced(2.0), spaced(3.0))))
        result = run_report("-o", os.path.join(blocker, "out"), good)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, r"^report: cannot write the report into .*/file/out: .*\n$")

    def test_a_file_that_cannot_be_replaced_leaves_the_old_pair(self) -> None:
        good = results(pair(spaced(2.0), spaced(3.0)))
        os.makedirs(os.path.join(self.out, "index.html", "inside"))
        with open(os.path.join(self.out, "verdicts.json"), "w", encoding="utf-8") as file:
            file.write("old")
        result = self.run_on(good)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertRegex(
            result.stderr, r"^report: cannot write the report into .*/out: index.html: .*\n$"
        )
        self.assertEqual(sorted(os.listdir(self.out)), ["index.html", "verdicts.json"])
        with open(os.path.join(self.out, "verdicts.json"), encoding="utf-8") as file:
            self.assertEqual(file.read(), "old")

    def test_an_unforeseen_fault_names_the_files_and_writes_nothing(self) -> None:
        faults = [
            (ValueError("math domain error"), "math domain error"),
            (MemoryError("Unable to allocate 2.98 GiB for an array"), "out of memory"),
        ]
        for fault, reason in faults:
            with self.subTest(reason):
                with unittest.mock.patch("report.files.page.render", side_effect=fault):
                    result = self.run_on(results(pair(spaced(2.0), spaced(3.0))))
                self.assertEqual(result.returncode, 1)
                self.assertRegex(
                    result.stderr,
                    rf"^report: cannot make a report from .*/results0.json: {reason}\n$",
                )
                self.assertFalse(os.path.lexists(self.out))

    def test_help(self) -> None:
        result = run_report("--help")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("usage: report "), result.stdout)


def run_tool(tool: str, *args: str) -> "subprocess.CompletedProcess[str]":
    return subprocess.run(
        [sys.executable, "-B", "-m", tool, *args], capture_output=True, text=True, check=False
    )


class Console(ReportRun):
    def test_both_tools_say_the_project_version(self) -> None:
        for tool in ("report", "layouts"):
            with self.subTest(tool):
                result = run_tool(tool, "--version")
                self.assertEqual(result.stdout, f"{tool} {setting('PROJECT_VERSION')}\n")

    def test_both_tools_help_says_what_each_option_is(self) -> None:
        for tool in ("report", "layouts"):
            with self.subTest(tool):
                result = run_tool(tool, "--help")
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                listed = lines[lines.index("positional arguments:") :]
                # Each entry is its name, then its words beside it or on the lines below.
                bare = [
                    line.strip()
                    for line, below in zip(listed, listed[1:] + [""])
                    if re.match(r"  \S", line)
                    and not re.search(r"\S {2,}\S", line)
                    and not re.match(r" {3,}\S", below)
                ]
                self.assertEqual(bare, [], result.stdout)

    def test_quiet_says_the_headline_alone(self) -> None:
        path = self.write("results.json", results(pair(NOISY, list(reversed(NOISY)))))
        stdout, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
            status = main(["--quiet", "-o", self.out, path])
        self.assertEqual((status, stderr.getvalue()), (0, ""))
        (line,) = stdout.getvalue().splitlines()
        self.assertTrue(line.startswith("GNU 12.2.0 on fixture ("), line)
        self.assertIn("too high to separate the forms", self.page())

    def test_a_standard_output_that_fails_is_one_line_and_the_pair_stays(self) -> None:
        good = self.write("results.json", results(pair(spaced(2.0), spaced(3.0))))
        command = [sys.executable, "-B", "-m", "report", "-o", self.out, good]
        # (case, standard output, what the line says)
        cases: list[tuple[str, Any, str]] = [
            ("a full disk", "/dev/full", "No space left on device"),
            ("closed", None, "it is closed"),
        ]
        for case, stdout, reason in cases:
            with self.subTest(case), contextlib.ExitStack() as stack:
                output = stack.enter_context(open(stdout, "w")) if stdout else None
                result = subprocess.run(
                    command,
                    stdout=output,
                    stderr=subprocess.PIPE,
                    text=True,
                    check=False,
                    # Buffered, as a standard output is unless told otherwise.
                    env={k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"},
                    preexec_fn=None if stdout else lambda: os.close(1),
                )
                self.assertEqual(result.returncode, 1)
                self.assertEqual(
                    result.stderr,
                    f"report: cannot write the verdicts to standard output: {reason}\n",
                )
                self.assertEqual(len(self.verdicts()), 2)

    def test_text_an_ascii_terminal_cannot_show_goes_out_replaced(self) -> None:
        good = self.write(
            "results.json", results(pair(spaced(2.0), spaced(3.0)), {"cpu_model": "Ryzen™ 5"})
        )
        env = {k: v for k, v in os.environ.items() if k != "PYTHONIOENCODING"}
        result = run_report("-o", self.out, good, env=dict(env, LC_ALL="C", PYTHONUTF8="0"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("(Ryzen? 5, 2 CPUs)", result.stdout)
        self.assertIn("Ryzen™ 5", self.page())

    def test_a_usage_error_is_one_line(self) -> None:
        cases: list[tuple[str, list[str]]] = [
            ("no results", []),
            ("no such gate", ["--fail-unless", "fast", "x"]),
            ("a margin of no number", ["--margin", "wide", "x"]),
            ("a margin of nothing", ["--margin", "0", "x"]),
            ("a margin beyond any", ["--margin", "inf", "x"]),
            ("a margin over 50%", ["--margin", "60", "x"]),
            ("a margin under 0.1%", ["--margin", "0.05", "x"]),
            # Not the default folder, which is the first results file's.
            ("an empty folder's name", ["-o", "", "x"]),
        ]
        for case, args in cases:
            with self.subTest(case):
                result = run_report(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("report: "), result.stderr)
        self.assertIn("-o '': names no folder", result.stderr)


class Margin(ReportRun):
    def test_the_margin_words_the_verdict(self) -> None:
        # A ratio of 1.04 within 0.1%: equal within 5%, not within 3%; either bound is a margin.
        samples = pair(spaced(2.0, step=0.001), spaced(2.08, step=0.001))
        for margin, kind, verdict in (
            ("5", "equal", "equal within 5%"),
            ("3", "arrays_faster", "arrays faster by 3.8-4.2%"),
            ("50", "equal", "equal within 50%"),
            ("0.1", "arrays_faster", "arrays faster by 3.8-4.2%"),
        ):
            with self.subTest(margin=margin):
                path = self.write("results.json", results(samples))
                status = main(["--quiet", "--margin", margin, "-o", self.out, path])
                self.assertEqual(status, 0)
                self.assertEqual({r["verdict_kind"] for r in self.verdicts()}, {kind})
                self.assertEqual({r["verdict"] for r in self.verdicts()}, {verdict})
                self.assertEqual({r["margin_percent"] for r in self.verdicts()}, {float(margin)})


class Gate(ReportRun):
    def test_each_gate_lets_through_only_a_definite_verdict_its_way(self) -> None:
        # (kind, the gates it passes): a faster form perhaps within the margin is that form
        # faster still, so it passes the other form's no-slower gate, never equal.
        cases = [
            ("equal", set(gate.GATES)),
            ("classes_faster", {"classes-no-slower"}),
            ("arrays_faster", {"arrays-no-slower"}),
            ("classes_faster_perhaps_equal", {"classes-no-slower"}),
            ("arrays_faster_perhaps_equal", {"arrays-no-slower"}),
            ("no_difference", set()),
            ("too_few_repetitions", set()),
            ("too_few_layouts", set()),
            # What no report writes: its words, an unknown kind, none.
            ("equal within 3%", set()),
            ("arrays faster", set()),
            ("equal_within", set()),
            (None, set()),
        ]
        self.assertEqual({kind for kind, _ in cases[:8]}, {kind.value for kind in Kind})
        for kind, passes in cases:
            with self.subTest(str(kind)):
                self.assertEqual({g for g in gate.GATES if gate.lets_through(g, kind)}, passes)

    def test_the_help_says_what_a_faster_form_perhaps_within_the_margin_passes(self) -> None:
        stdout = io.StringIO()
        with contextlib.redirect_stdout(stdout), self.assertRaises(SystemExit):
            main(["--help"])
        words = " ".join(stdout.getvalue().split())
        self.assertIn(
            "classes-no-slower (each pass equal or classes faster, perhaps within the margin: "
            "its interval wholly below 1)",
            words,
        )

    def test_the_first_pass_that_misses_is_named_by_its_kind_not_its_words(self) -> None:
        records = [
            {
                "build": "GNU 12.2.0",
                "pass": "warm",
                "elements": 512,
                "verdict": "equal within 3%",
                "verdict_kind": "equal",
            },
            {
                "build": "GNU 12.2.0",
                "pass": "warm",
                "elements": 8192,
                "verdict": "arrays faster by 0.5-4.0%, perhaps within the 3% margin",
                "verdict_kind": "arrays_faster_perhaps_equal",
            },
            {
                "build": "Clang 14",
                "pass": "cold",
                "elements": 10**6,
                "verdict": "arrays faster by 4.0-9.0%",
                "verdict_kind": "arrays_faster",
            },
        ]
        self.assertIsNone(gate.first_miss("arrays-no-slower", records))
        self.assertEqual(
            gate.first_miss("classes-no-slower", records),
            "--fail-unless classes-no-slower: not met by GNU 12.2.0, the warm pass of 8192 "
            "elements: arrays faster by 0.5-4.0%, perhaps within the 3% margin",
        )
        self.assertEqual(
            gate.first_miss("equal", records),
            "--fail-unless equal: not met by GNU 12.2.0, the warm pass of 8192 elements: arrays "
            "faster by 0.5-4.0%, perhaps within the 3% margin",
        )
        # Words that say equal, a kind that does not: the kind decides.
        words_only = [dict(records[0], verdict_kind="no_difference")]
        self.assertIsNotNone(gate.first_miss("equal", words_only))

    def test_a_missed_gate_is_status_3_and_one_line_and_the_pair_is_written(self) -> None:
        path = self.write("results.json", results(pair(spaced(2.0), spaced(3.0))))
        stdout, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
            status = main(["--fail-unless", "classes-no-slower", "-o", self.out, path])
        self.assertEqual(status, 3)
        self.assertEqual(
            stderr.getvalue(),
            "report: --fail-unless classes-no-slower: not met by GNU 12.2.0, the warm pass of "
            "512 elements: arrays faster by 46.9-51.2%\n",
        )
        self.assertEqual([r["verdict_kind"] for r in self.verdicts()], ["arrays_faster"] * 2)
        self.assertTrue(stdout.getvalue().startswith("GNU 12.2.0 on fixture"))


class Copies(ReportRun):
    def test_a_copy_of_a_report_folder_is_reported_again(self) -> None:
        with folder.held(self.out, "a test"):
            made = folder.new_generation(self.out)
            measurements(made, [1.0, 1.01, 0.99])
            folder.publish(self.out, made)
        self.assertEqual(run_report(os.path.join(self.out, "measurements.json")).returncode, 0)
        copy = shutil.copytree(self.out, os.path.join(self.directory.name, "kept"))
        # The report folder's own generations gone, as the next runs remove them.
        shutil.rmtree(folder.store(self.out))
        result = run_report(os.path.join(copy, "measurements.json"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(copy, "verdicts.json"), encoding="utf-8") as file:
            self.assertEqual(len(json.load(file)), 2)


if __name__ == "__main__":
    unittest.main()
