"""A short calibration before the long work: a few processes of the user's build, run as the
design's layouts run theirs, from which the runner says how far the ratio moves from process to
process, the precision its settings will reach, and how long the run will take. A companion with
the pair benchmark runs its state probe in them too, and the line says what the probe saw."""

import argparse
import math
import os
import random
import shutil
import statistics
import tempfile
import time
from dataclasses import dataclass
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

from report import pairs, precision
from report.causes import CODE_FACTORS, DATA_FACTOR
from report.results import BadInput, Key, Placement, load_document, parse_json

from . import processes, program
from .forms import Forms
from .progress import Progress, duration

PROCESSES = 6
PROGRAM_RUNS = 2
# The counts under valgrind and the report, after the measurements: 10 s to 20 s on a shared
# 15-CPU virtual machine; the longer is what the line adds.
AFTER_MEASURING_SECONDS = 20.0


@dataclass(frozen=True)
class Calibration:
    processes: int
    # The standard deviation of the log ratio between processes, pooled over the warm sizes,
    # and at each size.
    spread: float
    spreads: Dict[int, float]
    # The lowest and the highest probe time over every repetition; None without the probe.
    probe_ns: Optional[Tuple[float, float]]
    # The median wall time of a process of the design, and of a run of the program.
    process_seconds: float
    program_seconds: float


def process_figures(document: Any, path: str) -> Tuple[Dict[int, float], List[float]]:
    """One process's log ratio, xyz over array, at each warm size, and every probe time of its
    quads: the ratio from its quads where it has them, as the report takes it, else from the
    medians of the forms timed apart."""
    results = load_document(document, path)
    samples = results.samples

    def median_ns(key: Key) -> float:
        return statistics.median(sample.ns for sample in samples[key])

    ratios = {}
    for form, kind, state, elements in samples:
        xyz: Key = ("xyz", kind, state, elements)
        if (form, kind, state) == ("array", "call", "warm") and xyz in samples:
            quads = results.quads.get((state, elements))
            ratios[elements] = (
                statistics.median(pairs.log_ratio(quad) for quad in quads)
                if quads
                else math.log(median_ns(xyz) / median_ns((form, kind, state, elements)))
            )
    probes = [quad.probe_ns for quads in results.quads.values() for quad in quads]
    return ratios, probes


def spreads(per_process: Sequence[Mapping[int, float]]) -> Tuple[float, Dict[int, float]]:
    """The standard deviation of the log ratios between processes, pooled over the sizes
    (each about its own mean), and at each size measured by at least two processes."""
    sizes = sorted({size for ratios in per_process for size in ratios})
    by_size = {size: [r[size] for r in per_process if size in r] for size in sizes}
    measured = {size: values for size, values in by_size.items() if len(values) > 1}
    if not measured:
        raise processes.RunError("calibration: no warm pass measured in two processes")
    squares = sum(statistics.variance(values) * (len(values) - 1) for values in measured.values())
    freedom = sum(len(values) - 1 for values in measured.values())
    each = {size: statistics.stdev(values) for size, values in measured.items()}
    return math.sqrt(squares / freedom), each


def measured(
    layout: processes.Layout,
    runs: Sequence[processes.Process],
    repetitions: int,
    min_time: float,
    names: Sequence[str],
) -> Tuple[List[Dict[int, float]], List[float], List[float]]:
    """Each process's log ratios, every probe time and each process's wall time."""
    ratios, probes, seconds = [], [], []
    for process in runs:
        limit = processes.timeout(repetitions, processes.benchmarks_run(names, process), min_time)
        began = time.monotonic()
        processes.run(layout, process, repetitions, min_time, limit)
        seconds.append(time.monotonic() - began)
        try:
            ratio, probe = process_figures(parse_json(process.results), process.results)
        except BadInput as error:
            raise processes.RunError(f"calibration: {error}") from None
        ratios.append(ratio)
        probes.extend(probe)
    return ratios, probes, seconds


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
) -> Optional[Calibration]:
    """PROCESSES processes of the user's build, measuring what a process of the design does,
    and the lines that say what the run's settings will give; none with --quiet, which would
    print none of it."""
    if progress.quiet:
        return None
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
                processes.THROUGH_THE_CALL,
            )
            for index in range(PROCESSES)
        ]
        progress.say(f"calibrating the noise: {PROCESSES} processes of {layout.name}")
        ratios, probes, seconds = measured(layout, runs, args.repetitions, args.min_time, names)
        # The program is timed only where the run will run it.
        runs_timed = PROGRAM_RUNS if args.program_runs else 0
        began = time.monotonic()
        program.runs(executable, runs_timed, rng, Progress(quiet=True), forms)
        program_seconds = (time.monotonic() - began) / max(1, runs_timed)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    spread, each = spreads(ratios)
    found = Calibration(
        PROCESSES,
        spread,
        each,
        (min(probes), max(probes)) if probes else None,
        statistics.median(seconds),
        program_seconds,
    )
    for line in lines(found, args, layouts, placed, names):
        progress.say(line)
    return found


def run_seconds(
    found: Calibration,
    layouts: Sequence[processes.Layout],
    per_layout: int,
    program_runs: int,
    names: Sequence[str],
) -> float:
    """How long a run takes: every process planned, the user's build's as many times longer
    as it runs more benchmarks, the program's runs, and the counts and the report."""
    through_the_call = sum(1 for name in names if processes.THROUGH_THE_CALL in name)
    longer = len(names) / max(1, through_the_call)
    measuring = 0.0
    for layout in layouts:
        count = (
            per_layout if layout.role == "design" else processes.REFERENCE_PROCESSES * per_layout
        )
        measuring += count * found.process_seconds * (longer if layout.user_build else 1.0)
    return measuring + program_runs * found.program_seconds + AFTER_MEASURING_SECONDS


def levels(spots: Mapping[str, Any], data: str) -> Dict[str, Optional[float]]:
    """A layout of the design's levels of the model's factors, as its executable places its
    code (placement.Placed by name) and its data level places the buffers."""
    placement = {name: Placement(spot.address, spot.size) for name, spot in spots.items()}
    found = {factor.name: factor.level(placement) for factor in CODE_FACTORS}
    found[DATA_FACTOR.name] = 1.0 if data == processes.DATA_LEVELS[0] else 0.0
    return found


def lines(
    found: Calibration,
    args: argparse.Namespace,
    layouts: Sequence[processes.Layout],
    placed: Sequence[Mapping[str, Any]],
    names: Sequence[str],
) -> List[str]:
    """What the calibration says: the noise, then the precision and the time, at the run's
    processes and at twice as many."""
    sizes = ", ".join(map(str, sorted(found.spreads)))
    low, high = min(found.spreads.values()), max(found.spreads.values())
    each = f"; {low:.1%} to {high:.1%} by size" if f"{low:.1%}" != f"{high:.1%}" else ""
    noise = (
        f"calibration: the ratio differs between processes by {found.spread:.1%} (standard "
        f"deviation, warm passes of {sizes} elements{each})"
    )
    if found.probe_ns:
        noise += f"; the state probe took {found.probe_ns[0]:.3g} to {found.probe_ns[1]:.3g} ns"
    design = [
        levels(spots, layout.data)
        for layout, spots in zip(layouts, placed)
        if layout.role == "design" and layout.data
    ]
    # Without the design the answer is the user's build's own, from its processes alone.
    leverage, parameters = precision.answer_leverage(design) if design else (1.0, 1)
    scale = 1 if design else processes.REFERENCE_PROCESSES
    passes = len({tuple(n.split("/")[2:4]) for n in names if n.startswith("array/call/")})
    level = precision.confidence(passes)
    more = 2 * args.processes

    def half(count: int) -> float | None:
        if design:
            return precision.design_half_width(
                found.spread, leverage, count, len(design), parameters, level
            )
        return precision.half_width(found.spread, leverage, count, count - parameters, level)

    if half(scale * args.processes) is None:
        return [
            noise,
            f"the design's {len(design)} layouts are too few to give the answer an interval",
        ]

    def reach(per_layout: int) -> str:
        seconds = run_seconds(found, layouts, per_layout, args.program_runs, names)
        width = half(scale * per_layout)
        assert width is not None
        return f"about ±{width:.1%}, in about {duration(seconds)}"

    outlook = (
        f"at this noise the answer's {level:.1%} interval will be {reach(args.processes)} with "
        f"{args.processes} processes a layout; twice as many (--processes {more}; for the "
        f"report target {precision.REPORT_SETTING}={more}) would give {reach(more)}"
    )
    return [noise, outlook]
