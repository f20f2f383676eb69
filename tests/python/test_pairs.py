"""The pair benchmark's quads as the model's observations: the ratio from forms timed side by
side wherever a process has quads, each form's time from the forms timed apart."""

import dataclasses
import math
import unittest
from types import MappingProxyType

import design_fixtures as design

from form_tables import TWO_FORMS
from report.model import pairs
from report.model.analysis import analyse
from report.reading.results import Layout, Results


def scaled_xyz(build: Results, factor: float) -> Results:
    """The build with every quad's xyz time multiplied by FACTOR."""

    def layout(found: Layout) -> Layout:
        quads = tuple(
            MappingProxyType(
                {
                    key: tuple(
                        dataclasses.replace(q, ns={**q.ns, "xyz": q.ns["xyz"] * factor})
                        for q in found
                    )
                    for key, found in process.items()
                }
            )
            for process in found.quads
        )
        return dataclasses.replace(found, quads=quads)

    return dataclasses.replace(build, layouts=tuple(layout(found) for found in build.layouts))


class Paired(unittest.TestCase):
    def test_the_ratio_from_the_quads_the_times_from_the_forms_apart(self) -> None:
        build = design.build(ratio=1.1, quads=5)
        (plain,), (moved,) = analyse([build]), analyse([scaled_xyz(build, 1.2)])
        for before, after in zip(plain.verdicts, moved.verdicts, strict=True):
            self.assertAlmostEqual(after.ratio / before.ratio, 1.2)
            # The forms timed apart give the times' level; the page's times are then scaled to
            # the paired ratio, so that the printed times give the printed ratio.
            self.assertAlmostEqual(
                math.sqrt(after.array_ns * after.xyz_ns), math.sqrt(before.array_ns * before.xyz_ns)
            )
            self.assertAlmostEqual(after.xyz_ns / after.array_ns, after.ratio)

    def test_a_busy_spell_on_one_forms_repetitions_leaves_the_pairs_alone(self) -> None:
        # Half the processes find the machine busy during one form's repetitions, which the
        # quads, timing the forms side by side, do not see.
        for seed in range(5):
            with self.subTest(seed=seed):
                (apart,) = analyse([design.build(ratio=1.1, slowed=0.5, seed=seed)])
                (paired,) = analyse([design.build(ratio=1.1, slowed=0.5, quads=5, seed=seed)])
                for a, p in zip(apart.verdicts, paired.verdicts, strict=True):
                    assert a.ci_low and a.ci_high and p.ci_low and p.ci_high
                    self.assertAlmostEqual(p.ratio, 1.1, delta=0.02)
                    self.assertLess(
                        math.log(p.ci_high / p.ci_low), math.log(a.ci_high / a.ci_low) / 3
                    )

    def test_a_process_without_quads_keeps_its_ratio_from_the_forms_apart(self) -> None:
        build = design.build(ratio=1.1, quads=3)
        layout = next(found for found in build.layouts if found.role == "design")
        separate = [math.log(1.3), math.log(1.4)]
        quads = layout.quads[1][("warm", 512)]
        expected = sorted(math.log(q.ns["xyz"] / q.ns["array"]) for q in quads)[1]
        half = dataclasses.replace(layout, quads=(MappingProxyType({}), layout.quads[1]))
        self.assertEqual(
            pairs.paired_ratios(half, TWO_FORMS, "warm", 512, separate), (separate[0], expected)
        )
        none = dataclasses.replace(layout, quads=())
        self.assertIsNone(pairs.paired_ratios(none, TWO_FORMS, "warm", 512, separate))
        found = pairs.observed(none, TWO_FORMS, "warm", 512)
        assert found is not None
        self.assertIsNone(found.paired_ratio)
        self.assertEqual(
            list(found.values("ratio")), list(found.values("xyz") - found.values("array"))
        )


if __name__ == "__main__":
    unittest.main()
