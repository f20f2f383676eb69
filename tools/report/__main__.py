"""The command line: python3 -m report [-o DIR] RESULTS.json [MORE.json ...]"""

import argparse
import os
import sys
from collections.abc import Sequence

from report.measurements import load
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
        builds = [load(path) for path in args.results]
    except BadInput as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return 1
    # Imported once the input is known to be good: they take most of a second.
    try:
        from report import analysis, output, page, summary
    except ImportError as missing:
        print(
            f"{PROG}: needs Debian's python3-matplotlib, python3-scipy and python3-jinja2 "
            f"({missing}); run it with /usr/bin/python3",
            file=sys.stderr,
        )
        return 1
    try:
        reports = analysis.analyse(builds)
        verdicts = output.verdicts_json(reports)
        document = page.render(reports)
    except (ArithmeticError, ValueError, TypeError, KeyError) as error:
        # Well-formed results with values no measurement gives.
        print(
            f"{PROG}: cannot make a report from these results: {printable(error)}",
            file=sys.stderr,
        )
        return 1
    directory = args.directory or os.path.dirname(os.path.abspath(args.results[0]))
    try:
        output.write_report(directory, verdicts, document)
    except OSError as error:
        print(
            f"{PROG}: cannot write the report into {directory}: {error.strerror}",
            file=sys.stderr,
        )
        return 1
    for report in reports:
        for warning in report.warnings:
            print(f"{PROG}: warning: {report.label}: {printable(warning, 400)}", file=sys.stderr)
    sys.stdout.write(summary.text_report(reports))
    return 0


if __name__ == "__main__":
    sys.exit(main())
