/*
 * Owns the six global blocks and gives the source ones their values. Each source value reseeds the
 * one shared generator with a seed built from a draw on the state its predecessor left, so the
 * order of the draws is part of the result.
 */
#include "fill.h"

#include "seeded_random.h"
#include "xyz.h"

#include <cstdio>

run_buffers buffers;

namespace {

template <typename Element>
bool obtain(zeroed_allocator allocate_zeroed, Element*& buffer, const char* name)
{
    buffer = static_cast<Element*>(allocate_zeroed(ELEMENT_COUNT_UNSIGNED, sizeof(Element)));
    if (buffer == nullptr) {
        std::fprintf(stderr, "arrays_vs_classes: cannot obtain %s (%zu bytes)\n", name,
                     ELEMENT_COUNT_UNSIGNED * sizeof(Element));
    }
    return buffer != nullptr;
}

float random_component(std::uint32_t seed)
{
    // The narrowing is exact: a value is a whole multiple of 25/4096 that fits a float's
    // significand, as draw 38 gives -99.76806640625.
    return static_cast<float>(random_between(seed, -100.0f, 100.0f));
}

} // namespace

bool obtain_buffers(zeroed_allocator allocate_zeroed)
{
    return obtain(allocate_zeroed, buffers.array_a, "array_a") &&
           obtain(allocate_zeroed, buffers.array_b, "array_b") &&
           obtain(allocate_zeroed, buffers.array_sum, "array_sum") &&
           obtain(allocate_zeroed, buffers.vector_a, "vector_a") &&
           obtain(allocate_zeroed, buffers.vector_b, "vector_b") &&
           obtain(allocate_zeroed, buffers.vector_sum, "vector_sum");
}

std::uint32_t component_seed(std::uint32_t index_sum, std::int32_t run_multiplier,
                             std::int32_t draw)
{
    // Unsigned factors wrap; signed ones would overflow, which is undefined.
    return index_sum * static_cast<std::uint32_t>(run_multiplier) *
           static_cast<std::uint32_t>(draw);
}

std::int32_t draw_run_multiplier(std::time_t calendar_time)
{
    // The cast truncates: time 0 draws 38, which maps to 38.9988 and gives 38.
    return static_cast<std::int32_t>(
        random_between(static_cast<std::uint32_t>(calendar_time), 1.0f, 32768.0f));
}

void fill_sources(std::int32_t run_multiplier, triple* array_a, triple* array_b, xyz* vector_a,
                  xyz* vector_b)
{
    for (std::uint32_t i = 0; i < ELEMENT_COUNT_UNSIGNED; ++i) {
        for (std::uint32_t j = 0; j < 3; ++j) {
            // The draw is taken before random_component reseeds, and a comes before b; swapping
            // the two lines changes the values.
            array_a[i][j] = random_component(component_seed(i + j, run_multiplier, next_random()));
            array_b[i][j] = random_component(component_seed(i + j, run_multiplier, next_random()));
        }
        vector_a[i] = {array_a[i][0], array_a[i][1], array_a[i][2]};
        vector_b[i] = {array_b[i][0], array_b[i][1], array_b[i][2]};
    }
}
