"""The machine code of the forms' timed routines, disassembled from the executable the results
name."""

import os
import subprocess
from collections.abc import Mapping
from typing import Any, NamedTuple

from tool_io.forms import Forms


class Listing(NamedTuple):
    """A routine's code, or the reason there is none."""

    code: str | None
    reason: str | None


def routines(forms: Forms) -> tuple[tuple[str, str], ...]:
    """Each form's routine, by its symbol and its declaration."""
    return tuple((form.routine_symbol, form.signature) for form in forms.forms)


def disassemble(context: Mapping[str, Any], folder: str, forms: Forms) -> dict[str, Listing]:
    """Each form's routine's listing by its declaration; a relative executable is looked for
    from the results file's folder, then from the working one."""
    listed = routines(forms)
    executable = context.get("executable")
    if not isinstance(executable, str) or not executable:
        return {name: Listing(None, "the results do not name the executable") for _, name in listed}
    # Absolute, so that a name beginning with '-' cannot pass for an option.
    found = [
        path
        for path in (os.path.abspath(os.path.join(folder, executable)), os.path.abspath(executable))
        if os.path.isfile(path)
    ]
    if not found:
        return {
            name: Listing(None, f"{executable} is found neither from {folder} nor from here")
            for _, name in listed
        }
    return {name: routine(executable, found[0], symbol) for symbol, name in listed}


def routine(executable: str, path: str, symbol: str) -> Listing:
    try:
        result = subprocess.run(
            ["objdump", "-d", "--no-show-raw-insn", f"--disassemble={symbol}", path],
            capture_output=True,
            text=True,
            errors="replace",
            timeout=60,
            check=False,
        )
    except FileNotFoundError:
        return Listing(None, "objdump is not installed (Debian's binutils)")
    except (OSError, subprocess.TimeoutExpired) as error:
        return Listing(None, f"objdump failed: {error}")
    lines = result.stdout.splitlines()
    start = next((i for i, line in enumerate(lines) if line.endswith(f"<{symbol}>:")), None)
    if result.returncode != 0 or start is None:
        return Listing(None, f"no {symbol} in {executable}")
    end = next((i for i in range(start, len(lines)) if not lines[i].strip()), len(lines))
    return Listing("\n".join(line.rstrip() for line in lines[start:end]), None)
