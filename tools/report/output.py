"""The report's two files, verdicts.json and index.html, replaced together."""

import contextlib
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


def written_temporary(directory: str, content: bytes) -> str:
    """A new file beside the one it will replace, readable as the umask allows."""
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=".report-")
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(content)
        # mkstemp's file is private; the page is for reading like any other file.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
    except BaseException:
        os.unlink(temporary)
        raise
    return temporary


def kept_copy(path: str, beside: str) -> str | None:
    """A second name for the file at path, to put it back from; None if there is none."""
    if not os.path.lexists(path):
        return None
    kept = beside + ".old"
    try:
        os.link(path, kept, follow_symlinks=False)
    except OSError:
        # A file system without hard links: a copy of its bytes does as well.
        with open(path, "rb") as file:
            return written_temporary(os.path.dirname(beside), file.read())
    return kept


def write_report(directory: str, verdicts: str, page: str) -> None:
    """Both files replaced, or neither: raises OSError, naming the file, with both as they were.

    The page is replaced first, the old one kept under a second name; if verdicts.json then
    cannot be replaced, the old page goes back (or the new one goes, where there was none), so
    the folder never holds a new file beside an old one.
    """
    # All of both before anything is written. Outside text can hold a lone surrogate, which is no
    # character: it becomes '?', as on the terminal.
    contents = [page.encode("utf-8", errors="replace"), verdicts.encode("ascii")]
    os.makedirs(directory, exist_ok=True)
    page_path, verdicts_path = (os.path.join(directory, f) for f in (PAGE_FILE, VERDICTS_FILE))
    made: list[str] = []
    try:
        for content in contents:
            made.append(written_temporary(directory, content))
        kept = kept_copy(page_path, made[0])
        if kept:
            made.append(kept)
        os.replace(made[0], page_path)
        try:
            os.replace(made[1], verdicts_path)
        except BaseException:
            if kept:
                os.replace(kept, page_path)
            else:
                os.unlink(page_path)
            raise
    finally:
        for temporary in made:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(temporary)
