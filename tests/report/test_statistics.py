"""The report's statistics, warnings and refusals, on small hand-made results."""

import contextlib
import io
import json
import os
import tempfile
import types
import unittest

from support import report_module, run_report

report = report_module()

RELEASE = {"compiler": "GNU 12.2.0", "build_type": "Release", "cxx_flags": "-O3 -DNDEBUG",
           "cpu_scaling_enabled": False, "host_name": "fixture", "num_cpus": 2}
COLD = "call/cold/1000000"


def spaced(start, count=9, step=0.01):
    return [start + step * i for i in range(count)]


def results(samples, context=None, aggregates=True):
    """Google Benchmark JSON with each benchmark's repetitions, given in ns per element."""
    entries = []
    for name, per_element in samples.items():
        elements = int(name.rsplit("/", 1)[1])
        run_name = f"{name}/real_time"
        for index, ns in enumerate(per_element):
            entries.append({
                "name": run_name, "run_name": run_name, "run_type": "iteration",
                "repetitions": len(per_element), "repetition_index": index, "iterations": 10,
                "real_time": ns * elements, "cpu_time": ns * elements, "time_unit": "ns",
                "ns_per_element": ns,
                "page_faults_per_element": 1 / 341.33 if "/cold/" in name else 0.0})
        if aggregates:
            entries.append({
                "name": f"{run_name}_mean", "run_name": run_name, "run_type": "aggregate",
                "aggregate_name": "mean", "real_time": 1.0, "cpu_time": 1.0, "time_unit": "ns"})
    return {"context": dict(RELEASE, **(context or {})), "benchmarks": entries}


def pair(array, xyz, passes=("call/warm/512", COLD)):
    samples = {}
    for name in passes:
        samples[f"array/{name}"] = array
        samples[f"xyz/{name}"] = xyz
    return samples


class ReportRun(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.out = os.path.join(self.directory.name, "out")

    def write(self, name, content):
        path = os.path.join(self.directory.name, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def run_on(self, *documents):
        """Good input in this process, which has already paid for the imports."""
        paths = [self.write(f"results{i}.json", d) for i, d in enumerate(documents)]
        stdout, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
            status = report.main(["-o", self.out, *paths])
        return types.SimpleNamespace(returncode=status, stdout=stdout.getvalue(),
                                     stderr=stderr.getvalue())

    def run_tool_on(self, *documents):
        paths = [self.write(f"results{i}.json", d) for i, d in enumerate(documents)]
        return run_report("-o", self.out, *paths)

    def page(self):
        with open(os.path.join(self.out, "index.html"), encoding="utf-8") as file:
            return file.read()

    def verdicts(self):
        with open(os.path.join(self.out, "verdicts.json"), encoding="utf-8") as file:
            return json.load(file)


class Verdicts(ReportRun):
    # (case, array ns per element, xyz ns per element, verdict, CI side of 1, warning)
    CASES = [
        ("classes clearly faster", spaced(3.0), spaced(2.0), "classes faster", "below", None),
        ("arrays clearly faster", spaced(2.0), spaced(3.0), "arrays faster", "above", None),
        ("two equal distributions", spaced(2.0), list(reversed(spaced(2.0))),
         "no significant difference", "around", None),
        ("too few repetitions", spaced(3.0, 3), spaced(2.0, 3), "no significant difference",
         None, "fewer than 9 repetitions"),
        ("one repetition", [3.0], [2.0], "no significant difference", None,
         "fewer than 9 repetitions"),
    ]

    def test_cases(self):
        for case, array, xyz, verdict, side, warning in self.CASES:
            with self.subTest(case):
                result = self.run_on(results(pair(array, xyz)))
                self.assertEqual(result.returncode, 0, result.stderr)
                verdicts = self.verdicts()
                self.assertEqual([(v["pass"], v["elements"]) for v in verdicts],
                                 [("warm", 512), ("cold", 1000000)])
                for v in verdicts:
                    self.assertEqual(list(v), ["build", "pass", "elements", "array_ns", "xyz_ns",
                                               "ratio", "ci_low", "ci_high", "p_value",
                                               "verdict"])
                    self.assertEqual(v["verdict"], verdict)
                    self.assertAlmostEqual(v["ratio"], sorted(xyz)[len(xyz) // 2]
                                           / sorted(array)[len(array) // 2])
                    if side == "below":
                        self.assertLess(v["ci_high"], 1)
                        self.assertLess(v["p_value"], 0.001)
                    elif side == "above":
                        self.assertGreater(v["ci_low"], 1)
                        self.assertLess(v["p_value"], 0.001)
                    elif side == "around":
                        self.assertLessEqual(v["ci_low"], 1)
                        self.assertGreaterEqual(v["ci_high"], 1)
                        self.assertGreater(v["p_value"], 0.5)
                self.assertIn(verdict, result.stdout)
                if warning:
                    self.assertIn(warning, result.stderr)
                    self.assertIn(warning, self.page())
                else:
                    self.assertEqual(result.stderr, "")
        # With a single repetition there is no test and no interval to give.
        self.assertIsNone(verdicts[0]["p_value"])
        self.assertIsNone(verdicts[0]["ci_low"])

    def test_untrusted_measurements_say_so(self):
        noisy = [2.0, 2.6, 1.8, 2.9, 2.2, 1.7, 2.5, 3.0, 2.1]
        cases = [
            ("unoptimised build", {"build_type": "Debug", "cxx_flags": "-g"}, spaced(2.0),
             spaced(3.0), "without optimisation"),
            ("optimisation switched off last", {"cxx_flags": "-O3 -O0"}, spaced(2.0),
             spaced(3.0), "without optimisation"),
            ("frequency scaling", {"cpu_scaling_enabled": True}, spaced(2.0), spaced(3.0),
             "frequency scaling is on"),
            ("noise hides the forms", {}, noisy, list(reversed(noisy)),
             "too high to separate the forms"),
        ]
        for case, context, array, xyz, warning in cases:
            with self.subTest(case):
                result = self.run_on(results(pair(array, xyz), context))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(warning, result.stderr)
                self.assertIn(warning, self.page())

    def test_outside_text_is_escaped_on_the_page(self):
        hostile = {"compiler": '<script>alert("x")</script> $\\frac{1}{0}$ & co',
                   "host_name": "<b>host</b>", "cxx_flags": "-O2 '<i>'"}
        result = self.run_on(results(pair(spaced(2.0), spaced(3.0)), hostile))
        self.assertEqual(result.returncode, 0, result.stderr)
        page = self.page()
        self.assertNotIn("<script", page)
        self.assertNotIn("<b>host", page)
        self.assertNotIn("<i>", page)
        self.assertIn("&lt;script&gt;", page)
        self.assertEqual(self.verdicts()[0]["build"], hostile["compiler"])


class BadInput(ReportRun):
    def test_each_bad_input_gets_one_line_and_no_page(self):
        good = results(pair(spaced(2.0), spaced(3.0)))
        text = json.dumps(good, indent=2)
        errored = results(pair(spaced(2.0), spaced(3.0)))
        errored["benchmarks"][3].update(error_occurred=True,
                                        error_message="sums differ from the other form's")
        cases = [
            ("not Google Benchmark JSON", [{"hello": 1}], "not Google Benchmark JSON"),
            ("a JSON list", [[1, 2]], "not Google Benchmark JSON"),
            ("not JSON at all", ["\x7fELF\x02\x01"], "not Google Benchmark JSON"),
            ("empty file", [""], "empty file"),
            ("truncated file", [text[: len(text) // 2]], "truncated"),
            ("aggregates only", [results(pair(spaced(2.0), spaced(3.0)))
                                 | {"benchmarks": [e for e in good["benchmarks"]
                                                   if e["run_type"] == "aggregate"]}],
             "aggregates only"),
            ("another program", [results({"BM_memcpy/64": spaced(1.0)})],
             "results of another program"),
            ("one form only", [results({"array/call/warm/512": spaced(1.0)})],
             "no pass measured in both forms"),
            ("ended in an error", [errored],
             "benchmark array/call/warm/512/real_time ended in an error: sums differ"),
            ("a good file and a bad one", [good, ""], "empty file"),
        ]
        for case, documents, message in cases:
            with self.subTest(case):
                result = self.run_tool_on(*documents)
                self.assertEqual(result.returncode, 1)
                self.assertNotIn("Traceback", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("report.py: "), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.out), "a page was written")

    def test_missing_file(self):
        result = run_report("-o", self.out, os.path.join(self.directory.name, "absent.json"))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^report.py: .*absent.json: cannot read it: .*\n$")


class Interval(unittest.TestCase):
    def test_critical_values_are_the_tables(self):
        # Two-sided 5% critical values of U; 3 and 3 cannot reach 5% at all.
        report.import_modules()
        for n, m, c in ((3, 3, None), (4, 4, 0), (5, 9, 7), (9, 9, 17), (20, 20, 127),
                        (30, 30, 317)):
            with self.subTest(n=n, m=m):
                self.assertEqual(report.u_lower_critical(n, m), c)


class ColdPass(unittest.TestCase):
    """The decomposition of a cold pass and the spread of the program's own ratio."""

    def analysed(self, samples):
        build = report.load_document(results(samples), "fixture.json")
        report.analyse([build])
        return build

    def test_decomposition_adds_up_to_the_cold_pass(self):
        samples = {}
        for form, cold in (("array", 11.0), ("xyz", 12.0)):
            samples[f"{form}/in_line/warm/1000000"] = spaced(1.0)
            samples[f"{form}/call/warm/1000000"] = spaced(3.0)
            samples[f"{form}/{COLD}"] = spaced(cold)
        build = self.analysed(samples)
        for form, cold in (("array", 11.04), ("xyz", 12.04)):
            parts = build["decomposition"][form]
            self.assertAlmostEqual(parts["additions"], 1.04)
            self.assertAlmostEqual(parts["call"], 2.0)
            self.assertAlmostEqual(parts["first_touch"], cold - 3.04)
            self.assertAlmostEqual(parts["additions"] + parts["call"] + parts["first_touch"],
                                   parts["cold"])
            self.assertAlmostEqual(parts["faults_cold"], 1 / 341.33)
            self.assertEqual(parts["faults_warm"], 0.0)

    def test_millisecond_clock_spread(self):
        # Two passes of 11.5 ms read 11 or 12 ms each, half the time each: the program prints
        # 11/12, 1 or 12/11, above 1 a quarter of the time.
        build = self.analysed(pair([11.5] * 9, [11.5] * 9, [COLD]))
        spread = build["spread"]
        self.assertAlmostEqual(spread["low"], 11 / 12)
        self.assertAlmostEqual(spread["high"], 12 / 11)
        self.assertAlmostEqual(spread["above_1"], 0.25, delta=0.02)
        self.assertAlmostEqual(spread["below_1"], 0.25, delta=0.02)
        # Passes under a millisecond can read 0, which the program prints as inf.
        build = self.analysed(pair([0.0004] * 9, [0.0004] * 9, [COLD]))
        self.assertEqual(build["spread"]["high"], float("inf"))


if __name__ == "__main__":
    unittest.main()
