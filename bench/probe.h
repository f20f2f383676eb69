#pragma once

#include "xyz.h"

#include <cstdint>

// A fixed computation that touches no buffer, timed beside the forms to tell the machine's
// state: a shared virtual machine's CPU can switch between a fast and a slow state every few
// hundred milliseconds, and a probe chunk's time per step says which one a quad ran in.
inline constexpr std::uint32_t probe_steps = 32000;

// `steps` steps of one dependent chain of 64-bit shifts, exclusive ors and multiplies from
// `seed`, whose last value it returns so that no step can be left out. Out of line, and in a
// unit of its own, so that it is the same code beside every layout of the timed loops.
ARRAYS_VS_CLASSES_OUT_OF_LINE std::uint64_t probe_chain(std::uint64_t seed, std::uint32_t steps);
