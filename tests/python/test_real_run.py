"""The report on a real brief companion run: its p-values against Debian's compare.py, and its
page in a real browser."""

import concurrent.futures
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import unittest
from typing import Any

from fixtures import run_report, setting
from form_tables import TABLE

COMPANION = setting("COMPANION")
COMPARE_PY = setting("COMPARE_PY")
CHROMIUM = setting("CHROMIUM")


def browse(page: str, *options: str, directory: str) -> "subprocess.CompletedProcess[str]":
    """Headless Chromium on a local page, with a fresh profile each time."""
    profile = tempfile.mkdtemp(dir=directory)
    command = [
        CHROMIUM,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        f"--user-data-dir={profile}",
        *options,
    ]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    command.append("file://" + os.path.abspath(page))
    return subprocess.run(command, capture_output=True, text=True, timeout=120, check=True)


def page_requests(net_log: str) -> list[str]:
    """The URLs the page itself asked for; the browser's own background requests name no
    origin that started them."""
    with open(net_log, encoding="utf-8") as file:
        log = json.load(file)
    start = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
    return [
        event["params"]["url"]
        for event in log["events"]
        if event["type"] == start
        and "url" in event.get("params", {})
        and event["params"].get("initiator") != "not an origin"
    ]


class RealRun(unittest.TestCase):
    directory: "tempfile.TemporaryDirectory[str]"
    work: str
    results: str
    out: str
    report: "subprocess.CompletedProcess[str]"
    verdicts: list[dict[str, Any]]
    page: str

    @classmethod
    def setUpClass(cls) -> None:
        cls.directory = tempfile.TemporaryDirectory()
        cls.work = cls.directory.name
        cls.results = os.path.join(cls.work, "results.json")
        # The companion's own default repetitions, briefly, at two sizes and the cold pass.
        subprocess.run(
            [
                COMPANION,
                "--benchmark_filter=/(warm/(512|1000000)|cold/)",
                "--benchmark_min_time=0.005",
                f"--benchmark_out={cls.results}",
                "--benchmark_out_format=json",
            ],
            stdout=subprocess.DEVNULL,
            timeout=120,
            check=True,
        )
        cls.out = os.path.join(cls.work, "report")
        cls.report = run_report("-o", cls.out, cls.results)
        if cls.report.returncode != 0:
            raise AssertionError(f"report failed: {cls.report.stderr}")
        with open(os.path.join(cls.out, "verdicts.json"), encoding="utf-8") as file:
            cls.verdicts = json.load(file)
        cls.page = os.path.join(cls.out, "index.html")

    @classmethod
    def tearDownClass(cls) -> None:
        cls.directory.cleanup()

    def test_companion_results(self) -> None:
        with open(self.results, encoding="utf-8") as file:
            results = json.load(file)
        for key in ("compiler", "build_type", "cxx_flags"):
            self.assertTrue(results["context"].get(key), key)
        iterations = [b for b in results["benchmarks"] if b["run_type"] == "iteration"]
        # The pairs run their own quads and have no counters of a single form's pass.
        runs = [b for b in iterations if not b["name"].startswith("pair/")]
        names = [b["name"] for b in runs]
        self.assertEqual({names.count(name) for name in names}, {9})
        pairs = [b["name"] for b in iterations if b["name"].startswith("pair/")]
        self.assertEqual(len(pairs), 2 * 8)
        # Interleaved at random: the file lists each benchmark once its last repetition is
        # done, which in registration order would be by family.
        families = [b["family_index"] for b in runs]
        self.assertNotEqual(families, sorted(families))
        # Its own clock and the library's span the pass slightly differently, and passes
        # this brief are parted by a single preemption on a busy machine: the check is of
        # the counter's scale (a wrong one is off by a factor of 512 or 1000 at least).
        for name in set(names):
            elements = int(name.split("/")[3])
            own = statistics.median(b["ns_per_element"] for b in runs if b["name"] == name)
            library = statistics.median(
                b["real_time"] / elements for b in runs if b["name"] == name
            )
            self.assertTrue(library / 3 < own < library * 3, f"{name}: {own} against {library}")
        for run in runs:
            faults = run["page_faults_per_element"]
            if "/cold/" in run["name"]:
                # A fresh buffer faults at least once per 2 MiB huge page, at most once per
                # 4 KiB page, of its 12 bytes an element.
                self.assertGreater(faults, 12 / (2 << 20) / 2)
                self.assertLess(faults, 12 / 4096 * 1.5)
            else:
                self.assertLess(faults, 12 / (2 << 20))

    def test_an_optimised_build_says_so_and_gets_no_warning(self) -> None:
        with open(self.results, encoding="utf-8") as file:
            context = json.load(file)["context"]
        if context["build_type"] not in ("Release", "RelWithDebInfo", "MinSizeRel"):
            self.skipTest(f"a {context['build_type']} build")
        self.assertRegex(context["cxx_flags"], r"(^|\s)-O[23s](\s|$)")
        self.assertNotIn("without optimisation", self.report.stderr)

    def test_p_values_are_compare_pys(self) -> None:
        self.assertEqual(
            {(v["pass"], v["elements"]) for v in self.verdicts},
            {("warm", 512), ("warm", 1000000), ("cold", 1000000)},
        )

        def printed(verdict: dict[str, Any]) -> str:
            run = f"{verdict['pass']}/{verdict['elements']}"
            output = subprocess.run(
                [
                    sys.executable,
                    COMPARE_PY,
                    "--no-color",
                    "filters",
                    self.results,
                    f"array/call/{run}",
                    f"xyz/call/{run}",
                ],
                capture_output=True,
                text=True,
                timeout=120,
                check=True,
            ).stdout
            found = re.search(r"_pvalue\s+([0-9.]+)\s+[0-9.]+\s+U Test", output)
            if found is None:
                self.fail(output)
            return found.group(1)

        with concurrent.futures.ThreadPoolExecutor() as pool:
            expected = list(pool.map(printed, self.verdicts))
        for verdict, p in zip(self.verdicts, expected):
            with self.subTest(f"{verdict['pass']}/{verdict['elements']}"):
                self.assertEqual(f"{verdict['p_value']:.4f}", p)

    def test_page_in_a_browser(self) -> None:
        net_log = os.path.join(self.work, "net.json")
        dom = browse(
            self.page, "--dump-dom", f"--log-net-log={net_log}", directory=self.work
        ).stdout
        table = re.search(r'<table id="verdicts">.*?</table>', dom, re.S)
        if table is None:
            self.fail("no verdict table")
        self.assertEqual(table.group(0).count("<tr>"), 1 + len(self.verdicts))
        for verdict in self.verdicts:
            self.assertIn(f"<td>{verdict['verdict']}</td>", table.group(0))
        for chart in ("chart-times", "chart-decomposition"):
            self.assertIsNotNone(re.search(rf'<svg id="{chart}"[^>]*>.*?<path', dom, re.S), chart)
        code = re.findall(r'<pre class="disassembly">(.*?)</pre>', dom, re.S)
        symbols = [form["routine"]["symbol"] for form in TABLE]
        self.assertEqual(len(code), len(symbols), "the machine code of every form's routine")
        for routine, symbol in zip(code, symbols):
            self.assertIn(f"&lt;{symbol}&gt;:", routine)
            self.assertRegex(routine, r"\bret")

        self.assertEqual([url for url in page_requests(net_log) if not url.startswith("file:")], [])
        with open(self.page, encoding="utf-8") as file:
            self.assertNotRegex(file.read(), r"(?i)https?:")

    def test_the_request_check_sees_a_request(self) -> None:
        page = os.path.join(self.work, "fetching.html")
        with open(page, "w", encoding="utf-8") as file:
            file.write('<!DOCTYPE html><img src="http://127.0.0.1:9/x.png">')
        net_log = os.path.join(self.work, "fetching.json")
        browse(page, "--dump-dom", f"--log-net-log={net_log}", directory=self.work)
        self.assertEqual(page_requests(net_log), ["http://127.0.0.1:9/x.png"])

    def test_screenshot_is_not_blank(self) -> None:
        import matplotlib.pyplot

        shot = os.path.join(self.work, "page.png")
        browse(self.page, f"--screenshot={shot}", "--window-size=1280,2000", directory=self.work)
        pixels = matplotlib.pyplot.imread(shot)
        colours = {tuple(pixel) for pixel in pixels.reshape(-1, pixels.shape[-1])[::97]}
        self.assertGreater(len(colours), 1)


if __name__ == "__main__":
    unittest.main()
