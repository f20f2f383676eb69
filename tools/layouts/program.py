"""The program itself, run as a user runs it: what each run prints of its two passes."""

import os
import random
import re
import subprocess
from typing import Dict, List, Union

from .processes import PADDING_VARIABLE, PAGE_BYTES, RunError

_ARRAYS = re.compile(r"^Adding [0-9]+ arrays: +(\S+) seconds$", re.M)
_VECTORS = re.compile(r"^Adding [0-9]+ vectors: +(\S+) seconds$", re.M)
_RATIO = re.compile(r"^Therefore arrays are +(\S+) x faster than xyz classes\.$", re.M)


def parse(output: str) -> Dict[str, Union[float, str]]:
    """One run's two pass times, in seconds, and its ratio as printed."""
    found = [pattern.search(output) for pattern in (_ARRAYS, _VECTORS, _RATIO)]
    if not all(found):
        raise ValueError("no pass lines and ratio in its output")
    arrays, vectors, ratio = (match.group(1) for match in found if match)
    return {"array_seconds": float(arrays), "xyz_seconds": float(vectors), "ratio": ratio}


def runs(executable: str, count: int, rng: random.Random) -> List[Dict[str, Union[float, str]]]:
    """COUNT runs of the program, one at a time, each with its stack moved anew."""
    found = []
    for _ in range(count):
        environment = dict(os.environ, **{PADDING_VARIABLE: "x" * rng.randrange(PAGE_BYTES)})
        try:
            result = subprocess.run(
                [os.path.abspath(executable)],
                capture_output=True,
                text=True,
                errors="replace",
                env=environment,
                timeout=60,
                check=False,
            )
        except (OSError, subprocess.TimeoutExpired) as error:
            raise RunError(f"{executable}: {error}") from None
        if result.returncode != 0:
            last = (result.stderr.strip().splitlines() or ["no message"])[-1]
            raise RunError(f"{executable} exited with {result.returncode}: {last}")
        try:
            found.append(parse(result.stdout))
        except ValueError as error:
            raise RunError(f"{executable}: {error}") from None
    return found
