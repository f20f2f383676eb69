#include "benchmarks.h"
#include "sources.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

using run_report = benchmark::BenchmarkReporter::Run;

// Quads of each pair benchmark, few so that the tests stay brief.
constexpr int test_quads = 3;

template <std::size_t... index>
constexpr std::size_t count_in_line(std::index_sequence<index...> /*forms*/)
{
    return ((std::tuple_element_t<index, forms>::in_line != nullptr ? 1 : 0) + ... + 0);
}

// The forms whose loop in line is their own; the others' would time the same loop again.
constexpr std::size_t own_in_line = count_in_line(std::make_index_sequence<form_count>{});
static_assert(own_in_line >= 1 && own_in_line < form_count,
              "the table's further forms take their loops in line from the program's");
// Each form through the call, and in line where it has its own, warm at four sizes and cold;
// then the pairs.
constexpr std::size_t single_form_runs = (form_count + own_in_line) * 5;
constexpr std::size_t all_runs = single_form_runs + 4 * static_cast<std::size_t>(test_quads);

// Each form's owner of its sources: the program's arrays (form 0) for triples, its xyz vectors
// (form 1) for xyz, whatever further forms the table holds.
template <std::size_t... index>
constexpr std::array<std::size_t, form_count> owners_of(std::index_sequence<index...> /*forms*/)
{
    return {(std::is_same_v<typename std::tuple_element_t<index, forms>::element, xyz>
                 ? std::size_t{1}
                 : std::size_t{0})...};
}

template <std::size_t... index>
constexpr std::array<const char*, form_count> names_of(std::index_sequence<index...> /*forms*/)
{
    return {std::tuple_element_t<index, forms>::name...};
}

constexpr std::array<const char*, form_count> form_names =
    names_of(std::make_index_sequence<form_count>{});

// Every repetition the library reports, kept for the test to read; not the aggregates of
// the pairs' repetitions.
class capturing_reporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& /*context*/) override { return true; }
    void ReportRuns(const std::vector<Run>& reports) override
    {
        std::copy_if(reports.begin(), reports.end(), std::back_inserter(runs),
                     [](const Run& run) { return run.run_type == Run::RT_Iteration; });
    }

    std::vector<Run> runs;
};

bool is_of_form(const run_report& run, const std::string& form)
{
    return run.run_name.function_name.rfind(form + "/", 0) == 0;
}

// Each form's two sources, in the table's order.
struct form_sources {
    const void* a;
    const void* b;
};

std::array<form_sources, form_count> sources_of_forms(const sources& prepared)
{
    return std::apply(
        [](const auto&... of_form) {
            return std::array<form_sources, form_count>{form_sources{of_form.a, of_form.b}...};
        },
        prepared.of_form);
}

// The table's place of the form a run measures; none for a pair's.
std::optional<std::size_t> form_index_of(const run_report& run)
{
    for (std::size_t index = 0; index < form_count; ++index) {
        if (is_of_form(run, form_names.at(index))) {
            return index;
        }
    }
    return std::nullopt;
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
            register_benchmarks(*prepared, test_quads);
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

    static inline std::optional<sources> prepared;
};

TEST_F(CompanionBenchmarks, RatesCountTwoSourcesReadAndOneSumWrittenOf12BytesAnElement)
{
    const std::vector<run_report> runs = run_benchmarks(".");
    ASSERT_EQ(runs.size(), all_runs);
    for (const run_report& run : runs) {
        SCOPED_TRACE(run.benchmark_name());
        EXPECT_FALSE(run.error_occurred) << run.error_message;
        ASSERT_EQ(run.counters.count("items_per_second"), 1u);
        ASSERT_EQ(run.counters.count("bytes_per_second"), 1u);
        const double items_per_second = run.counters.at("items_per_second").value;
        const double bytes_per_second = run.counters.at("bytes_per_second").value;
        EXPECT_NEAR(bytes_per_second / items_per_second, 36.0, 1e-9);
        // One item an element of each iteration, over the real time; a pair's iteration is
        // four chunks of passes_per_chunk passes, over their time.
        const double items_per_iteration =
            items_per_second * run.real_accumulated_time / static_cast<double>(run.iterations);
        const double passes = is_of_form(run, "pair")
                                  ? 2.0 * form_count * run.counters.at("passes_per_chunk").value
                                  : 1.0;
        EXPECT_NEAR(items_per_iteration / std::stod(run.run_name.args), passes, 1e-9 * passes);
    }
}

// A pair's quads, by their element count.
std::map<std::string, std::vector<run_report>> quads_by_size(const std::vector<run_report>& runs)
{
    std::map<std::string, std::vector<run_report>> quads;
    for (const run_report& run : runs) {
        quads[run.run_name.args].push_back(run);
    }
    return quads;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

TEST_F(CompanionBenchmarks, PairsTimeEachQuadsFormsAndProbeInChunksOfTheOrderOfHalfAMillisecond)
{
    const std::vector<run_report> runs = run_benchmarks("^pair/");
    ASSERT_EQ(runs.size(), 4u * test_quads);
    const auto quads = quads_by_size(runs);
    ASSERT_EQ(quads.size(), 4u);
    for (const auto& [size, repetitions] : quads) {
        SCOPED_TRACE("pair/call/warm/" + size);
        ASSERT_EQ(repetitions.size(), static_cast<std::size_t>(test_quads));
        const double elements = std::stod(size);
        const double passes = repetitions.front().counters.at("passes_per_chunk").value;
        std::vector<double> chunk_ms;
        for (const run_report& run : repetitions) {
            EXPECT_FALSE(run.error_occurred) << run.error_message;
            EXPECT_EQ(run.iterations, 1);
            // A time for every form of the table, FORM_ns, and nothing else beside the probe's,
            // the passes and the rates and offsets every benchmark reports.
            double forms_ns = 0;
            for (const char* const name : form_names) {
                const std::string counter = std::string(name) + "_ns";
                ASSERT_EQ(run.counters.count(counter), 1u) << counter;
                EXPECT_GT(run.counters.at(counter).value, 0.0) << counter;
                forms_ns += run.counters.at(counter).value;
            }
            EXPECT_EQ(run.counters.size(), form_count + 2 + 2 + 3);
            EXPECT_GT(run.counters.at("probe_ns").value, 0.0);
            // Chosen once for the benchmark, a whole number of passes.
            EXPECT_EQ(run.counters.at("passes_per_chunk").value, passes);
            // The time is the form chunks', two of each form.
            const double chunks_ns = 2 * passes * elements * forms_ns;
            EXPECT_NEAR(run.real_accumulated_time * 1e9 / chunks_ns, 1.0, 1e-6);
            chunk_ms.push_back(passes * elements * forms_ns / form_count / 1e6);
        }
        ASSERT_GE(passes, 1.0);
        EXPECT_EQ(passes, std::floor(passes));
        // Of the order of half a millisecond, loosely, as a busy machine stretches a chunk
        // (the choice itself is PassesForChunk's); where one pass of each form is already
        // longer, one pass a chunk.
        EXPECT_GE(median(chunk_ms), 0.025);
        if (passes > 1) {
            EXPECT_LE(median(chunk_ms), 10.0);
        }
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
    ASSERT_EQ(runs.size(), all_runs);
    for (const run_report& run : runs) {
        SCOPED_TRACE(run.benchmark_name());
        // A pair reports where the first form's buffers sit.
        const form_sources read = sources_of_forms(*prepared).at(form_index_of(run).value_or(0));
        const reported_offsets offsets = page_offsets_of(run);
        EXPECT_EQ(offsets.a, page_offset_of(read.a));
        EXPECT_EQ(offsets.b, page_offset_of(read.b));
        // A block of calloc's own, aligned for any object.
        EXPECT_LT(offsets.sum, 4096.0);
        EXPECT_EQ(std::fmod(offsets.sum, static_cast<double>(alignof(std::max_align_t))), 0.0);
    }
}

// The further forms add over the very sources of the program's form of their element, so that
// the forms differ in nothing but their code; they obtain none of their own.
TEST_F(CompanionBenchmarks, FurtherFormsReadTheSourcesOfTheProgramsFormOfTheirElement)
{
    const std::array<form_sources, form_count> read = sources_of_forms(*prepared);
    constexpr std::array<std::size_t, form_count> owner =
        owners_of(std::make_index_sequence<form_count>{});
    static_assert(owner[0] == 0 && owner[1] == 1, "the program's two forms own their sources");
    EXPECT_NE(read[0].a, read[1].a);
    for (std::size_t index = 0; index < form_count; ++index) {
        SCOPED_TRACE(form_names.at(index));
        EXPECT_EQ(read.at(index).a, prepared->blocks.at(2 * owner.at(index)).data);
        EXPECT_EQ(read.at(index).b, prepared->blocks.at(2 * owner.at(index) + 1).data);
        if (owner.at(index) != index) {
            EXPECT_EQ(prepared->blocks.at(2 * index).data, nullptr);
            EXPECT_EQ(prepared->blocks.at(2 * index + 1).data, nullptr);
        }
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
    ASSERT_EQ(runs.size(), all_runs);
    for (const run_report& run : runs) {
        SCOPED_TRACE(run.benchmark_name());
        EXPECT_FALSE(run.error_occurred) << run.error_message;
        const reported_offsets offsets = page_offsets_of(run);
        EXPECT_EQ(offsets.a, 64.0);
        EXPECT_EQ(offsets.b, 128.0);
        EXPECT_EQ(offsets.sum, 192.0);
    }
}

// One component changed, then put back: of the first form's sums, which every form's are
// checked against (no form), or of a form's source a.
struct corruption {
    const char* form;
    std::size_t index;
    std::size_t element;
    std::size_t component;
};

void PrintTo(const corruption& c, std::ostream* os)
{
    *os << (c.form != nullptr ? c.form : "the sums") << " element " << c.element << " component "
        << c.component;
}

class OneWrongComponent : public CompanionBenchmarks,
                          public testing::WithParamInterface<corruption> {};

// A wrong sum ends every benchmark with an error; a wrong source the benchmarks of every form
// that reads it and the pair's, which checks every form's sums, and not the other forms'.
TEST_P(OneWrongComponent, EndsTheBenchmarksWhoseSumsDifferFromTheFirstFormsWithAnError)
{
    const corruption& c = GetParam();
    // Every form's sums are checked against the first form's, the same block.
    std::apply(
        [](const auto&... of_form) {
            for (const void* reference : {of_form.first_form_sums...}) {
                EXPECT_EQ(reference, prepared->blocks.back().data);
            }
        },
        prepared->of_form);
    const std::array<form_sources, form_count> read = sources_of_forms(*prepared);
    const void* const block = c.form != nullptr ? read.at(c.index).a : prepared->blocks.back().data;
    // Read and written as bytes, whatever the form's element; the block belongs to the program.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    unsigned char* const component = static_cast<unsigned char*>(const_cast<void*>(block)) +
                                     (c.element * 3 + c.component) * sizeof(float);
    float kept = 0;
    std::memcpy(&kept, component, sizeof kept);
    // A sum by its lowest bit, which a check bit for bit must see; a source by far more than a
    // sum's rounding.
    float moved = kept;
    if (c.form == nullptr) {
        flip_lowest_bit(moved);
    } else {
        moved += 1.0f;
    }
    std::memcpy(component, &moved, sizeof moved);
    const std::vector<run_report> runs = run_benchmarks("/1000000/");
    std::memcpy(component, &kept, sizeof kept);

    // Each form through the call and in line where it has its own, warm and cold, and each
    // quad of the pair.
    ASSERT_EQ(runs.size(), 2 * (form_count + own_in_line) + test_quads);
    for (const run_report& run : runs) {
        SCOPED_TRACE(run.benchmark_name());
        // The forms that read the changed source: a further form reads the sources of the
        // first form of its element.
        const std::optional<std::size_t> index = form_index_of(run);
        const bool reads_it = c.form == nullptr || !index || read.at(*index).a == block;
        if (reads_it) {
            EXPECT_TRUE(run.error_occurred);
            EXPECT_EQ(run.error_message, "sums differ from the first form's");
        } else {
            EXPECT_FALSE(run.error_occurred) << run.error_message;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    FirstMiddleAndLast, OneWrongComponent,
    testing::Values(corruption{nullptr, 0, 0, 0}, corruption{nullptr, 0, 500000, 1},
                    corruption{nullptr, 0, 999999, 2}, corruption{"array", 0, 0, 0},
                    corruption{"array", 0, 500000, 1}, corruption{"xyz", 1, 0, 0},
                    corruption{"xyz", 1, 999999, 2}, corruption{"array_by_value", 2, 0, 2},
                    corruption{"xyz_by_pointer", 3, 999999, 0}));
