#include "benchmarks.h"

#include "pairs.h"
#include "passes.h"
#include "readings.h"

#include <benchmark/benchmark.h>

#include <string>
#include <tuple>
#include <utility>

namespace {

// The result buffer has been written once before timing starts.
template <typename Element, pass<Element> run_pass>
void warm(benchmark::State& state, const form<Element>& in)
{
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const std::size_t bytes = count * sizeof(Element);
    const zeroed_buffer buffer = obtain_zeroed(bytes, in.sum_offset);
    if (buffer.data == nullptr) {
        state.SkipWithError("cannot obtain the result buffer");
        return;
    }
    auto* const sum = static_cast<Element*>(buffer.data);
    run_pass(in.a, in.b, sum, count);
    // The sums are read by nothing the compiler can see: let the buffer escape, and make
    // every iteration's stores count.
    benchmark::DoNotOptimize(sum);
    timed_totals totals;
    const outside_reading before = reading_before();
    for (auto _ : state) {
        run_pass(in.a, in.b, sum, count);
        benchmark::ClobberMemory();
    }
    totals.add(before, reading_after());
    report_rates(state, count, totals);
    report_page_offsets(state, in.a, in.b, sum);
    if (!matches_first_form(sum, in.first_form_sums, bytes)) {
        state.SkipWithError("sums differ from the first form's");
    }
    release(buffer);
}

// Like the program's own pass: a fresh zero-filled result buffer each time, so the pass
// pays for first touching its pages. Obtaining and releasing it are not timed.
template <typename Element, pass<Element> run_pass>
void cold(benchmark::State& state, const form<Element>& in)
{
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const std::size_t bytes = count * sizeof(Element);
    timed_totals totals;
    for (auto _ : state) {
        state.PauseTiming();
        const zeroed_buffer buffer = obtain_zeroed(bytes, in.sum_offset);
        if (buffer.data == nullptr) {
            state.SkipWithError("cannot obtain the result buffer");
            break;
        }
        auto* const sum = static_cast<Element*>(buffer.data);
        // Each iteration's buffer in turn: the last one obtained is the one reported.
        report_page_offsets(state, in.a, in.b, sum);
        benchmark::DoNotOptimize(sum);
        const outside_reading before = reading_before();
        state.ResumeTiming();

        run_pass(in.a, in.b, sum, count);
        benchmark::ClobberMemory();

        state.PauseTiming();
        totals.add(before, reading_after());
        const bool matches = matches_first_form(sum, in.first_form_sums, bytes);
        release(buffer);
        if (!matches) {
            state.SkipWithError("sums differ from the first form's");
            break;
        }
        state.ResumeTiming();
    }
    report_rates(state, count, totals);
}

template <typename Element, pass<Element> run_pass>
void register_passes(const std::string& name, const form<Element>& in)
{
    // Real time, as the program reads a wall clock.
    auto* const warm_benchmark =
        benchmark::RegisterBenchmark((name + "/warm").c_str(), warm<Element, run_pass>, in)
            ->UseRealTime();
    for (const std::int64_t size : warm_sizes) {
        warm_benchmark->Arg(size);
    }
    benchmark::RegisterBenchmark((name + "/cold").c_str(), cold<Element, run_pass>, in)
        ->Arg(ELEMENT_COUNT)
        ->UseRealTime();
}

template <typename Form>
void register_form(const form<typename Form::element>& in)
{
    using element = typename Form::element;
    register_passes<element, Form::call>(std::string(Form::name) + "/call", in);
    // A form whose loop in line is another's would only time that loop again.
    if constexpr (Form::in_line != nullptr) {
        register_passes<element, Form::in_line>(std::string(Form::name) + "/in_line", in);
    }
}

template <std::size_t... index>
void register_forms(const sources& prepared, std::index_sequence<index...> /*forms*/)
{
    (register_form<std::tuple_element_t<index, forms>>(std::get<index>(prepared.of_form)), ...);
}

} // namespace

void register_benchmarks(const sources& prepared, int pair_quads)
{
    register_forms(prepared, std::make_index_sequence<form_count>{});
    register_pairs(prepared, pair_quads);
}
