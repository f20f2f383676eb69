#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>

// Readings taken just outside the timed region, never inside it. The library's own time
// per element is a rate counter, which its console prints in seconds whatever the scale:
// the elapsed time is read here for a plain figure in ns.
struct outside_reading {
    std::chrono::steady_clock::time_point time{};
    std::int64_t faults = -1; // minor page faults so far; -1 where the system does not count them
};

// The time is read last before the timed region and first after it.
outside_reading reading_before();
outside_reading reading_after();

struct timed_totals {
    std::chrono::steady_clock::duration elapsed{};
    std::int64_t faults = 0;

    void add(const outside_reading& before, const outside_reading& after);
};

// ns_per_element, page_faults_per_element and the library's item and byte rates of
// `count` elements an iteration.
void report_rates(benchmark::State& state, std::uint32_t count, const timed_totals& totals);
// The library's item and byte rates alone, of `elements` in all.
void report_elements(benchmark::State& state, std::int64_t elements);

// Where a benchmark's two sources and its result buffer started within a 4 KiB page, in
// bytes: where they are, not how fast anything went, so the console leaves them out.
inline constexpr std::array<const char*, 3> page_offset_counters{"a_page_offset", "b_page_offset",
                                                                 "sum_page_offset"};
void report_page_offsets(benchmark::State& state, const void* a, const void* b, const void* sum);
