#include "probe.h"

#include <gtest/gtest.h>

// Golden values from the recurrence worked modulo 2^64 by an independent program (a step
// from 1: 1 * 0x9e3779b97f4a7c15).
TEST(ProbeChain, StepsTheRecurrenceOnceAStepFromTheSeed)
{
    EXPECT_EQ(probe_chain(1, 0), 1u);
    EXPECT_EQ(probe_chain(1, 1), 11400714819323198485u);
    EXPECT_EQ(probe_chain(3, 2), 11743184359930348175u);
    EXPECT_EQ(probe_chain(512, probe_steps), 15106024690612802927u);
}
