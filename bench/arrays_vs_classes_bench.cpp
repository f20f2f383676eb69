// What one cold pass cannot tell: each form warm and cold, through the call and
// in line, over sizes from L1-resident to DRAM-resident, with repetitions.

#include "fill.h"
#include "measured_build.h"
#include "run.h"
#include "xyz.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#define ARRAYS_VS_CLASSES_HAVE_RUSAGE 1
#endif

namespace {

// Three buffers of 12 bytes an element: 18 KiB, 288 KiB, 9 MiB and 36 MiB, from
// L1 to beyond a 32 MiB L3.
constexpr std::int64_t warm_sizes[] = {512, 8192, 262144, ELEMENT_COUNT};

template <typename Element>
struct form {
    const Element* a;
    const Element* b;
    // The other form's sums of the same sources: every result must match them bit for bit.
    const void* other_form_sums;
};

template <typename Element>
form<Element> sources;

template <typename Element>
using pass = void (*)(const Element* a, const Element* b, Element* sum, std::uint32_t count);

// The program's own loops, calling its out-of-line routines.
void array_pass(const triple* a, const triple* b, triple* sum, std::uint32_t count)
{
    for (std::uint32_t q = 0; q < count; ++q) {
        add_arrays(a[q], b[q], sum[q]);
    }
}

void vector_pass(const xyz* a, const xyz* b, xyz* sum, std::uint32_t count)
{
    for (std::uint32_t q = 0; q < count; ++q) {
        sum[q] = a[q] + b[q];
    }
}

// The same loops with the additions written in line, free for the compiler to
// unroll and vectorise: the difference is what the call costs.
void array_pass_in_line(const triple* a, const triple* b, triple* sum, std::uint32_t count)
{
    for (std::uint32_t q = 0; q < count; ++q) {
        sum[q][0] = a[q][0] + b[q][0];
        sum[q][1] = a[q][1] + b[q][1];
        sum[q][2] = a[q][2] + b[q][2];
    }
}

void vector_pass_in_line(const xyz* a, const xyz* b, xyz* sum, std::uint32_t count)
{
    for (std::uint32_t q = 0; q < count; ++q) {
        sum[q] = {a[q].x + b[q].x, a[q].y + b[q].y, a[q].z + b[q].z};
    }
}

template <typename Element>
Element* zero_filled(std::uint32_t count)
{
    return static_cast<Element*>(std::calloc(count, sizeof(Element)));
}

template <typename Element>
bool matches_other_form(const Element* sum, std::uint32_t count)
{
    return std::memcmp(sum, sources<Element>.other_form_sums, count * sizeof(Element)) == 0;
}

// The minor page faults of the process so far, or -1 where the system does not count them.
std::int64_t minor_faults()
{
#if defined(ARRAYS_VS_CLASSES_HAVE_RUSAGE)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        // glibc declares the field inside an anonymous union.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access)
        return static_cast<std::int64_t>(usage.ru_minflt);
    }
#endif
    return -1;
}

// Readings taken just outside the timed region, never inside it. The library's
// own time per element is a rate counter, which its console prints in seconds
// whatever the scale: the elapsed time is read here for a plain figure in ns.
struct outside_reading {
    std::chrono::steady_clock::time_point time{};
    std::int64_t faults = -1;
};

// The time is read last before the timed region and first after it.
outside_reading reading_before()
{
    const std::int64_t faults = minor_faults();
    return {std::chrono::steady_clock::now(), faults};
}

outside_reading reading_after()
{
    const auto time = std::chrono::steady_clock::now();
    return {time, minor_faults()};
}

struct timed_totals {
    std::chrono::steady_clock::duration elapsed{};
    std::int64_t faults = 0;

    void add(const outside_reading& before, const outside_reading& after)
    {
        elapsed += after.time - before.time;
        faults = before.faults < 0 || faults < 0 ? -1 : faults + (after.faults - before.faults);
    }
};

void report_rates(benchmark::State& state, std::uint32_t count, const timed_totals& totals)
{
    const auto elements = static_cast<std::int64_t>(state.iterations()) * count;
    state.SetItemsProcessed(elements);
    // Two sources read and one sum written per element.
    state.SetBytesProcessed(elements * 3 * static_cast<std::int64_t>(sizeof(triple)));
    if (elements == 0) {
        return;
    }
    const double ns = std::chrono::duration<double, std::nano>(totals.elapsed).count();
    state.counters["ns_per_element"] = ns / static_cast<double>(elements);
    if (totals.faults >= 0) {
        state.counters["page_faults_per_element"] =
            static_cast<double>(totals.faults) / static_cast<double>(elements);
    }
}

// The result buffer has been written once before timing starts.
template <typename Element, pass<Element> run_pass>
void warm(benchmark::State& state)
{
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const form<Element>& in = sources<Element>;
    auto* const sum = zero_filled<Element>(count);
    if (sum == nullptr) {
        state.SkipWithError("cannot obtain the result buffer");
        return;
    }
    run_pass(in.a, in.b, sum, count);
    // The sums are read by nothing the compiler can see: let the buffer escape,
    // and make every iteration's stores count.
    benchmark::DoNotOptimize(sum);
    timed_totals totals;
    const outside_reading before = reading_before();
    for (auto _ : state) {
        run_pass(in.a, in.b, sum, count);
        benchmark::ClobberMemory();
    }
    totals.add(before, reading_after());
    report_rates(state, count, totals);
    if (!matches_other_form(sum, count)) {
        state.SkipWithError("sums differ from the other form's");
    }
    std::free(sum);
}

// Like the program's own pass: a fresh zero-filled result buffer each time, so
// the pass pays for first touching its pages. Allocation and release are not timed.
template <typename Element, pass<Element> run_pass>
void cold(benchmark::State& state)
{
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const form<Element>& in = sources<Element>;
    timed_totals totals;
    for (auto _ : state) {
        state.PauseTiming();
        auto* const sum = zero_filled<Element>(count);
        if (sum == nullptr) {
            state.SkipWithError("cannot obtain the result buffer");
            break;
        }
        benchmark::DoNotOptimize(sum);
        const outside_reading before = reading_before();
        state.ResumeTiming();

        run_pass(in.a, in.b, sum, count);
        benchmark::ClobberMemory();

        state.PauseTiming();
        totals.add(before, reading_after());
        const bool matches = matches_other_form(sum, count);
        std::free(sum);
        if (!matches) {
            state.SkipWithError("sums differ from the other form's");
            break;
        }
        state.ResumeTiming();
    }
    report_rates(state, count, totals);
}

// The program's fill, seeded from a fixed calendar time so that every run adds
// the same numbers; the sums of each form serve as the other's reference.
bool prepare_sources()
{
    auto* const array_a = zero_filled<triple>(ELEMENT_COUNT_UNSIGNED);
    auto* const array_b = zero_filled<triple>(ELEMENT_COUNT_UNSIGNED);
    auto* const vector_a = zero_filled<xyz>(ELEMENT_COUNT_UNSIGNED);
    auto* const vector_b = zero_filled<xyz>(ELEMENT_COUNT_UNSIGNED);
    auto* const array_sums = zero_filled<triple>(ELEMENT_COUNT_UNSIGNED);
    auto* const vector_sums = zero_filled<xyz>(ELEMENT_COUNT_UNSIGNED);
    void* const blocks[] = {array_a, array_b, vector_a, vector_b, array_sums, vector_sums};
    if (std::find(std::begin(blocks), std::end(blocks), nullptr) != std::end(blocks)) {
        for (void* const block : blocks) {
            std::free(block);
        }
        return false;
    }
    fill_sources(draw_run_multiplier(1700000000), array_a, array_b, vector_a, vector_b);
    array_pass(array_a, array_b, array_sums, ELEMENT_COUNT_UNSIGNED);
    vector_pass(vector_a, vector_b, vector_sums, ELEMENT_COUNT_UNSIGNED);
    sources<triple> = {array_a, array_b, vector_sums};
    sources<xyz> = {vector_a, vector_b, array_sums};
    return true;
}

template <typename Element, pass<Element> run_pass>
void register_form(const char* name)
{
    const std::string prefix = name;
    // Real time, as the program reads a wall clock.
    auto* const warm_benchmark =
        benchmark::RegisterBenchmark((prefix + "/warm").c_str(), warm<Element, run_pass>)
            ->UseRealTime();
    for (const std::int64_t size : warm_sizes) {
        warm_benchmark->Arg(size);
    }
    benchmark::RegisterBenchmark((prefix + "/cold").c_str(), cold<Element, run_pass>)
        ->Arg(ELEMENT_COUNT)
        ->UseRealTime();
}

// The CPU's name, which the library's own context leaves out.
std::string cpu_model()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        const std::string::size_type colon = line.find(':');
        if (line.rfind("model name", 0) != 0 || colon == std::string::npos) {
            continue;
        }
        const std::string::size_type start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string{} : line.substr(start);
    }
    return {};
}

// What a reader needs to judge the figures: which code was measured, built how.
void add_build_context()
{
    benchmark::AddCustomContext("compiler", measured_build::compiler);
    benchmark::AddCustomContext("build_type", measured_build::build_type);
    benchmark::AddCustomContext("cxx_flags", measured_build::cxx_flags);
    const std::string cpu = cpu_model();
    if (!cpu.empty()) {
        benchmark::AddCustomContext("cpu_model", cpu);
    }
}

} // namespace

int main(int argc, char** argv)
{
#if defined(M_MMAP_THRESHOLD)
    // A fixed threshold keeps glibc from raising it after the first free, which
    // would serve later cold buffers from already-touched heap memory.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    // The library's own DEBUG notice concerns its bookkeeping; this one concerns the measured code.
    if (!measured_code_optimised()) {
        std::fputs("arrays_vs_classes_bench: the measured code is built without optimisation; "
                   "its times say little\n",
                   stderr);
    }
    if (!prepare_sources()) {
        std::fputs("arrays_vs_classes_bench: cannot obtain the source buffers\n", stderr);
        return EXIT_FAILURE;
    }
    register_form<triple, array_pass>("array/call");
    register_form<triple, array_pass_in_line>("array/in_line");
    register_form<xyz, vector_pass>("xyz/call");
    register_form<xyz, vector_pass_in_line>("xyz/in_line");

    // Defaults go first so that the same flags given on the command line win.
    // Nine repetitions is the fewest compare.py calls reliable for its U test; interleaving
    // them at random keeps each benchmark from inheriting one neighbour's state.
    std::vector<char*> args{argv[0]};
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_display_aggregates_only=true";
    static char min_time[] = "--benchmark_min_time=0.05";
    args.insert(args.end(), {repetitions, interleaving, aggregates, min_time});
    args.insert(args.end(), argv + 1, argv + argc);
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    add_build_context();
    if (benchmark::ReportUnrecognizedArguments(arg_count, args.data())) {
        return EXIT_FAILURE;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
