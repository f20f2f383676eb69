"""Every layout in several processes, in a random order, each with data placed anew."""

import os
import random
import re
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple

from tool_io.forms import Forms
from tool_io.input_file import BadInput, parse_json

from . import children
from .progress import Progress

PAGE_BYTES = 4096
LINE_BYTES = 64
# The environment sits above the stack, so its size moves every stack address.
PADDING_VARIABLE = "ARRAYS_VS_CLASSES_ENVIRONMENT_PADDING"
ROLES = ("as built", "design", "aligned")
# Where the design puts the two sources and the sum within a page: all three at one offset, as
# calloc places blocks this large, or on lines far apart.
DATA_LEVELS = ("aliased", "apart")
APART_BYTES = 512
# The user's build and the fix are judged on their own processes' repetitions alone.
REFERENCE_PROCESSES = 2
# The design's layouts and the fix measure the program's own forms through the call apart, and
# every form side by side in the pairs, whose quads are the warm passes' ratio; the user's build
# also the in-line loops that split its cold pass into parts, and the further forms' cold pass,
# which no quad times. The further forms' own warm benchmarks would cost a process of the design
# as much again as the pairs that already time them.
PAIRS = "pair/"
# A process's start-up (the sources' fill, the library's own) before its first repetition.
START_UP_SECONDS = 5.0
TIMEOUT_FACTOR = 10
TIMEOUT_FLOOR_SECONDS = 120.0


class RunError(Exception):
    """A companion process that failed; the message is one line."""


@dataclass(frozen=True)
class Layout:
    name: str
    executable: str
    role: str
    # The design's data level; None where calloc places the buffers.
    data: Optional[str] = None

    @property
    def user_build(self) -> bool:
        return self.role == ROLES[0]


@dataclass(frozen=True)
class Process:
    layout: int
    index: int
    # Where the two sources and the sum start within a page; None: where calloc puts them.
    buffer_offsets: Optional[Tuple[int, int, int]]
    environment_padding: int
    results: str
    benchmark_filter: Optional[str]


def buffer_offsets(data: str, rng: random.Random) -> Tuple[int, int, int]:
    """Three offsets into a page at the design's data level, on random lines."""
    lines = PAGE_BYTES // LINE_BYTES
    if data == DATA_LEVELS[0]:
        offset = rng.randrange(lines) * LINE_BYTES
        return offset, offset, offset
    while True:
        a, b, total = (rng.randrange(lines) * LINE_BYTES for _ in range(3))
        if all(apart(x, y) for x, y in ((a, b), (a, total), (b, total))):
            return a, b, total


def apart(x: int, y: int) -> bool:
    distance = (x - y) % PAGE_BYTES
    return min(distance, PAGE_BYTES - distance) >= APART_BYTES


def through_the_call(forms: Forms) -> str:
    """The filter of a process of the design or of the fix: the program's forms through the
    call and the pairs."""
    names = "|".join(form.name for form in forms.separate)
    return f"^(({names})/call/|{PAIRS})"


def of_the_user_build(forms: Forms) -> str:
    """The filter of a process of the user's build: every benchmark of the program's forms, the
    pairs, and every further form's cold pass."""
    names = "|".join(form.name for form in forms.separate)
    further = "|".join(form.name for form in forms.forms if not form.program)
    cold = f"|({further})/call/cold/" if further else ""
    return f"^(({names})/|{PAIRS}{cold})"


def plan(
    layouts: Sequence[Layout], processes: int, folder: str, rng: random.Random, forms: Forms
) -> List[Process]:
    """Each layout's processes, shuffled together, each with its own data placement and stack.
    The design's layouts place their buffers at their data level; the user's build and the fix
    keep calloc's placement and run in more processes."""
    measured, whole = through_the_call(forms), of_the_user_build(forms)
    runs = []
    for number, layout in enumerate(layouts):
        count = processes if layout.role == "design" else REFERENCE_PROCESSES * processes
        for index in range(count):
            offsets = buffer_offsets(layout.data, rng) if layout.data else None
            results = os.path.join(folder, f"layout-{number:02d}-process-{index}.json")
            runs.append(
                Process(
                    number,
                    index,
                    offsets,
                    rng.randrange(PAGE_BYTES),
                    results,
                    whole if layout.user_build else measured,
                )
            )
    rng.shuffle(runs)
    return runs


def command(
    layout: Layout, process: Process, repetitions: int, min_time: float
) -> Tuple[List[str], dict]:
    """One companion process's command line and environment."""
    line = [
        os.path.abspath(layout.executable),
        f"--benchmark_repetitions={repetitions}",
        f"--benchmark_min_time={min_time}",
        f"--benchmark_out={process.results}",
        "--benchmark_out_format=json",
    ]
    if process.benchmark_filter:
        line.append(f"--benchmark_filter={process.benchmark_filter}")
    if process.buffer_offsets is not None:
        line.append("--buffer_offsets=" + ",".join(map(str, process.buffer_offsets)))
    environment = dict(os.environ, **{PADDING_VARIABLE: "x" * process.environment_padding})
    return line, environment


def run(
    layout: Layout, process: Process, repetitions: int, min_time: float, timeout: float
) -> None:
    """One companion process writing its results file; its console output is not kept."""
    line, environment = command(layout, process, repetitions, min_time)
    try:
        children.run(line, timeout, environment)
    except children.ChildError as error:
        raise RunError(str(error)) from None
    check_results(process.results)


def check_results(path: str) -> None:
    """A companion can end well without its results, as on a full disk: the run stops at the
    first process whose results file is not whole JSON."""
    try:
        document = parse_json(path)
    except BadInput as error:
        raise RunError(f"{error}; the companion ended well without them") from None
    if not isinstance(document, dict):
        raise RunError(f"{path}: not a JSON object; the companion ended well without its results")


def timeout(repetitions: int, benchmarks: int, min_time: float) -> float:
    """How long a process may take before it counts as stuck: many times what its work should
    take, and never less than a floor that covers a busy machine."""
    expected = START_UP_SECONDS + repetitions * benchmarks * min_time
    return max(TIMEOUT_FLOOR_SECONDS, TIMEOUT_FACTOR * expected)


def benchmarks_run(names: Sequence[str], process: Process) -> int:
    """How many of the companion's benchmarks the process runs."""
    pattern = process.benchmark_filter
    return sum(1 for name in names if pattern is None or re.search(pattern, name))


def run_all(
    layouts: Sequence[Layout],
    runs: Sequence[Process],
    repetitions: int,
    min_time: float,
    names: Sequence[str],
    progress: Progress,
) -> None:
    """Runs one process at a time, so that none shares the machine with another, and says how
    far it has come after each."""
    progress.start(f"measuring {len(runs)} processes of {len(layouts)} layouts, one at a time")
    for done, process in enumerate(runs, 1):
        layout = layouts[process.layout]
        limit = timeout(repetitions, benchmarks_run(names, process), min_time)
        run(layout, process, repetitions, min_time, limit)
        progress.done(f"process {done} of {len(runs)} ({layout.name})", done, len(runs))
