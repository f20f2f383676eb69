#include "run_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The report's figures as a run prints them from its readings, and its write
// check. Golden values come from an independent reference of the timing
// arithmetic, not from this code.

struct timing_case {
    const char* name;
    clock_script readings;
    // The two pass lines, the two summary times and the ratio.
    std::array<std::string, 5> figure_lines;
};

void PrintTo(const timing_case& c, std::ostream* os)
{
    *os << "readings";
    for (const std::optional<std::int32_t>& reading : c.readings) {
        *os << " " << reading.value_or(0);
    }
}

class BenchmarkTiming : public BenchmarkRun, public testing::WithParamInterface<timing_case> {};

TEST_P(BenchmarkTiming, PrintsEveryFigureFromItsReadings)
{
    const timing_case& c = GetParam();
    const run_result result = run(0, c.readings);
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> expected = lines_of(worked_example);
    const std::array<std::size_t, 5> figure_line_numbers{9, 10, 14, 15, 17};
    for (std::size_t n = 0; n < figure_line_numbers.size(); ++n) {
        expected.at(figure_line_numbers[n]) = c.figure_lines[n];
    }
    EXPECT_EQ(result.report, joined(expected, expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Readings, BenchmarkTiming,
    testing::Values(
        // The pass lines show the double differences, 0.1070005 and 0.1209995
        // to the nearest 10^-7, which would print 0.107000 and 0.121000 in
        // single precision; the summary shows the floats.
        timing_case{"PassLinesOnTheirRoundingEdges",
                    {16053, 16160, 16197, 16318},
                    {"Adding 1000000 arrays:  0.107001 seconds",
                     "Adding 1000000 vectors:  0.120999 seconds",
                     " 0.121 seconds using the xyz vector class", " 0.107 seconds using arrays",
                     "Therefore arrays are  1.131 x faster than xyz classes."}},
        // Equal readings still differ by the start's rounding to single precision.
        timing_case{"EqualReadingsRoundUp",
                    {1234, 1234, 1234, 1234},
                    {"Adding 1000000 arrays:  0.000000 seconds",
                     "Adding 1000000 vectors:  0.000000 seconds",
                     " 0.000 seconds using the xyz vector class", " 0.000 seconds using arrays",
                     "Therefore arrays are  1.000 x faster than xyz classes."}},
        timing_case{"EqualReadingsRoundDown",
                    {1001, 1001, 1000, 1016},
                    {"Adding 1000000 arrays: -0.000000 seconds",
                     "Adding 1000000 vectors:  0.016000 seconds",
                     " 0.016 seconds using the xyz vector class", "-0.000 seconds using arrays",
                     "Therefore arrays are -342392.188 x faster than xyz classes."}},
        // An unguarded zero divisor: the IEEE quotient, and the run goes on.
        timing_case{"ZeroArrayTime",
                    {1000, 1000, 1000, 1031},
                    {"Adding 1000000 arrays:  0.000000 seconds",
                     "Adding 1000000 vectors:  0.031000 seconds",
                     " 0.031 seconds using the xyz vector class", " 0.000 seconds using arrays",
                     "Therefore arrays are   inf x faster than xyz classes."}},
        // The quotient of the two floats is 1.4374999...; of the double
        // differences, or divided in single precision, it would print 1.438.
        timing_case{"RatioOnItsRoundingEdge",
                    {2022, 2038, 2038, 2061},
                    {"Adding 1000000 arrays:  0.016000 seconds",
                     "Adding 1000000 vectors:  0.023000 seconds",
                     " 0.023 seconds using the xyz vector class", " 0.016 seconds using arrays",
                     "Therefore arrays are  1.437 x faster than xyz classes."}},
        // A clock set back between the passes keeps each pass's own difference.
        timing_case{"ClockSetBack",
                    {5000, 5016, -3000, -2969},
                    {"Adding 1000000 arrays:  0.016000 seconds",
                     "Adding 1000000 vectors:  0.031000 seconds",
                     " 0.031 seconds using the xyz vector class", " 0.016 seconds using arrays",
                     "Therefore arrays are  1.937 x faster than xyz classes."}},
        // Passes of 16 and 31 ms whose single-precision starts lie as far as
        // they can from the readings: 3.875 ms a day from the start instant,
        // 31 ms at 10 days, 62 ms at 20 days.
        timing_case{"ClockSetBackADay",
                    {-86399918, -86399902, -86399832, -86399801},
                    {"Adding 1000000 arrays:  0.019875 seconds",
                     "Adding 1000000 vectors:  0.027125 seconds",
                     " 0.027 seconds using the xyz vector class", " 0.020 seconds using arrays",
                     "Therefore arrays are  1.365 x faster than xyz classes."}},
        timing_case{"ClockSetBackTenDays",
                    {-863999969, -863999953, -863999906, -863999875},
                    {"Adding 1000000 arrays:  0.047000 seconds",
                     "Adding 1000000 vectors:  0.000000 seconds",
                     " 0.000 seconds using the xyz vector class", " 0.047 seconds using arrays",
                     "Therefore arrays are  0.000 x faster than xyz classes."}},
        timing_case{"ClockSetBackTwentyDays",
                    {-1727999938, -1727999922, -1727999812, -1727999781},
                    {"Adding 1000000 arrays:  0.078000 seconds",
                     "Adding 1000000 vectors: -0.031000 seconds",
                     "-0.031 seconds using the xyz vector class", " 0.078 seconds using arrays",
                     "Therefore arrays are -0.397 x faster than xyz classes."}},
        // A jump of 30 days during the vector pass wraps its end reading past
        // 2^31 ms.
        timing_case{"ClockJumpsThirtyDaysInAPass",
                    {8004, 8020, 8020, -1702959245},
                    {"Adding 1000000 arrays:  0.016000 seconds",
                     "Adding 1000000 vectors: -1702967.265000 seconds",
                     "-1702967.250 seconds using the xyz vector class",
                     " 0.016 seconds using arrays",
                     "Therefore arrays are -106433527.543 x faster than xyz classes."}}),
    [](const testing::TestParamInfo<timing_case>& info) { return info.param.name; });

TEST_F(BenchmarkRun, AWriteThatFailsBeforeTheEndFailsTheRun)
{
    // Unbuffered, every write fails at once and the final flush has nothing
    // left to fail on: only the stream's error indicator tells.
    std::FILE* const full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);
    const run_result result = run(0, worked_example_readings, full);
    std::fclose(full);
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.diagnostics, "arrays_vs_classes: the report could not be written\n");
}
