"""python3 -m layouts LAYOUTS.json -o DIR: measure the companion in every layout."""

import argparse
import contextlib
import datetime
import json
import math
import os
import random
import shutil
import socket
import sys
import tempfile
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence

from report import console, folder
from report.measurements import MAX_PROGRAM_RUNS
from report.results import BadInput, parse_json, read_input

from . import __version__, calibration, children, counts, environment, placement, processes
from . import program
from .forms import BadForms, Forms, parse as parse_forms
from .publish import MEASUREMENTS, Stopped, cannot_write, show
from .progress import Progress

PROG = "layouts"
LISTING_TIMEOUT_SECONDS = 120.0


class BadList(Exception):
    """A layout list the runner cannot use; the message is one line."""


@dataclass(frozen=True)
class LayoutList:
    program: str
    forms: Forms
    layouts: List[processes.Layout]


# The build lists the user's build, the 32 of the design and aligned; the bounds of the
# settings below hold the report within its memory for that many.
MAX_LAYOUTS = 34


def read_layouts(path: str) -> LayoutList:
    try:
        document = json.loads(read_input(path, "a layout list"))
    except BadInput as error:
        raise BadList(str(error)) from None
    except (ValueError, RecursionError) as error:
        raise BadList(f"{path}: cannot read the layout list: {error}") from None
    if not isinstance(document, dict) or not isinstance(document.get("program"), str):
        raise BadList(f"{path}: not a layout list with the program")
    entries = document.get("layouts")
    if not isinstance(entries, list) or not entries:
        raise BadList(f"{path}: no layouts")
    if len(entries) > MAX_LAYOUTS:
        raise BadList(f"{path}: layouts holds {len(entries)}, more than {MAX_LAYOUTS}")
    layouts = []
    for index, entry in enumerate(entries):
        if not isinstance(entry, dict):
            raise BadList(f"{path}: layout {index} is not an object")
        for field in ("layout", "executable", "role"):
            if not isinstance(entry.get(field), str) or not entry[field]:
                raise BadList(f"{path}: layout {index} has no {field}")
        role, data = entry["role"], entry.get("data")
        if role not in processes.ROLES or (index == 0) != (role == processes.ROLES[0]):
            raise BadList(f"{path}: layout {index}: role {role!r} (the user's build comes first)")
        if (role == "design") != (data in processes.DATA_LEVELS):
            raise BadList(f"{path}: layout {index}: data {data!r} for role {role!r}")
        layouts.append(processes.Layout(entry["layout"], entry["executable"], role, data))
    try:
        forms = parse_forms(document.get("forms"), path)
    except BadForms as error:
        raise BadList(str(error)) from None
    return LayoutList(document["program"], forms, layouts)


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


def write_atomically(path: str, text: str) -> None:
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".layouts-")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(text)
        folder.readable(temporary)
        os.replace(temporary, path)
    except BaseException as error:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        if isinstance(error, OSError) and not error.filename:
            # A write that fails names no file; the one it was for is the one to name.
            error.filename = path
        raise


# Far more than a verdict needs (configure allows 50 processes of 100 repetitions), and few
# enough that the report holds every repetition of a run within 1 GiB (about 400 repetitions
# for one of a layout, over the 34 layouts: 700 MiB at the bound), and that a process of the
# user's build, which times 20 benchmarks at about 16 kB a repetition, writes results within
# the report's 64 MiB a file (at most 2500 repetitions, 40 MB).
MAX_PROCESSES = 1000
MAX_LAYOUT_REPETITIONS = 5000
MAX_MIN_TIME = 10.0


def arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = console.parser(
        PROG,
        __version__,
        "Run the companion benchmark in every layout of its timed code, in several processes "
        "each, and write DIR/measurements.json for the report.",
        "the last line, which says where the measurements or the report are",
    )
    parser.add_argument("layouts", help="the layout list the build writes (layouts.json)")
    parser.add_argument(
        "-o",
        dest="directory",
        required=True,
        help="the report folder: a link to the newest run's own folder, replaced at once when "
        "a run is complete",
    )
    parser.add_argument(
        "--processes", type=int, default=3, help=f"per layout (default 3, at most {MAX_PROCESSES})"
    )
    parser.add_argument(
        "--repetitions",
        type=int,
        default=2,
        help=f"per process (default 2; at most {MAX_LAYOUT_REPETITIONS} a layout over its "
        "processes)",
    )
    parser.add_argument(
        "--min-time",
        type=float,
        default=0.02,
        help=f"seconds per repetition (default 0.02, at most {MAX_MIN_TIME:g})",
    )
    parser.add_argument(
        "--seed", type=int, help=f"of the random order and placements (0 to {2**32 - 1})"
    )
    parser.add_argument(
        "--program-runs",
        type=int,
        default=200,
        help=f"runs of the program itself (default 200, at most {MAX_PROGRAM_RUNS})",
    )
    parser.add_argument(
        "--commit",
        help="the source's commit, recorded with the measurements (default: what the "
        "companion's results say, or unknown)",
    )
    parser.add_argument(
        "--report",
        action="store_true",
        help="make the report (index.html, verdicts.json) before the run replaces the last one",
    )
    args = parser.parse_args(argv)
    if args.directory == "":
        parser.error("-o '': names no folder")
    if not 2 <= args.processes <= MAX_PROCESSES:
        parser.error(f"--processes {args.processes}: each layout needs from 2 to {MAX_PROCESSES}")
    if args.repetitions < 1:
        parser.error(f"--repetitions {args.repetitions}: needs at least 1")
    if args.processes * args.repetitions > MAX_LAYOUT_REPETITIONS:
        parser.error(
            f"--processes {args.processes} of --repetitions {args.repetitions}: more than "
            f"{MAX_LAYOUT_REPETITIONS} repetitions of a layout, more than the report holds"
        )
    if not (math.isfinite(args.min_time) and 0 < args.min_time <= MAX_MIN_TIME):
        parser.error(
            f"--min-time {args.min_time}: needs a positive number of seconds, at most "
            f"{MAX_MIN_TIME:g}"
        )
    if not 0 <= args.program_runs <= MAX_PROGRAM_RUNS:
        parser.error(f"--program-runs {args.program_runs}: needs from 0 to {MAX_PROGRAM_RUNS}")
    if args.seed is not None and not 0 <= args.seed < 2**32:
        parser.error(f"--seed {args.seed}: needs a number from 0 to {2**32 - 1}")
    return args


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
    runs = processes.plan(layouts, args.processes, results, rng)
    processes.run_all(layouts, runs, args.repetitions, args.min_time, found.benchmarks, progress)
    program_runs = program.runs(listed.program, args.program_runs, rng, progress, listed.forms)
    passes = measured_passes(found.benchmarks, listed.forms)
    counted = count(layouts[0].executable, passes, generation, progress, listed.forms)
    ordered = sorted(runs, key=lambda r: (r.layout, r.index))
    document: Dict[str, Any] = {
        "format": 2,
        "provenance": provenance(args.commit, started, ordered[0].results),
        "settings": {
            "processes": args.processes,
            "repetitions": args.repetitions,
            "min_time": args.min_time,
            "seed": seed,
            "program_runs": args.program_runs,
        },
        "cleared_variables": cleared,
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
    write_atomically(os.path.join(generation, MEASUREMENTS), json.dumps(document, indent=2) + "\n")


def count(
    executable: str, passes: List[str], generation: str, progress: Progress, forms: Forms
) -> Dict[str, Dict[str, counts.PerElement]]:
    """The counts, or none where valgrind is missing or fails: the measurements stand without
    them, and a line says why."""
    work = tempfile.mkdtemp(dir=generation, prefix=".layouts-counts-")
    try:
        return counts.per_element(executable, passes, work, progress, forms)
    except counts.CountError as error:
        console.complain(PROG, f"warning: no counts: {error}")
        return {}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def provenance(commit: Optional[str], date: str, user_results: str) -> Dict[str, str]:
    """Where the measurements come from: the source's commit, the machine, when, and how the
    measured code was built, as the user's build says in its results."""
    context = parse_json(user_results).get("context")
    context = context if isinstance(context, dict) else {}

    def said(key: str) -> str:
        value = context.get(key)
        return value if isinstance(value, str) and value else "unknown"

    return {
        "commit": commit or said("commit"),
        "host": socket.gethostname() or "unknown",
        "date": date,
        "compiler": said("compiler"),
        "flags": said("cxx_flags"),
    }


def placed_record(placed: Dict[str, placement.Placed]) -> Dict[str, Dict[str, int]]:
    return {name: {"address": spot.address, "size": spot.size} for name, spot in placed.items()}


def entry() -> int:
    return console.entry(PROG, main)


if __name__ == "__main__":
    sys.exit(entry())
