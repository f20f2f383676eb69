"""Every layout in several processes, in a random order, each with data placed anew."""

import os
import random
import subprocess
from dataclasses import dataclass
from typing import Callable, List, Optional, Sequence, Tuple

PAGE_BYTES = 4096
LINE_BYTES = 64
# The environment sits above the stack, so its size moves every stack address.
PADDING_VARIABLE = "ARRAYS_VS_CLASSES_ENVIRONMENT_PADDING"


class RunError(Exception):
    """A companion process that failed; the message is one line."""


@dataclass(frozen=True)
class Layout:
    name: str
    executable: str
    user_build: bool


@dataclass(frozen=True)
class Process:
    layout: int
    index: int
    # Where the two sources and the sum start within a page; None: where calloc puts them.
    buffer_offsets: Optional[Tuple[int, int, int]]
    environment_padding: int
    results: str


def plan(
    layouts: Sequence[Layout], processes: int, folder: str, rng: random.Random
) -> List[Process]:
    """Each layout's processes, shuffled together. The user's build keeps its own data
    placement; every other layout places its three buffers at random lines of a page."""
    runs = []
    for number, layout in enumerate(layouts):
        offsets = None
        if not layout.user_build:
            a, b, total = (rng.randrange(PAGE_BYTES // LINE_BYTES) * LINE_BYTES for _ in range(3))
            offsets = (a, b, total)
        for index in range(processes):
            results = os.path.join(folder, f"layout-{number:02d}-process-{index}.json")
            runs.append(Process(number, index, offsets, rng.randrange(PAGE_BYTES), results))
    rng.shuffle(runs)
    return runs


def run(
    layout: Layout,
    process: Process,
    repetitions: int,
    min_time: float,
) -> None:
    """One companion process writing its results file; its console output is not kept."""
    command = [
        os.path.abspath(layout.executable),
        f"--benchmark_repetitions={repetitions}",
        f"--benchmark_min_time={min_time}",
        f"--benchmark_out={process.results}",
        "--benchmark_out_format=json",
    ]
    if process.buffer_offsets is not None:
        command.append("--buffer_offsets=" + ",".join(map(str, process.buffer_offsets)))
    environment = dict(os.environ, **{PADDING_VARIABLE: "x" * process.environment_padding})
    try:
        result = subprocess.run(
            command,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
            errors="replace",
            env=environment,
            timeout=1800,
            check=False,
        )
    except (OSError, subprocess.TimeoutExpired) as error:
        raise RunError(f"{layout.executable}: {error}") from None
    if result.returncode != 0:
        last = (result.stderr.strip().splitlines() or ["no message"])[-1]
        raise RunError(f"{layout.executable} exited with {result.returncode}: {last}")


def run_all(
    layouts: Sequence[Layout],
    runs: Sequence[Process],
    repetitions: int,
    min_time: float,
    progress: Callable[[str], None],
) -> None:
    """Runs one process at a time, so that none shares the machine with another, and says
    when each layout's last process is done."""
    left = [sum(r.layout == number for r in runs) for number in range(len(layouts))]
    done = 0
    for process in runs:
        layout = layouts[process.layout]
        run(layout, process, repetitions, min_time)
        left[process.layout] -= 1
        if left[process.layout] == 0:
            done += 1
            progress(f"layout {done} of {len(layouts)} measured: {layout.name}")
