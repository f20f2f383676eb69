/*
 * Runs the benchmark end to end and checks its report, its behaviour when the clock fails, and the
 * sums it leaves in memory. The clock-failure suite shortens the worked example's readings so that
 * the last one fails, then expects the report cut at the last line finished before it. The sums
 * test reads the source and sum blocks from buffers after a successful run, recomputes the sums
 * and compares bit patterns, reporting a limited number of mismatches.
 */
#include "fill.h"
#include "run_fixture.h"
#include "xyz.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

// Golden values come from an independent reference of the fill and of the
// timing arithmetic, not from this code.

TEST_F(BenchmarkRun, ReportsTheWorkedExampleByteForByte)
{
    const run_result result = run(1700000000);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.report, worked_example);
    EXPECT_EQ(result.diagnostics, "");
    EXPECT_EQ(allocations().size(), 6u);
}

struct clock_failure_case {
    const char* name;
    std::size_t failing_reading;
    std::size_t report_lines;
};

void PrintTo(const clock_failure_case& c, std::ostream* os)
{
    *os << "reading " << c.failing_reading << " fails";
}

class BenchmarkClockFailure : public BenchmarkRun,
                              public testing::WithParamInterface<clock_failure_case> {};

TEST_P(BenchmarkClockFailure, EndsTheRunBeforeAnyFigureFromTheFailedReading)
{
    const clock_failure_case& c = GetParam();
    // For failing_reading 3 the script becomes 8004, 8020, nullopt; the reading count checked in
    // run() then shows that none follows the failed one.
    clock_script readings(worked_example_readings.begin(),
                          worked_example_readings.begin() +
                              static_cast<std::ptrdiff_t>(c.failing_reading));
    readings.back() = std::nullopt;
    const run_result result = run(1700000000, readings);
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.report, joined(lines_of(worked_example), c.report_lines));
    EXPECT_EQ(result.diagnostics, "") << "the clock says why, not the run";
}

// A pass prints its line only once both its readings succeed, so failing at the start or at the
// end of a pass leaves the same lines: 8 for the arrays, 10 for the vectors.
INSTANTIATE_TEST_SUITE_P(Readings, BenchmarkClockFailure,
                         testing::Values(clock_failure_case{"ArraysStart", 1, fill_lines},
                                         clock_failure_case{"ArraysEnd", 2, fill_lines},
                                         clock_failure_case{"VectorsStart", 3, arrays_pass_lines},
                                         clock_failure_case{"VectorsEnd", 4, arrays_pass_lines}),
                         [](const testing::TestParamInfo<clock_failure_case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(BenchmarkRun, BothPassesStoreEverySumBitForBit)
{
    // Stops here on failure, as the blocks read below could then be null.
    ASSERT_EQ(run(1700000000).status, 0);
    const auto count = static_cast<std::size_t>(ELEMENT_COUNT);
    std::size_t mismatches = 0;
    // Ends the scan after the element that reaches 10 mismatches; with three components each, at
    // most 12 are reported.
    for (std::size_t i = 0; i < count && mismatches < 10; ++i) {
        const xyz& va = buffers.vector_a[i];
        const xyz& vb = buffers.vector_b[i];
        const xyz& vs = buffers.vector_sum[i];
        const std::array<float, 3> vector_a{va.x, va.y, va.z};
        const std::array<float, 3> vector_b{vb.x, vb.y, vb.z};
        const std::array<float, 3> vector_sum{vs.x, vs.y, vs.z};
        for (std::size_t j = 0; j < 3; ++j) {
            const float a = buffers.array_a[i][j];
            const float b = buffers.array_b[i][j];
            const float sum = a + b;
            // Every source is -100 plus a whole number of steps of 200/32768.
            const double steps = (static_cast<double>(a) + 100.0) * (32768.0 / 200.0);
            // For a = -99.76806640625 the step count is 0.23193359375 * 163.84 = 38. The upper
            // limit for b is step 32767, which is 100 - 200/32768 = 99.993896484375.
            const bool ok = bits(buffers.array_sum[i][j]) == bits(sum) &&
                            bits(vector_sum[j]) == bits(sum) && bits(vector_a[j]) == bits(a) &&
                            bits(vector_b[j]) == bits(b) && steps >= 0.0 && steps <= 32767.0 &&
                            steps == std::floor(steps) && b >= -100.0f && b <= 99.993896484375f;
            if (!ok) {
                ++mismatches;
                ADD_FAILURE() << "element " << i << " component " << j << ": a " << a << " b " << b
                              << " array_sum " << buffers.array_sum[i][j] << " vector_sum "
                              << vector_sum[j];
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // Component 0 of element 0 is seeded with 0 whatever the calendar time.
    EXPECT_EQ(buffers.array_sum[0][0], -199.5361328125f);
}
