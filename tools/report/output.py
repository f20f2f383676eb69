"""The report's two files, verdicts.json and index.html, replaced together."""

import contextlib
import json
import math
import os
import shutil
import tempfile
from collections.abc import Mapping, Sequence

from report import console, folder
from report.analysis import BuildReport
from report.causes import Prediction
from report.results import FORMS, BadInput, Placement, parse_json, printable
from report.verdict_records import Cause, LayoutVerdict, Verdict

VERDICTS_FILE = "verdicts.json"
PAGE_FILE = "index.html"
MEASUREMENTS_FILE = "measurements.json"
PROVENANCE_KEYS = ("commit", "host", "date", "compiler", "flags")
# Where a companion's own results say what the layout runner records.
_CONTEXT_KEYS = {
    "commit": "commit",
    "host": "host_name",
    "date": "date",
    "compiler": "compiler",
    "flags": "cxx_flags",
}
UNKNOWN = "unknown"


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
        **_placed(layout.placement, "array loop's call", "array_call"),
        **_placed(layout.placement, "vector loop's call", "vector_call"),
        "array_pass_address": _address(layout.placement, "array_pass"),
        "vector_pass_address": _address(layout.placement, "vector_pass"),
        "buffer_offsets": [list(offsets) for offsets in layout.buffer_offsets],
        "ratio": layout.ratio,
        "ci_low": layout.ci_low,
        "ci_high": layout.ci_high,
        "p_value": layout.p_value,
        "p_adjusted": layout.p_adjusted,
        "verdict": layout.verdict,
        "verdict_kind": layout.reading.kind.value,
        **_prediction("predicted_ratio", layout.predicted),
        **_prediction("against_prediction", layout.against_prediction),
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


def provenance(build: BuildReport) -> dict[str, str]:
    """Where a build's results come from: the source's commit, the machine, the date, the
    compiler and the flags of the measured code, each "unknown" where nothing says. The layout
    runner records them in measurements.json; a companion's own results say them too, the
    commit where its build records it."""
    recorded = _recorded_provenance(build.results.path)
    context = build.results.context
    found = {}
    for key in PROVENANCE_KEYS:
        value = recorded.get(key, context.get(_CONTEXT_KEYS[key]))
        found[key] = printable(value, 400) if isinstance(value, str) and value else UNKNOWN
    return found


def _recorded_provenance(path: str) -> Mapping[str, object]:
    try:
        document = parse_json(path)
    except BadInput:
        return {}
    recorded = document.get("provenance") if isinstance(document, dict) else None
    return recorded if isinstance(recorded, dict) else {}


def _measured(prefix: str, layout: LayoutVerdict | None) -> dict[str, object]:
    return {
        f"{prefix}_ratio": None if layout is None else layout.ratio,
        f"{prefix}_ci_low": None if layout is None else layout.ci_low,
        f"{prefix}_ci_high": None if layout is None else layout.ci_high,
        f"{prefix}_verdict": None if layout is None else layout.verdict,
        f"{prefix}_verdict_kind": None if layout is None else layout.reading.kind.value,
    }


def _state_keys(build: BuildReport, v: Verdict) -> dict[str, object]:
    """The machine's state in the report and in this pass: the probe's split, each state's
    answer, what the slow state moves, and the answer for the state most of the time was spent
    in."""
    split = build.split
    found = next((p for p in build.states if (p.state, p.elements) == (v.state, v.elements)), None)
    majority = found.majority if found and found.answers else None
    return {
        "machine_state": {
            "quads": split.fast + split.slow,
            "states": len(split.states) or (1 if split.fast else 0),
            "threshold": split.threshold,
            "slow_level": split.slow_level,
            "persistence": split.persistence,
            "fast_probe_ns": split.fast_probe_ns,
            "slow_probe_ns": split.slow_probe_ns,
            # Infinite where neither group spreads at all, which JSON cannot hold.
            "separation": (
                split.separation
                if split.separation is not None and math.isfinite(split.separation)
                else None
            ),
            "slow_share": split.share("slow") if split.two_states else None,
        },
        "states": [
            {
                "state": a.state,
                "quads": a.quads,
                "share": a.share,
                "ratio": a.ratio.value,
                "ci_low": a.ratio.ci_low,
                "ci_high": a.ratio.ci_high,
                "array_ns": a.array_ns,
                "xyz_ns": a.xyz_ns,
            }
            for a in (found.answers if found else ())
        ],
        "state_shifts": [
            {
                "factor": s.factor,
                "form": s.response,
                "effect": s.effect,
                "ci_low": s.ci_low,
                "ci_high": s.ci_high,
                "p_value": s.p_value,
                "p_adjusted": s.p_adjusted,
                "named": s.named,
            }
            for s in (found.shifts if found else ())
        ],
        "state_moves_ratio": found.moves_ratio if found and found.shifts else None,
        "state_placement_depends": found.placement_depends if found else None,
        "majority_state": majority.state if majority else None,
    }


def verdict_records(builds: Sequence[BuildReport]) -> list[dict[str, object]]:
    """The verdict table for scripts, one record a row: the answer where no placement distorts
    it, its causes, the user's build and the fix, each layout's own, and where the build's
    results come from."""
    records = []
    for b in builds:
        origin = provenance(b)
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
                    "verdict_kind": v.kind.value,
                    "settled_by": v.reading.settled_by,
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
                    "adjusted_r_squared": v.fit.adjusted_r_squared if v.fit else None,
                    "unexplained_exceeds_noise": (
                        v.fit.unexplained_exceeds_noise if v.fit else None
                    ),
                    **_measured("as_built", v.of_role("as built") if v.layouts > 1 else None),
                    **_measured("aligned", v.of_role("aligned")),
                    "per_layout": [layout_record(layout) for layout in v.per_layout],
                    **_state_keys(b, v),
                    **origin,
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
        folder.readable(temporary)
    except BaseException:
        with contextlib.suppress(OSError):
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


def write_report(directory: str, verdicts: str, page: str, inputs: Sequence[str] = ()) -> None:
    """Both files replaced, or neither: raises OSError, naming the file, with both as they
    were, folder.Busy while another run writes the folder, or folder.NotAReportFolder where it
    holds measurements that are none of inputs.

    A folder that is a generation link, or does not exist yet, gets a new generation holding
    both, and what the generation it replaces holds of inputs, which a reader sees whole or not
    at all. Any other folder is written in place, with no interrupt between the two files.
    """
    # All of both before anything is written. Outside text can hold a lone surrogate, which is no
    # character: it becomes '?', as on the terminal.
    contents = {
        PAGE_FILE: page.encode("utf-8", errors="replace"),
        VERDICTS_FILE: verdicts.encode("ascii"),
    }
    if folder.in_generations(directory):
        _write_generation(directory, contents, inputs)
        return
    with folder.held_in_place(directory):
        _refuse_other_measurements(directory, directory, inputs)
        folder.clean_temporaries(directory)
        _write_in_place(directory, list(contents.values()))


def _refuse_other_measurements(directory: str, shown: str | None, inputs: Sequence[str]) -> None:
    """A report beside the layout runner's measurements is a report of them: one of other
    results would replace them, or sit beside them as if made from them."""
    if shown and os.path.exists(os.path.join(shown, MEASUREMENTS_FILE)):
        if not any(_inside(path, shown) for path in inputs):
            raise folder.NotAReportFolder(
                f"{directory} holds the measurements.json of another run, which this report is "
                "not made from: give -o another folder"
            )


def _write_generation(directory: str, contents: Mapping[str, bytes], inputs: Sequence[str]) -> None:
    with folder.held(directory, "report"):
        _refuse_other_measurements(directory, folder.current(directory), inputs)
        folder.clean(directory)
        generation = folder.new_generation(directory)
        try:
            earlier = folder.current(directory)
            if earlier and any(_inside(path, earlier) for path in inputs):
                folder.carry_over(earlier, generation, leave=contents)
            for name, content in contents.items():
                with open(os.path.join(generation, name), "wb") as file:
                    file.write(content)
            folder.publish(directory, generation)
        except BaseException:
            shutil.rmtree(generation, ignore_errors=True)
            raise


def _inside(path: str, directory: str) -> bool:
    return os.path.realpath(path).startswith(os.path.realpath(directory) + os.sep)


def _write_in_place(directory: str, contents: list[bytes]) -> None:
    """The page is replaced first, the old one kept under a second name; if verdicts.json then
    cannot be replaced, the old page goes back (or the new one goes, where there was none), so
    the folder never holds a new file beside an old one."""
    page_path, verdicts_path = (os.path.join(directory, f) for f in (PAGE_FILE, VERDICTS_FILE))
    made: list[str] = []
    with console.uninterrupted():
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
