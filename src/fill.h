#pragma once

#include "xyz.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

// How many elements each buffer holds and each pass adds.
constexpr std::int32_t ELEMENT_COUNT = 1000000;
// ELEMENT_COUNT for unsigned indices and sizes, converted once.
constexpr auto ELEMENT_COUNT_UNSIGNED = static_cast<std::uint32_t>(ELEMENT_COUNT);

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

using zeroed_allocator = void* (*)(std::size_t count, std::size_t size);

// Obtains the six blocks of ELEMENT_COUNT elements from allocate_zeroed (in
// the manner of calloc), in order, each published in buffers the moment it
// exists. The first that cannot be obtained is named on stderr and stops the
// rest.
bool obtain_buffers(zeroed_allocator allocate_zeroed);

// The seed of one source value, modulo 2^32.
std::uint32_t component_seed(std::uint32_t index_sum, std::int32_t run_multiplier,
                             std::int32_t draw);

// The run multiplier, from the low 32 bits of the calendar time: 1 to 32767.
std::int32_t draw_run_multiplier(std::time_t calendar_time);

// Fills ELEMENT_COUNT elements of each source buffer from the shared
// generator, the vectors with the arrays' very bits.
void fill_sources(std::int32_t run_multiplier, triple* array_a, triple* array_b, xyz* vector_a,
                  xyz* vector_b);
