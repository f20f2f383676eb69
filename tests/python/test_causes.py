"""The model of the causes on synthetic designs whose causes are known: it recovers them, names
none where there is none, and gives the forms' difference whatever placement adds."""

import dataclasses
import math
import unittest

import design_fixtures as design
import numpy
from design_fixtures import ADD_ARRAYS_LINE, OPERATOR_LINE, PLACEMENT, VECTOR_LOOP_LINE
from scipy.stats import f as f_distribution
from scipy.stats import t as t_distribution

from form_tables import TWO_FORMS
from report.model import causes, pairs, placement_factors, stats, verdicts
from report.model.analysis import analyse
from report.model.causes import Fit, Model
from report.model.margin import Kind
from report.model.verdict_records import Cause, Verdict


def levels(add_arrays_crosses: float) -> dict[str, float | None]:
    """A layout's levels with only add_arrays's crossing recorded."""
    return dict.fromkeys(f.name for f in placement_factors.factors(TWO_FORMS)) | {
        ADD_ARRAYS_LINE: add_arrays_crosses
    }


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
        self.assertGreater(plain.fit.adjusted_r_squared or 0.0, 0.9)
        spread = warm(effects=PLACEMENT, layout_noise=0.05, seed=9)
        assert spread.fit is not None
        self.assertIs(spread.fit.unexplained_exceeds_noise, True)
        self.assertTrue(spread.layout_dependent)

    def test_the_layout_is_the_unit(self) -> None:
        # Buffers at one offset of a page make processes differ by 10%, apart by 0.5%: the
        # noise is the processes', nothing left unexplained, and no form named faster.
        noisy = warm(effects=PLACEMENT, process_noise=0.005, aliased_noise=0.1, seed=6)
        assert noisy.fit is not None and noisy.ci_low is not None and noisy.ci_high is not None
        self.assertIs(noisy.fit.unexplained_exceeds_noise, False)
        self.assertLess(noisy.ci_low, 1.0)
        self.assertGreater(noisy.ci_high, 1.0)
        # A 5% effect of each layout's own that no factor explains: the processes of a layout
        # share it, so it widens the interval, which still holds the truth.
        plain = warm(effects=PLACEMENT, process_noise=0.01, seed=6)
        spread = warm(effects=PLACEMENT, process_noise=0.01, layout_noise=0.05, seed=6)
        for v in (plain, spread):
            assert v.ci_low is not None and v.ci_high is not None
            self.assertLess(v.ci_low, 1.0)
            self.assertGreater(v.ci_high, 1.0)
        assert plain.ci_low and plain.ci_high and spread.ci_low and spread.ci_high
        self.assertGreater(spread.ci_high / spread.ci_low, 2 * plain.ci_high / plain.ci_low - 1)

    def test_a_busy_machine_moves_no_answer(self) -> None:
        # One process in eight slowed by half during one of its forms.
        v = warm(ratio=1.0, effects=PLACEMENT, process_noise=0.005, slowed=0.125, seed=12)
        assert v.ci_low is not None and v.ci_high is not None
        self.assertEqual(v.verdict, "equal within 3%")
        self.assertLess(v.ci_high / v.ci_low, 1.03)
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
        # Exactly half the largest's size on the log scale (x4 and x2) still counts.
        half = dataclasses.replace(
            apart,
            causes=tuple(
                Cause(causes.Effect(factor, "ratio", effect, effect, effect, 0.0), 0.0)
                for factor, effect in ((OPERATOR_LINE, 4.0), (ADD_ARRAYS_LINE, 2.0))
            ),
        )
        self.assertEqual(
            [c.effect.factor for c in half.largest_causes()], [OPERATOR_LINE, ADD_ARRAYS_LINE]
        )

    def test_processes_without_noise_give_no_test_of_fit(self) -> None:
        # Every process of a layout alike: nothing to weigh the layouts by, or test them against.
        layouts = [
            placement_factors.Observed(
                f"l{i}", (0.0, 0.0), (0.1 * (i % 2),) * 2, levels(float(i % 2))
            )
            for i in range(6)
        ]
        found = causes.fit(layouts)
        assert found is not None
        self.assertIsNone(found.lack_of_fit_p)
        # Nothing strays: no layout's or process's noise to widen a prediction.
        self.assertAlmostEqual(found.models["ratio"].layout_variance, 0.0)
        self.assertEqual(set(found.models["ratio"].process_variance.values()), {0.0})
        self.assertEqual(found.factors, (ADD_ARRAYS_LINE,))


def model_of(params: list[float], variances: list[float], df: int) -> Fit:
    """A fit of the ratio alone on add_arrays's crossing, its figures given: a layout strays
    by a variance of 0.0005 about the model, a process by 0.0016 about its layout."""
    model = Model(numpy.array(params), numpy.diag(variances), df, 0.0005, {None: 0.0016})
    return Fit((ADD_ARRAYS_LINE,), (), (), None, None, 10, {"ratio": model})


class Intervals(unittest.TestCase):
    def test_a_layouts_own_mean_with_the_noise_pooled_over_the_design(self) -> None:
        model = Model(
            numpy.array([0.0, 0.1]), numpy.diag([1e-4, 1e-4]), 24, 0.0005, {0: 0.0004, 1: 0.0036}
        )
        fit = Fit((ADD_ARRAYS_LINE,), (), (), None, None, 32, {"ratio": model})
        # (its data level, its processes' log ratios, the variance of one process)
        cases = [
            (0.0, (0.1, 0.12, 0.08), 0.0004),
            (1.0, (0.1, 0.12, 0.08), 0.0036),
            (None, (0.05,) * 2, 0.0036),
            (0.0, (0.07,), 0.0004),
        ]
        for level, ratios, noise in cases:
            with self.subTest(level=level):
                layout = placement_factors.Observed(
                    "l",
                    (0.0,) * len(ratios),
                    (0.0,) * len(ratios),
                    levels(0.0) | {design.DATA: level},
                    ratios,
                )
                found = fit.layout_mean("ratio", layout, 0.01)
                expected = causes.t_estimate(
                    float(numpy.mean(ratios)), math.sqrt(noise / len(ratios)), 24, 0.01
                )
                self.assertEqual(found, expected)
        empty = placement_factors.Observed("l", (), (), levels(0.0), ())
        self.assertIsNone(fit.layout_mean("ratio", empty))

    def test_each_layouts_ratio_from_its_pairs_at_the_layouts_level(self) -> None:
        built = design.build(quads=8, seed=3)
        (report,) = analyse([built])
        v = next(v for v in report.verdicts if v.state == "warm")
        assert v.fit is not None
        for layout, verdict in zip(built.layouts, v.per_layout):
            with self.subTest(layout.name):
                measured = pairs.observed(layout, TWO_FORMS, "warm", 512)
                assert measured is not None and measured.paired_ratio is not None
                own = v.fit.layout_mean("ratio", measured, stats.ALPHA / len(built.layouts))
                assert own is not None
                self.assertEqual(verdict.layout, layout.name)
                self.assertAlmostEqual(verdict.ratio, math.exp(numpy.mean(measured.paired_ratio)))
                self.assertEqual((verdict.ci_low, verdict.ci_high), (own.ci_low, own.ci_high))
        # Without pairs, the forms timed apart: the ratio of their medians.
        alone = design.build(seed=3)
        (report,) = analyse([alone])
        v = next(v for v in report.verdicts if v.state == "warm")
        for layout, verdict in zip(alone.layouts, v.per_layout):
            times = {
                form: [s.ns for p in layout.processes for s in p[(form, "call", "warm", 512)]]
                for form in ("array", "xyz")
            }
            self.assertAlmostEqual(
                verdict.ratio, stats.median(times["xyz"]) / stats.median(times["array"])
            )

    def test_an_estimate_on_t_two_sided(self) -> None:
        # t tables: 2.064 leaves 2.5% above it at 24 degrees of freedom, 2.797 leaves 0.5%;
        # t = 2 at 24 has a two-sided p of 0.0569.
        for alpha, quantile in ((0.05, 2.0639), (0.01, 2.7969)):
            with self.subTest(alpha=alpha):
                found = causes.t_estimate(0.1, 0.05, 24, alpha)
                self.assertAlmostEqual(found.value, math.exp(0.1))
                self.assertAlmostEqual(math.log(found.ci_low), 0.1 - quantile * 0.05, places=4)
                self.assertAlmostEqual(math.log(found.ci_high), 0.1 + quantile * 0.05, places=4)
                self.assertAlmostEqual(found.p_value, 0.0569, places=4)
        self.assertEqual(causes.t_estimate(0.1, 0.0, 24, 0.05).p_value, 0.0)

    def test_every_effect_at_95_percent_with_its_p(self) -> None:
        v = warm(effects=PLACEMENT, process_noise=0.03, seed=3)
        assert v.fit is not None
        df = v.fit.models["ratio"].df
        self.assertEqual(df, 32 - len(v.fit.factors) - 1)
        for e in v.fit.effects:
            with self.subTest(e.factor, response=e.response):
                # The standard error the 95% interval implies gives back the effect's p.
                se = math.log(e.ci_high / e.ci_low) / 2 / t_distribution.isf(0.025, df)
                self.assertAlmostEqual(math.log(e.effect), math.log(e.ci_low * e.ci_high) / 2)
                expected = 2 * t_distribution.sf(abs(math.log(e.effect)) / se, df)
                self.assertAlmostEqual(e.p_value, expected)

    def test_the_answer_at_the_familys_level(self) -> None:
        # 1.06 with a standard error of 0.025 on the log scale, 24 degrees of freedom: the 95%
        # interval, 1.007-1.116, excludes 1; the 99% one a family of five passes needs,
        # 0.988-1.137, does not.
        fit = model_of([math.log(1.06), 0.0], [0.025**2, 0.0001], 24)
        p = 2 * t_distribution.sf(math.log(1.06) / 0.025, 24)
        for family, low, high in ((1, 1.0067, 1.1161), (5, 0.9884, 1.1368)):
            with self.subTest(family=family):
                found = verdicts.answer(fit, family, 3.0)
                self.assertAlmostEqual(found.ratio.ci_low, low, places=4)
                self.assertAlmostEqual(found.ratio.ci_high, high, places=4)
                self.assertAlmostEqual(found.ratio.p_value, p)
                self.assertAlmostEqual(found.p_adjusted, min(1.0, family * p))
                self.assertEqual(found.reading.kind, stats.verdict_of(low, high, 3.0).kind)
        self.assertEqual(verdicts.answer(fit, 5, 3.0).reading.kind, Kind.NO_DIFFERENCE)
        # No difference at all: p is 1, and so is its adjustment, however many passes.
        even = verdicts.answer(model_of([0.0, 0.0], [0.025**2, 0.0001], 24), 5, 3.0)
        self.assertEqual((even.ratio.p_value, even.p_adjusted), (1.0, 1.0))

    def test_a_layout_against_its_prediction(self) -> None:
        # Four processes at a mean of 0.14 where add_arrays crosses, predicted 0.1 with a
        # variance of 0.0004 + 0.0009: with the layouts' 0.0005 and the processes' 0.0016 / 4,
        # the difference 0.04 has a variance of 0.0022; t at 8 degrees of freedom is 2.306.
        fit = model_of([0.0, 0.1], [0.0004, 0.0009], 8)
        crossing = levels(1.0)
        layout = placement_factors.Observed(
            "aligned", (0.0,) * 4, (0.15, 0.13, 0.17, 0.11), crossing
        )
        found = fit.against_prediction("ratio", layout, 0.05)
        assert found is not None
        half = 2.306 * math.sqrt(0.0022)
        self.assertAlmostEqual(found.value, math.exp(0.04))
        self.assertAlmostEqual(math.log(found.ci_low), 0.04 - half, places=4)
        self.assertAlmostEqual(math.log(found.ci_high), 0.04 + half, places=4)
        self.assertAlmostEqual(found.p_value, 2 * t_distribution.sf(0.04 / math.sqrt(0.0022), 8))
        # The same uncertainty about where one more layout of four processes would fall, and
        # the model's alone about the mean there.
        one_more = fit.predict_layout("ratio", crossing, 4)
        mean = fit.predict("ratio", crossing)
        assert one_more is not None and mean is not None
        self.assertAlmostEqual(math.log(one_more.ci_high / one_more.value), half, places=4)
        self.assertAlmostEqual(math.log(mean.ci_high / mean.value), 2.306 * math.sqrt(0.0013), 4)
        # Two processes: the processes' share doubles.
        two = fit.predict_layout("ratio", crossing, 2)
        assert two is not None
        self.assertAlmostEqual(math.log(two.ci_high / two.value), 2.306 * math.sqrt(0.0026), 4)
        self.assertIsNone(fit.predict("ratio", levels(None)))  # type: ignore[arg-type]
        # One process: all the processes' variance on it; none: nothing to compare.
        alone = fit.against_prediction(
            "ratio", placement_factors.Observed("one", (0.0,), (0.14,), crossing)
        )
        assert alone is not None
        self.assertAlmostEqual(math.log(alone.ci_high / alone.value), 2.306 * math.sqrt(0.0034), 4)
        self.assertIsNone(
            fit.against_prediction("ratio", placement_factors.Observed("none", (), (), crossing))
        )

    def test_each_layout_against_its_prediction_at_the_passes_level(self) -> None:
        # Two passes: each layout's difference from its prediction at 97.5%, its own four
        # processes and the design's two.
        build = design.build(effects=PLACEMENT, process_noise=0.02, seed=4)
        (report,) = analyse([build])
        layouts = {layout.name: layout for layout in build.layouts}
        for v in report.verdicts:
            assert v.fit is not None
            for layout in v.per_layout:
                with self.subTest(v.state, layout=layout.layout):
                    found = placement_factors.observed(
                        layouts[layout.layout], TWO_FORMS, v.state, v.elements
                    )
                    assert found is not None
                    expected = v.fit.against_prediction("ratio", found, 0.025)
                    self.assertIsNotNone(layout.against_prediction)
                    self.assertEqual(layout.against_prediction, expected)

    def test_a_layout_at_a_data_level_the_design_lacks(self) -> None:
        # Its processes' noise taken as the noisiest level's.
        model = Model(numpy.zeros(1), numpy.zeros((1, 1)), 8, 0.0005, {0: 0.0004, 1: 0.0016})
        self.assertAlmostEqual(model.own_variance(0, 4), 0.0005 + 0.0001)
        self.assertAlmostEqual(model.own_variance(None, 4), 0.0005 + 0.0004)


class Noise(unittest.TestCase):
    def test_the_lack_of_fit_test_by_hand(self) -> None:
        # Six layouts of two processes, add_arrays across a line in every other: the layouts'
        # means against the model's, weighed by two processes over the pooled variance of one
        # process about its layout's mean, give F on 6 - 2 and 6 degrees of freedom.
        ratios = [
            (0.00, 0.02),
            (0.10, 0.13),
            (0.03, 0.02),
            (0.09, 0.08),
            (-0.02, 0.01),
            (0.12, 0.1),
        ]
        layouts = [
            placement_factors.Observed(f"l{i}", (0.0, 0.0), pair, levels(float(i % 2)))
            for i, pair in enumerate(ratios)
        ]
        found = causes.fit(layouts)
        assert found is not None and found.lack_of_fit_p is not None
        means = numpy.array([sum(pair) / 2 for pair in ratios])
        pooled = sum((a - b) ** 2 / 2 for a, b in ratios) / 6
        x = numpy.column_stack([numpy.ones(6), [i % 2 for i in range(6)]])
        coefficients, squares, *_ = numpy.linalg.lstsq(x, means, rcond=None)
        f = float(squares[0]) * 2 / pooled / 4
        self.assertAlmostEqual(found.lack_of_fit_p, f_distribution.sf(f, 4, 6))


class Factors(unittest.TestCase):
    def test_only_factors_that_vary_are_fitted(self) -> None:
        v = warm(seed=1)
        assert v.fit is not None
        # add_arrays (43 bytes) always crosses a 32-byte window, and so does the vector loop's
        # body (38): no layout can tell what that costs.
        # These results do not say where the loops' calls sit.
        self.assertEqual(
            set(v.fit.constant),
            {
                "add_arrays crosses a 32-byte window",
                "the vector loop's body crosses a 32-byte window",
                design.ARRAY_CALL_LINE,
                design.VECTOR_CALL_LINE,
            },
        )
        self.assertEqual(len(v.fit.factors), len(placement_factors.factors(TWO_FORMS)) - 4)
        self.assertEqual(v.fit.layouts, 32)

    def test_a_loop_split_across_its_call_is_told_from_one_split_after_it(self) -> None:
        # The vector loop's body (38 bytes) crosses a line from 16-byte slot 2 on, its call
        # (14 bytes in) only from slot 3; the array loop's body and call cross together, and
        # the call, fitted first, stands for both.
        for effects, named in (
            ({design.VECTOR_CALL_LINE: {"xyz": 1.2}}, {design.VECTOR_CALL_LINE}),
            ({VECTOR_LOOP_LINE: {"xyz": 1.2}}, {VECTOR_LOOP_LINE}),
            ({design.ARRAY_LOOP_LINE: {"array": 1.2}}, {design.ARRAY_CALL_LINE}),
        ):
            with self.subTest(effects=effects):
                v = warm(effects=effects, calls=True, quads=8)
                assert v.fit is not None
                self.assertIn(design.ARRAY_LOOP_LINE, v.fit.constant)
                self.assertEqual({c.effect.factor for c in v.named_causes("ratio")}, named)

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
                self.assertIs(placement_factors.aliased(offsets), aliased)


if __name__ == "__main__":
    unittest.main()
