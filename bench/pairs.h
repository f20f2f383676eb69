#pragma once

#include "sources.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

// The pair benchmarks time every form within one machine state: each repetition is one quad
// of chunks, every form in the table's order and then back (A B C D D C B A), between two
// probe chunks, and says what each form and the probe cost in it.
inline constexpr int default_pair_quads = 8;
inline constexpr int most_pair_quads = 1000;
// Long enough that the clock's readings around a chunk cost nothing in comparison, short
// enough that a quad rarely spans a change of state.
inline constexpr std::chrono::microseconds chunk_length{500};

template <std::size_t... index>
constexpr auto pair_counters_of(std::index_sequence<index...> /*forms*/)
{
    return std::array<const char*, sizeof...(index) + 2>{
        std::tuple_element_t<index, forms>::counter..., "probe_ns", "passes_per_chunk"};
}

// What the report pairs, per quad: each form's ns per element per pass (FORM_ns), the probe's
// ns per step, and the passes of a chunk. Not rates, so the console leaves them out.
inline constexpr auto pair_counters = pair_counters_of(std::make_index_sequence<form_count>{});

// The passes of each form that make a chunk last about chunk_length, from `rounds` rounds of
// a pass of each of `forms` forms that took `spent`, at least a chunk's time of each form: at
// least 1, at most rounds.
std::uint32_t passes_for_chunk(std::uint32_t rounds, std::chrono::steady_clock::duration spent,
                               std::size_t forms);

// The quads of "N", a whole number from 1 to most_pair_quads; nothing otherwise.
std::optional<int> parse_pair_quads(const char* text);

// pair/call/warm/SIZE for each warm size, `quads` repetitions of one quad each, on the
// prepared sources (which must outlive the run).
void register_pairs(const sources& prepared, int quads);
