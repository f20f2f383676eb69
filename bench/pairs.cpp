#include "pairs.h"

#include "benchmarks.h"
#include "passes.h"
#include "probe.h"
#include "readings.h"
#include "whole_number.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>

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

template <std::size_t index>
using form_at = std::tuple_element_t<index, forms>;
template <std::size_t index>
using element_at = typename form_at<index>::element;

// What a pair benchmark keeps from its first quad to its last: every form's result buffer, all
// at one offset within a page so that the forms differ in nothing but their code, obtained once
// so that only the first quad pays for first touching their pages; and its passes per chunk.
class pair_run {
public:
    explicit pair_run(const sources& prepared) : of_form(prepared.of_form) {}
    pair_run(const pair_run&) = delete;
    pair_run& operator=(const pair_run&) = delete;
    pair_run(pair_run&&) = delete;
    pair_run& operator=(pair_run&&) = delete;
    ~pair_run()
    {
        for (const zeroed_buffer& buffer : buffers) {
            release(buffer);
        }
    }

    void quad(benchmark::State& state);

private:
    using indices = std::make_index_sequence<form_count>;
    using durations = std::array<clock_duration, form_count>;

    bool obtain_buffers(std::size_t bytes);

    template <std::size_t index>
    [[nodiscard]] element_at<index>* sum() const
    {
        return static_cast<element_at<index>*>(std::get<index>(buffers).data);
    }

    template <std::size_t index>
    [[nodiscard]] clock_duration chunk(std::uint32_t count) const
    {
        return timed_chunk<element_at<index>, form_at<index>::call>(std::get<index>(of_form),
                                                                    sum<index>(), count, passes);
    }

    template <std::size_t... index>
    void pass_each(std::uint32_t count, std::index_sequence<index...> /*forms*/) const
    {
        (form_at<index>::call(std::get<index>(of_form).a, std::get<index>(of_form).b, sum<index>(),
                              count),
         ...);
    }

    template <std::size_t... index>
    void time_quads(benchmark::State& state, std::uint32_t count, durations& times,
                    clock_duration& probe_time, std::index_sequence<index...> /*forms*/) const;

    [[nodiscard]] std::uint32_t chosen_passes(std::uint32_t count) const;

    template <std::size_t... index>
    [[nodiscard]] bool sums_match(std::size_t bytes, std::index_sequence<index...> /*forms*/) const
    {
        return (matches_first_form(sum<index>(), std::get<index>(of_form).first_form_sums, bytes) &&
                ...);
    }

    sources_of<forms>::type of_form;
    std::array<zeroed_buffer, form_count> buffers{};
    std::uint32_t passes = 0;
};

bool pair_run::obtain_buffers(std::size_t bytes)
{
    if (buffers[0].data == nullptr) {
        buffers[0] = obtain_zeroed(bytes, std::get<0>(of_form).sum_offset);
    }
    for (std::size_t index = 1; index < form_count && buffers[0].data != nullptr; ++index) {
        if (buffers.at(index).data == nullptr) {
            buffers.at(index) = obtain_zeroed(bytes, offset_in_page(buffers[0].data));
        }
    }
    return std::all_of(buffers.begin(), buffers.end(),
                       [](const zeroed_buffer& buffer) { return buffer.data != nullptr; });
}

// Rounds of a pass of each form in turn until they have taken a chunk's time of each form, the
// clock read after each round, which is not timed; then the passes a chunk takes.
std::uint32_t pair_run::chosen_passes(std::uint32_t count) const
{
    using std::chrono::steady_clock;
    const clock_duration wanted = static_cast<clock_duration::rep>(form_count) *
                                  std::chrono::duration_cast<clock_duration>(chunk_length);
    std::uint32_t rounds = 0;
    const steady_clock::time_point start = steady_clock::now();
    clock_duration spent{};
    do {
        pass_each(count, indices{});
        benchmark::ClobberMemory();
        ++rounds;
        spent = steady_clock::now() - start;
    } while (spent < wanted);
    return passes_for_chunk(rounds, spent, form_count);
}

// Each iteration one quad: a probe, every form's chunk forward, then backward, a probe. The
// comma folds run their chunks in order, left to right.
template <std::size_t... index>
void pair_run::time_quads(benchmark::State& state, std::uint32_t count, durations& times,
                          clock_duration& probe_time, std::index_sequence<index...> /*forms*/) const
{
    constexpr std::size_t last = form_count - 1;
    // The probe's seed comes from the run, so that no compiler can chain it in advance.
    const auto seed = static_cast<std::uint64_t>(count);
    durations forward{};
    durations backward{};
    for ([[maybe_unused]] auto _ : state) {
        const clock_duration probe_before = timed_probe(seed);
        ((std::get<index>(forward) = chunk<index>(count)), ...);
        ((std::get<last - index>(backward) = chunk<last - index>(count)), ...);
        const clock_duration probe_after = timed_probe(seed);
        clock_duration all_forms{};
        for (std::size_t form = 0; form < form_count; ++form) {
            times.at(form) += forward.at(form) + backward.at(form);
            all_forms += forward.at(form) + backward.at(form);
        }
        state.SetIterationTime(std::chrono::duration<double>(all_forms).count());
        probe_time += probe_before + probe_after;
    }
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
    pass_each(count, indices{});
    for (const zeroed_buffer& buffer : buffers) {
        benchmark::DoNotOptimize(buffer.data);
    }
    if (passes == 0) {
        passes = chosen_passes(count);
    }
    durations times{};
    clock_duration probe_time{};
    time_quads(state, count, times, probe_time, indices{});
    // Two chunks of each form and two probes an iteration.
    const std::int64_t chunks = 2 * static_cast<std::int64_t>(state.iterations());
    const std::int64_t chunk_elements = static_cast<std::int64_t>(passes) * count;
    const auto form_elements = static_cast<double>(chunks * chunk_elements);
    for (std::size_t form = 0; form < form_count; ++form) {
        state.counters[pair_counters.at(form)] = ns_of(times.at(form)) / form_elements;
    }
    state.counters["probe_ns"] = ns_of(probe_time) / static_cast<double>(chunks * probe_steps);
    state.counters["passes_per_chunk"] = passes;
    report_elements(state, static_cast<std::int64_t>(form_count) * chunks * chunk_elements);
    const auto& first = std::get<0>(of_form);
    report_page_offsets(state, first.a, first.b, buffers[0].data);
    if (!sums_match(bytes, indices{})) {
        state.SkipWithError("sums differ from the first form's");
    }
}

} // namespace

std::uint32_t passes_for_chunk(std::uint32_t rounds, std::chrono::steady_clock::duration spent,
                               std::size_t forms)
{
    // A round is one pass of each form.
    const double passes =
        std::round(static_cast<double>(forms) * rounds * ns_of(chunk_length) / ns_of(spent));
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
