/*
 * Steps one shared state; random_between overwrites it before drawing, so a later next_random
 * continues from that seed.
 */
#include "seeded_random.h"

namespace {

std::uint32_t state = 1;

} // namespace

void seed_random(std::uint32_t seed) { state = seed; }

std::int32_t next_random()
{
    state = state * 214013u + 2531011u;
    // Seed 0 steps to 2531011, whose bits 16 to 30 are 38.
    return static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
}

double random_between(std::uint32_t seed, float low, float high)
{
    seed_random(seed);
    const auto draw = static_cast<double>(next_random());
    // 32768, not 32767: the high bound is never reached.
    return static_cast<double>(low) +
           (draw * (static_cast<double>(high) - static_cast<double>(low))) / 32768.0;
}
