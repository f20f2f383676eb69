"""What no layout moves: instructions, loads and stores per element of each timed pass,
counted by valgrind's callgrind on a short run of the companion."""

import contextlib
import os
import shutil
from dataclasses import dataclass
from typing import Dict, List, Tuple

from tool_io.forms import Forms

from . import children
from .progress import Progress

# Each pass's own work is the difference between a run of it and a run of nothing: both
# pay for the fill and the reference sums alike.
_NOTHING = "^$"
_EVENTS = {"Ir": "instructions", "Dr": "loads", "Dw": "stores"}
AT_ONCE = 2
# A run under callgrind takes seconds; one that takes this long is stuck.
TIMEOUT_SECONDS = 600.0


class CountError(Exception):
    """A count that could not be made; the message is one line."""


@dataclass(frozen=True)
class PerElement:
    instructions: float
    loads: float
    stores: float


# Self costs by symbol, and calls by callee symbol.
_Profile = Tuple[Dict[str, Dict[str, int]], Dict[str, int]]


def _command(valgrind: str, executable: str, benchmark_filter: str, out: str) -> List[str]:
    return [
        valgrind,
        "--tool=callgrind",
        # No gdbserver, so none of its FIFOs in TMPDIR, which a killed valgrind would leave.
        "--vgdb=no",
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


def _read(out: str) -> _Profile:
    try:
        with open(out, encoding="utf-8", errors="replace") as file:
            return _parse(file.read().splitlines())
    except OSError as error:
        raise CountError(f"valgrind wrote no profile {out}: {error.strerror}") from None
    except ValueError:
        raise CountError(f"valgrind's profile {out} is not one callgrind writes") from None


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


def per_element(
    executable: str, passes: List[str], work: str, progress: Progress, forms: Forms
) -> Dict[str, Dict[str, PerElement]]:
    """For each pass ("warm/512", "cold/1000000", ...), each form's counts per element of the
    loop and its routine together, through the call. The profiles go in the folder work."""
    valgrind = shutil.which("valgrind")
    if not valgrind:
        raise CountError("valgrind is not installed (Debian's valgrind)")
    # Absolute, so that a name beginning with '-' cannot pass for an option.
    valgrind = os.path.abspath(valgrind)
    names = "|".join(form.name for form in forms.forms)
    filters = [_NOTHING] + [f"^({names})/call/{name}/" for name in passes]
    outs = [os.path.join(work, f"callgrind-{index}.out") for index in range(len(filters))]
    commands = [_command(valgrind, executable, f, out) for f, out in zip(filters, outs)]
    progress.start(f"counting instructions, loads and stores: {len(commands)} runs under valgrind")
    profiles: List[_Profile] = []
    # Counts do not depend on what else runs: two at a time.
    for first in range(0, len(commands), AT_ONCE):
        batch = range(first, min(first + AT_ONCE, len(commands)))
        with contextlib.ExitStack() as running:
            started = [running.enter_context(children.Child(commands[i])) for i in batch]
            try:
                for child in started:
                    child.finish(TIMEOUT_SECONDS)
            except children.ChildError as error:
                raise CountError(str(error)) from None
        profiles += [_read(outs[i]) for i in batch]
        progress.done(f"counts, {len(profiles)} of {len(commands)}", len(profiles), len(commands))
    base_costs, base_calls = profiles[0]
    counted: Dict[str, Dict[str, PerElement]] = {}
    for name, (costs, calls) in zip(passes, profiles[1:]):
        counted[name] = {}
        for form in forms.forms:
            symbols = (form.loop_symbol, form.routine_symbol)
            routine = form.routine_symbol
            elements = calls.get(routine, 0) - base_calls.get(routine, 0)
            if elements <= 0:
                raise CountError(f"{executable}: the {form.name} {name} pass made no calls")
            totals = [
                sum(
                    costs.get(s, {}).get(event, 0) - base_costs.get(s, {}).get(event, 0)
                    for s in symbols
                )
                for event in _EVENTS
            ]
            counted[name][form.name] = PerElement(*(total / elements for total in totals))
    return counted
