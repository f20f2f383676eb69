#pragma once

#include "xyz.h"

#include <cstdint>

// The program's xyz storage with the arrays' way out: the sum written through a pointer.
// out = a + b, component by component.
ARRAYS_VS_CLASSES_OUT_OF_LINE void add_xyz(const xyz* a, const xyz* b, xyz* out);

// Its timed loop, handing the routine each element's place in the result.
ARRAYS_VS_CLASSES_OUT_OF_LINE void xyz_by_pointer_pass(const xyz* a, const xyz* b, xyz* sum,
                                                       std::uint32_t count);
