#include "benchmark.h"

#include "seeded_random.h"
#include "xyz.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
#include <time.h> // NOLINT(modernize-deprecated-headers): POSIX declares clock_gettime here
#endif

static_assert(std::numeric_limits<double>::is_iec559,
              "the ratio relies on IEEE 754 division, zero divisors included");

run_buffers buffers;

namespace {

constexpr auto element_count = static_cast<std::uint32_t>(ELEMENT_COUNT);

// The UTC wall clock as one count of 100-ns units from a fixed epoch, or the
// error number of a reading that failed (GetSystemTimeAsFileTime cannot).
struct wall_clock_reading {
    std::uint64_t ticks;
    int error;
};

wall_clock_reading read_wall_clock()
{
#if defined(_WIN32)
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return {(static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime, 0};
#else
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return {0, errno};
    }
    return {static_cast<std::uint64_t>(now.tv_sec) * 10000000u +
                static_cast<std::uint64_t>(now.tv_nsec) / 100u,
            0};
#endif
}

// Read during start-up, before main runs, and never again; main cannot report
// a failure yet, so the first reading that needs the start does.
const wall_clock_reading process_start = read_wall_clock();

bool report_clock_failure(const wall_clock_reading& reading, const char* when)
{
    if (reading.error != 0) {
        std::fprintf(stderr,
                     "arrays_vs_classes: cannot read the wall clock (CLOCK_REALTIME)%s: %s\n", when,
                     std::strerror(reading.error));
    }
    return reading.error != 0;
}

// The two's complement reading of an unsigned value, spelled out: before C++20
// converting an out-of-range value to a signed type is implementation-defined.
template <typename Unsigned>
std::make_signed_t<Unsigned> as_signed(Unsigned bits)
{
    using Signed = std::make_signed_t<Unsigned>;
    constexpr auto max = static_cast<Unsigned>(std::numeric_limits<Signed>::max());
    return bits <= max ? static_cast<Signed>(bits) : -static_cast<Signed>(~bits) - 1;
}

using zeroed_allocator = void* (*)(std::size_t, std::size_t);

template <typename Element>
bool obtain(zeroed_allocator allocate_zeroed, Element*& buffer, const char* name)
{
    buffer = static_cast<Element*>(allocate_zeroed(element_count, sizeof(Element)));
    if (buffer == nullptr) {
        std::fprintf(stderr, "arrays_vs_classes: cannot obtain %s (%zu bytes)\n", name,
                     element_count * sizeof(Element));
    }
    return buffer != nullptr;
}

// Each block is published in the owner the moment it exists; the first
// failure stops the rest.
bool obtain_buffers(zeroed_allocator allocate_zeroed)
{
    return obtain(allocate_zeroed, buffers.array_a, "array_a") &&
           obtain(allocate_zeroed, buffers.array_b, "array_b") &&
           obtain(allocate_zeroed, buffers.array_sum, "array_sum") &&
           obtain(allocate_zeroed, buffers.vector_a, "vector_a") &&
           obtain(allocate_zeroed, buffers.vector_b, "vector_b") &&
           obtain(allocate_zeroed, buffers.vector_sum, "vector_sum");
}

float random_component(std::uint32_t seed)
{
    return static_cast<float>(random_between(seed, -100.0f, 100.0f));
}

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

std::optional<std::int32_t> elapsed_ms()
{
    if (report_clock_failure(process_start, " at start-up")) {
        return std::nullopt;
    }
    const wall_clock_reading now = read_wall_clock();
    if (report_clock_failure(now, "")) {
        return std::nullopt;
    }
    return elapsed_ms_between(process_start.ticks, now.ticks);
}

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

int run_benchmark(std::time_t calendar_time, zeroed_allocator allocate_zeroed,
                  elapsed_clock read_elapsed_ms, std::FILE* out)
{
    std::fprintf(out, "\nProving that arrays are faster than classes,\n");
    std::fprintf(out, "\nBy Tamsivorn, 30 september 2003\n");
    std::fprintf(out, "\n----------------------------------\n");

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
    std::fprintf(out, "\n%i random vectors and arrays created\n", ELEMENT_COUNT);

    // A failed reading ends the run before anything derived from it is printed.
    const std::optional<float> arrays_start = pass_start(read_elapsed_ms);
    if (!arrays_start) {
        return EXIT_FAILURE;
    }
    for (std::uint32_t q = 0; q < element_count; ++q) {
        add_arrays(array_a[q], array_b[q], array_sum[q]);
    }
    const std::optional<double> arrays_difference = seconds_since(read_elapsed_ms, *arrays_start);
    if (!arrays_difference) {
        return EXIT_FAILURE;
    }
    const auto arrays_seconds = static_cast<float>(*arrays_difference);
    std::fprintf(out, "\nAdding %i arrays: % 5.6f seconds\n", ELEMENT_COUNT, *arrays_difference);

    const std::optional<float> vectors_start = pass_start(read_elapsed_ms);
    if (!vectors_start) {
        return EXIT_FAILURE;
    }
    for (std::uint32_t q = 0; q < element_count; ++q) {
        vector_sum[q] = vector_a[q] + vector_b[q];
    }
    const std::optional<double> vectors_difference = seconds_since(read_elapsed_ms, *vectors_start);
    if (!vectors_difference) {
        return EXIT_FAILURE;
    }
    const auto vectors_seconds = static_cast<float>(*vectors_difference);
    std::fprintf(out, "Adding %i vectors: % 5.6f seconds\n", ELEMENT_COUNT, *vectors_difference);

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
