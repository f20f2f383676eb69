#include "benchmark.h"

#include "seeded_random.h"
#include "xyz.h"

#include <cstdlib>
#include <limits>
#include <type_traits>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX // keeps std::numeric_limits<>::max() usable
#endif
#include <windows.h>
#else
#include <time.h>
#endif

static_assert(std::numeric_limits<double>::is_iec559,
              "the ratio relies on IEEE 754 division, zero divisors included");

run_buffers buffers;

namespace {

constexpr auto element_count = static_cast<std::uint32_t>(ELEMENT_COUNT);

// The UTC wall clock as one count of 100-ns units from a fixed epoch.
std::uint64_t wall_clock_ticks()
{
#if defined(_WIN32)
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
#else
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 10000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 100u;
#endif
}

// Read during start-up, before main runs, and never again.
const std::uint64_t process_start_ticks = wall_clock_ticks();

// The two's complement reading of an unsigned value, spelled out: before C++20
// converting an out-of-range value to a signed type is implementation-defined.
template <typename Unsigned>
std::make_signed_t<Unsigned> as_signed(Unsigned bits)
{
    using Signed = std::make_signed_t<Unsigned>;
    constexpr auto max = static_cast<Unsigned>(std::numeric_limits<Signed>::max());
    return bits <= max ? static_cast<Signed>(bits) : -static_cast<Signed>(~bits) - 1;
}

template <typename Element>
bool obtain(Element*& buffer, const char* name)
{
    buffer = static_cast<Element*>(std::calloc(element_count, sizeof(Element)));
    if (buffer == nullptr) {
        std::fprintf(stderr, "arrays_vs_classes: cannot obtain %s (%zu bytes)\n", name,
                     element_count * sizeof(Element));
    }
    return buffer != nullptr;
}

// Each block is published in the owner the moment it exists; the first
// failure stops the rest.
bool obtain_buffers()
{
    return obtain(buffers.array_a, "array_a") && obtain(buffers.array_b, "array_b") &&
           obtain(buffers.array_sum, "array_sum") && obtain(buffers.vector_a, "vector_a") &&
           obtain(buffers.vector_b, "vector_b") && obtain(buffers.vector_sum, "vector_sum");
}

float random_component(std::uint32_t seed)
{
    return static_cast<float>(random_between(seed, -100.0f, 100.0f));
}

// A pass starts from a reading held in single precision and ends on one in
// double; the report's figures depend on that mix.
float pass_start(std::int32_t (*read_elapsed_ms)())
{
    return static_cast<float>(static_cast<double>(read_elapsed_ms()) / 1000.0);
}

double seconds_since(std::int32_t (*read_elapsed_ms)(), float start)
{
    return static_cast<double>(read_elapsed_ms()) / 1000.0 - static_cast<double>(start);
}

} // namespace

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

std::int32_t elapsed_ms() { return elapsed_ms_between(process_start_ticks, wall_clock_ticks()); }

std::int32_t elapsed_ms_between(std::uint64_t start_ticks, std::uint64_t now_ticks)
{
    const std::int64_t milliseconds = as_signed(now_ticks - start_ticks) / 10000;
    return as_signed(static_cast<std::uint32_t>(milliseconds));
}

std::uint32_t component_seed(std::uint32_t index_sum, std::int32_t run_multiplier,
                             std::int32_t draw)
{
    return index_sum * static_cast<std::uint32_t>(run_multiplier) *
           static_cast<std::uint32_t>(draw);
}

std::int32_t draw_run_multiplier(std::time_t calendar_time)
{
    return static_cast<std::int32_t>(
        random_between(static_cast<std::uint32_t>(calendar_time), 1.0f, 32768.0f));
}

void fill_sources(std::int32_t run_multiplier, triple* array_a, triple* array_b, xyz* vector_a,
                  xyz* vector_b)
{
    for (std::uint32_t i = 0; i < element_count; ++i) {
        for (std::uint32_t j = 0; j < 3; ++j) {
            array_a[i][j] = random_component(component_seed(i + j, run_multiplier, next_random()));
            array_b[i][j] = random_component(component_seed(i + j, run_multiplier, next_random()));
        }
        vector_a[i] = {array_a[i][0], array_a[i][1], array_a[i][2]};
        vector_b[i] = {array_b[i][0], array_b[i][1], array_b[i][2]};
    }
}

int run_benchmark(std::time_t calendar_time, std::int32_t (*read_elapsed_ms)(), std::FILE* out)
{
    std::fprintf(out, "\nProving that arrays are faster than classes,\n");
    std::fprintf(out, "\nBy Tamsivorn, 30 september 2003\n");
    std::fprintf(out, "\n----------------------------------\n");

    if (!obtain_buffers()) {
        return EXIT_FAILURE;
    }
    triple* const array_a = buffers.array_a;
    triple* const array_b = buffers.array_b;
    triple* const array_sum = buffers.array_sum;
    xyz* const vector_a = buffers.vector_a;
    xyz* const vector_b = buffers.vector_b;
    xyz* const vector_sum = buffers.vector_sum;

    fill_sources(draw_run_multiplier(calendar_time), array_a, array_b, vector_a, vector_b);
    std::fprintf(out, "\n%i random vectors and arrays created\n", ELEMENT_COUNT);

    const float arrays_start = pass_start(read_elapsed_ms);
    for (std::uint32_t q = 0; q < element_count; ++q) {
        add_arrays(array_a[q], array_b[q], array_sum[q]);
    }
    const double arrays_difference = seconds_since(read_elapsed_ms, arrays_start);
    const auto arrays_seconds = static_cast<float>(arrays_difference);
    std::fprintf(out, "\nAdding %i arrays: % 5.6f seconds\n", ELEMENT_COUNT, arrays_difference);

    const float vectors_start = pass_start(read_elapsed_ms);
    for (std::uint32_t q = 0; q < element_count; ++q) {
        vector_sum[q] = vector_a[q] + vector_b[q];
    }
    const double vectors_difference = seconds_since(read_elapsed_ms, vectors_start);
    const auto vectors_seconds = static_cast<float>(vectors_difference);
    std::fprintf(out, "Adding %i vectors: % 5.6f seconds\n", ELEMENT_COUNT, vectors_difference);

    std::fprintf(out, "\nCalculating %i additions of random vectors took:", ELEMENT_COUNT);
    std::fprintf(out, "\n\n% 5.3f seconds using the xyz vector class",
                 static_cast<double>(vectors_seconds));
    std::fprintf(out, "\n% 5.3f seconds using arrays", static_cast<double>(arrays_seconds));
    // Unguarded: a zero array time gives IEEE 754's infinity or NaN.
    std::fprintf(out, "\n\nTherefore arrays are % 5.3f x faster than xyz classes.",
                 static_cast<double>(vectors_seconds) / static_cast<double>(arrays_seconds));
    std::fprintf(out, "\n\nThanks to Quennith and Ostravel for nagging me until I wrote this\n");
    std::fprintf(out, "\n----------------------------------\n");

    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        std::fprintf(stderr, "arrays_vs_classes: the report could not be written\n");
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
