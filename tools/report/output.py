"""The report's two files, verdicts.json and index.html, replaced together."""

import contextlib
import json
import os
import tempfile
from collections.abc import Mapping, Sequence

from report.analysis import BuildReport
from report.causes import Prediction
from report.results import FORMS, Placement
from report.verdicts import Cause, LayoutVerdict, Verdict

VERDICTS_FILE = "verdicts.json"
PAGE_FILE = "index.html"


def _address(placement: Mapping[str, Placement], name: str) -> str | None:
    spot = placement.get(name)
    return None if spot is None else hex(spot.address)


def _placed(placement: Mapping[str, Placement], name: str, key: str) -> dict[str, object]:
    """A routine's or loop body's start, size and what it crosses, under the key's names."""
    spot = placement.get(name)
    return {
        f"{key}_address": None if spot is None else hex(spot.address),
        f"{key}_size": None if spot is None else spot.size,
        f"{key}_crosses_line": None if spot is None else spot.crosses_line,
        f"{key}_crosses_window": None if spot is None else spot.crosses_window,
    }


def _prediction(prefix: str, found: Prediction | None) -> dict[str, float | None]:
    return {
        prefix: None if found is None else found.value,
        f"{prefix}_ci_low": None if found is None else found.ci_low,
        f"{prefix}_ci_high": None if found is None else found.ci_high,
    }


def layout_record(layout: LayoutVerdict) -> dict[str, object]:
    return {
        "layout": layout.layout,
        "role": layout.role,
        "user_build": layout.user_build,
        **_placed(layout.placement, "add_arrays", "add_arrays"),
        **_placed(layout.placement, "xyz::operator+", "xyz_operator_plus"),
        **_placed(layout.placement, "array loop", "array_loop"),
        **_placed(layout.placement, "vector loop", "vector_loop"),
        "array_pass_address": _address(layout.placement, "array_pass"),
        "vector_pass_address": _address(layout.placement, "vector_pass"),
        "buffer_offsets": [list(offsets) for offsets in layout.buffer_offsets],
        "ratio": layout.ratio,
        "ci_low": layout.ci_low,
        "ci_high": layout.ci_high,
        "p_value": layout.p_value,
        "p_adjusted": layout.p_adjusted,
        "verdict": layout.verdict,
        **_prediction("predicted_ratio", layout.predicted),
    }


def cause_record(cause: Cause) -> dict[str, object]:
    e = cause.effect
    return {
        "factor": e.factor,
        "form": e.response,
        "effect": e.effect,
        "ci_low": e.ci_low,
        "ci_high": e.ci_high,
        "p_value": e.p_value,
        "p_adjusted": cause.p_adjusted,
        "named": cause.named,
    }


def _counted(v: Verdict, form: str, event: str) -> float | None:
    return None if v.counts is None or form not in v.counts else getattr(v.counts[form], event)


def _measured(prefix: str, layout: LayoutVerdict | None) -> dict[str, object]:
    return {
        f"{prefix}_ratio": None if layout is None else layout.ratio,
        f"{prefix}_ci_low": None if layout is None else layout.ci_low,
        f"{prefix}_ci_high": None if layout is None else layout.ci_high,
        f"{prefix}_verdict": None if layout is None else layout.verdict,
    }


def verdict_records(builds: Sequence[BuildReport]) -> list[dict[str, object]]:
    """The verdict table for scripts, one record a row: the answer where no placement distorts
    it, its causes, the user's build and the fix, and each layout's own."""
    records = []
    for b in builds:
        for v in b.verdicts:
            fitted = v.fit is not None
            records.append(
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
                    "spread_factor": v.spread_factor,
                    **{
                        f"{form}_{event}": _counted(v, form, event)
                        for event in ("instructions", "loads", "stores")
                        for form in FORMS
                    },
                    "confidence": v.confidence,
                    "margin_percent": v.margin_percent,
                    "design_layouts": v.design_layouts,
                    "neutral_ratio": v.ratio if fitted else None,
                    "neutral_ci_low": v.ci_low if fitted else None,
                    "neutral_ci_high": v.ci_high if fitted else None,
                    "neutral_verdict": v.verdict if fitted else None,
                    "causes": [cause_record(c) for c in v.causes],
                    "largest_causes": [c.effect.factor for c in v.largest_causes()],
                    "explained_share": v.fit.explained_share if v.fit else None,
                    "unexplained_exceeds_noise": (
                        v.fit.unexplained_exceeds_noise if v.fit else None
                    ),
                    **_measured("as_built", v.of_role("as built") if v.layouts > 1 else None),
                    **_measured("aligned", v.of_role("aligned")),
                    "per_layout": [layout_record(layout) for layout in v.per_layout],
                }
            )
    return records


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
