#include "pairs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>

struct quads_case {
    const char* text;
    std::optional<int> expected;
};

void PrintTo(const quads_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParsePairQuads : public testing::TestWithParam<quads_case> {};

TEST_P(ParsePairQuads, ReadsAWholeNumberFrom1To1000)
{
    const quads_case& c = GetParam();
    EXPECT_EQ(parse_pair_quads(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    // Empty, below 1 or past 1000 (however many digits), not plain digits.
    EachBoundAndMalformed, ParsePairQuads,
    testing::Values(quads_case{"1", 1}, quads_case{"24", 24}, quads_case{"1000", 1000},
                    quads_case{"0007", 7}, quads_case{"", std::nullopt},
                    quads_case{"0", std::nullopt}, quads_case{"1001", std::nullopt},
                    quads_case{"99999999999999999999999", std::nullopt},
                    quads_case{"-3", std::nullopt}, quads_case{"+3", std::nullopt},
                    quads_case{" 3", std::nullopt}, quads_case{"3 ", std::nullopt},
                    quads_case{"3x", std::nullopt}, quads_case{"2.5", std::nullopt}));

struct rounds_case {
    std::uint32_t rounds;
    std::chrono::nanoseconds spent;
    std::size_t forms;
    std::uint32_t expected;
};

void PrintTo(const rounds_case& c, std::ostream* os)
{
    *os << c.rounds << " rounds of " << c.forms << " forms in " << c.spent.count() << " ns";
}

class PassesForChunk : public testing::TestWithParam<rounds_case> {};

TEST_P(PassesForChunk, LastHalfAMillisecondToTheNearestPassAtLeastOneAtMostTheRounds)
{
    const rounds_case& c = GetParam();
    EXPECT_EQ(passes_for_chunk(c.rounds, c.spent, c.forms), c.expected);
}

using std::chrono::microseconds;

INSTANTIATE_TEST_SUITE_P(
    // A round is a pass of each form, so of two forms a pass takes half a round's time: 1000
    // rounds in 2 ms are passes of 1 us, 500 to a chunk; of four forms, a quarter. Rounded to
    // the nearest (2.67 and 4.17), never below one pass, never above the rounds timed, and
    // defined even for no time at all.
    Rounds, PassesForChunk,
    testing::Values(
        rounds_case{1000, microseconds{2000}, 2, 500}, rounds_case{700, microseconds{1400}, 2, 500},
        rounds_case{4, microseconds{1500}, 2, 3}, rounds_case{10, microseconds{2400}, 2, 4},
        rounds_case{1, microseconds{8000}, 2, 1}, rounds_case{1, microseconds{1000}, 2, 1},
        rounds_case{2, microseconds{1000}, 2, 2}, rounds_case{2, microseconds{500}, 2, 2},
        rounds_case{5, microseconds{0}, 2, 5}, rounds_case{0, microseconds{0}, 2, 1},
        rounds_case{1000, microseconds{4000}, 4, 500},
        rounds_case{1000, microseconds{2000}, 4, 1000}, rounds_case{10, microseconds{4800}, 4, 4},
        rounds_case{1000, microseconds{1000}, 1, 500}));
