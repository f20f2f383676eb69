/*
 * Exercises a timed addition benchmark from its allocations to its printed report, and the tick
 * arithmetic and real clock behind its timings. The fixture's run() hands run_benchmark a scripted
 * allocator, a scripted clock and a stream, then compares the blocks published in the global
 * buffers with the allocation log and returns status, report and diagnostics to the test. Script,
 * reading counter and log are globals that run() resets, so a test sets first_failing_allocation
 * before calling it. Each fixture test calls run() once, since the blocks are released only in
 * TearDown. The last tests call component_seed, elapsed_ms_between and elapsed_ms directly.
 */
#include "elapsed_clock.h"
#include "fill.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Golden values come from independent references of the fill and of the
// timing arithmetic, not from this code.

namespace {

using clock_script = std::vector<std::optional<std::int32_t>>;

clock_script scripted_readings;
// Also counts readings asked for past the end of the script, so run() can compare it with the
// script's length and notice one reading too many as well as one too few.
std::size_t clock_readings_taken = 0;

// Readings past the script fail, so that a run taking too many shows as one.
std::optional<std::int32_t> scripted_elapsed_ms()
{
    // The old count is the index of this reading and the increment happens even when the script is
    // exhausted. With four scripted readings, a fifth call takes index 4, returns an empty
    // optional and leaves the counter at 5.
    const std::size_t taken = clock_readings_taken++;
    return taken < scripted_readings.size() ? scripted_readings[taken] : std::nullopt;
}

// One logged request. The arguments are kept as received, so that run() can check element count
// and element size separately and not just their product.
struct allocation {
    std::size_t count;
    std::size_t size;
    // Null for a request that was made to fail; such a request still has an entry in the log.
    void* block;
};

std::vector<allocation> allocations;
// Set by a test before run() and put back to 0 in TearDown; run() leaves it alone, because
// resetting it there would cancel the failure the test has just asked for.
std::size_t first_failing_allocation = 0; // counted from 1; 0: none fails

// Like running out of memory: once one request fails, every later one does too.
void* scripted_calloc(std::size_t count, std::size_t size)
{
    // The log's size plus one is the ordinal of the current request. With first_failing_allocation
    // at 3, the first two requests give 1 and 2 and succeed; the third gives 3 and fails, as would
    // a fourth.
    const bool fails =
        first_failing_allocation != 0 && allocations.size() + 1 >= first_failing_allocation;
    void* const block = fails ? nullptr : std::calloc(count, size);
    // Logged after the outcome is known and for failures too, so the log's length is the number of
    // requests made, including the one that failed.
    allocations.push_back({count, size, block});
    return block;
}

std::uint32_t bits(float value)
{
    std::uint32_t result = 0;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

// Splits at newlines and drops them. A final newline ends the last line without adding an empty
// one, so the worked example gives 22 lines, numbered 0 to 21.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Undoes lines_of for the first count lines, ending each with a newline. This is how the expected
// text of a run that stops early is cut from the full report. A count above the number of lines
// throws from at() instead of reading out of range.
std::string joined(const std::vector<std::string>& lines, std::size_t count)
{
    std::string text;
    for (std::size_t n = 0; n < count; ++n) {
        text += lines.at(n) + "\n";
    }
    return text;
}

// The whole report for worked_example_readings. Other tests cut it short or replace lines by
// index, so adding or removing a line here means adjusting the three line counts below and the
// indices in the timing test.
const std::string worked_example =
    "\n"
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
    "----------------------------------\n";

// Start and end of the array pass, then start and end of the vector pass: 8020 - 8004 = 16 ms and
// 8051 - 8020 = 31 ms. The exact ratio 31/16 is 1.9375; the report's 1.937 comes from a quotient
// just below that tie, caused by single-precision rounding.
const clock_script worked_example_readings{8004, 8020, 8020, 8051};

// How many lines of the report end with the banner, the fill and the array pass.
constexpr std::size_t banner_lines = 6;
constexpr std::size_t fill_lines = 8;
constexpr std::size_t arrays_pass_lines = 10;

// What one run leaves to be checked. The report is empty when the caller supplied the stream,
// because only the temporary file is read back.
struct run_result {
    int status;
    std::string report;
    std::string diagnostics;
};

// Base of all the tests that run the whole benchmark. It owns the clean-up of the global blocks,
// which the parameterised fixtures below inherit.
class BenchmarkRun : public testing::Test {
protected:
    // out: null for a temporary file read back as the report.
    static run_result run(std::time_t calendar_time,
                          clock_script readings = worked_example_readings, std::FILE* out = nullptr)
    {
        // The three resets come before the run because the checks after it compare totals;
        // leftovers from an earlier test would shift every index in the allocation log and the
        // script.
        scripted_readings = std::move(readings);
        clock_readings_taken = 0;
        allocations.clear();
        std::FILE* const report_file = out != nullptr ? out : std::tmpfile();
        EXPECT_NE(report_file, nullptr);

        // Capturing starts just before the call and ends just after it, so the diagnostics hold
        // what the run wrote to stderr and none of the failure messages of the checks below.
        testing::internal::CaptureStderr();
        const int status =
            run_benchmark(calendar_time, scripted_calloc, scripted_elapsed_ms, report_file);
        const std::string diagnostics = testing::internal::GetCapturedStderr();

        // Works for every script: an empty one demands that the clock is never read, and one
        // ending in a failed reading demands that nothing is read after it.
        EXPECT_EQ(clock_readings_taken, scripted_readings.size())
            << "one pair of readings around each pass, none after a failed one";
        // Published in the owner in the order obtained, and nothing after a failure.
        const std::array<const void*, 6> published{buffers.array_a,   buffers.array_b,
                                                   buffers.array_sum, buffers.vector_a,
                                                   buffers.vector_b,  buffers.vector_sum};
        for (std::size_t n = 0; n < published.size(); ++n) {
            // Blocks that were never requested are expected to be null, as is the failed one,
            // whose log entry holds null. If request 3 fails, blocks 0 and 1 must match the log
            // and blocks 2 to 5 must be null.
            const void* const obtained = n < allocations.size() ? allocations[n].block : nullptr;
            EXPECT_EQ(published[n], obtained) << "block " << n;
        }
        for (const allocation& request : allocations) {
            EXPECT_EQ(request.count, 1000000u);
            // Three 4-byte floats per element, for the arrays and the vector class alike; 1000000
            // of them make the 12000000 bytes named in the allocation diagnostics.
            EXPECT_EQ(request.size, 12u);
        }

        std::string report;
        // A stream passed in by the caller is neither read nor closed here; the caller still owns
        // it.
        if (out == nullptr) {
            // Besides going back to the start, the repositioning is required by the C library
            // between writing to an update stream and reading from it.
            std::rewind(report_file);
            // The character stays an int until it has been compared with EOF, so that no byte
            // value can be mistaken for the end of the file.
            for (int c = std::fgetc(report_file); c != EOF; c = std::fgetc(report_file)) {
                report.push_back(static_cast<char>(c));
            }
            std::fclose(report_file);
        }
        return {status, report, diagnostics};
    }

    // The program keeps its blocks until exit; a test process runs many times.
    void TearDown() override
    {
        // Freeing null does nothing, so this also serves runs that stopped at a failed allocation
        // and left later members null.
        std::free(buffers.array_a);
        std::free(buffers.array_b);
        std::free(buffers.array_sum);
        std::free(buffers.vector_a);
        std::free(buffers.vector_b);
        std::free(buffers.vector_sum);
        // Without this the next test would start with dangling pointers, and a block that its run
        // never obtains would not compare equal to null.
        buffers = {};
        first_failing_allocation = 0;
    }
};

} // namespace

// The calendar time leaves no trace in the report: the timing tests run with calendar time 0 and
// expect the same text outside the figure lines.
TEST_F(BenchmarkRun, ReportsTheWorkedExampleByteForByte)
{
    const run_result result = run(1700000000);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.report, worked_example);
    EXPECT_EQ(result.diagnostics, "");
    EXPECT_EQ(allocations.size(), 6u);
}

// The stream fails from the first write, yet run() still demands all four clock readings. The run
// therefore goes through both passes and reports the lost output at its end, in the status and on
// stderr.
TEST_F(BenchmarkRun, AWriteThatFailsBeforeTheEndFailsTheRun)
{
    // Unbuffered, every write fails at once and the final flush has nothing
    // left to fail on: only the stream's error indicator tells.
    std::FILE* const full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // setvbuf has to come before any other operation on the stream, so it is done here and not
    // inside run().
    ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);
    const run_result result = run(0, worked_example_readings, full);
    std::fclose(full);
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.diagnostics, "arrays_vs_classes: the report could not be written\n");
}

struct allocation_case {
    const char* name;
    // Counted from 1 like first_failing_allocation, into which it is copied.
    std::size_t failing;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type. It gives failure messages a readable parameter in place of a dump of its bytes.
void PrintTo(const allocation_case& c, std::ostream* os) { *os << "allocation " << c.failing; }

class BenchmarkAllocation : public BenchmarkRun,
                            public testing::WithParamInterface<allocation_case> {};

// The expected report is the banner alone, which fixes the order: the banner is written first,
// then the blocks are obtained, and the "created" line comes only after all six.
TEST_P(BenchmarkAllocation, NamesTheFirstBlockThatCannotBeObtainedAndStops)
{
    const allocation_case& c = GetParam();
    first_failing_allocation = c.failing;
    // The empty script makes run() insist that no clock reading is taken once a block is missing.
    const run_result result = run(0, {});
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.report, joined(lines_of(worked_example), banner_lines));
    EXPECT_EQ(result.diagnostics,
              std::string("arrays_vs_classes: cannot obtain ") + c.name + " (12000000 bytes)\n");
    // The failed request is in the log too, so the number of entries equals its ordinal: a failure
    // at request 3 leaves three entries.
    EXPECT_EQ(allocations.size(), c.failing) << "the first failure stops the rest";
}

// The names in request order, the three array blocks before the three vector blocks. They appear
// in the expected diagnostic and also as test names, so they must be unique and contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BenchmarkAllocation,
    testing::Values(allocation_case{"array_a", 1}, allocation_case{"array_b", 2},
                    allocation_case{"array_sum", 3}, allocation_case{"vector_a", 4},
                    allocation_case{"vector_b", 5}, allocation_case{"vector_sum", 6}),
    [](const testing::TestParamInfo<allocation_case>& info) {
        return std::string(info.param.name);
    });

struct timing_case {
    const char* name;
    // Four readings in milliseconds, in the order array start, array end, vector start, vector
    // end.
    clock_script readings;
    // The two pass lines, the two summary times and the ratio.
    std::array<std::string, 5> figure_lines;
};

void PrintTo(const timing_case& c, std::ostream* os)
{
    *os << "readings";
    // A failed reading would be shown as 0; none of the timing cases contains one.
    for (const std::optional<std::int32_t>& reading : c.readings) {
        *os << " " << reading.value_or(0);
    }
}

class BenchmarkTiming : public BenchmarkRun, public testing::WithParamInterface<timing_case> {};

// Takes the worked example and swaps in the five lines that depend on the clock. All the other
// lines must come out unchanged, whatever the readings.
TEST_P(BenchmarkTiming, PrintsEveryFigureFromItsReadings)
{
    const timing_case& c = GetParam();
    const run_result result = run(0, c.readings);
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> expected = lines_of(worked_example);
    // Zero-based indices into the report, in the order of figure_lines. The passes print arrays
    // before vectors at 9 and 10, but the summary puts vectors at 14 and arrays at 15.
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

struct clock_failure_case {
    const char* name;
    // Counted from 1, and from 1 to 4 only: 0 would leave the script empty, and the test's call to
    // back() needs an element.
    std::size_t failing_reading;
    // How many leading lines of the worked example must already be written when the run ends.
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
    // Copies the script up to and including the failing reading and then blanks that one. For
    // reading 3 this gives 8004, 8020 and a failure, and run() checks that no fourth reading
    // follows.
    clock_script readings(worked_example_readings.begin(),
                          worked_example_readings.begin() +
                              static_cast<std::ptrdiff_t>(c.failing_reading));
    readings.back() = std::nullopt;
    const run_result result = run(1700000000, readings);
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.report, joined(lines_of(worked_example), c.report_lines));
    EXPECT_EQ(result.diagnostics, "") << "the clock says why, not the run";
}

// Start and end of a pass share a line count, because a pass prints its line only once both
// readings are in. The array line is out before the vector pass begins, so failures 3 and 4 keep
// ten lines.
INSTANTIATE_TEST_SUITE_P(Readings, BenchmarkClockFailure,
                         testing::Values(clock_failure_case{"ArraysStart", 1, fill_lines},
                                         clock_failure_case{"ArraysEnd", 2, fill_lines},
                                         clock_failure_case{"VectorsStart", 3, arrays_pass_lines},
                                         clock_failure_case{"VectorsEnd", 4, arrays_pass_lines}),
                         [](const testing::TestParamInfo<clock_failure_case>& info) {
                             return std::string(info.param.name);
                         });

using component_triples = std::array<std::array<float, 3>, 3>;

// Expected results of seeding with one calendar time. In the triples the first index is the
// element and the second its component.
struct fill_case {
    const char* name;
    std::time_t calendar_time;
    // The value draw_run_multiplier must return for this calendar time; it is checked on its own
    // before the run, so a wrong draw can be told from a wrong fill.
    std::int32_t run_multiplier;
    // The first three elements, and the last.
    component_triples array_a;
    component_triples array_b;
    std::array<float, 3> last_a;
    std::array<float, 3> last_b;
};

void PrintTo(const fill_case& c, std::ostream* os) { *os << "calendar time " << c.calendar_time; }

class BenchmarkFill : public BenchmarkRun, public testing::WithParamInterface<fill_case> {};

// Compares only the two ends of each source array with the reference. The blocks come zeroed from
// calloc, so a fill that stopped early would leave 0 in the last element and be noticed.
TEST_P(BenchmarkFill, FirstAndLastElementsMatchTheReference)
{
    const fill_case& c = GetParam();
    EXPECT_EQ(draw_run_multiplier(c.calendar_time), c.run_multiplier);
    ASSERT_EQ(run(c.calendar_time).status, 0);
    constexpr std::size_t last = static_cast<std::size_t>(ELEMENT_COUNT) - 1;
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(bits(buffers.array_a[i][j]), bits(c.array_a[i][j])) << i << "," << j;
            EXPECT_EQ(bits(buffers.array_b[i][j]), bits(c.array_b[i][j])) << i << "," << j;
        }
        EXPECT_EQ(bits(buffers.array_a[last][j]), bits(c.last_a[j])) << "last," << j;
        EXPECT_EQ(bits(buffers.array_b[last][j]), bits(c.last_b[j])) << "last," << j;
    }
}

// Each value is -100 plus a whole number of steps of 200/32768, which a float holds exactly, so
// the decimals can be compared bit for bit. For 17.5048828125 the number is 19252: 19252 * 200 /
// 32768 = 117.5048828125. Two cases share these constants, since their calendar times differ by
// exactly 2^32.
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

// The shift by 32 needs a std::time_t of 64 bits. Every case begins both arrays with
// -99.76806640625, 38 steps above -100, however different the multipliers are.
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

// Checks each element in full: both sums against one computed here, the vector sources against the
// array sources, and the sources against the range the fill can produce.
TEST_F(BenchmarkRun, BothPassesStoreEverySumBitForBit)
{
    ASSERT_EQ(run(1700000000).status, 0);
    const auto count = static_cast<std::size_t>(ELEMENT_COUNT);
    std::size_t mismatches = 0;
    // The cap keeps a broken pass from printing millions of failures. It is tested once per
    // element, so the last element examined may still add up to three and bring the total to 12.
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
            // Storing into a float rounds the sum to single precision, the form in which both
            // passes must have stored it.
            const float sum = a + b;
            // Every source is -100 plus a whole number of steps of 200/32768.
            const double steps = (static_cast<double>(a) + 100.0) * (32768.0 / 200.0);
            // Steps run from 0 to 32767, so the highest source is -100 + 32767 * 200 / 32768 =
            // 99.993896484375, the upper bound used for b. The value 100 itself is out of range.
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

// The seed is the product of the three arguments reduced modulo 2^32: 3 * 28462 * 1027 = 87691422
// fits as it is, while the last case is far too large. Unsigned arithmetic makes that reduction
// well defined; a signed overflow would not be. A first argument of 0 gives seed 0 whatever the
// others are.
TEST(ComponentSeed, WrapsModulo2To32)
{
    EXPECT_EQ(component_seed(0u, 32767, 32767), 0u);
    EXPECT_EQ(component_seed(3u, 28462, 1027), 87691422u);
    // 1,073,677,362,676,289 reduced modulo 2^32.
    EXPECT_EQ(component_seed(1000001u, 32767, 32767), 4258153025u);
}

// Two raw counts and the time between them. 10,000 ticks make one millisecond, so a tick is 100
// ns.
struct clock_case {
    std::uint64_t start_ticks;
    std::uint64_t now_ticks;
    std::int32_t expected_ms;
};

void PrintTo(const clock_case& c, std::ostream* os)
{
    *os << "start " << c.start_ticks << " now " << c.now_ticks;
}

class ElapsedMs : public testing::TestWithParam<clock_case> {};

TEST_P(ElapsedMs, IsDefinedForEveryPairOfReadings)
{
    const clock_case& c = GetParam();
    EXPECT_EQ(elapsed_ms_between(c.start_ticks, c.now_ticks), c.expected_ms);
}

// A realistically large count, so that the cases around it also show that the difference is taken
// in 64 bits before it is narrowed.
constexpr std::uint64_t filetime_2026 = 134'100'000'000'000'000u;
// 86,400 seconds of 10,000,000 ticks each.
constexpr std::uint64_t ticks_per_day = 864'000'000'000u;
constexpr std::uint64_t uint64_max = ~std::uint64_t{0};

// The results follow from subtracting modulo 2^64, reading the difference as signed, dividing by
// 10,000 toward zero and keeping the low 32 bits. Thirty days are 2,592,000,000 ms, and less 2^32
// that is -1,702,967,296. From uint64_max to 0 the difference wraps to 1 tick, and from 0 to
// uint64_max it is -1 tick; both truncate to 0 ms.
INSTANTIATE_TEST_SUITE_P(
    Readings, ElapsedMs,
    testing::Values(clock_case{filetime_2026, filetime_2026, 0},
                    clock_case{filetime_2026, filetime_2026 + 9'999, 0},
                    clock_case{filetime_2026, filetime_2026 + 10'000, 1},
                    clock_case{filetime_2026, filetime_2026 + 80'049'999, 8004},
                    // The wall clock set back: negative, truncated toward zero.
                    clock_case{filetime_2026, filetime_2026 - 9'999, 0},
                    clock_case{filetime_2026, filetime_2026 - 10'000, -1},
                    clock_case{filetime_2026, filetime_2026 - ticks_per_day, -86'400'000},
                    clock_case{filetime_2026, 0, -1'112'101'888},
                    // Only the low 32 bits of the millisecond count are kept:
                    // readings wrap at 2^31 ms, and 2^32 ms does not show.
                    clock_case{filetime_2026, filetime_2026 + 21'474'836'479'999u, 2'147'483'647},
                    clock_case{0, 21'474'836'480'000u, -2'147'483'647 - 1},
                    clock_case{filetime_2026, filetime_2026 + 30 * ticks_per_day, -1'702'967'296},
                    clock_case{0, (std::uint64_t{1} << 32) * 10'000 + 50'000, 5},
                    // Extremes of the 64-bit counts neither overflow nor trap.
                    clock_case{uint64_max, 0, 0}, clock_case{0, uint64_max, 0},
                    clock_case{0, std::uint64_t{1} << 63, -1'566'804'069}));

namespace {

// The test's own reading of the same wall clock, also taken during start-up.
const std::chrono::system_clock::time_point test_start = std::chrono::system_clock::now();

// Can be negative or jump if the system clock is adjusted, since it measures wall time and not
// steady time.
std::int64_t microseconds_since_test_start()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() -
                                                                 test_start)
        .count();
}

// One reading of elapsed_ms between two readings of the test's own clock, which give the earliest
// and latest moment it can have been taken.
struct real_reading {
    std::int64_t not_before_us;
    // Held in 64 bits because the checks multiply it by 1000; in 32 bits that would overflow after
    // about 36 minutes.
    std::int64_t ms;
    std::int64_t not_after_us;
};

real_reading read_real_clock()
{
    // The order of these three statements is what makes the bracket valid: a delay between them
    // widens it but cannot put the reading outside.
    const std::int64_t before = microseconds_since_test_start();
    const std::optional<std::int32_t> reading = elapsed_ms();
    const std::int64_t after = microseconds_since_test_start();
    EXPECT_TRUE(reading.has_value());
    // EXPECT_TRUE does not end the function, so a missing reading is replaced by -1 and not
    // dereferenced. It also fails the lower bound on the first reading.
    return {before, reading.value_or(-1), after};
}

} // namespace

TEST(ElapsedClock, CountsRealMillisecondsFromStartUp)
{
    // The first reading comes well after start-up, to tell a start instant
    // read before main from one read at the first reading; the second 1.5 s
    // later, so that both the seconds and the nanoseconds of the clock move.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const real_reading first = read_real_clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const real_reading second = read_real_clock();

    // Whatever else starts up between the two start-up readings.
    constexpr std::int64_t start_up_gap_us = 100'000;
    // Truncation to whole milliseconds can lose up to 1000 us, so only the lower bound allows for
    // it. After the 300 ms sleep the reading must be at least about 199 ms, whereas a start
    // instant taken at the first reading would give about 0 and fail.
    EXPECT_GE(first.ms * 1000, first.not_before_us - 1000 - start_up_gap_us);
    EXPECT_LE(first.ms * 1000, first.not_after_us + start_up_gap_us);
    // Between two readings of one start instant, only their truncation.
    const std::int64_t elapsed_us = (second.ms - first.ms) * 1000;
    // The start instant cancels out, so the 100 ms allowance is not needed here. Each reading
    // loses less than 1 ms, so their difference can be off by up to 1 ms either way: 300.9 and
    // 1800.0 read as 300 and 1800, which makes 1500 out of 1499.1.
    EXPECT_GE(elapsed_us, second.not_before_us - first.not_after_us - 1000);
    EXPECT_LE(elapsed_us, second.not_after_us - first.not_before_us + 1000);
}
