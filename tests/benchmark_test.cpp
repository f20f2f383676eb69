/*
 * Drives whole benchmark runs with a scripted clock and checks the report, the filled sources and
 * the sums, then tests the seed and clock arithmetic directly. A run loads the script, sends the
 * report to a temporary file and reads it back as a string, while the blocks stay reachable
 * through the global buffers for the test to inspect. TearDown frees them afterwards. Script,
 * reading counter, buffers and generator are process-wide, so the tests in one process must run
 * one after another.
 */
#include "benchmark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

// Golden buffer values come from an independent reference of the fill, not
// from this code.

namespace {

// At file level because the clock is passed as a plain function, which cannot carry state of its
// own.
std::vector<std::int32_t> clock_script;
std::size_t clock_readings_taken = 0;

// at() throws once the script is used up, so a run that reads the clock too often fails instead of
// reading past the end.
std::int32_t scripted_elapsed_ms() { return clock_script.at(clock_readings_taken++); }

// Comparing representations is stricter than comparing floats: 0.0 and -0.0 compare equal as
// floats but differ here.
std::uint32_t bits(float value)
{
    std::uint32_t result = 0;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline drops each newline and adds no empty entry after the last one, so a report that ends
    // in a newline counts only its real lines.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct run_result {
    int status;
    std::string report;
};

// Call run once per test: a second call would overwrite the pointers in buffers before TearDown
// could free the first blocks.
class BenchmarkRun : public testing::Test {
protected:
    // The readings are start and end of the arrays pass, then start and end of the vectors pass.
    // The defaults give 8020 - 8004 = 16 ms and 8051 - 8020 = 31 ms.
    static run_result run(std::time_t calendar_time,
                          std::vector<std::int32_t> readings = {8004, 8020, 8020, 8051})
    {
        clock_script = std::move(readings);
        clock_readings_taken = 0;
        // tmpfile opens in binary update mode, so newlines come back untranslated and the report
        // can be compared byte by byte.
        std::FILE* const out = std::tmpfile();
        EXPECT_NE(out, nullptr);
        const int status = run_benchmark(calendar_time, scripted_elapsed_ms, out);
        EXPECT_EQ(clock_readings_taken, 4u) << "one pair of clock readings per pass";

        std::string report;
        // A stream has to be repositioned or flushed between writing and reading; this also
        // returns to the first byte.
        std::rewind(out);
        // c is an int so that EOF stays distinct from every byte value.
        for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
            report.push_back(static_cast<char>(c));
        }
        std::fclose(out);
        return {status, report};
    }

    // The program keeps its blocks until exit; a test process runs many times.
    void TearDown() override
    {
        // free accepts null, so blocks that were never obtained need no check.
        std::free(buffers.array_a);
        std::free(buffers.array_b);
        std::free(buffers.array_sum);
        std::free(buffers.vector_a);
        std::free(buffers.vector_b);
        std::free(buffers.vector_sum);
        // Clearing the pointers keeps the next test from seeing or freeing blocks that are already
        // gone.
        buffers = {};
    }
};

} // namespace

// The nominal ratio is 0.031 / 0.016 = 1.9375, but in single precision the start 8.004 rounds down
// and 8.020 rounds up. The first time grows slightly and the second shrinks, the quotient is about
// 1.93744, and it prints as 1.937.
TEST_F(BenchmarkRun, ReportsTheWorkedExampleByteForByte)
{
    const run_result result = run(1700000000);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.report, "\n"
                             "Proving that arrays are faster than classes,\n"
                             "\n"
                             "By Tamsivorn, 30 september 2003\n"
                             "\n"
                             "----------------------------------\n"
                             "\n"
                             "1000000 random vectors and arrays created\n"
                             "\n"
                             "Adding 1000000 arrays:  0.016000 seconds\n"
                             "Adding 1000000 vectors:  0.031000 seconds\n"
                             "\n"
                             "Calculating 1000000 additions of random vectors took:\n"
                             "\n"
                             " 0.031 seconds using the xyz vector class\n"
                             " 0.016 seconds using arrays\n"
                             "\n"
                             "Therefore arrays are  1.937 x faster than xyz classes.\n"
                             "\n"
                             "Thanks to Quennith and Ostravel for nagging me until I wrote this\n"
                             "\n"
                             "----------------------------------\n");
}

struct timing_case {
    // Becomes part of the test's name, so it must be unique in its suite and hold only characters
    // GoogleTest accepts there.
    const char* name;
    std::vector<std::int32_t> readings;
    std::vector<std::string> expected_lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// timing_case.
void PrintTo(const timing_case& c, std::ostream* os)
{
    *os << "readings";
    for (const std::int32_t reading : c.readings) {
        *os << " " << reading;
    }
}

// Adds only the parameter interface: BenchmarkRun already derives from testing::Test, and
// TestWithParam would bring in a second copy of that base.
class BenchmarkTiming : public BenchmarkRun, public testing::WithParamInterface<timing_case> {};

TEST_P(BenchmarkTiming, PrintsEveryLineWithItsTimes)
{
    const timing_case& c = GetParam();
    const run_result result = run(0, c.readings);
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> lines = lines_of(result.report);
    // The number of lines does not depend on the times, so this also catches a line added or lost
    // that no case names.
    EXPECT_EQ(lines.size(), 22u);
    for (const std::string& expected : c.expected_lines) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
            << "missing line '" << expected << "' in:\n"
            << result.report;
    }
}

// The starts are chosen for how they round to a float. 16.053 becomes about 0.0000005 lower, so
// 0.107 prints as 0.107001. 1.234 also rounds down, leaving the same tiny positive time in both
// passes: each prints as zero, yet their ratio is 1.000. 1.001 rounds up, which gives the negative
// zero. 1.000 is exact, so that difference is a true zero and the ratio is infinite. In the last
// case the jump from 5016 to -3000 falls between the pairs, so neither pass includes it.
INSTANTIATE_TEST_SUITE_P(
    Readings, BenchmarkTiming,
    testing::Values(
        // The pass line shows the double difference, the summary the float.
        timing_case{"PassLineAndSummaryDiffer",
                    {16053, 16160, 20000, 20214},
                    {"Adding 1000000 arrays:  0.107001 seconds", " 0.107 seconds using arrays",
                     "Adding 1000000 vectors:  0.214000 seconds"}},
        // Equal readings still differ by the start's rounding to single precision.
        timing_case{"EqualReadingsRoundUp",
                    {1234, 1234, 1234, 1234},
                    {"Adding 1000000 arrays:  0.000000 seconds",
                     "Adding 1000000 vectors:  0.000000 seconds",
                     "Therefore arrays are  1.000 x faster than xyz classes."}},
        timing_case{"EqualReadingsRoundDown",
                    {1001, 1001, 1000, 1016},
                    {"Adding 1000000 arrays: -0.000000 seconds",
                     " 0.016 seconds using the xyz vector class", "-0.000 seconds using arrays"}},
        // An unguarded zero divisor: the IEEE quotient, and the run goes on.
        timing_case{"ZeroArrayTime",
                    {1000, 1000, 1000, 1031},
                    {"Adding 1000000 arrays:  0.000000 seconds",
                     "Therefore arrays are   inf x faster than xyz classes.",
                     "Thanks to Quennith and Ostravel for nagging me until I wrote this"}},
        // A clock set back between the passes keeps each pass's own difference.
        timing_case{"ClockSetBack",
                    {5000, 5016, -3000, -2969},
                    {"Adding 1000000 arrays:  0.016000 seconds",
                     "Adding 1000000 vectors:  0.031000 seconds"}}),
    [](const testing::TestParamInfo<timing_case>& info) { return info.param.name; });

struct fill_case {
    const char* name;
    std::time_t calendar_time;
    std::array<std::array<float, 3>, 3> array_a;
    std::array<std::array<float, 3>, 3> array_b;
};

void PrintTo(const fill_case& c, std::ostream* os) { *os << "calendar time " << c.calendar_time; }

class BenchmarkFill : public BenchmarkRun, public testing::WithParamInterface<fill_case> {};

// Nine values of each source are enough to show a change in seeding or draw order, because each
// value's seed depends on the state left by the one before.
TEST_P(BenchmarkFill, FirstElementsMatchTheReference)
{
    const fill_case& c = GetParam();
    // ASSERT rather than EXPECT: after a failed run the buffers may be null, and the loops below
    // would read through them.
    ASSERT_EQ(run(c.calendar_time).status, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(bits(buffers.array_a[i][j]), bits(c.array_a[i][j])) << i << "," << j;
            EXPECT_EQ(bits(buffers.array_b[i][j]), bits(c.array_b[i][j])) << i << "," << j;
        }
    }
}

// These decimals are exact floats, whole steps of 200/32768 above -100, so they can be compared
// bit for bit. The first is step 38, from seed 0.
constexpr std::array<std::array<float, 3>, 3> array_a_1700000000{{
    {-99.76806640625f, 17.5048828125f, -99.859619140625f},
    {-73.138427734375f, -2.044677734375f, -73.25439453125f},
    {-98.529052734375f, -18.07861328125f, -85.82763671875f},
}};
constexpr std::array<std::array<float, 3>, 3> array_b_1700000000{{
    {-99.76806640625f, 41.668701171875f, -64.013671875f},
    {37.646484375f, 17.559814453125f, 71.1181640625f},
    {-96.59423828125f, -77.91748046875f, 17.28515625f},
}};

// The second component of array_a for time zero shows the chain: after two reseeds with 0 the next
// draw is 7719, the seed is 1 * 38 * 7719 = 293322, its draw is 7632, and -100 + 7632 * 200 /
// 32768 = -53.41796875. The case past 2^32 needs a time_t wider than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    CalendarTimes, BenchmarkFill,
    testing::Values(
        // Multiplier 28462.
        fill_case{"Time1700000000", 1700000000, array_a_1700000000, array_b_1700000000},
        // Only the low 32 bits seed the run.
        fill_case{"TimePast2To32", 1700000000 + (std::time_t{1} << 32), array_a_1700000000,
                  array_b_1700000000},
        // Multiplier 38.
        fill_case{"TimeZero",
                  0,
                  {{{-99.76806640625f, -53.41796875f, 56.73828125f},
                    {-78.070068359375f, -87.73193359375f, 42.3583984375f},
                    {-95.867919921875f, 91.29638671875f, -95.71533203125f}}},
                  {{{-99.76806640625f, -46.502685546875f, 64.97802734375f},
                    {60.4736328125f, 23.974609375f, -59.100341796875f},
                    {-45.83740234375f, -86.767578125f, 13.2568359375f}}}},
        // time()'s failure value seeds with 0xFFFFFFFF: multiplier 35.
        fill_case{"TimeMinusOne",
                  -1,
                  {{{-99.76806640625f, 85.028076171875f, -79.52880859375f},
                    {-24.20654296875f, 98.3642578125f, 24.346923828125f},
                    {-92.02880859375f, 6.77490234375f, 67.523193359375f}}},
                  {{{-99.76806640625f, 76.043701171875f, -79.071044921875f},
                    {-14.70947265625f, -75.665283203125f, -66.741943359375f},
                    {-34.16748046875f, 49.98779296875f, -68.4326171875f}}}}),
    [](const testing::TestParamInfo<fill_case>& info) { return info.param.name; });

TEST_F(BenchmarkRun, BothPassesStoreEverySumBitForBit)
{
    ASSERT_EQ(run(1700000000).status, 0);
    const auto count = static_cast<std::size_t>(ELEMENT_COUNT);
    std::size_t mismatches = 0;
    // The limit is tested between elements, so a broken run reports at most 12 components instead
    // of millions.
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
            // Both operands are multiples of 25/4096 no larger than 100 in size, so their sum is
            // exact in a float and has one possible bit pattern.
            const float sum = a + b;
            // Every source is -100 plus a whole number of steps of 200/32768.
            const double steps = (static_cast<double>(a) + 100.0) * (32768.0 / 200.0);
            // Step 0 is -100 and step 32767 is 99.993896484375, the upper limit b is held to; 100
            // itself is not reachable.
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

// 1000001 is the largest index sum the fill produces, 999999 + 2, and 32767 is the top of both
// other factors. The middle case, 3 * 28462 * 1027, stays below 2^32 and shows the plain product.
TEST(ComponentSeed, WrapsModulo2To32)
{
    EXPECT_EQ(component_seed(0u, 32767, 32767), 0u);
    EXPECT_EQ(component_seed(3u, 28462, 1027), 87691422u);
    // 1,073,677,362,676,289 reduced modulo 2^32.
    EXPECT_EQ(component_seed(1000001u, 32767, 32767), 4258153025u);
}

struct clock_case {
    std::uint64_t start_ticks;
    std::uint64_t now_ticks;
    std::int32_t expected_ms;
};

void PrintTo(const clock_case& c, std::ostream* os)
{
    *os << "start " << c.start_ticks << " now " << c.now_ticks;
}

// Calls a function of two counts only, so it needs neither the run fixture nor its clean-up.
class ElapsedMs : public testing::TestWithParam<clock_case> {};

TEST_P(ElapsedMs, IsDefinedForEveryPairOfReadings)
{
    const clock_case& c = GetParam();
    EXPECT_EQ(elapsed_ms_between(c.start_ticks, c.now_ticks), c.expected_ms);
}

constexpr std::uint64_t filetime_2026 = 134'100'000'000'000'000u;
constexpr std::uint64_t uint64_max = ~std::uint64_t{0};

// 80,049,999 ticks are 8004.9999 ms and give 8004. Going from filetime_2026 to 0 is
// -13,410,000,000,000 ms, whose low 32 bits read as -1,112,101,888. 2^31 ms wraps to the lowest
// 32-bit value, written as a subtraction because its positive literal does not fit an int. From
// uint64_max to 0 the unsigned difference wraps to 1 tick, and the reverse reads as -1 tick; both
// divide to 0.
INSTANTIATE_TEST_SUITE_P(
    Readings, ElapsedMs,
    testing::Values(clock_case{filetime_2026, filetime_2026, 0},
                    clock_case{filetime_2026, filetime_2026 + 9'999, 0},
                    clock_case{filetime_2026, filetime_2026 + 10'000, 1},
                    clock_case{filetime_2026, filetime_2026 + 80'049'999, 8004},
                    // The wall clock set back: negative, truncated toward zero.
                    clock_case{filetime_2026, filetime_2026 - 9'999, 0},
                    clock_case{filetime_2026, filetime_2026 - 10'000, -1},
                    clock_case{filetime_2026, 0, -1'112'101'888},
                    // Only the low 32 bits of the millisecond count are kept.
                    clock_case{0, (std::uint64_t{1} << 32) * 10'000 + 50'000, 5},
                    clock_case{0, 21'474'836'480'000u, -2'147'483'647 - 1},
                    // Extremes of the 64-bit counts neither overflow nor trap.
                    clock_case{uint64_max, 0, 0}, clock_case{0, uint64_max, 0},
                    clock_case{0, std::uint64_t{1} << 63, -1'566'804'069}));
