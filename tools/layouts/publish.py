"""The end of a run: the report made into its generation, then the generation shown; or,
where anything stops that, its finished measurements kept and named."""

import argparse
import contextlib
import os
import subprocess
import sys

from tool_io import console, folder
from tool_io.measurements_file import NAME as MEASUREMENTS

from . import children

# The report of a run's measurements takes seconds; one that takes this long is stuck.
REPORT_TIMEOUT_SECONDS = 600.0


class Stopped(Exception):
    """The report of the measurements failed, or showing them did; the message is one line,
    which once the measurements are kept says where."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status


def show(args: argparse.Namespace, directory: str, generation: str) -> None:
    """The report made into the generation (with --report), then the generation shown. Finished
    measurements are not lost to anything that stops this: they are kept beside the
    generations, and Stopped names them."""
    try:
        if args.report:
            make_report(generation, args.quiet)
        with console.uninterrupted():
            folder.publish(directory, generation)
            # Shown: what is left is to say so, which an interrupt would only cut short.
            console.ignore_interrupts()
    except BaseException as error:
        if isinstance(error, Stopped):
            status, why = error.status, str(error)
        elif isinstance(error, console.Interrupted):
            status, why = error.status, f"interrupted by {error}"
        elif isinstance(error, OSError):
            status, why = 1, cannot_write(directory, error)
        else:
            raise
        kept = folder.keep(directory, generation)
        # The report names its files where they were.
        why = why.replace(generation, kept)
        raise Stopped(
            status, f"{why}; the measurements are kept in {os.path.join(kept, MEASUREMENTS)}"
        ) from None


def cannot_write(directory: str, error: OSError) -> str:
    return f"cannot write {error.filename or directory}: {error.strerror}"


def make_report(generation: str, quiet: bool) -> None:
    """The report into the generation, by the same interpreter, before anyone can see it. Its
    warnings pass on; where it fails, its last line says why."""
    options = ["--quiet"] if quiet else []
    command, environment = children.tool(
        "report", [*options, "-o", generation, os.path.join(generation, MEASUREMENTS)]
    )
    with children.Child(command, environment, keep_output=False) as child:
        try:
            _, errors = child.process.communicate(timeout=REPORT_TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            raise Stopped(
                1, f"the report had not finished after {REPORT_TIMEOUT_SECONDS:.0f} s"
            ) from None
    status = child.process.returncode
    if status == 0:
        with contextlib.suppress(OSError, ValueError):
            sys.stderr.write(errors)
            sys.stderr.flush()
        return
    said = [line for line in errors.splitlines() if line.strip()]
    if status > 0 and said:
        raise Stopped(status, said[-1])
    raise Stopped(max(status, 1), children.failure("the report", status, errors))
