"""verdicts.json's records: every key in its order, each figure the verdict's own, and where
each build comes from."""

import dataclasses
import json
import tempfile
import unittest

import design_fixtures as design
from fixtures import (
    analysed,
    measurements,
    pair,
    results,
    spaced,
)

from report.files import verdicts_json
from report.model.analysis import analyse
from report.reading.measurements import load
from report.reading.results import Quad
from report.words.provenance import provenance as build_provenance


KEYS = [
    "build",
    "pass",
    "elements",
    "array_ns",
    "xyz_ns",
    "ratio",
    "ci_low",
    "ci_high",
    "p_value",
    "verdict",
]
# What the answer across layouts adds, after the keys above.
LAYOUT_KEYS = [
    "verdict_kind",
    "settled_by",
    "p_adjusted",
    "smallest_p",
    "layouts",
    "processes",
    "repetitions",
    "cv",
    "layout_ratio_low",
    "layout_ratio_high",
    "layout_dependent",
    "spread_factor",
    "array_instructions",
    "xyz_instructions",
    "array_loads",
    "xyz_loads",
    "array_stores",
    "xyz_stores",
    "confidence",
    "margin_percent",
    "design_layouts",
    "neutral_ratio",
    "neutral_ci_low",
    "neutral_ci_high",
    "neutral_verdict",
    "causes",
    "effects",
    "largest_causes",
    "adjusted_r_squared",
    "unexplained_exceeds_noise",
    "as_built_ratio",
    "as_built_ci_low",
    "as_built_ci_high",
    "as_built_verdict",
    "as_built_verdict_kind",
    "aligned_ratio",
    "aligned_ci_low",
    "aligned_ci_high",
    "aligned_verdict",
    "aligned_verdict_kind",
    "per_layout",
    "machine_state",
    "states",
    "state_shifts",
    "state_moves_ratio",
    "state_placement_depends",
    "majority_state",
]
# Where the build's results come from, last.
PROVENANCE_KEYS = ["commit", "host", "date", "compiler", "flags"]


class Verdicts(unittest.TestCase):
    def test_records_are_the_verdicts_with_their_keys_in_order(self) -> None:
        # Two builds, one with no test and no interval to give.
        builds = analysed(
            results(pair(spaced(3.0), spaced(2.0))), results(pair([3.0], [2.0]), {"compiler": "B"})
        )
        text = verdicts_json.verdicts_json(builds)
        records = json.loads(text)
        # As scripts and diffs read it: two spaces a level, one line at the end.
        self.assertTrue(text.startswith('[\n  {\n    "build": '), text[:40])
        self.assertTrue(text.endswith("\n]\n"), text[-40:])
        verdicts = [v for b in builds for v in b.verdicts]
        self.assertEqual(len(records), 4)
        for record, verdict in zip(records, verdicts, strict=True):
            self.assertEqual(list(record), KEYS + LAYOUT_KEYS + PROVENANCE_KEYS)
            self.assertEqual(
                {k: record[k] for k in KEYS},
                {k: getattr(verdict, "state" if k == "pass" else k) for k in KEYS},
            )
            # One layout: the build as it is, its placement unknown to a single results file.
            self.assertEqual((record["layouts"], record["layout_dependent"]), (1, False))
            # What scripts and the gate read: the kind beside the words, and what would settle it.
            self.assertEqual(
                (record["verdict_kind"], record["settled_by"]),
                (verdict.kind.value, verdict.reading.settled_by),
            )
            (layout,) = record["per_layout"]
            self.assertEqual(layout["ratio"], record["ratio"])
            self.assertEqual(layout["verdict_kind"], verdict.per_layout[0].reading.kind.value)
            self.assertIsNone(layout["array_routine_address"])
        self.assertEqual([r["build"] for r in records], ["GNU 12.2.0"] * 2 + ["B"] * 2)
        self.assertIsNone(records[3]["ci_low"])

    def test_the_machines_state_in_each_record(self) -> None:
        def exactly(quad: Quad) -> Quad:
            slow = quad.probe_ns > 1.55
            cost = 2.0 if slow else 1.0
            times = {"array": 2.0 * cost, "xyz": 2.2 * cost}
            return Quad(times, 1.9 if slow else 1.25, quad.passes_per_chunk)

        switching = design.build(ratio=1.1, quads=9, slow_share=0.4, slow_cost={"array": 2.0})
        # Quads of two exact times, told apart by the fixture's probe: the groups apart by more
        # than any spread.
        exact = design.build(ratio=1.1, quads=2, slow_share=0.4)
        exact = dataclasses.replace(
            exact,
            layouts=tuple(
                dataclasses.replace(
                    layout,
                    quads=tuple(
                        {key: tuple(exactly(q) for q in quads) for key, quads in process.items()}
                        for process in layout.quads
                    ),
                )
                for layout in exact.layouts
            ),
        )
        (plain,) = analysed(results(pair(spaced(3.0), spaced(2.0))))
        for case, builds in (("switching", analyse([switching])), ("exact", analyse([exact]))):
            with self.subTest(case):
                for record in json.loads(verdicts_json.verdicts_json(builds)):
                    state = record["machine_state"]
                    self.assertEqual(state["states"], 2)
                    # Every quad of the build: 72 processes, 2 passes.
                    self.assertEqual(state["quads"], 72 * 2 * (9 if case == "switching" else 2))
                    self.assertAlmostEqual(state["fast_probe_ns"], 1.25, delta=0.01)
                    self.assertEqual([s["state"] for s in record["states"]], ["fast", "slow"])
                    shares = [s["share"] for s in record["states"]]
                    self.assertAlmostEqual(sum(shares), 1.0)
                    # The record's own pass, whose quads differ from the other pass's.
                    (own,) = [
                        p
                        for p in builds[0].states
                        if (p.state, p.elements) == (record["pass"], record["elements"])
                    ]
                    self.assertEqual(
                        [s["quads"] for s in record["states"]], [a.quads for a in own.answers]
                    )
                    self.assertNotEqual(*(p.answers[0].quads for p in builds[0].states))
                    self.assertEqual(
                        record["majority_state"], ["fast", "slow"][shares[1] > shares[0]]
                    )
                    ratio = [s for s in record["state_shifts"] if s["factor"] is None][2]
                    self.assertEqual(
                        (ratio["form"], ratio["named"]), ("ratio", case == "switching")
                    )
                    self.assertEqual(record["state_moves_ratio"], case == "switching")
                    self.assertFalse(record["state_placement_depends"])
        self.assertIsNone(
            json.loads(verdicts_json.verdicts_json(analyse([exact])))[0]["machine_state"][
                "separation"
            ]
        )
        for record in json.loads(verdicts_json.verdicts_json([plain])):
            self.assertEqual(
                {k: record[k] for k in LAYOUT_KEYS[-6:]},
                {
                    "machine_state": {
                        "quads": 0,
                        "states": 0,
                        "threshold": None,
                        "slow_level": None,
                        "persistence": None,
                        "fast_probe_ns": None,
                        "slow_probe_ns": None,
                        "separation": None,
                        "slow_share": None,
                    },
                    "states": [],
                    "state_shifts": [],
                    "state_moves_ratio": None,
                    "state_placement_depends": None,
                    "majority_state": None,
                },
            )

    def test_every_adjusted_p_is_the_adjusted_one(self) -> None:
        # Across layouts: the answer's p over two passes, each cause's over the report's
        # effects (Holm), each layout's over the layouts of its pass.
        (build,) = analyse([design.build(ratio=1.05, effects=design.PLACEMENT, seed=3)])
        records = json.loads(verdicts_json.verdicts_json([build]))
        found = []
        for record, v in zip(records, build.verdicts, strict=True):
            found.append((record["p_value"], record["p_adjusted"], v.p_value, v.p_adjusted))
            for kept, cause in zip(record["causes"], v.causes, strict=True):
                found.append(
                    (kept["p_value"], kept["p_adjusted"], cause.effect.p_value, cause.p_adjusted)
                )
            for kept, layout in zip(record["per_layout"], v.per_layout, strict=True):
                found.append(
                    (kept["p_value"], kept["p_adjusted"], layout.p_value, layout.p_adjusted)
                )
                self.assertEqual(
                    kept["against_prediction"],
                    layout.against_prediction.value if layout.against_prediction else None,
                )
        for p, adjusted, own_p, own_adjusted in found:
            self.assertEqual((p, adjusted), (own_p, own_adjusted))
        self.assertTrue(any(p != adjusted for p, adjusted, _, _ in found if p and p < 0.1))

    def test_each_record_says_where_its_build_comes_from(self) -> None:
        recorded = {
            "commit": "61597a2-dirty",
            "host": "runner-host",
            "date": "2026-12-22T12:00:00+00:00",
            "compiler": "Clang 14.0.6",
            "flags": "-O2",
        }
        with tempfile.TemporaryDirectory() as directory:
            path = measurements(directory, [1.0, 1.01])
            with open(path, encoding="utf-8") as file:
                document = json.load(file)
            # (case, the provenance measurements.json holds, what the records say)
            cases = [
                ("recorded by the runner", recorded, recorded),
                (
                    "a runner that recorded none",
                    None,
                    {
                        "commit": "unknown",
                        "host": "fixture",
                        "date": "unknown",
                        "compiler": "GNU 12.2.0",
                        "flags": "-O3 -DNDEBUG",
                    },
                ),
                (
                    "a runner's record that is no text, or as long as a line allows",
                    dict(recorded, commit=1234567, host="", flags="-O2 " * 101),
                    dict(
                        recorded,
                        commit="unknown",
                        host="unknown",
                        flags=("-O2 " * 101)[:397] + "...",
                    ),
                ),
            ]
            for case, provenance, expected in cases:
                with self.subTest(case):
                    document.pop("provenance", None)
                    if provenance:
                        document["provenance"] = provenance
                    with open(path, "w", encoding="utf-8") as file:
                        json.dump(document, file)
                    (build,) = analyse([load(path)])
                    self.assertEqual(build_provenance(build), expected)
                    for record in json.loads(verdicts_json.verdicts_json([build])):
                        self.assertEqual({k: record[k] for k in PROVENANCE_KEYS}, expected)

    def test_a_figure_json_cannot_hold_is_refused(self) -> None:
        (build,) = analysed(results(pair(spaced(2.0), spaced(3.0))))
        infinite = dataclasses.replace(build.verdicts[0], ratio=float("inf"))
        with self.assertRaises(ValueError):
            verdicts_json.verdicts_json([dataclasses.replace(build, verdicts=(infinite,))])


if __name__ == "__main__":
    unittest.main()
