#pragma once

#include "fill.h"
#include "xyz.h"

#include <cstdint>

// A timed loop of either form, as the benchmarks take it.
template <typename Element>
using pass = void (*)(const Element* a, const Element* b, Element* sum, std::uint32_t count);

// The timed loops, each a function of its own so that its placement is known and can be
// moved; out of line so that no caller's code blends into them.

// The program's own loops, calling its out-of-line routines.
ARRAYS_VS_CLASSES_OUT_OF_LINE void array_pass(const triple* a, const triple* b, triple* sum,
                                              std::uint32_t count);
ARRAYS_VS_CLASSES_OUT_OF_LINE void vector_pass(const xyz* a, const xyz* b, xyz* sum,
                                               std::uint32_t count);

// The same loops with the additions written in line, free for the compiler to unroll and
// vectorise: the difference is what the call costs.
ARRAYS_VS_CLASSES_OUT_OF_LINE void array_pass_in_line(const triple* a, const triple* b, triple* sum,
                                                      std::uint32_t count);
ARRAYS_VS_CLASSES_OUT_OF_LINE void vector_pass_in_line(const xyz* a, const xyz* b, xyz* sum,
                                                       std::uint32_t count);
