#include "seeded_random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

// Golden values below come from an independent reference of the generator,
// not from this code.

namespace {

std::array<std::int32_t, 5> five_draws()
{
    std::array<std::int32_t, 5> draws{};
    for (auto& draw : draws) {
        draw = next_random();
    }
    return draws;
}

} // namespace

TEST(SeededRandom, DrawsAfterReseed)
{
    // 21238, 8855, 18467, 26500 and 19169 come from states whose top bit is
    // set: only bits 16 to 30 of the state make a draw.
    seed_random(0);
    EXPECT_EQ(five_draws(), (std::array<std::int32_t, 5>{38, 7719, 21238, 2437, 8855}));
    seed_random(1);
    EXPECT_EQ(five_draws(), (std::array<std::int32_t, 5>{41, 18467, 6334, 26500, 19169}));
}

struct ranged_case {
    std::uint32_t seed;
    float low;
    float high;
    double expected;
    std::int32_t next_draw; // proves where the call left the state
};

// Names the case in test listings instead of a byte dump.
void PrintTo(const ranged_case& c, std::ostream* os)
{
    *os << "seed " << c.seed << " in [" << c.low << ", " << c.high << ")";
}

class RandomBetween : public testing::TestWithParam<ranged_case> {};

TEST_P(RandomBetween, DependsOnSeedAndBoundsAlone)
{
    const ranged_case& c = GetParam();
    for (const std::uint32_t disturbance : {0u, 12345u}) {
        seed_random(disturbance);
        next_random();
        EXPECT_EQ(random_between(c.seed, c.low, c.high), c.expected);
        EXPECT_EQ(next_random(), c.next_draw);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RandomBetween,
    testing::Values(
        // Seed 0 draws 38; the state left behind is 2531011, whose next draw is 7719.
        ranged_case{0u, -100.0f, 100.0f, -99.76806640625, 7719},
        ranged_case{1700000000u, 1.0f, 32768.0f, 28462.13140869140625, 1027},
        // Seed 30091 draws 32767, the largest draw: the high bound is never reached.
        ranged_case{30091u, 1.0f, 32768.0f, 32767.000030517578125, 17856},
        ranged_case{30091u, -100.0f, 100.0f, 99.993896484375, 17856},
        // Seed 15040 draws 16384, the middle of the range: exactly zero.
        ranged_case{15040u, -100.0f, 100.0f, 0.0, 19207}));
