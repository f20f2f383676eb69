"""The command line: python3 -m report [-o DIR] RESULTS.json [MORE.json ...]"""

import argparse
import contextlib
import logging
import os
import sys
import tempfile
from collections.abc import Iterator, Sequence

from report.measurements import load_builds
from report.results import BadInput, printable

PROG = "report"


def arguments(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=PROG, description="Verdicts on the companion benchmark's JSON results."
    )
    parser.add_argument(
        "-o",
        dest="directory",
        help="where index.html and verdicts.json go "
        "(default: the directory of the first results file)",
    )
    parser.add_argument(
        "results",
        nargs="+",
        help="measurements.json from the layout runner, or the companion's Google Benchmark "
        "JSON: one file per build",
    )
    return parser.parse_args(argv)


def main(argv: Sequence[str] | None = None) -> int:
    args = arguments(argv)
    try:
        builds = load_builds(args.results)
    except BadInput as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return 1
    directory = args.directory or os.path.dirname(os.path.abspath(args.results[0]))
    # Imported once the input is known to be good: they take most of a second.
    try:
        with matplotlib_quietly(directory):
            from report import analysis, output, page, summary
    except ImportError as missing:
        print(
            f"{PROG}: needs Debian's python3-matplotlib, python3-scipy and python3-jinja2 "
            f"({missing}); run it with /usr/bin/python3",
            file=sys.stderr,
        )
        return 1
    except OSError as error:
        print(f"{PROG}: {cannot_write(directory, error)}", file=sys.stderr)
        return 1
    try:
        reports = analysis.analyse(builds)
        verdicts = output.verdicts_json(reports)
        document = page.render(reports)
    except (ArithmeticError, ValueError, TypeError, KeyError) as error:
        # Well-formed results with values no measurement gives.
        print(
            f"{PROG}: cannot make a report from {printable(', '.join(args.results))}: "
            f"{printable(error)}",
            file=sys.stderr,
        )
        return 1
    try:
        output.write_report(directory, verdicts, document)
    except OSError as error:
        print(f"{PROG}: {cannot_write(directory, error)}", file=sys.stderr)
        return 1
    for report in reports:
        for warning in report.warnings:
            print(f"{PROG}: warning: {report.label}: {printable(warning, 400)}", file=sys.stderr)
    sys.stdout.write(summary.text_report(reports))
    return 0


@contextlib.contextmanager
def matplotlib_quietly(directory: str) -> Iterator[None]:
    """Where matplotlib cannot write its cache under HOME it makes a temporary one, and says so
    on stderr: that one goes in the output folder, made here for it, and the notice is not the
    report's."""
    os.makedirs(directory, exist_ok=True)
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
    files = [n for n in names if not n.startswith(".report-")]
    reason = f"{files[0]}: {error.strerror}" if files else str(error.strerror or error)
    return f"cannot write the report into {printable(directory)}: {printable(reason)}"


if __name__ == "__main__":
    sys.exit(main())
