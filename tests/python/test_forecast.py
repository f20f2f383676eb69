"""The calibration's forecast: the noise between the calibration's processes, read as the report
reads their results, and the precision and time the run's settings will give."""

import json
import math
import os
import random
import subprocess
import sys
import tempfile
import unittest

from fixtures import pair, results
from scipy.stats import t

from tool_io.console import duration
from tool_io.input_file import BadInput

from report import forecast


class Noise(unittest.TestCase):
    def test_the_spread_is_the_noise_it_is_given(self) -> None:
        # 400 seeded calibrations of 6 processes, each size about a mean of its own, at a known
        # noise of 4% on the log scale: their pooled variances average the truth's square.
        rng = random.Random(7)
        means = {512: 0.0, 8192: 0.1, 262144: -0.2, 1000000: 0.3}
        found = []
        for _ in range(400):
            per_process = [
                {size: rng.gauss(mean, 0.04) for size, mean in means.items()} for _ in range(6)
            ]
            # A size only one process measured says nothing of the spread.
            per_process[0][64] = 5.0
            pooled, each = forecast.spreads(per_process)
            self.assertEqual(sorted(each), sorted(means))
            found.append(pooled**2)
        self.assertAlmostEqual(sum(found) / len(found) / 0.04**2, 1.0, delta=0.05)
        with self.assertRaisesRegex(forecast.NoForecast, "no warm pass measured in two processes"):
            forecast.spreads([{512: 0.0}, {8192: 0.0}])

    def test_the_ratio_and_the_probe_come_from_the_pairs(self) -> None:
        document = results(pair([2.0, 2.1], [2.2, 2.3], ("call/warm/512", "call/warm/8192")))
        probe = {
            "run_type": "iteration",
            "array_ns": 2.0,
            "xyz_ns": 2.1,
            "probe_ns": 1.9,
            "passes_per_chunk": 1,
        }
        name = "pair/call/warm/512/iterations:1/repeats:3/manual_time"
        document["benchmarks"] += [
            dict(probe, name=name, probe_ns=ns, xyz_ns=xyz)
            for ns, xyz in ((1.25, 2.1), (1.9, 2.4), (1.3, 2.0))
        ]
        # The library's aggregate is not a quad.
        document["benchmarks"].append(dict(probe, name=f"{name}_mean", run_type="aggregate"))
        ratios, probes = forecast.process_figures(document, "x.json")
        self.assertEqual(sorted(probes), [1.25, 1.3, 1.9])
        # The median quad's where the size has quads, the forms' medians apart where not.
        self.assertAlmostEqual(ratios[512], math.log(2.1 / 2.0))
        self.assertAlmostEqual(ratios[8192], math.log(2.25 / 2.05))
        broken = dict(
            document, benchmarks=document["benchmarks"] + [dict(probe, name=name, probe_ns="slow")]
        )
        with self.assertRaisesRegex(BadInput, "probe_ns"):
            forecast.process_figures(broken, "x.json")

    def test_the_noise_of_the_processes_files_together(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            paths = []
            for index, (xyz, probes) in enumerate(((2.1, (1.5, 1.25)), (2.3, (1.9, 1.7)))):
                document = results(pair([2.0, 2.0], [2.2, 2.2]))
                document["benchmarks"] += [
                    {
                        "name": "pair/call/warm/512/iterations:1/repeats:2/manual_time",
                        "run_type": "iteration",
                        "array_ns": 2.0,
                        "xyz_ns": xyz,
                        "probe_ns": probe,
                        "passes_per_chunk": 1,
                    }
                    for probe in probes
                ]
                paths.append(os.path.join(directory, f"process-{index}.json"))
                with open(paths[-1], "w", encoding="utf-8") as file:
                    json.dump(document, file)
            found = forecast.noise(paths)
        # The probe over every process's quads; the spread of their ratios from the quads.
        self.assertEqual(found.probe_ns, (1.25, 1.9))
        spread = abs(math.log(2.3 / 2.1)) / math.sqrt(2)
        self.assertAlmostEqual(found.spread, spread)
        self.assertEqual(list(found.spreads), [512])
        self.assertAlmostEqual(found.spreads[512], spread)


class Lines(unittest.TestCase):
    def test_the_users_build_alone_rests_on_its_own_processes(self) -> None:
        found = forecast.Noise(0.02, {512: 0.02}, (1.25, 1.9))
        settings = [forecast.Setting(3, 6, 67.0), forecast.Setting(6, 12, 130.0)]
        noise, outlook = forecast.lines(found, 2, [], settings)
        self.assertTrue(
            noise.endswith("; the probe beside the quads took 1.25 to 1.9 ns a step"), noise
        )
        # At 97.5% for the two passes, on the 6 processes the answer rests on.
        half = math.expm1(t.ppf(1 - 0.025 / 2, 5) * 0.02 / math.sqrt(6))
        more = math.expm1(t.ppf(1 - 0.025 / 2, 11) * 0.02 / math.sqrt(12))
        self.assertEqual(
            outlook,
            f"at this noise the answer's 97.5% interval will be about ±{half:.1%}, in about "
            f"{duration(67)} with 3 processes a layout; twice as many (--processes 6; for the "
            "report target ARRAYS_VS_CLASSES_REPORT_PROCESSES=6) would give about "
            f"±{more:.1%}, in about {duration(130)}",
        )

    def test_the_noise_says_its_range_by_size_only_where_it_shows(self) -> None:
        # (case, the spread at each size, what the line adds after the sizes)
        cases = [
            ("one figure", {512: 0.0201, 8192: 0.0204}, ")"),
            ("two figures", {512: 0.01, 8192: 0.03}, "; 1.0% to 3.0% by size)"),
        ]
        for case, each, ending in cases:
            with self.subTest(case):
                found = forecast.Noise(0.02, each, None)
                noise, _ = forecast.lines(found, 1, [], [forecast.Setting(3, 6, 1.0)] * 2)
                self.assertEqual(
                    noise,
                    "calibration: the ratio differs between processes by 2.0% (standard "
                    f"deviation, warm passes of 512, 8192 elements{ending}",
                )


class Command(unittest.TestCase):
    def run_forecast(self, request: object) -> "subprocess.CompletedProcess[str]":
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "request.json")
            with open(path, "w", encoding="utf-8") as file:
                json.dump(request, file)
            return subprocess.run(
                [sys.executable, "-B", "-m", "report.forecast", path],
                capture_output=True,
                text=True,
                timeout=120,
                check=False,
            )

    def test_a_request_it_cannot_use_is_refused_in_one_line(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            process = os.path.join(directory, "process.json")
            with open(process, "w", encoding="utf-8") as file:
                json.dump(results(pair([2.0, 2.1], [2.2, 2.3])), file)
            setting = {"processes": 3, "answer_processes": 6, "seconds": 1.0}
            good = {"results": [process] * 2, "passes": 1, "design": [], "settings": [setting] * 2}
            # (case, the request, its status, the line on standard error)
            cases: list[tuple[str, object, int, str]] = [
                ("a good one", good, 0, ""),
                ("no settings", dict(good, settings=[]), 1, "not a calibration's request"),
                ("not an object", [], 1, "not a calibration's request"),
                ("one process", dict(good, results=[process]), 1, "no warm pass measured in two"),
                ("a missing process", dict(good, results=["/x/no"] * 2), 1, "/x/no: cannot read"),
            ]
            for case, request, status, said in cases:
                with self.subTest(case):
                    result = self.run_forecast(request)
                    self.assertEqual(result.returncode, status, result.stderr)
                    if status:
                        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                        self.assertTrue(result.stderr.startswith("calibration: "), result.stderr)
                        self.assertIn(said, result.stderr)
                        self.assertEqual(result.stdout, "")
                    else:
                        self.assertEqual(len(result.stdout.splitlines()), 2, result.stdout)


if __name__ == "__main__":
    unittest.main()
