#pragma once

#include "sources.h"

#include <cstdint>

// Element counts of the warm passes. With three buffers of 12 bytes an element they span
// 18 KiB, 288 KiB, 9 MiB and 34.3 MiB: from L1 to beyond a 32 MiB L3.
constexpr std::int64_t warm_sizes[] = {512, 8192, 262144, ELEMENT_COUNT};

// Each form of the table (forms.h) through the call, and in line where its loop in line is its
// own, warm at every size and cold at ELEMENT_COUNT, all in real time, and the pairs of every
// form through the call, warm, in `pair_quads` quads, on the prepared sources (which must
// outlive the run).
void register_benchmarks(const sources& prepared, int pair_quads);
