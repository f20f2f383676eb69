#include "probe.h"

#include <gtest/gtest.h>

// Golden values from the recurrence worked modulo 2^64 by an independent program.
TEST(ProbeChain, StepsTheRecurrenceOnceAStepFromTheSeed)
{
    EXPECT_EQ(probe_chain(1, 0), 1u);
    EXPECT_EQ(probe_chain(1, 1), 7806831264735756412u);
    EXPECT_EQ(probe_chain(0, 3), 11166244414315200793u);
    EXPECT_EQ(probe_chain(512, probe_steps), 13997813212325834560u);
}
