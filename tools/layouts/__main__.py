"""python3 -m layouts LAYOUTS.json -o DIR: measure the companion in every layout."""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence

from . import counts, placement, processes, program

PROG = "layouts"


class BadList(Exception):
    """A layout list the runner cannot use; the message is one line."""


@dataclass(frozen=True)
class LayoutList:
    program: str
    layouts: List[processes.Layout]


def read_layouts(path: str) -> LayoutList:
    try:
        with open(path, encoding="utf-8") as file:
            document = json.load(file)
    except (OSError, ValueError) as error:
        raise BadList(f"{path}: cannot read the layout list: {error}") from None
    if not isinstance(document, dict) or not isinstance(document.get("program"), str):
        raise BadList(f"{path}: not a layout list with the program")
    entries = document.get("layouts")
    if not isinstance(entries, list) or not entries:
        raise BadList(f"{path}: no layouts")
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
    return LayoutList(document["program"], layouts)


def measured_passes(layouts: Sequence[processes.Layout]) -> List[str]:
    """The passes the companion registers, as "warm/512" and "cold/1000000"."""
    executable = os.path.abspath(layouts[0].executable)
    try:
        listing = subprocess.run(
            [executable, "--benchmark_list_tests=true"],
            capture_output=True,
            text=True,
            timeout=120,
            check=True,
        ).stdout.split()
    except (OSError, subprocess.SubprocessError) as error:
        raise processes.RunError(f"{executable} cannot list its benchmarks: {error}") from None
    names = [n.split("/")[2:4] for n in listing if n.startswith("array/call/")]
    return ["/".join(name) for name in names if len(name) == 2]


def write_atomically(path: str, text: str) -> None:
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".layouts-")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(text)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Run the companion benchmark in every layout of its timed code, in "
        "several processes each, and write DIR/measurements.json for the report.",
    )
    parser.add_argument("layouts", help="the layout list the build writes (layouts.json)")
    parser.add_argument("-o", dest="directory", required=True, help="where the results go")
    parser.add_argument("--processes", type=int, default=3, help="per layout (default 3)")
    parser.add_argument("--repetitions", type=int, default=2, help="per process (default 2)")
    parser.add_argument(
        "--min-time", type=float, default=0.02, help="seconds per repetition (default 0.02)"
    )
    parser.add_argument("--seed", type=int, help="of the random order and placements")
    parser.add_argument(
        "--program-runs", type=int, default=200, help="runs of the program itself (default 200)"
    )
    args = parser.parse_args(argv)
    if args.processes < 2 or args.repetitions < 1 or not args.min_time > 0:
        parser.error("needs at least 2 processes, 1 repetition and a positive --min-time")
    if args.program_runs < 0:
        parser.error("--program-runs cannot be negative")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    rng = random.Random(seed)
    try:
        listed = read_layouts(args.layouts)
        layouts = listed.layouts
        placed = [placement.placement(layout.executable) for layout in layouts]
        listings = [placement.instructions(layout.executable) for layout in layouts]
        program_placed = placement.program_placement(listed.program)
        passes = measured_passes(layouts)
        os.makedirs(args.directory, exist_ok=True)
        folder = tempfile.mkdtemp(dir=args.directory, prefix="processes-")
        runs = processes.plan(layouts, args.processes, folder, rng)
        processes.run_all(layouts, runs, args.repetitions, args.min_time, print_flush)
        print_flush(f"running the program {args.program_runs} times")
        program_runs = program.runs(listed.program, args.program_runs, rng)
        counted = {}
        if shutil.which("valgrind"):
            print_flush("counting instructions, loads and stores under valgrind")
            counted = counts.per_element(layouts[0].executable, passes)
        else:
            print_flush("no counts: valgrind is not installed (Debian's valgrind)")
    except (BadList, placement.PlacementError, processes.RunError, counts.CountError) as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{PROG}: cannot write into {args.directory}: {error.strerror}", file=sys.stderr)
        return 1
    document: Dict[str, Any] = {
        "format": 2,
        "settings": {
            "processes": args.processes,
            "repetitions": args.repetitions,
            "min_time": args.min_time,
            "seed": seed,
            "program_runs": args.program_runs,
        },
        "same_instructions": all(listing == listings[0] for listing in listings),
        "layouts": [
            {
                "layout": layout.name,
                "role": layout.role,
                "executable": os.path.abspath(layout.executable),
                "placement": placed_record(placed[number]),
                "processes": [
                    {
                        "results": os.path.relpath(r.results, args.directory),
                        "buffer_offsets": list(r.buffer_offsets or []),
                        "environment_padding": r.environment_padding,
                    }
                    for r in sorted(runs, key=lambda r: r.index)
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
            "placement": placed_record(program_placed),
            "runs": program_runs,
        },
    }
    write_atomically(
        os.path.join(args.directory, "measurements.json"), json.dumps(document, indent=2) + "\n"
    )
    # The results of earlier runs go once the new measurements name their own.
    for entry in os.listdir(args.directory):
        old = os.path.join(args.directory, entry)
        if entry.startswith("processes-") and old != folder and os.path.isdir(old):
            shutil.rmtree(old, ignore_errors=True)
    return 0


def placed_record(placed: Dict[str, placement.Placed]) -> Dict[str, Dict[str, int]]:
    return {name: {"address": spot.address, "size": spot.size} for name, spot in placed.items()}


def print_flush(line: str) -> None:
    print(line, flush=True)


if __name__ == "__main__":
    sys.exit(main())
