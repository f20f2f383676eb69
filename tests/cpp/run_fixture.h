#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// What the tests of the run share: a whole run with its clock and its
// allocation scripted, and the report of the worked example.

using clock_script = std::vector<std::optional<std::int32_t>>;

// The report of a run at calendar time 1700000000 whose clock reads
// worked_example_readings, from an independent reference of the timing
// arithmetic.
extern const std::string worked_example;
extern const clock_script worked_example_readings;

// How many lines of the report end with the banner, the fill and the array pass.
constexpr std::size_t banner_lines = 6;
constexpr std::size_t fill_lines = 8;
constexpr std::size_t arrays_pass_lines = 10;

std::vector<std::string> lines_of(const std::string& text);

// The first count of lines, each ended with a line break.
std::string joined(const std::vector<std::string>& lines, std::size_t count);

std::uint32_t bits(float value);

struct allocation {
    std::size_t count;
    std::size_t size;
    void* block;
};

struct run_result {
    int status;
    std::string report;
    std::string diagnostics;
};

// Owns the script of one test's run and the blocks the run obtained, freed
// when the test ends: the program keeps its blocks until exit, but a test
// process runs many times.
class BenchmarkRun : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs with the scripted clock and allocation; out: null for a temporary
    // file read back as the report. Checks what every run must do whatever
    // its outcome: the readings it takes and the blocks it keeps.
    run_result run(std::time_t calendar_time, clock_script readings = worked_example_readings,
                   std::FILE* out = nullptr);

    // Like running out of memory: from this request on (counted from 1), every
    // one fails. None does unless this is called.
    void fail_allocations_from(std::size_t first_failing);

    [[nodiscard]] const std::vector<allocation>& allocations() const { return requests; }

private:
    static std::optional<std::int32_t> scripted_elapsed_ms();
    static void* scripted_calloc(std::size_t count, std::size_t size);

    clock_script script;
    std::size_t readings_taken = 0;
    std::vector<allocation> requests;
    std::size_t first_failing_allocation = 0;
};
