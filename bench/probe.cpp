#include "probe.h"

std::uint64_t probe_chain(std::uint64_t seed, std::uint32_t steps)
{
    // Each step waits for the one before: a multiply and an add of latency, nothing for the
    // CPU to overlap. Unsigned, so that the chain wraps as defined.
    std::uint64_t value = seed;
    for (std::uint32_t step = 0; step < steps; ++step) {
        value = value * 6364136223846793005u + 1442695040888963407u;
    }
    return value;
}
