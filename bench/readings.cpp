/*
 * Reads the clock and the process's minor page faults around a timed region and turns the
 * differences into benchmark counters. A reading before and one after bracket the region;
 * timed_totals sums such pairs, and report_rates divides the sums by the elements processed. A
 * fault count of -1 means unknown and keeps the fault counter out of the report.
 */
#include "readings.h"

#include "fill.h"
#include "sources.h"

#include <cstddef>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#define ARRAYS_VS_CLASSES_HAVE_RUSAGE 1
#endif

namespace {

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

double page_offset(const void* address) { return static_cast<double>(offset_in_page(address)); }

} // namespace

outside_reading reading_before()
{
    // Counting faults may take a system call, so it is done before the clock starts.
    const std::int64_t faults = minor_faults();
    return {std::chrono::steady_clock::now(), faults};
}

outside_reading reading_after()
{
    const auto time = std::chrono::steady_clock::now();
    return {time, minor_faults()};
}

void timed_totals::add(const outside_reading& before, const outside_reading& after)
{
    elapsed += after.time - before.time;
    // Unknown is sticky: once a total is -1, later pairs leave it so. Otherwise a total of 5 with
    // readings 10 and 14 becomes 9.
    faults = before.faults < 0 || faults < 0 ? -1 : faults + (after.faults - before.faults);
}

void report_elements(benchmark::State& state, std::int64_t elements)
{
    state.SetItemsProcessed(elements);
    // Two sources read and one sum written per element.
    state.SetBytesProcessed(elements * 3 * static_cast<std::int64_t>(sizeof(triple)));
}

void report_rates(benchmark::State& state, std::uint32_t count, const timed_totals& totals)
{
    const auto elements = static_cast<std::int64_t>(state.iterations()) * count;
    report_elements(state, elements);
    // With no iterations or a count of 0, the divisions below would have a zero divisor.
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

void report_page_offsets(benchmark::State& state, const void* a, const void* b, const void* sum)
{
    const std::array<const void*, 3> buffers{a, b, sum};
    for (std::size_t index = 0; index < buffers.size(); ++index) {
        state.counters[page_offset_counters.at(index)] = page_offset(buffers.at(index));
    }
}
