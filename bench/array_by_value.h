#pragma once

#include "fill.h"
#include "xyz.h"

#include <array>
#include <cstdint>

// The program's float[3] storage with xyz's way out: the sum returned by value. A C array
// cannot be returned, so the routine returns the same three floats as a std::array.
ARRAYS_VS_CLASSES_OUT_OF_LINE std::array<float, 3> add_arrays_by_value(const float* a,
                                                                       const float* b);

// Its timed loop, storing each returned sum into the array.
ARRAYS_VS_CLASSES_OUT_OF_LINE void array_by_value_pass(const triple* a, const triple* b,
                                                       triple* sum, std::uint32_t count);
