// What one cold pass cannot tell: each form warm and cold, through the call and in line,
// over sizes from L1-resident to DRAM-resident, with repetitions, and both forms through the
// call timed in turn, in pairs that each see one state of the machine.

#include "benchmarks.h"
#include "build_context.h"
#include "console_reporter.h"
#include "file_reporter.h"
#include "pairs.h"
#include "run.h"
#include "sources.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr const char offsets_flag[] = "--buffer_offsets=";
constexpr const char quads_flag[] = "--pair_quads=";

} // namespace

int main(int argc, char** argv)
{
#if defined(M_MMAP_THRESHOLD)
    // A fixed threshold keeps glibc from raising it after the first free, which would serve
    // later cold buffers from already-touched heap memory.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    // The library's own DEBUG notice concerns its bookkeeping; this one concerns the measured code.
    if (!measured_code_optimised()) {
        std::fputs("arrays_vs_classes_bench: the measured code is built without optimisation; "
                   "its times say little\n",
                   stderr);
    }

    // Defaults go first so that the same flags given on the command line win. Nine
    // repetitions is the fewest compare.py calls reliable for its U test; interleaving them
    // at random keeps each benchmark from inheriting one neighbour's state.
    std::vector<std::string> args{
        argv[0], "--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
        "--benchmark_display_aggregates_only=true", "--benchmark_min_time=0.05"};
    std::optional<buffer_offsets> offsets;
    int pair_quads = default_pair_quads;
    for (int index = 1; index < argc; ++index) {
        const char* const arg = argv[index];
        if (std::strncmp(arg, quads_flag, sizeof quads_flag - 1) == 0) {
            const std::optional<int> quads = parse_pair_quads(arg + sizeof quads_flag - 1);
            if (!quads) {
                std::fprintf(stderr,
                             "arrays_vs_classes_bench: %s: want a whole number from 1 to %d\n", arg,
                             most_pair_quads);
                return EXIT_FAILURE;
            }
            pair_quads = *quads;
            continue;
        }
        if (std::strncmp(arg, offsets_flag, sizeof offsets_flag - 1) != 0) {
            args.emplace_back(arg);
            continue;
        }
        offsets = parse_buffer_offsets(arg + sizeof offsets_flag - 1);
        if (!offsets) {
            std::fprintf(stderr,
                         "arrays_vs_classes_bench: %s: want A,B,SUM, each a multiple of 4 "
                         "below 4096 (bytes into a page)\n",
                         arg);
            return EXIT_FAILURE;
        }
    }

    const std::optional<sources> prepared = prepare_sources(offsets);
    if (!prepared) {
        std::fputs("arrays_vs_classes_bench: cannot obtain the source buffers\n", stderr);
        return EXIT_FAILURE;
    }
    register_benchmarks(*prepared, pair_quads);

    std::vector<char*> arg_pointers;
    arg_pointers.reserve(args.size());
    for (std::string& arg : args) {
        arg_pointers.push_back(arg.data());
    }
    int arg_count = static_cast<int>(arg_pointers.size());
    benchmark::Initialize(&arg_count, arg_pointers.data());
    add_build_context();
    if (benchmark::ReportUnrecognizedArguments(arg_count, arg_pointers.data())) {
        release(*prepared);
        return EXIT_FAILURE;
    }
    const std::unique_ptr<benchmark::BenchmarkReporter> display = display_reporter(args);
    const std::unique_ptr<benchmark::BenchmarkReporter> file = file_reporter(args);
    benchmark::RunSpecifiedBenchmarks(display.get(), file.get());
    benchmark::Shutdown();
    release(*prepared);
    return EXIT_SUCCESS;
}
