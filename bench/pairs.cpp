#include "pairs.h"

#include "benchmarks.h"
#include "passes.h"
#include "probe.h"
#include "readings.h"
#include "whole_number.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <tuple>

namespace {

using clock_duration = std::chrono::steady_clock::duration;

double ns_of(clock_duration elapsed)
{
    return std::chrono::duration<double, std::nano>(elapsed).count();
}

// `passes` passes of one form, and nothing but the clock's readings around them: out of line,
// so that no compiler moves the caller's work in between.
template <typename Element, pass<Element> run_pass>
ARRAYS_VS_CLASSES_OUT_OF_LINE clock_duration timed_chunk(const form<Element>& in, Element* sum,
                                                         std::uint32_t count, std::uint32_t passes)
{
    const outside_reading before = reading_before();
    for (std::uint32_t done = 0; done < passes; ++done) {
        run_pass(in.a, in.b, sum, count);
        benchmark::ClobberMemory();
    }
    return reading_after().time - before.time;
}

ARRAYS_VS_CLASSES_OUT_OF_LINE clock_duration timed_probe(std::uint64_t seed)
{
    const outside_reading before = reading_before();
    const std::uint64_t chained = probe_chain(seed, probe_steps);
    const outside_reading after = reading_after();
    benchmark::DoNotOptimize(chained);
    return after.time - before.time;
}

// Rounds of a pass of each form in turn until they have taken two chunks' time, the clock
// read after each round, which is not timed; then the passes a chunk takes.
std::uint32_t chosen_passes(const form<triple>& arrays, triple* array_sum, const form<xyz>& vectors,
                            xyz* vector_sum, std::uint32_t count)
{
    using std::chrono::steady_clock;
    const clock_duration wanted = 2 * std::chrono::duration_cast<clock_duration>(chunk_length);
    std::uint32_t rounds = 0;
    const steady_clock::time_point start = steady_clock::now();
    clock_duration spent{};
    do {
        array_pass(arrays.a, arrays.b, array_sum, count);
        vector_pass(vectors.a, vectors.b, vector_sum, count);
        benchmark::ClobberMemory();
        ++rounds;
        spent = steady_clock::now() - start;
    } while (spent < wanted);
    return passes_for_chunk(rounds, spent);
}

// What a pair benchmark keeps from its first quad to its last: its two result buffers, at one
// offset within a page so that the forms differ in nothing but their code, obtained once so
// that only the first quad pays for first touching their pages; and its passes per chunk.
class pair_run {
public:
    // The program's two forms, the table's first two.
    explicit pair_run(const sources& prepared)
        : arrays(std::get<0>(prepared.of_form)), vectors(std::get<1>(prepared.of_form))
    {
    }
    pair_run(const pair_run&) = delete;
    pair_run& operator=(const pair_run&) = delete;
    pair_run(pair_run&&) = delete;
    pair_run& operator=(pair_run&&) = delete;
    ~pair_run()
    {
        release(array_buffer);
        release(vector_buffer);
    }

    void quad(benchmark::State& state);

private:
    bool obtain_buffers(std::size_t bytes);

    form<triple> arrays;
    form<xyz> vectors;
    zeroed_buffer array_buffer;
    zeroed_buffer vector_buffer;
    std::uint32_t passes = 0;
};

bool pair_run::obtain_buffers(std::size_t bytes)
{
    if (array_buffer.data == nullptr) {
        array_buffer = obtain_zeroed(bytes, arrays.sum_offset);
    }
    if (array_buffer.data != nullptr && vector_buffer.data == nullptr) {
        vector_buffer = obtain_zeroed(bytes, offset_in_page(array_buffer.data));
    }
    return vector_buffer.data != nullptr;
}

// One quad a repetition, its result buffers written once before timing starts.
void pair_run::quad(benchmark::State& state)
{
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const std::size_t bytes = count * sizeof(triple);
    if (!obtain_buffers(bytes)) {
        state.SkipWithError("cannot obtain the result buffer");
        return;
    }
    auto* const array_sum = static_cast<triple*>(array_buffer.data);
    auto* const vector_sum = static_cast<xyz*>(vector_buffer.data);
    array_pass(arrays.a, arrays.b, array_sum, count);
    vector_pass(vectors.a, vectors.b, vector_sum, count);
    benchmark::DoNotOptimize(array_sum);
    benchmark::DoNotOptimize(vector_sum);
    if (passes == 0) {
        passes = chosen_passes(arrays, array_sum, vectors, vector_sum, count);
    }
    // The probe's seed comes from the run, so that no compiler can chain it in advance.
    const auto seed = static_cast<std::uint64_t>(count);
    clock_duration array_time{};
    clock_duration vector_time{};
    clock_duration probe_time{};
    for ([[maybe_unused]] auto _ : state) {
        const clock_duration probe_before = timed_probe(seed);
        const clock_duration array_first =
            timed_chunk<triple, array_pass>(arrays, array_sum, count, passes);
        const clock_duration vector_first =
            timed_chunk<xyz, vector_pass>(vectors, vector_sum, count, passes);
        const clock_duration vector_second =
            timed_chunk<xyz, vector_pass>(vectors, vector_sum, count, passes);
        const clock_duration array_second =
            timed_chunk<triple, array_pass>(arrays, array_sum, count, passes);
        const clock_duration probe_after = timed_probe(seed);
        const clock_duration forms = array_first + vector_first + vector_second + array_second;
        state.SetIterationTime(std::chrono::duration<double>(forms).count());
        array_time += array_first + array_second;
        vector_time += vector_first + vector_second;
        probe_time += probe_before + probe_after;
    }
    // Two chunks of each form and two probes an iteration.
    const std::int64_t chunks = 2 * static_cast<std::int64_t>(state.iterations());
    const std::int64_t chunk_elements = static_cast<std::int64_t>(passes) * count;
    const auto form_elements = static_cast<double>(chunks * chunk_elements);
    state.counters["array_ns"] = ns_of(array_time) / form_elements;
    state.counters["xyz_ns"] = ns_of(vector_time) / form_elements;
    state.counters["probe_ns"] = ns_of(probe_time) / static_cast<double>(chunks * probe_steps);
    state.counters["passes_per_chunk"] = passes;
    report_elements(state, 2 * chunks * chunk_elements);
    report_page_offsets(state, arrays.a, arrays.b, array_sum);
    if (!matches_first_form(array_sum, arrays.first_form_sums, bytes) ||
        !matches_first_form(vector_sum, vectors.first_form_sums, bytes)) {
        state.SkipWithError("sums differ from the first form's");
    }
}

} // namespace

std::uint32_t passes_for_chunk(std::uint32_t rounds, std::chrono::steady_clock::duration spent)
{
    // Half a round is one pass's time.
    const double passes = std::round(2.0 * rounds * ns_of(chunk_length) / ns_of(spent));
    // Less than one pass, or no figure at all from no time: one pass.
    if (!(passes > 1)) {
        return 1;
    }
    return passes < rounds ? static_cast<std::uint32_t>(passes) : rounds;
}

std::optional<int> parse_pair_quads(const char* text)
{
    const std::optional<std::size_t> quads = parse_whole_number(text, 1, most_pair_quads);
    if (!quads) {
        return std::nullopt;
    }
    return static_cast<int>(*quads);
}

void register_pairs(const sources& prepared, int quads)
{
    // A benchmark of its own for each size, so that each keeps its own buffers and passes per
    // chunk. The repetitions are the benchmark's own: --benchmark_repetitions does not change
    // them.
    for (const std::int64_t size : warm_sizes) {
        const auto run = std::make_shared<pair_run>(prepared);
        benchmark::RegisterBenchmark("pair/call/warm",
                                     [run](benchmark::State& state) { run->quad(state); })
            ->Arg(size)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(quads);
    }
}
