#pragma once

#include <cstdint>

// One process-wide 32-bit linear congruential generator with a 15-bit output.
// Its state is 1 until the first reseed.

void seed_random(std::uint32_t seed);

// Advances the state and returns a draw from 0 to 32767.
std::int32_t next_random();

// Reseeds, draws once and maps the draw onto [low, high). The result depends on
// the seed and the bounds alone; the state is left as the draw left it.
double random_between(std::uint32_t seed, float low, float high);
