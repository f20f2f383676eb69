"""The model of the causes on synthetic designs whose causes are known: it recovers them, names
none where there is none, and gives the forms' difference whatever placement adds."""

import unittest

import design_fixtures as design
from design_fixtures import ADD_ARRAYS_LINE, OPERATOR_LINE, PLACEMENT, VECTOR_LOOP_LINE

from report import causes
from report.analysis import analyse
from report.margin import Kind
from report.verdicts import Verdict


def levels(add_arrays_crosses: float) -> dict[str, float | None]:
    """A layout's levels with only add_arrays's crossing recorded."""
    return dict.fromkeys(f.name for f in causes.FACTORS) | {ADD_ARRAYS_LINE: add_arrays_crosses}


def warm(**settings: object) -> Verdict:
    (report,) = analyse([design.build(**settings)])  # type: ignore[arg-type]
    return next(v for v in report.verdicts if v.state == "warm")


class Recovery(unittest.TestCase):
    def test_known_effects_within_their_intervals(self) -> None:
        # (case, effects by factor and form)
        cases: list[tuple[str, dict[str, dict[str, float]]]] = [
            ("no cause", {}),
            ("one cause", {OPERATOR_LINE: {"xyz": 1.19}}),
            ("two causes", {OPERATOR_LINE: {"xyz": 1.19}, VECTOR_LOOP_LINE: {"xyz": 1.2}}),
            ("a cause of one form only", {ADD_ARRAYS_LINE: {"array": 1.15}}),
            ("a cause of both forms", {design.DATA: {"array": 1.08, "xyz": 1.08}}),
        ]
        for case, effects in cases:
            with self.subTest(case):
                v = warm(effects=effects, seed=4)
                assert v.fit is not None
                for c in v.causes:
                    e = c.effect
                    by_form = effects.get(e.factor, {})
                    truth = (
                        by_form.get("xyz", 1.0) / by_form.get("array", 1.0)
                        if e.response == "ratio"
                        else by_form.get(e.response, 1.0)
                    )
                    with self.subTest(e.factor, response=e.response):
                        # Named exactly where the truth moves that response, and there within
                        # its interval, among the causes of that response alone.
                        self.assertEqual(c.named, abs(truth - 1) > 0.01)
                        if c.named:
                            self.assertLessEqual(e.ci_low, truth)
                            self.assertGreaterEqual(e.ci_high, truth)
                self.assertEqual(
                    v.layout_dependent,
                    any(f.get("xyz", 1.0) != f.get("array", 1.0) for f in effects.values()),
                )

    def test_intervals_cover_the_effect_at_their_level(self) -> None:
        seeds = range(20)
        covered = 0
        for seed in seeds:
            v = warm(effects={OPERATOR_LINE: {"xyz": 1.19}}, seed=seed)
            (e,) = (
                c.effect
                for c in v.causes
                if (c.effect.factor, c.effect.response) == (OPERATOR_LINE, "xyz")
            )
            covered += e.ci_low <= 1.19 <= e.ci_high
        # 95% intervals: at least 16 of 20 cover, but for one report in 60.
        self.assertGreaterEqual(covered, 16)

    def test_the_forms_difference_whatever_placement_adds(self) -> None:
        # A real 10% difference, with every routine and loop a fifth slower across a line.
        for noise in (0.03, 0.2 / 3):
            with self.subTest(process_noise=noise):
                v = warm(ratio=1.10, effects=PLACEMENT, process_noise=noise, seed=11)
                # The noisier interval reaches into the margin, though it excludes 1.
                self.assertIn(v.kind, (Kind.ARRAYS_FASTER, Kind.ARRAYS_FASTER_PERHAPS_EQUAL))
                assert v.ci_low is not None and v.ci_high is not None
                self.assertLess(v.ci_low, 1.10)
                self.assertGreater(v.ci_high, 1.10)
                self.assertTrue(v.layout_dependent)
                largest = v.named_causes("ratio")[0].effect.factor
                self.assertIn(largest, PLACEMENT)

    def test_the_forms_times_where_nothing_is_misplaced(self) -> None:
        # Arrays 2 ns an element and xyz 0.8 times that, however the layouts place them.
        v = warm(ratio=0.8, effects=PLACEMENT, process_noise=0.005, seed=2)
        self.assertAlmostEqual(v.array_ns, 2.0, delta=0.02)
        self.assertAlmostEqual(v.xyz_ns, 1.6, delta=0.02)
        # Each fitted on its own, weighed by its own noise: the ratio is the times' all but exactly.
        self.assertAlmostEqual(v.xyz_ns / v.array_ns, v.ratio, delta=0.002)
        self.assertIs(v.kind, Kind.CLASSES_FASTER)

    def test_no_difference_and_equal_are_told_apart(self) -> None:
        quiet = warm(ratio=1.0, effects=PLACEMENT, process_noise=0.005, seed=5)
        self.assertIs(quiet.kind, Kind.EQUAL)
        noisy = warm(ratio=1.0, effects=PLACEMENT, process_noise=0.08, seed=5)
        self.assertIs(noisy.kind, Kind.NO_DIFFERENCE)
        assert noisy.reading.settled_by is not None
        self.assertGreater(noisy.reading.settled_by, noisy.processes)

    def test_the_user_build_and_the_fix_are_predicted(self) -> None:
        v = warm(ratio=1.0, effects=PLACEMENT, process_noise=0.005, seed=7)
        user, aligned = v.of_role("as built"), v.of_role("aligned")
        assert user and aligned and user.predicted and aligned.predicted
        # The user's build has operator+ across a line: xyz a fifth slower there.
        self.assertAlmostEqual(user.predicted.value, 1.19, delta=0.02)
        self.assertLessEqual(user.predicted.ci_low, user.ratio)
        self.assertGreaterEqual(user.predicted.ci_high, user.ratio)
        # Where one more layout of its processes would fall, at 0.5% noise a process.
        self.assertLess(user.predicted.ci_high / user.predicted.ci_low, 1.03)
        # The fix has nothing across a line: the undistorted answer, but for where calloc puts
        # its data, which moves neither form here.
        self.assertAlmostEqual(aligned.predicted.value, v.ratio, delta=0.01)

    def test_a_spread_the_placements_do_not_explain(self) -> None:
        plain = warm(effects=PLACEMENT, seed=9)
        assert plain.fit is not None
        self.assertIs(plain.fit.unexplained_exceeds_noise, False)
        self.assertGreater(plain.fit.explained_share or 0.0, 0.9)
        spread = warm(effects=PLACEMENT, layout_noise=0.05, seed=9)
        assert spread.fit is not None
        self.assertIs(spread.fit.unexplained_exceeds_noise, True)
        self.assertTrue(spread.layout_dependent)

    def test_layouts_count_by_their_processes_noise(self) -> None:
        # Buffers at one offset of a page make processes differ by 10%, apart by 0.5%.
        v = warm(effects=PLACEMENT, process_noise=0.005, aliased_noise=0.1, seed=6)
        assert v.fit is not None and v.ci_low is not None and v.ci_high is not None
        self.assertLess(v.ci_high / v.ci_low, 1.04)
        self.assertEqual(v.verdict, "equal within 3%")
        # The noise is the processes', not the layouts': nothing left unexplained.
        self.assertIs(v.fit.unexplained_exceeds_noise, False)
        # Weighed alike, the noisy half would widen the interval several times over.
        alike = warm(effects=PLACEMENT, process_noise=0.1, seed=6)
        assert alike.ci_low is not None and alike.ci_high is not None
        self.assertGreater(alike.ci_high / alike.ci_low, 1.1)

    def test_a_busy_machine_moves_no_answer(self) -> None:
        # One process in eight slowed by half during one of its forms.
        v = warm(ratio=1.0, effects=PLACEMENT, process_noise=0.005, slowed=0.125, seed=12)
        assert v.ci_low is not None and v.ci_high is not None
        self.assertEqual(v.verdict, "equal within 3%")
        self.assertLess(v.ci_high / v.ci_low, 1.02)
        user = v.of_role("as built")
        assert user and user.predicted
        self.assertAlmostEqual(user.predicted.value, 1.19, delta=0.02)

    def test_the_largest_cause_and_those_as_large(self) -> None:
        # Four placements of much the same cost (17% to 20%) are all the largest, whatever the
        # noise makes of their estimates, the largest change in percent first.
        alike = warm(effects=PLACEMENT, process_noise=0.001, seed=8).largest_causes()
        self.assertEqual(
            {c.effect.factor for c in alike},
            {ADD_ARRAYS_LINE, OPERATOR_LINE, design.ARRAY_LOOP_LINE, VECTOR_LOOP_LINE},
        )
        sizes = [abs(c.effect.effect - 1) for c in alike]
        self.assertEqual(sizes, sorted(sizes, reverse=True))
        # One at 30%, another at 12%: on the log scale the second is 0.43 of the first, less
        # than half its size.
        apart = warm(
            effects={OPERATOR_LINE: {"xyz": 1.3}, ADD_ARRAYS_LINE: {"array": 1.12}},
            process_noise=0.005,
            seed=8,
        )
        self.assertEqual([c.effect.factor for c in apart.largest_causes()], [OPERATOR_LINE])
        self.assertEqual(warm(process_noise=0.005, seed=8).largest_causes(), [])

    def test_processes_without_noise_give_no_test_of_fit(self) -> None:
        # Every process of a layout alike: nothing to weigh the layouts by, or test them against.
        layouts = [
            causes.Observed(f"l{i}", (0.0, 0.0), (0.1 * (i % 2),) * 2, levels(float(i % 2)))
            for i in range(6)
        ]
        found = causes.fit(layouts)
        assert found is not None
        self.assertIsNone(found.lack_of_fit_p)
        # Fitted plainly then: no process to weigh less than another.
        self.assertEqual(set(found.models["ratio"].scale), {None})
        self.assertEqual(found.factors, (ADD_ARRAYS_LINE,))


class Factors(unittest.TestCase):
    def test_only_factors_that_vary_are_fitted(self) -> None:
        v = warm(seed=1)
        assert v.fit is not None
        # add_arrays (43 bytes) always crosses a 32-byte window, and so does the vector loop's
        # body (38): no layout can tell what that costs.
        self.assertEqual(
            set(v.fit.constant),
            {
                "add_arrays crosses a 32-byte window",
                "the vector loop's body crosses a 32-byte window",
            },
        )
        self.assertEqual(len(v.fit.factors), len(causes.FACTORS) - 2)
        self.assertEqual(v.fit.layouts, 32)

    def test_aliasing_is_read_from_the_offsets(self) -> None:
        for offsets, aliased in (
            ((64, 64, 64), True),
            ((64, 1024, 100), True),
            ((64, 1024, 10), True),
            ((0, 1024, 2048), False),
            ((0, 0, 64), False),
            ((0, 2048, 63), True),
        ):
            with self.subTest(offsets=offsets):
                self.assertIs(causes.aliased(offsets), aliased)


if __name__ == "__main__":
    unittest.main()
