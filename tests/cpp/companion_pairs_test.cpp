#include "pairs.h"

#include <gtest/gtest.h>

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
