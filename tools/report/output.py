"""The report's two files, verdicts.json and index.html, replaced together."""

import contextlib
import json
import os
import tempfile
from collections.abc import Mapping, Sequence

from report.analysis import BuildReport
from report.results import FORMS, Placement
from report.verdicts import LayoutVerdict, Verdict

VERDICTS_FILE = "verdicts.json"
PAGE_FILE = "index.html"


def _address(placement: Mapping[str, Placement], name: str) -> str | None:
    spot = placement.get(name)
    return None if spot is None else hex(spot.address)


def _crosses(placement: Mapping[str, Placement], name: str) -> bool | None:
    spot = placement.get(name)
    return None if spot is None else spot.crosses_line


def layout_record(layout: LayoutVerdict) -> dict[str, object]:
    return {
        "layout": layout.layout,
        "user_build": layout.user_build,
        "add_arrays_address": _address(layout.placement, "add_arrays"),
        "xyz_operator_plus_address": _address(layout.placement, "xyz::operator+"),
        "array_pass_address": _address(layout.placement, "array_pass"),
        "vector_pass_address": _address(layout.placement, "vector_pass"),
        "add_arrays_crosses_line": _crosses(layout.placement, "add_arrays"),
        "xyz_operator_plus_crosses_line": _crosses(layout.placement, "xyz::operator+"),
        "buffer_offsets": [list(offsets) for offsets in layout.buffer_offsets],
        "ratio": layout.ratio,
        "ci_low": layout.ci_low,
        "ci_high": layout.ci_high,
        "p_value": layout.p_value,
        "verdict": layout.verdict,
    }


def _counted(v: Verdict, form: str, event: str) -> float | None:
    return None if v.counts is None or form not in v.counts else getattr(v.counts[form], event)


def verdict_records(builds: Sequence[BuildReport]) -> list[dict[str, object]]:
    """The verdict table for scripts, one record a row: the answer across layouts, and each
    layout's own."""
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
            "p_adjusted": v.p_adjusted,
            "smallest_p": v.smallest_p,
            "layouts": v.layouts,
            "processes": v.processes,
            "repetitions": v.repetitions,
            "cv": v.cv,
            "layout_ratio_low": v.layout_ratio_low,
            "layout_ratio_high": v.layout_ratio_high,
            "layout_dependent": v.layout_dependent,
            "spread_factor": None if v.dependence is None else v.dependence.spread_factor,
            **{
                f"{form}_{event}": _counted(v, form, event)
                for event in ("instructions", "loads", "stores")
                for form in FORMS
            },
            "per_layout": [layout_record(layout) for layout in v.per_layout],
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
