"""verdicts.json: the verdict table for scripts, one record a row."""

import json
import math
from collections.abc import Mapping, Sequence

from tool_io.forms import Forms

from report.model.analysis import BuildReport
from report.model.causes import Prediction
from report.model.effect_records import PassEffects
from report.model.verdict_records import Cause, LayoutVerdict, Verdict
from report.reading.results import Placement
from report.words.provenance import provenance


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


def _form_placed(placement: Mapping[str, Placement], forms: Forms) -> dict[str, object]:
    """Each form's routine, loop body and loop's call, and its loop's start, under keys named
    for the form: array_routine_address, xyz_loop_size, xyz_pass_address."""
    found: dict[str, object] = {}
    for form in forms.forms:
        found |= _placed(placement, form.routine, f"{form.name}_routine")
        found |= _placed(placement, form.body, f"{form.name}_loop")
        found |= _placed(placement, form.call, f"{form.name}_call")
    for form in forms.forms:
        found[f"{form.name}_pass_address"] = _address(placement, form.loop)
    return found


def layout_record(layout: LayoutVerdict, forms: Forms) -> dict[str, object]:
    return {
        "layout": layout.layout,
        "role": layout.role,
        "user_build": layout.user_build,
        **_form_placed(layout.placement, forms),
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


def _time(value: Prediction) -> dict[str, object]:
    return {"value": value.value, "ci_low": value.ci_low, "ci_high": value.ci_high}


def _figure(value: Prediction) -> dict[str, object]:
    """A ratio or a contrast, with its p against no difference."""
    return _time(value) | {"p_value": value.p_value}


def effects_record(found: PassEffects) -> dict[str, object]:
    """A pass's 2 x 2: each form's time and ratio to the reference, and each contrast."""
    return {
        "reference": found.reference,
        "confidence": found.confidence,
        "contrast_confidence": found.contrast_confidence,
        "family": found.family,
        # A time has no p: nothing says what time it is tested against.
        "times_ns": [_time(f.value) | {"form": f.form} for f in found.times],
        "against_reference": [_figure(f.value) | {"form": f.form} for f in found.ratios],
        "contrasts": [
            {
                "effect": c.name,
                **_figure(c.value),
                "p_adjusted": c.p_adjusted,
                "verdict_kind": c.kind.value,
                "verdict": c.words,
                "shown": c.shown,
            }
            for c in found.contrasts
        ],
        "carried_by": list(found.carriers),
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
                        for form in (f.name for f in b.results.forms.forms)
                    },
                    "confidence": v.confidence,
                    "margin_percent": v.margin_percent,
                    "design_layouts": v.design_layouts,
                    "neutral_ratio": v.ratio if fitted else None,
                    "neutral_ci_low": v.ci_low if fitted else None,
                    "neutral_ci_high": v.ci_high if fitted else None,
                    "neutral_verdict": v.verdict if fitted else None,
                    "causes": [cause_record(c) for c in v.causes],
                    "effects": effects_record(v.effects) if v.effects else None,
                    "largest_causes": [c.effect.factor for c in v.largest_causes()],
                    "adjusted_r_squared": v.fit.adjusted_r_squared if v.fit else None,
                    "unexplained_exceeds_noise": (
                        v.fit.unexplained_exceeds_noise if v.fit else None
                    ),
                    **_measured("as_built", v.of_role("as built") if v.layouts > 1 else None),
                    **_measured("aligned", v.of_role("aligned")),
                    "per_layout": [
                        layout_record(layout, b.results.forms) for layout in v.per_layout
                    ],
                    **_state_keys(b, v),
                    **origin,
                }
            )
    return records


def verdicts_json(builds: Sequence[BuildReport]) -> str:
    """Raises ValueError on a figure JSON cannot hold, such as an infinite ratio."""
    return json.dumps(verdict_records(builds), indent=2, allow_nan=False) + "\n"
