"""What no layout moves: instructions, loads and stores per element of each timed pass,
counted by valgrind's callgrind on a short run of the companion."""

import os
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Dict, List, Tuple

from .placement import FUNCTIONS

# Each pass's own work is the difference between a run of it and a run of nothing: both
# pay for the fill and the reference sums alike.
_NOTHING = "^$"
_EVENTS = {"Ir": "instructions", "Dr": "loads", "Dw": "stores"}
_FORMS = {"array": ("array_pass", "add_arrays"), "xyz": ("vector_pass", "xyz::operator+")}


class CountError(Exception):
    """A count that could not be made; the message is one line."""


@dataclass(frozen=True)
class PerElement:
    instructions: float
    loads: float
    stores: float


# Self costs by symbol, and calls by callee symbol.
_Profile = Tuple[Dict[str, Dict[str, int]], Dict[str, int]]


def _profile(executable: str, benchmark_filter: str, work: str) -> _Profile:
    out = os.path.join(work, "callgrind.out")
    command = [
        "valgrind",
        "--tool=callgrind",
        "--cache-sim=yes",
        f"--callgrind-out-file={out}",
        "--compress-strings=no",
        "--compress-pos=no",
        "--demangle=no",
        os.path.abspath(executable),
        f"--benchmark_filter={benchmark_filter}",
        "--benchmark_repetitions=1",
        "--benchmark_min_time=0.000001",
    ]
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=600, check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise CountError(f"valgrind failed: {error}") from None
    if result.returncode != 0:
        last = (result.stderr.strip().splitlines() or ["no message"])[-1]
        raise CountError(f"valgrind failed on {executable}: {last}")
    with open(out, encoding="utf-8", errors="replace") as file:
        return _parse(file.read().splitlines())


def _parse(lines: List[str]) -> _Profile:
    events: List[str] = []
    costs: Dict[str, Dict[str, int]] = {}
    calls: Dict[str, int] = {}
    function = callee = ""
    call_cost_next = False
    for line in lines:
        if line.startswith("events:"):
            events = line.split()[1:]
        elif line.startswith("fn="):
            function = line[3:].strip()
        elif line.startswith("cfn="):
            callee = line[4:].strip()
        elif line.startswith("calls="):
            calls[callee] = calls.get(callee, 0) + int(line[6:].split()[0])
            call_cost_next = True
        elif line[:1].isdigit() or line[:1] in "+-*":
            # The line after calls= is the callee's inclusive cost, not the caller's own.
            if not call_cost_next:
                own = costs.setdefault(function, {})
                for event, value in zip(events, line.split()[1:]):
                    own[event] = own.get(event, 0) + int(value)
            call_cost_next = False
    return costs, calls


def per_element(executable: str, passes: List[str]) -> Dict[str, Dict[str, PerElement]]:
    """For each pass ("warm/512", "cold/1000000", ...), each form's counts per element of the
    loop and its routine together, through the call."""
    filters = [_NOTHING] + [f"^(array|xyz)/call/{name}/" for name in passes]
    with tempfile.TemporaryDirectory(prefix="arrays_vs_classes_counts-") as work:
        folders = [os.path.join(work, str(index)) for index in range(len(filters))]
        for folder in folders:
            os.mkdir(folder)
        # Counts do not depend on what else runs: two at a time.
        with ThreadPoolExecutor(max_workers=2) as pool:
            profiles = list(pool.map(lambda f, w: _profile(executable, f, w), filters, folders))
    base_costs, base_calls = profiles[0]
    counted: Dict[str, Dict[str, PerElement]] = {}
    for name, (costs, calls) in zip(passes, profiles[1:]):
        counted[name] = {}
        for form, (loop, routine) in _FORMS.items():
            symbols = (FUNCTIONS[loop], FUNCTIONS[routine])
            elements = calls.get(FUNCTIONS[routine], 0) - base_calls.get(FUNCTIONS[routine], 0)
            if elements <= 0:
                raise CountError(f"{executable}: the {form} {name} pass made no calls")
            totals = [
                sum(
                    costs.get(s, {}).get(event, 0) - base_costs.get(s, {}).get(event, 0)
                    for s in symbols
                )
                for event in _EVENTS
            ]
            counted[name][form] = PerElement(*(total / elements for total in totals))
    return counted
