#include "array_by_value.h"

#include "code_placement.h"

// Apart from its loop, as the program's routines are, so that no compiler sees the body there.

ARRAYS_VS_CLASSES_PAD_BEFORE(add_arrays_by_value)

std::array<float, 3> add_arrays_by_value(const float* a, const float* b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
