/*
 * Adds two arrays element by element through add_arrays_by_value, copying each returned std::array
 * into a float[3], which cannot be assigned whole.
 */
#include "array_by_value.h"

#include "code_placement.h"

ARRAYS_VS_CLASSES_PAD_BEFORE(array_by_value_pass)

void array_by_value_pass(const triple* a, const triple* b, triple* sum, std::uint32_t count)
{
    for (std::uint32_t q = 0; q < count; ++q) {
        const std::array<float, 3> added = add_arrays_by_value(a[q], b[q]);
        sum[q][0] = added[0];
        sum[q][1] = added[1];
        sum[q][2] = added[2];
    }
}
