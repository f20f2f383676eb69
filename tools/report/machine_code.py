"""The machine code of the two timed routines, disassembled from the executable the results
name."""

import os
import subprocess
from collections.abc import Mapping
from typing import Any, NamedTuple

ROUTINES = (
    ("_Z10add_arraysPKfS0_Pf", "add_arrays(const float*, const float*, float*)"),
    ("_ZNK3xyzplERKS_", "xyz::operator+(const xyz&) const"),
)


class Listing(NamedTuple):
    """A routine's code, or the reason there is none."""

    code: str | None
    reason: str | None


def disassemble(context: Mapping[str, Any], folder: str) -> dict[str, Listing]:
    """Each routine's listing by its name; a relative executable is looked for from the results
    file's folder, then from the working one."""
    executable = context.get("executable")
    if not isinstance(executable, str) or not executable:
        return {
            name: Listing(None, "the results do not name the executable") for _, name in ROUTINES
        }
    # Absolute, so that a name beginning with '-' cannot pass for an option.
    found = [
        path
        for path in (os.path.abspath(os.path.join(folder, executable)), os.path.abspath(executable))
        if os.path.isfile(path)
    ]
    if not found:
        return {
            name: Listing(None, f"{executable} is found neither from {folder} nor from here")
            for _, name in ROUTINES
        }
    return {name: routine(executable, found[0], symbol) for symbol, name in ROUTINES}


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
