"""Where the timed routines and loops sit in an executable, and what instructions they are."""

import os
import re
import subprocess
from dataclasses import dataclass
from typing import Dict, List, Tuple

from tool_io.forms import Forms


class PlacementError(Exception):
    """An executable whose measured code cannot be found; the message is one line."""


@dataclass(frozen=True)
class Placed:
    address: int
    size: int


def _tool(*command: str) -> str:
    try:
        result = subprocess.run(
            command, capture_output=True, text=True, errors="replace", timeout=120, check=False
        )
    except (OSError, subprocess.TimeoutExpired) as error:
        raise PlacementError(f"{command[0]} failed: {error}") from None
    if result.returncode != 0:
        raise PlacementError(f"{command[0]} failed on {command[-1]}: {result.stderr.strip()}")
    return result.stdout


def placement(executable: str, forms: Forms) -> Dict[str, Placed]:
    """The address and size of each form's routine and loop (the measured functions, by their
    symbols in the table of forms), and of each timed loop's body and call, read from the
    executable."""
    found = symbols(executable, forms.functions)
    found.update(loop_bodies(executable, found, forms))
    return found


def program_placement(executable: str, forms: Forms) -> Dict[str, Placed]:
    """The same for the program, whose timed loops sit in whatever function the linker made of
    its run: the routines of the forms it runs, and their loops' bodies and calls."""
    run = Forms(tuple(form for form in forms.forms if form.program))
    found = symbols(executable, {form.routine: form.routine_symbol for form in run.forms})
    found.update(loop_bodies(executable, found, run))
    return found


def symbols(executable: str, wanted: Dict[str, str]) -> Dict[str, Placed]:
    path = os.path.abspath(executable)
    found: Dict[str, Placed] = {}
    for line in _tool("nm", "-S", "--defined-only", path).splitlines():
        fields = line.split(maxsplit=3)
        if len(fields) != 4:
            continue
        for name, symbol in wanted.items():
            if fields[3] == symbol:
                found[name] = Placed(int(fields[0], 16), int(fields[1], 16))
    missing = [name for name in wanted if name not in found]
    if missing:
        raise PlacementError(f"{executable}: no {', '.join(missing)} among its symbols")
    return found


_LINE = re.compile(r"^ +([0-9a-f]+):\t(.*)$")
_BRANCH = re.compile(r"^j\w* +([0-9a-f]+) <")
_CALL = re.compile(r"^call\w* +([0-9a-f]+) <")


_FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
# Where the program's run ends up when the linker expands it in line, beside a copy of its own.
ENTRY = "main"


def disassembly(executable: str) -> List[Tuple[str, int, str]]:
    """Every instruction as (its function's symbol, its address, its text)."""
    found = []
    function = ""
    for line in _tool("objdump", "-d", "--no-show-raw-insn", path_of(executable)).splitlines():
        if heading := _FUNCTION.match(line):
            function = heading.group(1)
        elif instruction := _LINE.match(line):
            found.append((function, int(instruction.group(1), 16), instruction.group(2).strip()))
    return found


def loop_bodies(executable: str, found: Dict[str, Placed], forms: Forms) -> Dict[str, Placed]:
    """Each timed loop's body, from its head (the target of its backward branch) to the end of
    that branch: the innermost loop around the call of its routine; and that call instruction
    itself. Where the linker left calls in several functions, the one in main is the one that
    runs."""
    listing = disassembly(executable)
    bodies: Dict[str, Placed] = {}
    for loop, routine in forms.loop_calls.items():
        target = found[routine].address
        calls = [
            (function, address, listing[index + 1][1] - address)
            for index, (function, address, text) in enumerate(listing[:-1])
            if (called := _CALL.match(text)) and int(called.group(1), 16) == target
        ]
        if len(calls) > 1:
            calls = [each for each in calls if each[0] == ENTRY]
        if len(calls) != 1:
            raise PlacementError(f"{executable}: not one call of {routine} that runs")
        function, call, call_size = calls[0]
        bodies[forms.call_of[loop]] = Placed(call, call_size)
        candidates = [
            Placed(head, listing[index + 1][1] - head)
            for index, (owner, address, text) in enumerate(listing[:-1])
            if owner == function
            and (branch := _BRANCH.match(text))
            and (head := int(branch.group(1), 16)) <= call < address
        ]
        if not candidates:
            raise PlacementError(f"{executable}: no loop around the call of {routine}")
        bodies[loop] = min(candidates, key=lambda body: body.size)
    return bodies


def path_of(executable: str) -> str:
    # Absolute, so that a name beginning with '-' cannot pass for an option.
    return os.path.abspath(executable)


_PADDING = re.compile(r"^(nop|xchg +%ax,%ax|data16|cs nop|int3)")
_TARGET = re.compile(r"\b[0-9a-f]+ <([^>]+)>")
_OFFSET = re.compile(r"^(.*)\+0x([0-9a-f]+)$")


def instructions(executable: str, forms: Forms) -> Dict[str, List[str]]:
    """Each measured function's instructions, with what a layout may change taken out:
    padding, addresses, and branch targets inside the function, which become the index of
    the instruction they reach."""
    path = os.path.abspath(executable)
    listing: Dict[str, List[str]] = {}
    for name, symbol in forms.functions.items():
        text = _tool("objdump", "-d", "--no-show-raw-insn", f"--disassemble={symbol}", path)
        lines = [line for line in text.splitlines() if re.match(r"^ +[0-9a-f]+:\t", line)]
        if not lines:
            raise PlacementError(f"{executable}: no instructions for {name}")
        start = int(lines[0].split(":")[0], 16)
        kept: List[str] = []
        index_of: Dict[int, int] = {}
        for line in lines:
            offset = int(line.split(":")[0], 16) - start
            instruction = line.split("\t", 1)[1].strip()
            if _PADDING.match(instruction):
                continue
            index_of[offset] = len(kept)
            kept.append(instruction)
        listing[name] = [_relative(instruction, symbol, index_of) for instruction in kept]
    return listing


def _relative(instruction: str, symbol: str, index_of: Dict[int, int]) -> str:
    def target(match: "re.Match[str]") -> str:
        label = match.group(1)
        inside = _OFFSET.match(label)
        if label == symbol:
            return "<start>"
        if inside and inside.group(1) == symbol:
            return f"<instruction {index_of.get(int(inside.group(2), 16), '?')}>"
        return f"<{label}>"

    return re.sub(r"\s+", " ", _TARGET.sub(target, instruction))
