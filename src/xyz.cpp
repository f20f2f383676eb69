#include "xyz.h"

#include "code_placement.h"

#include <type_traits>

static_assert(std::is_trivial<xyz>::value && std::is_standard_layout<xyz>::value,
              "xyz must live in zero-filled storage without being constructed");

// Defined apart from the timed loops so that even a compiler that ignores the
// attribute cannot see the bodies there.

ARRAYS_VS_CLASSES_PAD_BEFORE(operator_plus)

xyz xyz::operator+(const xyz& other) const { return {x + other.x, y + other.y, z + other.z}; }

ARRAYS_VS_CLASSES_PAD_BEFORE(add_arrays)

void add_arrays(const float* a, const float* b, float* out)
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
