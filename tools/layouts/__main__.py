"""python3 -m layouts LAYOUTS.json -o DIR: measure the companion in every layout."""

import argparse
import datetime
import json
import os
import random
import shutil
import sys
import tempfile
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence

from tool_io import console, folder, replaced
from tool_io.forms import Forms
from tool_io.measurements_file import FORMAT, NAME as MEASUREMENTS

from . import calibration, children, counts, environment, placement, processes, program
from .command_line import PROG, arguments
from .layout_list import BadList, LayoutList, check_repetitions, read_layouts
from .progress import Progress
from .provenance import provenance
from .publish import Stopped, cannot_write, show

LISTING_TIMEOUT_SECONDS = 120.0


def benchmark_names(layouts: Sequence[processes.Layout]) -> List[str]:
    """The benchmarks the companion registers, as "array/call/warm/512/real_time"."""
    executable = os.path.abspath(layouts[0].executable)
    try:
        found = children.run([executable, "--benchmark_list_tests=true"], LISTING_TIMEOUT_SECONDS)
    except children.ChildError as error:
        raise processes.RunError(f"cannot list the companion's benchmarks: {error}") from None
    return found.stdout.split()


def measured_passes(names: Sequence[str], forms: Forms) -> List[str]:
    """The first form's passes through the call, as "warm/512" and "cold/1000000"."""
    first = f"{forms.forms[0].name}/call/"
    parts = [n.split("/")[2:4] for n in names if n.startswith(first)]
    return ["/".join(part) for part in parts if len(part) == 2]


def write_measurements(path: str, text: str) -> None:
    """measurements.json replaced whole; an OSError names it."""
    content = {os.path.basename(path): text.encode("utf-8")}
    try:
        replaced.replace_together(os.path.dirname(path), content, folder.RUNNER_TEMPORARIES)
    except OSError as error:
        if not error.filename:
            # A write that fails names no file; the one it was for is the one to name.
            error.filename = path
        raise


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = arguments(argv)
    children.end_with_parent()
    progress = Progress(args.quiet)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    directory = args.directory
    try:
        directory = folder.claimed(os.path.normpath(args.directory))
        # Before any work, so that a second run refuses at once.
        with folder.held(directory, PROG):
            listed = read_layouts(args.layouts)
            check_repetitions(args.layouts, len(listed.layouts), args.processes, args.repetitions)
            progress.say(f"reading where the code of {len(listed.layouts)} layouts sits")
            layouts, forms = listed.layouts, listed.forms
            found = Found(
                [placement.placement(layout.executable, forms) for layout in layouts],
                [placement.instructions(layout.executable, forms) for layout in layouts],
                placement.program_placement(listed.program, forms),
                benchmark_names(layouts),
            )
            folder.clean(directory)
            generation = folder.new_generation(directory)
            try:
                measure(args, seed, listed, found, generation, progress)
            except BaseException:
                shutil.rmtree(generation, ignore_errors=True)
                raise
            show(args, directory, generation)
    except Stopped as stopped:
        console.complain(PROG, str(stopped))
        return stopped.status
    except (
        BadList,
        placement.PlacementError,
        processes.RunError,
        folder.Busy,
        folder.NotAReportFolder,
    ) as error:
        console.complain(PROG, str(error))
        return 1
    except OSError as error:
        console.complain(PROG, cannot_write(directory, error))
        return 1
    if args.report:
        console.say(f"report: {os.path.join(args.directory, 'index.html')}")
    else:
        console.say(f"measurements: {os.path.join(args.directory, MEASUREMENTS)}")
    return 0


@dataclass(frozen=True)
class Found:
    """What the runner reads of the executables before it measures anything."""

    placed: List[Dict[str, placement.Placed]]
    listings: List[Dict[str, List[str]]]
    program_placed: Dict[str, placement.Placed]
    benchmarks: List[str]


def measure(
    args: argparse.Namespace,
    seed: int,
    listed: LayoutList,
    found: Found,
    generation: str,
    progress: Progress,
) -> None:
    """Every layout's processes, the program's runs and the counts, into generation."""
    started = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
    rng = random.Random(seed)
    layouts = listed.layouts
    cleared = environment.allocator_tunables(os.environ)
    if cleared:
        progress.say(environment.cleared_line(cleared))
    calibration.calibrate(
        args,
        seed,
        layouts,
        listed.program,
        listed.forms,
        found.benchmarks,
        found.placed,
        generation,
        progress,
    )
    results = tempfile.mkdtemp(dir=generation, prefix="processes-")
    folder.readable(results)
    runs = processes.plan(layouts, args.processes, results, rng, listed.forms)
    processes.run_all(layouts, runs, args.repetitions, args.min_time, found.benchmarks, progress)
    program_runs = program.runs(listed.program, args.program_runs, rng, progress, listed.forms)
    passes = measured_passes(found.benchmarks, listed.forms)
    counted = count(layouts[0].executable, passes, generation, progress, listed.forms)
    ordered = sorted(runs, key=lambda r: (r.layout, r.index))
    document: Dict[str, Any] = {
        "format": FORMAT,
        "provenance": provenance(args.commit, started, ordered[0].results),
        "settings": {
            "processes": args.processes,
            "repetitions": args.repetitions,
            "min_time": args.min_time,
            "seed": seed,
            "program_runs": args.program_runs,
        },
        "cleared_variables": cleared,
        # The table of forms the build was made from, for what the report says of each form.
        "forms": listed.forms.table,
        "same_instructions": all(listing == found.listings[0] for listing in found.listings),
        "layouts": [
            {
                "layout": layout.name,
                "role": layout.role,
                "executable": os.path.abspath(layout.executable),
                "placement": placed_record(found.placed[number]),
                "processes": [
                    {
                        "results": os.path.relpath(r.results, generation),
                        "buffer_offsets": list(r.buffer_offsets or []),
                        "environment_padding": r.environment_padding,
                    }
                    for r in ordered
                    if r.layout == number
                ],
            }
            for number, layout in enumerate(layouts)
        ],
        "counts": {
            name: {form: vars(per) for form, per in forms.items()}
            for name, forms in counted.items()
        },
        "program": {
            "executable": os.path.abspath(listed.program),
            "placement": placed_record(found.program_placed),
            "runs": program_runs,
        },
    }
    write_measurements(
        os.path.join(generation, MEASUREMENTS), json.dumps(document, indent=2) + "\n"
    )


def count(
    executable: str, passes: List[str], generation: str, progress: Progress, forms: Forms
) -> Dict[str, Dict[str, counts.PerElement]]:
    """The counts, or none where valgrind is missing or fails: the measurements stand without
    them, and a line says why."""
    work = tempfile.mkdtemp(dir=generation, prefix=folder.RUNNER_TEMPORARIES + "counts-")
    try:
        return counts.per_element(executable, passes, work, progress, forms)
    except counts.CountError as error:
        console.complain(PROG, f"warning: no counts: {error}")
        return {}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def placed_record(placed: Dict[str, placement.Placed]) -> Dict[str, Dict[str, int]]:
    return {name: {"address": spot.address, "size": spot.size} for name, spot in placed.items()}


def entry() -> int:
    return console.entry(PROG, main)


if __name__ == "__main__":
    sys.exit(entry())
