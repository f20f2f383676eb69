"""The report's two files, verdicts.json and index.html, each replaced whole."""

import json
import os
import tempfile
from collections.abc import Sequence

from report.analysis import BuildReport

VERDICTS_FILE = "verdicts.json"
PAGE_FILE = "index.html"


def verdict_records(builds: Sequence[BuildReport]) -> list[dict[str, object]]:
    """The verdict table for scripts, one record a row."""
    return [
        {
            "build": v.build,
            "pass": v.state,
            "elements": v.elements,
            "array_ns": v.array_ns,
            "xyz_ns": v.xyz_ns,
            "ratio": v.ratio,
            "ci_low": v.ci_low,
            "ci_high": v.ci_high,
            "p_value": v.p_value,
            "verdict": v.verdict,
        }
        for b in builds
        for v in b.verdicts
    ]


def verdicts_json(builds: Sequence[BuildReport]) -> str:
    """Raises ValueError on a figure JSON cannot hold, such as an infinite ratio."""
    return json.dumps(verdict_records(builds), indent=2, allow_nan=False) + "\n"


def write_atomically(path: str, text: str) -> None:
    """Readers see the old file or the new one, never part of one."""
    directory = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=".report-")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(text)
        # mkstemp's file is private; the page is for reading like any other file.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def write_report(directory: str, verdicts: str, page: str) -> None:
    """Raises OSError when the directory cannot be made or written."""
    os.makedirs(directory, exist_ok=True)
    write_atomically(os.path.join(directory, VERDICTS_FILE), verdicts)
    write_atomically(os.path.join(directory, PAGE_FILE), page)
