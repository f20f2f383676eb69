/*
 * Checks the seeds, the multiplier and the array contents that a calendar time leads to, and what
 * a run does when one of its blocks cannot be obtained. Both parameterized suites drive a whole
 * run through the BenchmarkRun fixture. The fill suite then reads elements back from buffers and
 * compares them with reference tables; the allocation suite sets the failing request first, then
 * compares the report, the diagnostics and the number of requests. The blocks last only until the
 * fixture's TearDown, so they have to be read inside the test body.
 */
#include "fill.h"
#include "run_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>

// Golden values come from an independent reference of the fill, not from this
// code.

TEST(ComponentSeed, WrapsModulo2To32)
{
    EXPECT_EQ(component_seed(0u, 32767, 32767), 0u);
    // 3 * 28462 * 1027 = 87691422 stays below 2^32, so this case shows the plain product of the
    // three arguments before the next one wraps.
    EXPECT_EQ(component_seed(3u, 28462, 1027), 87691422u);
    // 1,073,677,362,676,289 reduced modulo 2^32.
    EXPECT_EQ(component_seed(1000001u, 32767, 32767), 4258153025u);
}

using component_triples = std::array<std::array<float, 3>, 3>;

struct fill_case {
    // Becomes the suffix of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::time_t calendar_time;
    std::int32_t run_multiplier;
    // The first three elements, and the last.
    component_triples array_a;
    component_triples array_b;
    std::array<float, 3> last_a;
    std::array<float, 3> last_b;
};

void PrintTo(const fill_case& c, std::ostream* os) { *os << "calendar time " << c.calendar_time; }

class BenchmarkFill : public BenchmarkRun, public testing::WithParamInterface<fill_case> {};

TEST_P(BenchmarkFill, FirstAndLastElementsMatchTheReference)
{
    const fill_case& c = GetParam();
    EXPECT_EQ(draw_run_multiplier(c.calendar_time), c.run_multiplier);
    // Has to be an ASSERT: a run that stopped early can leave null blocks, and the loops below
    // would read through them.
    ASSERT_EQ(run(c.calendar_time).status, 0);
    constexpr std::size_t last = static_cast<std::size_t>(ELEMENT_COUNT) - 1;
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 3; ++i) {
            // Comparing bit patterns also tells 0.0 from -0.0, which == on floats would not; i and
            // j in the message locate the element and component.
            EXPECT_EQ(bits(buffers.array_a[i][j]), bits(c.array_a[i][j])) << i << "," << j;
            EXPECT_EQ(bits(buffers.array_b[i][j]), bits(c.array_b[i][j])) << i << "," << j;
        }
        EXPECT_EQ(bits(buffers.array_a[last][j]), bits(c.last_a[j])) << "last," << j;
        EXPECT_EQ(bits(buffers.array_b[last][j]), bits(c.last_b[j])) << "last," << j;
    }
}

// Used by two rows, whose times differ by exactly 2^32. The decimals are written out in full
// because the comparison is bit for bit; the first is -100 + 38 * 200/32768 = -99.76806640625.
constexpr component_triples array_a_1700000000{{
    {-99.76806640625f, 17.5048828125f, -99.859619140625f},
    {-73.138427734375f, -2.044677734375f, -73.25439453125f},
    {-98.529052734375f, -18.07861328125f, -85.82763671875f},
}};
constexpr component_triples array_b_1700000000{{
    {-99.76806640625f, 41.668701171875f, -64.013671875f},
    {37.646484375f, 17.559814453125f, 71.1181640625f},
    {-96.59423828125f, -77.91748046875f, 17.28515625f},
}};
constexpr std::array<float, 3> last_a_1700000000{81.805419921875f, 7.89794921875f,
                                                 -45.184326171875f};
constexpr std::array<float, 3> last_b_1700000000{-22.900390625f, 84.21630859375f, 45.1904296875f};

// The first component of element 0 is -99.76806640625 in both arrays of every row, because its
// seed has a factor of 0 whatever the multiplier.
INSTANTIATE_TEST_SUITE_P(
    CalendarTimes, BenchmarkFill,
    testing::Values(fill_case{"Time1700000000", 1700000000, 28462, array_a_1700000000,
                              array_b_1700000000, last_a_1700000000, last_b_1700000000},
                    // Only the low 32 bits seed the run.
                    fill_case{"TimePast2To32", 1700000000 + (std::time_t{1} << 32), 28462,
                              array_a_1700000000, array_b_1700000000, last_a_1700000000,
                              last_b_1700000000},
                    // Draw 38: 38.9988..., truncated, not rounded.
                    fill_case{"TimeZero",
                              0,
                              38,
                              {{{-99.76806640625f, -53.41796875f, 56.73828125f},
                                {-78.070068359375f, -87.73193359375f, 42.3583984375f},
                                {-95.867919921875f, 91.29638671875f, -95.71533203125f}}},
                              {{{-99.76806640625f, -46.502685546875f, 64.97802734375f},
                                {60.4736328125f, 23.974609375f, -59.100341796875f},
                                {-45.83740234375f, -86.767578125f, 13.2568359375f}}},
                              {-70.166015625f, 67.67578125f, -16.78466796875f},
                              {13.458251953125f, -47.3876953125f, -26.837158203125f}},
                    // time()'s failure value seeds with 0xFFFFFFFF.
                    fill_case{"TimeMinusOne",
                              -1,
                              35,
                              {{{-99.76806640625f, 85.028076171875f, -79.52880859375f},
                                {-24.20654296875f, 98.3642578125f, 24.346923828125f},
                                {-92.02880859375f, 6.77490234375f, 67.523193359375f}}},
                              {{{-99.76806640625f, 76.043701171875f, -79.071044921875f},
                                {-14.70947265625f, -75.665283203125f, -66.741943359375f},
                                {-34.16748046875f, 49.98779296875f, -68.4326171875f}}},
                              {-91.5283203125f, -15.325927734375f, -4.736328125f},
                              {-12.109375f, 15.509033203125f, 99.591064453125f}},
                    // Draw 0: the low bound, so the multiplier is 1 and never 0.
                    fill_case{"DrawZero",
                              1700011353,
                              1,
                              {{{-99.76806640625f, 54.083251953125f, -40.155029296875f},
                                {57.51953125f, -20.08056640625f, 23.44970703125f},
                                {61.38916015625f, 47.27783203125f, 23.4130859375f}}},
                              {{{-99.76806640625f, 21.6552734375f, 51.251220703125f},
                                {55.6884765625f, -62.646484375f, -4.16259765625f},
                                {41.070556640625f, -48.687744140625f, -48.431396484375f}}},
                              {28.436279296875f, -36.19384765625f, -51.33056640625f},
                              {-44.830322265625f, 89.483642578125f, -34.088134765625f}}),
    [](const testing::TestParamInfo<fill_case>& info) { return info.param.name; });

struct allocation_case {
    // Doubles as the test's suffix and as the block name expected in the diagnostic.
    const char* name;
    // Position of the first refused request, counted from 1 in the order the run asks for its
    // blocks.
    std::size_t failing;
};

void PrintTo(const allocation_case& c, std::ostream* os) { *os << "allocation " << c.failing; }

class BenchmarkAllocation : public BenchmarkRun,
                            public testing::WithParamInterface<allocation_case> {};

TEST_P(BenchmarkAllocation, NamesTheFirstBlockThatCannotBeObtainedAndStops)
{
    const allocation_case& c = GetParam();
    // Must come before run(), which clears the list of requests but leaves this setting in place.
    fail_allocations_from(c.failing);
    // The script is empty because a run stopped here takes no clock reading; run() itself checks
    // that the count of readings is 0.
    const run_result result = run(0, {});
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.report, joined(lines_of(worked_example), banner_lines));
    EXPECT_EQ(result.diagnostics,
              std::string("arrays_vs_classes: cannot obtain ") + c.name + " (12000000 bytes)\n");
    // A refused request is recorded too: for vector_a, the fourth, three blocks are obtained and
    // one fails, making 4 entries.
    EXPECT_EQ(allocations().size(), c.failing) << "the first failure stops the rest";
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BenchmarkAllocation,
    testing::Values(allocation_case{"array_a", 1}, allocation_case{"array_b", 2},
                    allocation_case{"array_sum", 3}, allocation_case{"vector_a", 4},
                    allocation_case{"vector_b", 5}, allocation_case{"vector_sum", 6}),
    [](const testing::TestParamInfo<allocation_case>& info) {
        return std::string(info.param.name);
    });
