#include "elapsed_clock.h"

#include <cerrno>
#include <cstdio>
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

namespace {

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

} // namespace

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
