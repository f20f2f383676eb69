#include "run.h"

#include "fill.h"
#include "output.h"
#include "xyz.h"

#include <cstdlib>

namespace {

using elapsed_clock = std::optional<std::int32_t> (*)();

// A pass starts from a reading held in single precision and ends on one in
// double; the report's figures depend on that mix. Rounding the start to a
// float costs up to half its spacing, which doubles with each doubling of the
// reading: besides the readings' own millisecond, a pass can be off by up to
// 1.9 ms within 18 hours of the start instant, 3.9 ms a day from it (after the
// clock is set back a day, say), 31 ms at 10 days, 62 ms at 20 days and
// 125 ms in the last half day before the readings wrap.
std::optional<float> pass_start(elapsed_clock read_elapsed_ms)
{
    const std::optional<std::int32_t> reading = read_elapsed_ms();
    if (!reading) {
        return std::nullopt;
    }
    return static_cast<float>(static_cast<double>(*reading) / 1000.0);
}

std::optional<double> seconds_since(elapsed_clock read_elapsed_ms, float start)
{
    const std::optional<std::int32_t> reading = read_elapsed_ms();
    if (!reading) {
        return std::nullopt;
    }
    return static_cast<double>(*reading) / 1000.0 - static_cast<double>(start);
}

} // namespace

// Here, beside the timed loops: optimisation is decided unit by unit.
bool measured_code_optimised()
{
#if defined(__GNUC__)
#if defined(__OPTIMIZE__)
    return true;
#else
    return false;
#endif
#else
    // MSVC has no macro for /Od; its Debug configuration is the unoptimised one.
#if defined(_DEBUG)
    return false;
#else
    return true;
#endif
#endif
}

int run_benchmark(std::time_t calendar_time, zeroed_allocator allocate_zeroed,
                  elapsed_clock read_elapsed_ms, std::FILE* out)
{
    print_banner(out);

    if (!obtain_buffers(allocate_zeroed)) {
        return EXIT_FAILURE;
    }
    triple* const array_a = buffers.array_a;
    triple* const array_b = buffers.array_b;
    triple* const array_sum = buffers.array_sum;
    xyz* const vector_a = buffers.vector_a;
    xyz* const vector_b = buffers.vector_b;
    xyz* const vector_sum = buffers.vector_sum;

    fill_sources(draw_run_multiplier(calendar_time), array_a, array_b, vector_a, vector_b);
    print_filled(out);

    // A failed reading ends the run before anything derived from it is printed.
    const std::optional<float> arrays_start = pass_start(read_elapsed_ms);
    if (!arrays_start) {
        return EXIT_FAILURE;
    }
    for (std::uint32_t q = 0; q < ELEMENT_COUNT_UNSIGNED; ++q) {
        add_arrays(array_a[q], array_b[q], array_sum[q]);
    }
    const std::optional<double> arrays_difference = seconds_since(read_elapsed_ms, *arrays_start);
    if (!arrays_difference) {
        return EXIT_FAILURE;
    }
    const auto arrays_seconds = static_cast<float>(*arrays_difference);
    print_arrays_pass(out, *arrays_difference);

    const std::optional<float> vectors_start = pass_start(read_elapsed_ms);
    if (!vectors_start) {
        return EXIT_FAILURE;
    }
    for (std::uint32_t q = 0; q < ELEMENT_COUNT_UNSIGNED; ++q) {
        vector_sum[q] = vector_a[q] + vector_b[q];
    }
    const std::optional<double> vectors_difference = seconds_since(read_elapsed_ms, *vectors_start);
    if (!vectors_difference) {
        return EXIT_FAILURE;
    }
    const auto vectors_seconds = static_cast<float>(*vectors_difference);
    print_vectors_pass(out, *vectors_difference);

    print_summary(out, arrays_seconds, vectors_seconds);
    return report_written(out) ? EXIT_SUCCESS : EXIT_FAILURE;
}
