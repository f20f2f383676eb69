"""The command line: python3 -m report [-o DIR] RESULTS.json [MORE.json ...]"""

import argparse
import contextlib
import json
import logging
import math
import os
import sys
import tempfile
from collections.abc import Iterator, Sequence

from tool_io import console, folder
from tool_io.input_file import BadInput, printable

from report import __version__

from report.model import gate
from report.model.margin import MARGIN_PERCENT, MARGINS
from report.reading.measurements import load_builds

PROG = "report"
# The status of a report whose verdicts a --fail-unless gate stops; 1 is any other failure.
GATE_MISSED = 3


def arguments(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = console.parser(
        PROG,
        __version__,
        "Verdicts on the companion benchmark's JSON results.",
        "the headline of each build",
    )
    parser.add_argument(
        "-o",
        dest="directory",
        help="where index.html and verdicts.json go (default: the directory of the first "
        "results file): a new name, or a report folder of the layout runner, becomes a link to "
        "a folder of each report's own, replaced whole; another folder is written in place",
    )
    parser.add_argument(
        "results",
        nargs="+",
        help="measurements.json from the layout runner, or the companion's Google Benchmark "
        "JSON: one file per build",
    )
    parser.add_argument(
        "--margin",
        type=margin_percent,
        default=MARGIN_PERCENT,
        metavar="PERCENT",
        help=f"how far apart, in percent either way, two forms still count as equal "
        f"(default {MARGIN_PERCENT:g}, from {MARGINS[0]:g} to {MARGINS[1]:g})",
    )
    parser.add_argument(
        "--fail-unless",
        choices=gate.GATES,
        metavar="GATE",
        help="exit with status 3 unless every pass's verdict passes GATE: equal (every pass "
        "equal within the margin), classes-no-slower (each pass equal or classes faster, "
        "perhaps within the margin: its interval wholly below 1) or arrays-no-slower; the "
        "report is written all the same",
    )
    args = parser.parse_args(argv)
    if args.directory == "":
        # Not the default folder: an empty name is a mistake, most often an unset variable.
        parser.error("-o '': names no folder")
    return args


def margin_percent(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not MARGINS[0] <= value <= MARGINS[1]:
        raise argparse.ArgumentTypeError(
            f"{text!r} is no margin: a percentage from {MARGINS[0]:g} to {MARGINS[1]:g}"
        )
    return value


def main(argv: Sequence[str] | None = None) -> int:
    args = arguments(argv)
    try:
        builds = load_builds(args.results)
    except BadInput as error:
        console.complain(PROG, str(error))
        return 1
    # Normal, so that a link named with a trailing slash is still the link.
    directory = os.path.normpath(
        args.directory or os.path.dirname(os.path.abspath(args.results[0]))
    )
    # Imported once the input is known to be good: they take most of a second.
    try:
        with matplotlib_quietly(folder.scratch(directory)):
            from report.model import analysis
            from report.files import output, page, verdicts_json
            from report.words import summary
    except ImportError as missing:
        console.complain(
            PROG,
            "needs Debian's python3-matplotlib, python3-scipy, python3-jinja2 and "
            "python3-statsmodels "
            f"({missing}); run it with /usr/bin/python3",
        )
        return 1
    except OSError as error:
        console.complain(PROG, cannot_write(directory, error))
        return 1
    try:
        reports = analysis.analyse(builds, args.margin)
        verdicts = verdicts_json.verdicts_json(reports)
        document = page.render(reports)
    except (ArithmeticError, ValueError, TypeError, KeyError, MemoryError) as error:
        # Well-formed results with values no measurement gives, or more than the machine holds.
        reason = "out of memory" if isinstance(error, MemoryError) else printable(error)
        console.complain(
            PROG, f"cannot make a report from {printable(', '.join(args.results))}: {reason}"
        )
        return 1
    try:
        with console.uninterrupted():
            output.write_report(directory, verdicts, document, args.results)
            # Shown: what is left is to say so, which an interrupt would only cut short.
            console.ignore_interrupts()
    except (folder.Busy, folder.NotAReportFolder) as refused:
        console.complain(PROG, printable(refused, 600))
        return 1
    except OSError as error:
        console.complain(PROG, cannot_write(directory, error))
        return 1
    if args.quiet:
        console.say("\n".join(summary.headline(report) for report in reports), "the verdicts")
    else:
        for report in reports:
            for warning in report.warnings:
                console.complain(PROG, f"warning: {report.label}: {printable(warning, 400)}")
        console.say(summary.text_report(reports).rstrip("\n"), "the verdicts")
    missed = args.fail_unless and gate.first_miss(args.fail_unless, json.loads(verdicts))
    if missed:
        console.complain(PROG, missed)
        return GATE_MISSED
    return 0


@contextlib.contextmanager
def matplotlib_quietly(directory: str) -> Iterator[None]:
    """Where matplotlib cannot write its cache under HOME it makes a temporary one, and says so
    on stderr: that one goes beside the report's files, and the notice is not the report's."""
    logger = logging.getLogger("matplotlib")
    level, temporaries = logger.level, tempfile.tempdir
    logger.setLevel(logging.ERROR)
    tempfile.tempdir = directory
    try:
        yield
    finally:
        logger.setLevel(level)
        tempfile.tempdir = temporaries


def cannot_write(directory: str, error: OSError) -> str:
    # The file it failed on, unless that is the folder or one of the report's own temporaries.
    paths = [str(n) for n in (error.filename2, error.filename) if n]
    names = [os.path.basename(p) for p in paths if os.path.abspath(p) != os.path.abspath(directory)]
    # Not the report's temporaries, its generations or their links.
    files = [n for n in names if not n.startswith((".", folder.GENERATION_PREFIX))]
    reason = f"{files[0]}: {error.strerror}" if files else str(error.strerror or error)
    return f"cannot write the report into {printable(directory)}: {printable(reason)}"


def entry() -> int:
    return console.entry(PROG, main)


if __name__ == "__main__":
    sys.exit(entry())
