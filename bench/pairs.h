#pragma once

#include "sources.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

// The pair benchmarks time both forms within one machine state: each repetition is one
// quad of chunks in ABBA order (array, xyz, xyz, array), between two probe chunks, and says
// what each form and the probe cost in it.
inline constexpr int default_pair_quads = 8;
inline constexpr int most_pair_quads = 1000;
// Long enough that the clock's readings around a chunk cost nothing in comparison, short
// enough that a quad rarely spans a change of state.
inline constexpr std::chrono::microseconds chunk_length{500};

// What the report pairs, per quad: the forms' ns per element per pass, the probe's ns per
// step, and the passes of a chunk. Not rates, so the console leaves them out.
inline constexpr std::array<const char*, 4> pair_counters{"array_ns", "xyz_ns", "probe_ns",
                                                          "passes_per_chunk"};

// The passes of each form that make a chunk last about chunk_length, from `rounds` rounds of
// a pass of each form that took `spent`, at least two chunks' time: at least 1, at most rounds.
std::uint32_t passes_for_chunk(std::uint32_t rounds, std::chrono::steady_clock::duration spent);

// The quads of "N", a whole number from 1 to most_pair_quads; nothing otherwise.
std::optional<int> parse_pair_quads(const char* text);

// pair/call/warm/SIZE for each warm size, `quads` repetitions of one quad each, on the
// prepared sources (which must outlive the run).
void register_pairs(const sources& prepared, int quads);
