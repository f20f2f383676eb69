#include "seeded_random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

// Alone in its own program, so that nothing has drawn from the generator
// before it; a death test would need to re-execute the binary, which an
// emulator running a cross build cannot do.
TEST(SeededRandom, FreshProcessDrawsFromStateOne)
{
    std::array<std::int32_t, 5> draws{};
    for (auto& draw : draws) {
        draw = next_random();
    }
    // From an independent reference of the generator.
    EXPECT_EQ(draws, (std::array<std::int32_t, 5>{41, 18467, 6334, 26500, 19169}));
}
