/*
 * Four loops over `count` elements: two hand each element to a routine or operator, two add the
 * three components in place. A count of 0 writes nothing.
 */
#include "passes.h"

#include "code_placement.h"

ARRAYS_VS_CLASSES_PAD_BEFORE(array_pass)

void array_pass(const triple* a, const triple* b, triple* sum, std::uint32_t count)
{
    for (std::uint32_t q = 0; q < count; ++q) {
        add_arrays(a[q], b[q], sum[q]);
    }
}

ARRAYS_VS_CLASSES_PAD_BEFORE(vector_pass)

void vector_pass(const xyz* a, const xyz* b, xyz* sum, std::uint32_t count)
{
    for (std::uint32_t q = 0; q < count; ++q) {
        sum[q] = a[q] + b[q];
    }
}

void array_pass_in_line(const triple* a, const triple* b, triple* sum, std::uint32_t count)
{
    for (std::uint32_t q = 0; q < count; ++q) {
        sum[q][0] = a[q][0] + b[q][0];
        sum[q][1] = a[q][1] + b[q][1];
        sum[q][2] = a[q][2] + b[q][2];
    }
}

void vector_pass_in_line(const xyz* a, const xyz* b, xyz* sum, std::uint32_t count)
{
    for (std::uint32_t q = 0; q < count; ++q) {
        // The whole element is built before it is stored, whereas the array loop stores each
        // component before reading the next.
        sum[q] = {a[q].x + b[q].x, a[q].y + b[q].y, a[q].z + b[q].z};
    }
}
