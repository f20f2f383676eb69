"""The program itself, run as a user runs it: what each run prints of its two passes."""

import os
import random
import re
from typing import Dict, List, Union

from tool_io.forms import Forms

from . import children
from .processes import PADDING_VARIABLE, PAGE_BYTES, RunError
from .progress import Progress

_RATIO = re.compile(r"^Therefore arrays are +(\S+) x faster than xyz classes\.$", re.M)


def parse(output: str, forms: Forms) -> Dict[str, Union[float, str]]:
    """One run's pass times, in seconds, of each form the program runs, and its ratio as
    printed."""
    run = [form for form in forms.forms if form.program]
    patterns = [
        re.compile(rf"^Adding [0-9]+ {re.escape(form.program or '')}: +(\S+) seconds$", re.M)
        for form in run
    ]
    found = [pattern.search(output) for pattern in (*patterns, _RATIO)]
    if not all(found):
        raise ValueError("no pass lines and ratio in its output")
    *times, ratio = (match.group(1) for match in found if match)
    parsed: Dict[str, Union[float, str]] = {
        f"{form.name}_seconds": float(seconds) for form, seconds in zip(run, times)
    }
    parsed["ratio"] = ratio
    return parsed


# A run of the program takes a tenth of a second; one that takes this long is stuck.
RUN_TIMEOUT_SECONDS = 60.0
# How often a line says how far the runs have come: after the first, then every so many.
PROGRESS_EVERY = 50


def runs(
    executable: str, count: int, rng: random.Random, progress: Progress, forms: Forms
) -> List[Dict[str, Union[float, str]]]:
    """COUNT runs of the program, one at a time, each with its stack moved anew."""
    found = []
    path = os.path.abspath(executable)
    progress.start(f"running the program {count} times")
    for done in range(1, count + 1):
        environment = dict(os.environ, **{PADDING_VARIABLE: "x" * rng.randrange(PAGE_BYTES)})
        try:
            output = children.run([path], RUN_TIMEOUT_SECONDS, environment).stdout
            found.append(parse(output, forms))
        except children.ChildError as error:
            raise RunError(str(error)) from None
        except ValueError as error:
            raise RunError(f"{path}: {error}") from None
        if done == 1 or done % PROGRESS_EVERY == 0 or done == count:
            progress.done(f"the program, run {done} of {count}", done, count)
    return found
