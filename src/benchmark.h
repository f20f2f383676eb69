#pragma once

#include "xyz.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

constexpr std::int32_t ELEMENT_COUNT = 1000000;

using triple = float[3];

// The run's six blocks, in the order they are obtained. They are never
// released: being reachable from here until the process ends is what keeps a
// compiler from dropping the sums that nothing else reads.
struct run_buffers {
    triple* array_a;
    triple* array_b;
    triple* array_sum;
    xyz* vector_a;
    xyz* vector_b;
    xyz* vector_sum;
};

extern run_buffers buffers;

// Whether the timed loops were compiled with optimisation.
bool measured_code_optimised();

// Whole milliseconds of wall clock since process start-up, or nothing when the
// clock cannot be read now or could not be at start-up; a failed reading says
// so on stderr, naming the clock.
std::optional<std::int32_t> elapsed_ms();

// The reading of elapsed_ms() for two wall-clock counts in 100-ns units,
// defined for every pair: a clock set back behind the start gives a negative
// count, truncated toward zero. Only the low 32 bits of the quotient are kept,
// so readings wrap 2^31 ms (about 24.8 days) either side of the start, and a
// jump of 2^32 ms (about 49.7 days) does not show at all.
std::int32_t elapsed_ms_between(std::uint64_t start_ticks, std::uint64_t now_ticks);

// The seed of one source value, modulo 2^32.
std::uint32_t component_seed(std::uint32_t index_sum, std::int32_t run_multiplier,
                             std::int32_t draw);

// The run multiplier, from the low 32 bits of the calendar time: 1 to 32767.
std::int32_t draw_run_multiplier(std::time_t calendar_time);

// Fills ELEMENT_COUNT elements of each source buffer from the shared
// generator, the vectors with the arrays' very bits.
void fill_sources(std::int32_t run_multiplier, triple* array_a, triple* array_b, xyz* vector_a,
                  xyz* vector_b);

// One whole run: the banner, the six buffers from allocate_zeroed (in the
// manner of calloc), the fill seeded from the low 32 bits of calendar_time,
// both passes timed by read_elapsed_ms and the report on out. Returns the exit
// status: non-zero only when a buffer cannot be obtained, a clock reading
// fails (the clock says why; no figure from it is printed) or out cannot be
// written.
int run_benchmark(std::time_t calendar_time,
                  void* (*allocate_zeroed)(std::size_t count, std::size_t size),
                  std::optional<std::int32_t> (*read_elapsed_ms)(), std::FILE* out);
