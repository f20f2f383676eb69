/*
 * Runs the benchmark with a scripted clock and allocator and hands back its status, report and
 * diagnostics. SetUp registers the current test, run() loads the script and calls run_benchmark,
 * and the two static callbacks reach that test's script and request list through running_test, so
 * they work only between SetUp and TearDown. After the run, the readings taken and the blocks kept
 * in buffers are checked against what the callbacks recorded.
 */
#include "run_fixture.h"

#include "fill.h"
#include "run.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

// Its line positions matter: tests cut it after 6, 8 or 10 lines and replace figures by index, so
// a line added or removed here moves those.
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

// Start and end of each pass in ms: 8020 - 8004 = 16 for the arrays, 8051 - 8020 = 31 for the
// vectors.
const clock_script worked_example_readings{8004, 8020, 8020, 8051};

// Drops the line breaks but keeps blank lines; a final line break adds no extra empty line.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t count)
{
    std::string text;
    for (std::size_t n = 0; n < count; ++n) {
        text += lines.at(n) + "\n";
    }
    return text;
}

std::uint32_t bits(float value)
{
    std::uint32_t result = 0;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

namespace {

// The run's seams are plain function pointers, with no argument to carry the
// fixture: the scripted clock and allocator find the running test's here.
BenchmarkRun* running_test = nullptr;

} // namespace

void BenchmarkRun::SetUp() { running_test = this; }

void BenchmarkRun::TearDown()
{
    std::free(buffers.array_a);
    std::free(buffers.array_b);
    std::free(buffers.array_sum);
    std::free(buffers.vector_a);
    std::free(buffers.vector_b);
    std::free(buffers.vector_sum);
    buffers = {};
    running_test = nullptr;
}

// Readings past the script fail, so that a run taking too many shows as one.
std::optional<std::int32_t> BenchmarkRun::scripted_elapsed_ms()
{
    BenchmarkRun& test = *running_test;
    // Counts past the end as well, so a fifth reading of a four-entry script gives 5 against 4 in
    // run()'s check.
    const std::size_t taken = test.readings_taken++;
    return taken < test.script.size() ? test.script[taken] : std::nullopt;
}

void* BenchmarkRun::scripted_calloc(std::size_t count, std::size_t size)
{
    BenchmarkRun& test = *running_test;
    // This request's number is requests.size() + 1: with first_failing_allocation at 3, the first
    // two succeed and the third onwards fail; 0 turns failing off.
    const bool fails = test.first_failing_allocation != 0 &&
                       test.requests.size() + 1 >= test.first_failing_allocation;
    void* const block = fails ? nullptr : std::calloc(count, size);
    test.requests.push_back({count, size, block});
    return block;
}

void BenchmarkRun::fail_allocations_from(std::size_t first_failing)
{
    first_failing_allocation = first_failing;
}

// A file passed in stays open and is the caller's to close, and the returned report is then empty.
run_result BenchmarkRun::run(std::time_t calendar_time, clock_script readings, std::FILE* out)
{
    script = std::move(readings);
    readings_taken = 0;
    requests.clear();
    std::FILE* const report_file = out != nullptr ? out : std::tmpfile();
    EXPECT_NE(report_file, nullptr);

    testing::internal::CaptureStderr();
    const int status =
        run_benchmark(calendar_time, scripted_calloc, scripted_elapsed_ms, report_file);
    const std::string diagnostics = testing::internal::GetCapturedStderr();

    EXPECT_EQ(readings_taken, script.size())
        << "one pair of readings around each pass, none after a failed one";
    // Published in the owner in the order obtained, and nothing after a failure.
    const std::array<const void*, 6> published{buffers.array_a,   buffers.array_b,
                                               buffers.array_sum, buffers.vector_a,
                                               buffers.vector_b,  buffers.vector_sum};
    for (std::size_t n = 0; n < published.size(); ++n) {
        // A refused request and one not made both count as null here, so buffers must hold null in
        // those places.
        const void* const obtained = n < requests.size() ? requests[n].block : nullptr;
        EXPECT_EQ(published[n], obtained) << "block " << n;
    }
    for (const allocation& request : requests) {
        EXPECT_EQ(request.count, 1000000u);
        EXPECT_EQ(request.size, 12u);
    }

    std::string report;
    if (out == nullptr) {
        // C streams need a repositioning call between writing and reading, and the report is read
        // from its start.
        std::rewind(report_file);
        for (int c = std::fgetc(report_file); c != EOF; c = std::fgetc(report_file)) {
            report.push_back(static_cast<char>(c));
        }
        std::fclose(report_file);
    }
    return {status, report, diagnostics};
}
