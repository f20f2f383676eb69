/*
 * Checks float addition of three components through two routes, add_arrays on raw arrays and
 * operator+ on xyz, against the same expected sums. Each case feeds both routes, and results are
 * compared as bit patterns rather than as floats. The vector operands are compared with their
 * inputs again after the addition.
 */
#include "xyz.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

using components = std::array<float, 3>;

// Float equality treats +0 and -0 as equal, so comparing the raw bits is what lets the
// cancellation case reject a -0 result.
std::array<std::uint32_t, 3> bits(const components& values)
{
    std::array<std::uint32_t, 3> result{};
    std::memcpy(result.data(), values.data(), sizeof result);
    return result;
}

struct addition_case {
    components a;
    components b;
    components sum;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// addition_case.
void PrintTo(const addition_case& c, std::ostream* os)
{
    *os << "(" << c.a[0] << ", " << c.a[1] << ", " << c.a[2] << ") + (" << c.b[0] << ", " << c.b[1]
        << ", " << c.b[2] << ")";
}

class Addition : public testing::TestWithParam<addition_case> {};

} // namespace

TEST_P(Addition, BothFormsGiveTheRoundedSumBitForBit)
{
    const addition_case& c = GetParam();

    components array_sum{};
    add_arrays(c.a.data(), c.b.data(), array_sum.data());

    const xyz vector_a{c.a[0], c.a[1], c.a[2]};
    const xyz vector_b{c.b[0], c.b[1], c.b[2]};
    const xyz vector_sum = vector_a + vector_b;

    EXPECT_EQ(bits(array_sum), bits(c.sum));
    EXPECT_EQ(bits({vector_sum.x, vector_sum.y, vector_sum.z}), bits(c.sum));
    EXPECT_EQ(bits({vector_a.x, vector_a.y, vector_a.z}), bits(c.a)) << "operands must not change";
    EXPECT_EQ(bits({vector_b.x, vector_b.y, vector_b.z}), bits(c.b)) << "operands must not change";
}

// In the second case 1 + 2^-24 lies halfway between 1 and 1 + 2^-23 and rounds down to 1, while 1
// + 1.5 * 2^-23 is also a tie but rounds up to 1 + 2^-22, written 0x1.000004p0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Addition,
    testing::Values(addition_case{{-99.76806640625f, 17.5048828125f, -99.859619140625f},
                                  {-99.76806640625f, 41.668701171875f, -64.013671875f},
                                  {-199.5361328125f, 59.173583984375f, -163.873291015625f}},
                    // Ties round to even, and each component keeps its own place.
                    addition_case{{1.0f, 16777216.0f, 1.0f},
                                  {0x1p-24f, 1.0f, 0x1.8p-23f},
                                  {1.0f, 16777216.0f, 0x1.000004p0f}},
                    // Exact cancellation gives +0, never -0.
                    addition_case{{-100.0f, 99.993896484375f, 0.0f},
                                  {100.0f, -99.993896484375f, -0.0f},
                                  {0.0f, 0.0f, 0.0f}}));
