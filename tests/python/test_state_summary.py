"""The words and table about the machine's state, read from splits and passes made by hand."""

import dataclasses
import math
import unittest

from fixtures import build_report, figure_columns, pass_states, shift, verdict

from report.model.machine_state import ONE_STATE, PERSISTENCE_Z, Split
from report.words import state_summary, summary

OPERATOR = "xyz::operator+ crosses a 64-byte line"
ADD_ARRAYS = "add_arrays crosses a 64-byte line"
TWO = Split(1.2, 60, 40, 1.5, 7.0, None, 1.25, 1.9)


class SplitLine(unittest.TestCase):
    def test_what_the_quads_show(self) -> None:
        # (case, the split, how many quads, what the line says)
        cases = [
            (
                "no quads",
                ONE_STATE,
                0,
                "No quads: these results time the forms apart only, so the report cannot see the "
                "machine's state, and each ratio mixes whatever states the forms' repetitions met.",
            ),
            (
                "one state, too few to measure a separation",
                Split(None, 5, 0, None, None),
                5,
                "The forms' times in each of the 5 quads, against their layout's fastest, show "
                "one state of the machine (two states need 6, or 4 where the groups persist",
            ),
            (
                "two states, neither spreading",
                Split(1.2, 60, 40, 1.5, math.inf, None, 1.25, None),
                100,
                "The forms' times in each of the 100 quads, against their layout's fastest, show "
                "two states of the machine: fast in 60% of the quads, and slow, 1.50 times as "
                "long, in 40% (neither spreading at all); the probe beside them took 1.25 and no "
                "ns a step in them.",
            ),
            (
                "two states apart",
                TWO,
                100,
                "1.50 times as long, in 40% (7.0 of their spreads apart); the probe beside them "
                "took 1.25 and 1.9 ns a step in them.",
            ),
            (
                "two states, no separation measured",
                dataclasses.replace(TWO, separation=None),
                100,
                "1.50 times as long, in 40% (neither spreading at all);",
            ),
        ]
        for case, split, quads, words in cases:
            with self.subTest(case):
                self.assertIn(words, state_summary.split_line(split, quads))

    def test_whether_a_quads_state_persists(self) -> None:
        # (persistence in standard errors, as written)
        cases = [
            (None, ""),
            (PERSISTENCE_Z - 0.01, ", not shown to persist from one quad to the next"),
            (
                PERSISTENCE_Z,
                f", a quad in the state of the one before it {PERSISTENCE_Z:.0f} standard errors "
                "more often than chance",
            ),
        ]
        for persistence, words in cases:
            with self.subTest(persistence=persistence):
                self.assertEqual(state_summary.persisting_words(persistence), words)

    def test_changes_as_slower_or_faster(self) -> None:
        for multiplier, words in ((1.2, "20% slower"), (0.8, "20% faster"), (2.004, "100% slower")):
            with self.subTest(multiplier=multiplier):
                self.assertEqual(state_summary.slower(multiplier), words)
        self.assertEqual(state_summary.percent(0.5), "-50%")


class Answers(unittest.TestCase):
    def test_the_answer_in_each_state(self) -> None:
        moving = (shift("ratio", 0.6),)
        # (case, the pass, what is said of it)
        cases = [
            ("no state fitted", pass_states(()), "warm 512: too few quads in either state to fit"),
            (
                "one state fitted",
                pass_states((("slow", 0.3, 1.2),), state="cold", elements=4096),
                "cold 4096: in the slow state alone, 1.200 (1.190-1.210); too few quads in the "
                "other to fit",
            ),
            (
                "the states agree",
                pass_states((("fast", 0.7, 1.1), ("slow", 0.3, 1.12))),
                "warm 512: the two states agree on the ratio (fast 1.100 (1.090-1.110), slow "
                "1.120 (1.110-1.130)), so the verdict's answer holds in both",
            ),
            (
                "the states disagree, the slow one the longer",
                pass_states((("fast", 0.4, 1.1), ("slow", 0.6, 0.6)), moving),
                "warm 512: 0.600 (0.590-0.610) in the slow state, where the machine spent 60% of "
                "the time; 1.100 (1.090-1.110) in the fast one",
            ),
            (
                "the states disagree, half the time each",
                pass_states((("fast", 0.5, 1.1), ("slow", 0.5, 0.6)), moving),
                "warm 512: 1.100 (1.090-1.110) in the fast state, where the machine spent 50% of "
                "the time; 0.600 (0.590-0.610) in the slow one",
            ),
        ]
        for case, states, words in cases:
            with self.subTest(case):
                self.assertEqual(state_summary.answer_words(states), words)

    def test_the_slow_state_named_as_a_cause(self) -> None:
        answers = (("fast", 0.7, 1.1), ("slow", 0.3, 0.6))
        # (case, the shifts, what is said; None: nothing)
        cases = [
            ("no shift of the ratio", (shift("array", 2.0),), None),
            ("a shift not named", (shift("ratio", 0.6, named=False), shift("array", 2.0)), None),
            (
                "the ratio alone",
                (shift("ratio", 0.6), shift("array", 1.5, named=False)),
                "warm 512: the machine's slow state, 30% of the time, moves the ratio by -40% "
                "(-45% to -35%)",
            ),
            (
                "both forms",
                (shift("xyz", 0.9), shift("ratio", 0.6), shift("array", 1.5)),
                "warm 512: the machine's slow state, 30% of the time, makes arrays 50% slower "
                "and xyz 10% faster, and so moves the ratio by -40% (-45% to -35%)",
            ),
            (
                "a placement's shift is not the state's",
                (shift("ratio", 0.6, factor=OPERATOR),),
                None,
            ),
        ]
        for case, shifts, words in cases:
            with self.subTest(case):
                self.assertEqual(state_summary.cause_words(pass_states(answers, shifts)), words)

    def test_whether_a_placement_depends_on_the_state(self) -> None:
        answers = (("fast", 0.7, 1.1), ("slow", 0.3, 0.6))
        tested = (
            shift("array", 1.25, factor=ADD_ARRAYS),
            shift("ratio", 0.9, factor=OPERATOR),
            shift("xyz", 1.1, named=False, factor=OPERATOR),
        )
        # (case, the shifts, what is said; None: nothing)
        cases = [
            ("no model", (shift("ratio", 0.6),), None),
            (
                "none depends",
                tuple(dataclasses.replace(s, p_adjusted=0.5) for s in tested),
                "warm 512: no placement's effect is shown to depend on the state (3 tested)",
            ),
            (
                "two do",
                tested,
                "warm 512: the slow state changes what a placement does: where "
                f"{ADD_ARRAYS}, arrays take +25% more in the slow state than in the fast (+20% "
                f"to +30%, p 0.001 adjusted); where {OPERATOR}, the ratio moves -10% more in the "
                "slow state than in the fast (-15% to -5%, p 0.001 adjusted)",
            ),
        ]
        for case, shifts, words in cases:
            with self.subTest(case):
                self.assertEqual(state_summary.placement_words(pass_states(answers, shifts)), words)


class Lines(unittest.TestCase):
    def test_the_split_then_each_builds_passes(self) -> None:
        agree = pass_states((("fast", 0.6, 1.1), ("slow", 0.4, 1.1)))
        moved = pass_states(
            (("fast", 0.6, 1.1), ("slow", 0.4, 0.6)),
            (shift("ratio", 0.55),),
            state="cold",
            elements=4096,
        )
        first = build_report(split=TWO, states=(agree,), label="first")
        second = build_report(split=TWO, states=(moved,), label="second")
        lines = state_summary.state_lines([first, second])
        self.assertEqual(lines[0], state_summary.split_line(TWO, 100))
        self.assertEqual(
            [line.partition(":")[0] for line in lines[1:]],
            ["first, warm 512", "second, cold 4096", "second, cold 4096"],
        )
        self.assertEqual(state_summary.state_lines([]), [])

    def test_a_row_for_each_pass_in_each_state(self) -> None:
        states = (
            pass_states((("fast", 0.625, 1.1), ("slow", 0.375, 0.6))),
            pass_states((("fast", 1.0, 1.25),), state="cold", elements=4096),
        )
        rows = list(state_summary.state_rows([build_report(states=states)]))
        self.assertEqual(
            rows,
            [
                ("fixture", "warm 512", "fast", "62%", "1.100 (1.090-1.110)", "2.000", "2.200"),
                ("fixture", "warm 512", "slow", "38%", "0.600 (0.590-0.610)", "2.000", "1.200"),
                ("fixture", "cold 4096", "fast", "100%", "1.250 (1.240-1.260)", "2.000", "2.500"),
            ],
        )
        self.assertEqual({len(row) for row in rows}, {len(state_summary.STATE_COLUMNS)})
        self.assertEqual(figure_columns(rows), state_summary.STATE_NUMERIC)

    def test_the_headline_gives_the_answer_of_each_pass_the_state_moves(self) -> None:
        agree = pass_states((("fast", 0.6, 1.1), ("slow", 0.4, 1.1)))
        moved = pass_states(
            (("fast", 0.6, 1.1), ("slow", 0.4, 0.6)), (shift("ratio", 0.55),), "cold", 4096
        )
        build = build_report(verdict(), split=TWO, states=(agree, moved))
        self.assertTrue(
            summary.headline(build).endswith(
                "; the machine's state moves the ratio, cold 4096: 1.100 (1.090-1.110) in the "
                "fast state, where the machine spent 60% of the time; 0.600 (0.590-0.610) in the "
                "slow one."
            )
        )
        still = build_report(verdict(), split=TWO, states=(agree,))
        self.assertNotIn("moves the ratio", summary.headline(still))


if __name__ == "__main__":
    unittest.main()
