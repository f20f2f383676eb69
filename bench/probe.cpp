#include "probe.h"

std::uint64_t probe_chain(std::uint64_t seed, std::uint32_t steps)
{
    // Each step waits for the one before: a shift, an exclusive or and a multiply of latency,
    // nothing for the CPU to overlap. Not affine, so that no compiler can fold several steps
    // into one; unsigned, so that the chain wraps as defined.
    std::uint64_t value = seed;
    for (std::uint32_t step = 0; step < steps; ++step) {
        value = (value ^ (value >> 32)) * 0x9e3779b97f4a7c15u;
    }
    return value;
}
