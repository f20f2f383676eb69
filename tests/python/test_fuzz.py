"""The command line on a few hundred mutations of good results: a sound page and verdicts, or
one line naming the file; never a traceback, never a new file beside an old one, and outside
text always text on the page."""

import contextlib
import io
import itertools
import json
import os
import random
import re
import shutil
import unittest
import unittest.mock
from collections.abc import Callable
from typing import Any

from fixtures import (
    COLD,
    RELEASE,
    ReportRun,
    files_no_results_are,
    layout_executable,
    markup,
    measurements,
    pair,
    results,
    spaced,
)

from report.__main__ import main
from report.files import charts

SEED = 20240614
MUTATIONS = 300
CHARTS_EVERY = 25
# Stands for what JSON can hold but Python's json module cannot write.
HUGE = "__more digits than Python reads__"
VALUES: list[Any] = [
    None,
    True,
    0,
    -1,
    1e-320,
    1e308,
    10**400,
    float("nan"),
    float("inf"),
    "",
    "\ud800",
    markup("value"),
    "$\\frac{",
    "-x",
    "us",
    "7",
    [],
    {},
    [0.5, "\udc80"],
    {"a": [1]},
    HUGE,
]
# What measurements.json names and places, wrong in the ways a runner or a hand could make it:
# files named twice or outside the folder, another layout's executable, and offsets and roles
# out of their range; the test adds files that hold no results.
MEASUREMENT_MUTATIONS = 200
MEASUREMENT_VALUES: list[Any] = [
    *VALUES,
    "layout-00-process-0.json",
    "./layout-01-process-1.json",
    "../results.json",
    "a\0.json",
    layout_executable(0),
    [4096, 0, 0],
    [0, 0, 0, 0, 0],
    2**20,
    "aligned",
    "as built",
]
PROCESS_FIELDS = ("results", "buffer_offsets", "environment_padding")
LAYOUT_FIELDS = ("layout", "role", "executable", "processes", *PROCESS_FIELDS)


def in_layout_fields(place: tuple[Any, ...]) -> bool:
    # A few fields among the many numbers of the placements and counts.
    return bool(set(place[-2:]) & set(LAYOUT_FIELDS))


NAMES = [
    "array/call/cold/0",
    "xyz/call/warm/" + "9" * 5000,
    "array/in_line/warm/512",
    "xyz/call/warm/512_mean",
    markup("name"),
    "\ud800",
]


def good() -> dict[str, Any]:
    samples = pair(spaced(2.0, 5), spaced(3.0, 5), ("call/warm/512", COLD))
    samples |= pair(spaced(1.0, 5), spaced(1.5, 5), ("in_line/warm/1000000",))
    samples |= pair(spaced(1.9, 5), spaced(2.9, 5), ("call/warm/1000000",))
    context = dict(
        RELEASE,
        load_avg=[0.5, 0.25, 0.0],
        caches=[{"type": "Data", "level": 1, "size": 32768, "num_sharing": 2}],
        cpu_model="a CPU",
        mhz_per_cpu=3000,
        executable="/nonexistent/arrays_vs_classes_bench",
        date="2024-06-14T10:00:00+00:00",
    )
    return results(samples, context)


def places(node: Any, path: tuple[Any, ...] = ()) -> list[tuple[Any, ...]]:
    """Every key path into the document."""
    found = [path]
    if isinstance(node, dict):
        for key, value in node.items():
            found += places(value, path + (key,))
    elif isinstance(node, list):
        for index, value in enumerate(node):
            found += places(value, path + (index,))
    return found


def in_context(place: tuple[Any, ...]) -> bool:
    # The context is a small part of the file, but all of it reaches the page.
    return place[0] == "context"


def mutate(
    document: dict[str, Any],
    rng: random.Random,
    values: list[Any] = VALUES,
    focus: Callable[[tuple[Any, ...]], bool] = in_context,
) -> str:
    """Changes the document in place, often at a place in focus, setting a value drawn from
    values where it sets one; says how."""
    found = places(document)[1:]
    focused = [p for p in found if focus(p)]
    if focused and rng.random() < 0.4:
        found = focused
    if not found:
        return "nothing left to change"
    path = rng.choice(found)
    parent = document
    for step in path[:-1]:
        parent = parent[step]
    key = path[-1]
    action = rng.choice(["delete", "value", "value", "value", "rename", "name"])
    if action == "delete":
        del parent[key]
    elif action == "rename" and isinstance(parent, dict):
        parent[rng.choice([markup("key"), "\ud800", ""])] = parent.pop(key)
    elif action == "name":
        entries = document.get("benchmarks")
        entry = rng.choice(entries) if isinstance(entries, list) and entries else None
        if not isinstance(entry, dict):
            return "no benchmark to rename"
        value = rng.choice(NAMES)
        entry[rng.choice(["name", "run_name"])] = value
        return f"{action} {value[:40]!r}"
    else:
        value = rng.choice(values)
        parent[key] = value
        return f"{action} {path} = {str(value)[:40]!r}"
    return f"{action} {path}"


def drawn_now_and_then(draw: Callable[..., str]) -> Callable[..., str]:
    """A chart drawn for one call in CHARTS_EVERY: matplotlib takes most of a second for one,
    and the charts of extreme values have a test of their own."""
    calls = itertools.count()

    def sometimes(builds: Any) -> str:
        return draw(builds) if next(calls) % CHARTS_EVERY == 0 else "<svg></svg>"

    return sometimes


class Mutations(ReportRun):
    def setUp(self) -> None:
        super().setUp()
        for name in ("times_chart", "decomposition_chart"):
            patcher = unittest.mock.patch.object(
                charts, name, drawn_now_and_then(getattr(charts, name))
            )
            patcher.start()
            self.addCleanup(patcher.stop)

    def test_each_gives_a_sound_report_or_one_line(self) -> None:
        rng = random.Random(SEED)
        path = os.path.join(self.directory.name, "results.json")
        outcomes = {0: 0, 1: 0}
        for number in range(MUTATIONS):
            document = good()
            changes = [mutate(document, rng) for _ in range(rng.choice([1, 1, 1, 2, 3]))]
            text = json.dumps(document).replace(f'"{HUGE}"', "9" * 5000)
            with open(path, "w", encoding="utf-8", errors="surrogatepass") as file:
                file.write(text)
            with self.subTest(number=number, changes=changes):
                status = self.check(path)
                outcomes[status] += 1
        # The mutations reach both outcomes, often.
        self.assertGreater(min(outcomes.values()), MUTATIONS // 5, outcomes)

    def check(self, path: str, named: str | None = None) -> int:
        """The outcome of the command line on path; a bad input's line names path, or a file in
        the folder named."""
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        old = {"index.html": "old page", "verdicts.json": "old verdicts"}
        for name, content in old.items():
            with open(os.path.join(self.out, name), "w", encoding="utf-8") as file:
                file.write(content)
        stdout, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
            status = main(["-o", self.out, path])
        lines = stderr.getvalue().splitlines()
        self.assertEqual(sorted(os.listdir(self.out)), ["index.html", "verdicts.json"])
        if status != 0:
            self.assertEqual(status, 1)
            self.assertEqual(len(lines), 1, lines)
            prefix = f"report: {named}/" if named else f"report: {path}: "
            self.assertTrue(lines[0].startswith(prefix), lines[0])
            self.assertEqual(stdout.getvalue(), "")
            for name, content in old.items():
                with open(os.path.join(self.out, name), encoding="utf-8") as file:
                    self.assertEqual(file.read(), content)
            return 1
        for line in lines:
            self.assertTrue(line.startswith("report: warning: "), line)
            self.assertTrue(line.isprintable(), line)
        self.assertTrue(all(line.isprintable() for line in stdout.getvalue().splitlines()))
        verdicts = self.verdicts()
        page = self.page()
        self.assertTrue(page.startswith("<!DOCTYPE html>"))
        self.assertNotIn("<i class=", page)
        # The page's verdict table and verdicts.json are of one run.
        table = re.search(r'<table id="verdicts">.*?</table>', page, re.S)
        assert table is not None
        self.assertEqual(table.group(0).count("<tr>") - 1, len(verdicts))
        self.assertGreater(len(verdicts), 0)
        for verdict in verdicts:
            for key in ("array_ns", "xyz_ns", "ratio"):
                self.assertTrue(1e-30 < verdict[key] < 1e30, verdict)
            self.assertTrue(verdict["p_value"] is None or 0 <= verdict["p_value"] <= 1, verdict)
        return 0


class MeasurementsMutations(Mutations):
    def test_each_gives_a_sound_report_or_one_line(self) -> None:
        rng = random.Random(SEED)
        folder = os.path.join(self.directory.name, "measured")
        os.makedirs(folder)
        path = measurements(folder, [0.9, 1.0, 1.1])
        with open(path, encoding="utf-8") as file:
            text = file.read()
        values = MEASUREMENT_VALUES + [name for _, name, _ in files_no_results_are(folder)]
        outcomes = {0: 0, 1: 0}
        for number in range(MEASUREMENT_MUTATIONS):
            document = json.loads(text)
            changes = [
                mutate(document, rng, values, in_layout_fields)
                for _ in range(rng.choice([1, 1, 2]))
            ]
            with open(path, "w", encoding="utf-8", errors="surrogatepass") as file:
                file.write(json.dumps(document).replace(f'"{HUGE}"', "9" * 5000))
            with self.subTest(number=number, changes=changes):
                outcomes[self.check(path, folder)] += 1
        self.assertGreater(min(outcomes.values()), MEASUREMENT_MUTATIONS // 10, outcomes)


QUAD_MUTATIONS = 100


class QuadMutations(Mutations):
    def test_each_gives_a_sound_report_or_one_line(self) -> None:
        rng = random.Random(SEED)
        path = os.path.join(self.directory.name, "results.json")
        # Quads of a machine in two states, and the pair benchmark's aggregates after them.
        quads = [(2.0 + 2.0 * (i % 3 == 0), 3.0, 1.9 if i % 3 == 0 else 1.25) for i in range(30)]
        base = good()
        paired = results({}, quads={"call/warm/512": quads})["benchmarks"]
        base["benchmarks"] += paired + [
            dict(paired[0], name=paired[0]["name"] + "_mean", run_type="aggregate")
        ]
        first = len(base["benchmarks"]) - len(paired) - 1

        def in_quads(place: tuple[Any, ...]) -> bool:
            return place[0] == "benchmarks" and len(place) > 1 and place[1] >= first

        outcomes = {0: 0, 1: 0}
        for number in range(QUAD_MUTATIONS):
            document = json.loads(json.dumps(base))
            changes = [mutate(document, rng, VALUES, in_quads) for _ in range(rng.choice([1, 2]))]
            text = json.dumps(document).replace(f'"{HUGE}"', "9" * 5000)
            with open(path, "w", encoding="utf-8", errors="surrogatepass") as file:
                file.write(text)
            with self.subTest(number=number, changes=changes):
                outcomes[self.check(path)] += 1
        self.assertGreater(min(outcomes.values()), QUAD_MUTATIONS // 10, outcomes)


if __name__ == "__main__":
    unittest.main()
