"""python3 -m layouts LAYOUTS.json -o DIR: measure the companion in every layout."""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from typing import Any, Dict, List, Optional, Sequence

from . import counts, placement, processes

PROG = "layouts"


class BadList(Exception):
    """A layout list the runner cannot use; the message is one line."""


def read_layouts(path: str) -> List[processes.Layout]:
    try:
        with open(path, encoding="utf-8") as file:
            document = json.load(file)
    except (OSError, ValueError) as error:
        raise BadList(f"{path}: cannot read the layout list: {error}") from None
    if not isinstance(document, list) or not document:
        raise BadList(f"{path}: not a list of layouts")
    layouts = []
    for index, entry in enumerate(document):
        if not isinstance(entry, dict):
            raise BadList(f"{path}: layout {index} is not an object")
        for field in ("layout", "executable"):
            if not isinstance(entry.get(field), str) or not entry[field]:
                raise BadList(f"{path}: layout {index} has no {field}")
        layouts.append(processes.Layout(entry["layout"], entry["executable"], index == 0))
    return layouts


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
    parser.add_argument("--processes", type=int, default=2, help="per layout (default 2)")
    parser.add_argument("--repetitions", type=int, default=3, help="per process (default 3)")
    parser.add_argument(
        "--min-time", type=float, default=0.02, help="seconds per repetition (default 0.02)"
    )
    parser.add_argument("--seed", type=int, help="of the random order and placements")
    args = parser.parse_args(argv)
    if args.processes < 2 or args.repetitions < 1 or not args.min_time > 0:
        parser.error("needs at least 2 processes, 1 repetition and a positive --min-time")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    try:
        layouts = read_layouts(args.layouts)
        placed = [placement.placement(layout.executable) for layout in layouts]
        listings = [placement.instructions(layout.executable) for layout in layouts]
        passes = measured_passes(layouts)
        os.makedirs(args.directory, exist_ok=True)
        folder = tempfile.mkdtemp(dir=args.directory, prefix="processes-")
        runs = processes.plan(layouts, args.processes, folder, random.Random(seed))
        processes.run_all(layouts, runs, args.repetitions, args.min_time, print_flush)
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
        "settings": {
            "processes": args.processes,
            "repetitions": args.repetitions,
            "min_time": args.min_time,
            "seed": seed,
        },
        "same_instructions": all(listing == listings[0] for listing in listings),
        "layouts": [
            {
                "layout": layout.name,
                "user_build": layout.user_build,
                "executable": os.path.abspath(layout.executable),
                "placement": {
                    name: {"address": spot.address, "size": spot.size}
                    for name, spot in placed[number].items()
                },
                "buffer_offsets": next(
                    (list(r.buffer_offsets or []) for r in runs if r.layout == number), []
                ),
                "processes": sorted(
                    os.path.relpath(r.results, args.directory) for r in runs if r.layout == number
                ),
            }
            for number, layout in enumerate(layouts)
        ],
        "counts": {
            name: {form: vars(per) for form, per in forms.items()}
            for name, forms in counted.items()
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


def print_flush(line: str) -> None:
    print(line, flush=True)


if __name__ == "__main__":
    sys.exit(main())
