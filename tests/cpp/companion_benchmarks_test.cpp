#include "benchmarks.h"
#include "sources.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using run_report = benchmark::BenchmarkReporter::Run;

// Every run the library reports, kept for the test to read.
class capturing_reporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& /*context*/) override { return true; }
    void ReportRuns(const std::vector<Run>& reports) override
    {
        runs.insert(runs.end(), reports.begin(), reports.end());
    }

    std::vector<Run> runs;
};

bool is_of_form(const run_report& run, const std::string& form)
{
    return run.run_name.function_name.rfind(form + "/", 0) == 0;
}

// Turns one sum's lowest bit over; a second call puts it back.
void flip_lowest_bit(float& sum)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &sum, sizeof bits);
    bits ^= 1u;
    std::memcpy(&sum, &bits, sizeof bits);
}

} // namespace

// The companion's benchmarks as its main registers them, on the program's fill, each run
// briefly with one repetition.
class CompanionBenchmarks : public testing::Test {
protected:
    static void SetUpTestSuite() { prepare(std::nullopt); }

    static void prepare(std::optional<buffer_offsets> offsets)
    {
        std::string program = "companion_benchmarks_test";
        std::string min_time = "--benchmark_min_time=0.001";
        std::array<char*, 2> args{program.data(), min_time.data()};
        int arg_count = static_cast<int>(args.size());
        benchmark::Initialize(&arg_count, args.data());
        prepared = prepare_sources(offsets);
        if (prepared) {
            register_benchmarks(*prepared);
        }
    }

    static void TearDownTestSuite()
    {
        benchmark::ClearRegisteredBenchmarks();
        if (prepared) {
            release(*prepared);
        }
        prepared.reset();
    }

    void SetUp() override { ASSERT_TRUE(prepared.has_value()) << "cannot obtain the sources"; }

    static std::vector<run_report> run_benchmarks(const std::string& filter)
    {
        capturing_reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter, filter);
        return reporter.runs;
    }

    // A form's reference sums, written through the block that holds them.
    static float* writable_reference(const void* other_form_sums)
    {
        for (const zeroed_buffer& block : prepared->blocks) {
            if (block.data == other_form_sums) {
                return static_cast<float*>(block.data);
            }
        }
        return nullptr;
    }

    static inline std::optional<sources> prepared;
};

TEST_F(CompanionBenchmarks, RatesCountTwoSourcesReadAndOneSumWrittenOf12BytesAnElement)
{
    const std::vector<run_report> runs = run_benchmarks(".");
    ASSERT_EQ(runs.size(), 20u);
    for (const run_report& run : runs) {
        SCOPED_TRACE(run.benchmark_name());
        EXPECT_FALSE(run.error_occurred) << run.error_message;
        ASSERT_EQ(run.counters.count("items_per_second"), 1u);
        ASSERT_EQ(run.counters.count("bytes_per_second"), 1u);
        const double items_per_second = run.counters.at("items_per_second").value;
        const double bytes_per_second = run.counters.at("bytes_per_second").value;
        EXPECT_NEAR(bytes_per_second / items_per_second, 36.0, 1e-9);
        // One item an element of each iteration, over the real time.
        const double items_per_iteration =
            items_per_second * run.real_accumulated_time / static_cast<double>(run.iterations);
        EXPECT_NEAR(items_per_iteration / std::stod(run.run_name.args), 1.0, 1e-9);
    }
}

// Where a run says its buffers started within a page.
struct reported_offsets {
    double a;
    double b;
    double sum;
};

reported_offsets page_offsets_of(const run_report& run)
{
    return {run.counters.at("a_page_offset").value, run.counters.at("b_page_offset").value,
            run.counters.at("sum_page_offset").value};
}

// Where an address lies in its page is a question about the integer.
double page_offset_of(const void* address)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return static_cast<double>(reinterpret_cast<std::uintptr_t>(address) % 4096);
}

TEST_F(CompanionBenchmarks, ReportWhereCallocPutTheSourcesAndTheResultBuffer)
{
    const std::vector<run_report> runs = run_benchmarks(".");
    ASSERT_EQ(runs.size(), 20u);
    for (const run_report& run : runs) {
        SCOPED_TRACE(run.benchmark_name());
        const bool arrays = is_of_form(run, "array");
        const void* const a = arrays ? static_cast<const void*>(prepared->arrays.a)
                                     : static_cast<const void*>(prepared->vectors.a);
        const void* const b = arrays ? static_cast<const void*>(prepared->arrays.b)
                                     : static_cast<const void*>(prepared->vectors.b);
        const reported_offsets offsets = page_offsets_of(run);
        EXPECT_EQ(offsets.a, page_offset_of(a));
        EXPECT_EQ(offsets.b, page_offset_of(b));
        // A block of calloc's own, aligned for any object.
        EXPECT_LT(offsets.sum, 4096.0);
        EXPECT_EQ(std::fmod(offsets.sum, static_cast<double>(alignof(std::max_align_t))), 0.0);
    }
}

// The same benchmarks on sources prepared as --buffer_offsets=64,128,192 asks.
class CompanionBenchmarksAtOffsets : public CompanionBenchmarks {
protected:
    static void SetUpTestSuite() { prepare(buffer_offsets{64, 128, 192}); }
};

TEST_F(CompanionBenchmarksAtOffsets, ReportTheBuffersAtTheOffsetsGiven)
{
    const std::vector<run_report> runs = run_benchmarks(".");
    ASSERT_EQ(runs.size(), 20u);
    for (const run_report& run : runs) {
        SCOPED_TRACE(run.benchmark_name());
        EXPECT_FALSE(run.error_occurred) << run.error_message;
        const reported_offsets offsets = page_offsets_of(run);
        EXPECT_EQ(offsets.a, 64.0);
        EXPECT_EQ(offsets.b, 128.0);
        EXPECT_EQ(offsets.sum, 192.0);
    }
}

struct corrupted_sum {
    const char* form;
    std::size_t element;
    std::size_t component;
};

void PrintTo(const corrupted_sum& c, std::ostream* os)
{
    *os << c.form << " element " << c.element << " component " << c.component;
}

class OneWrongSum : public CompanionBenchmarks,
                    public testing::WithParamInterface<corrupted_sum> {};

TEST_P(OneWrongSum, EndsEachBenchmarkOfItsFormWithAnError)
{
    const corrupted_sum& c = GetParam();
    const std::string form = c.form;
    float* const reference = writable_reference(
        form == "array" ? prepared->arrays.other_form_sums : prepared->vectors.other_form_sums);
    ASSERT_NE(reference, nullptr);
    float& sum = reference[c.element * 3 + c.component];
    flip_lowest_bit(sum);
    const std::vector<run_report> runs = run_benchmarks("/1000000/");
    flip_lowest_bit(sum);

    // Each form through the call and in line, warm and cold.
    ASSERT_EQ(runs.size(), 8u);
    for (const run_report& run : runs) {
        SCOPED_TRACE(run.benchmark_name());
        if (is_of_form(run, form)) {
            EXPECT_TRUE(run.error_occurred);
            EXPECT_EQ(run.error_message, "sums differ from the other form's");
        } else {
            EXPECT_FALSE(run.error_occurred) << run.error_message;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    FirstMiddleAndLast, OneWrongSum,
    testing::Values(corrupted_sum{"array", 0, 0}, corrupted_sum{"array", 500000, 1},
                    corrupted_sum{"array", 999999, 2}, corrupted_sum{"xyz", 0, 0},
                    corrupted_sum{"xyz", 500000, 1}, corrupted_sum{"xyz", 999999, 2}));
