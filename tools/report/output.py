"""The report's two files, verdicts.json and index.html, each replaced whole."""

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
        "buffer_offsets": list(layout.buffer_offsets),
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
