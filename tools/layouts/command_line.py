"""The runner's command line: its settings and the bounds that keep a run within what the
report holds."""

import argparse
import math
from typing import Optional, Sequence

from tool_io import console
from tool_io.measurements_file import MAX_PROGRAM_RUNS

from . import __version__

PROG = "layouts"

# Far more than a verdict needs (configure allows 50 processes of 100 repetitions), and few
# enough that the report holds every repetition of a run within 1 GiB (about 400 repetitions
# for one of a layout, over the 34 layouts of a table of up to four forms: 700 MiB at the
# bound; layout_list holds a longer list to as many in all), and that a process of the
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
    # Processes differ far more than a process's repetitions: 0.015 s a repetition keeps the
    # report target within its 3 minutes while the pairs time four forms.
    parser.add_argument(
        "--min-time",
        type=float,
        default=0.015,
        help=f"seconds per repetition (default 0.015, at most {MAX_MIN_TIME:g})",
    )
    parser.add_argument(
        "--seed", type=int, help=f"of the random order and placements (0 to {2**32 - 1})"
    )
    parser.add_argument(
        "--program-runs",
        type=int,
        default=100,
        help=f"runs of the program itself (default 100, at most {MAX_PROGRAM_RUNS})",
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
