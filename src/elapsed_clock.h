#pragma once

#include <cstdint>
#include <optional>

// Whole milliseconds of wall clock since process start-up, or nothing when the
// clock cannot be read now or could not be at start-up; a failed reading says
// so on stderr, naming the clock.
std::optional<std::int32_t> elapsed_ms();

// The reading of elapsed_ms() for two wall-clock counts in 100-ns units,
// defined for every pair: a clock set back behind the start gives a negative
// count, truncated toward zero. Only the low 32 bits of the quotient are kept,
// so readings wrap 2^31 ms (about 24.8 days) either side of the start, and a
// jump of 2^32 ms (about 49.7 days) does not show at all.
std::int32_t elapsed_ms_between(std::uint64_t start_ticks, std::uint64_t now_ticks);
