"""The program itself, run as a user runs it: what each run prints of its two passes."""

import os
import random
import re
from typing import Dict, List, Union

from . import children
from .processes import PADDING_VARIABLE, PAGE_BYTES, RunError
from .progress import Progress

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


# A run of the program takes a tenth of a second; one that takes this long is stuck.
RUN_TIMEOUT_SECONDS = 60.0
# How often a line says how far the runs have come: after the first, then every so many.
PROGRESS_EVERY = 50


def runs(
    executable: str, count: int, rng: random.Random, progress: Progress
) -> List[Dict[str, Union[float, str]]]:
    """COUNT runs of the program, one at a time, each with its stack moved anew."""
    found = []
    path = os.path.abspath(executable)
    progress.start(f"running the program {count} times")
    for done in range(1, count + 1):
        environment = dict(os.environ, **{PADDING_VARIABLE: "x" * rng.randrange(PAGE_BYTES)})
        try:
            found.append(parse(children.run([path], RUN_TIMEOUT_SECONDS, environment).stdout))
        except children.ChildError as error:
            raise RunError(str(error)) from None
        except ValueError as error:
            raise RunError(f"{path}: {error}") from None
        if done == 1 or done % PROGRESS_EVERY == 0 or done == count:
            progress.done(f"the program, run {done} of {count}", done, count)
    return found
