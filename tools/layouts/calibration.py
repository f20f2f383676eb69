"""A short calibration before the long work: a few processes of the user's build, run as the
design's layouts run theirs, from which the runner says how far the ratio moves from process to
process, the precision its settings will reach, and how long the run will take. A companion with
the pair benchmark runs its probe in them too, and the line says what the probe saw.

The runner measures; the report reads what its processes measured and forecasts with its own
model (python3 -m report.forecast), and the runner prints its lines."""

import argparse
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import tempfile
import time
from dataclasses import dataclass
from typing import Any, Dict, List, Mapping, Sequence

from tool_io.forms import Forms

from . import children, processes, program
from .progress import Progress

PROCESSES = 6
PROGRAM_RUNS = 2
# The counts under valgrind and the report, after the measurements: 10 s to 20 s on a shared
# 15-CPU virtual machine; the longer is what the line adds.
AFTER_MEASURING_SECONDS = 20.0
# The forecast takes a second or two; one that takes this long is stuck.
FORECAST_TIMEOUT_SECONDS = 120.0


def measured(
    layout: processes.Layout,
    runs: Sequence[processes.Process],
    repetitions: int,
    min_time: float,
    names: Sequence[str],
) -> List[float]:
    """Each process's wall time."""
    seconds = []
    for process in runs:
        limit = processes.timeout(repetitions, processes.benchmarks_run(names, process), min_time)
        began = time.monotonic()
        processes.run(layout, process, repetitions, min_time, limit)
        seconds.append(time.monotonic() - began)
    return seconds


def calibrate(
    args: argparse.Namespace,
    seed: int,
    layouts: Sequence[processes.Layout],
    executable: str,
    forms: Forms,
    names: Sequence[str],
    placed: Sequence[Mapping[str, Any]],
    generation: str,
    progress: Progress,
) -> None:
    """PROCESSES processes of the user's build, measuring what a process of the design does,
    and the lines that say what the run's settings will give; none with --quiet, which would
    print none of it."""
    if progress.quiet:
        return
    rng = random.Random(f"calibration {seed}")
    layout = layouts[0]
    folder = tempfile.mkdtemp(dir=generation, prefix=".calibration-")
    try:
        runs = [
            processes.Process(
                0,
                index,
                None,
                rng.randrange(processes.PAGE_BYTES),
                os.path.join(folder, f"process-{index}.json"),
                processes.through_the_call(forms),
            )
            for index in range(PROCESSES)
        ]
        progress.say(f"calibrating the noise: {PROCESSES} processes of {layout.name}")
        seconds = measured(layout, runs, args.repetitions, args.min_time, names)
        # The program is timed only where the run will run it.
        runs_timed = PROGRAM_RUNS if args.program_runs else 0
        timing = Timing(
            statistics.median(seconds), program_seconds(executable, runs_timed, rng, forms)
        )
        document = request(
            [run.results for run in runs], args, layouts, placed, names, timing, forms
        )
        path = os.path.join(folder, "request.json")
        with open(path, "w", encoding="utf-8") as file:
            json.dump(document, file)
        for line in forecast(path):
            progress.say(line)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def program_seconds(executable: str, runs: int, rng: random.Random, forms: Forms) -> float:
    """The mean wall time of a run of the program over RUNS runs; 0 where it runs none."""
    began = time.monotonic()
    program.runs(executable, runs, rng, Progress(quiet=True), forms)
    return (time.monotonic() - began) / max(1, runs)


@dataclass(frozen=True)
class Timing:
    """The median wall time of a process of the design, and of a run of the program."""

    process_seconds: float
    program_seconds: float


def request(
    results: Sequence[str],
    args: argparse.Namespace,
    layouts: Sequence[processes.Layout],
    placed: Sequence[Mapping[str, Any]],
    names: Sequence[str],
    found: Timing,
    forms: Forms,
) -> Dict[str, Any]:
    """What the forecast reads: the processes' results, the design's placements and data, and
    the run's settings and twice its processes, with what the answer rests on and how long each
    takes."""
    design = [
        {
            "placement": {
                name: {"address": spot.address, "size": spot.size} for name, spot in spots.items()
            },
            "aliased": layout.data == processes.DATA_LEVELS[0],
        }
        for layout, spots in zip(layouts, placed)
        if layout.role == "design" and layout.data
    ]
    # Without the design the answer is the user's build's own, from its processes alone.
    scale = 1 if design else processes.REFERENCE_PROCESSES
    settings = [
        {
            "processes": count,
            "answer_processes": scale * count,
            "seconds": run_seconds(found, layouts, count, args.program_runs, names, forms),
        }
        for count in (args.processes, 2 * args.processes)
    ]
    passes = len({tuple(n.split("/")[2:4]) for n in names if n.startswith("array/call/")})
    return {"results": list(results), "passes": passes, "design": design, "settings": settings}


def forecast(path: str) -> List[str]:
    """The report's forecast from the request at path, by the same interpreter, as its lines.
    Where it fails, its last line says why."""
    command, environment = children.tool("report.forecast", [path])
    with children.Child(command, environment) as child:
        try:
            said, errors = child.process.communicate(timeout=FORECAST_TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            raise processes.RunError(
                f"calibration: the forecast had not finished after {FORECAST_TIMEOUT_SECONDS:.0f} s"
            ) from None
    status = child.process.returncode
    if status == 0:
        return said.splitlines()
    lines = [line for line in errors.splitlines() if line.strip()]
    if status > 0 and lines:
        raise processes.RunError(lines[-1])
    raise processes.RunError(children.failure("the calibration's forecast", status, errors))


def run_seconds(
    found: Timing,
    layouts: Sequence[processes.Layout],
    per_layout: int,
    program_runs: int,
    names: Sequence[str],
    forms: Forms,
) -> float:
    """How long a run takes: every process planned, the user's build's as many times longer
    as it runs more benchmarks, the program's runs, and the counts and the report."""
    measured = re.compile(processes.through_the_call(forms))
    whole = re.compile(processes.of_the_user_build(forms))
    longer = sum(1 for name in names if whole.search(name)) / max(
        1, sum(1 for name in names if measured.search(name))
    )
    measuring = 0.0
    for layout in layouts:
        count = (
            per_layout if layout.role == "design" else processes.REFERENCE_PROCESSES * per_layout
        )
        measuring += count * found.process_seconds * (longer if layout.user_build else 1.0)
    return measuring + program_runs * found.program_seconds + AFTER_MEASURING_SECONDS
