#include "elapsed_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <thread>

// Golden values come from an independent reference of the timing arithmetic,
// not from this code.

struct clock_case {
    std::uint64_t start_ticks;
    std::uint64_t now_ticks;
    std::int32_t expected_ms;
};

void PrintTo(const clock_case& c, std::ostream* os)
{
    *os << "start " << c.start_ticks << " now " << c.now_ticks;
}

class ElapsedMs : public testing::TestWithParam<clock_case> {};

TEST_P(ElapsedMs, IsDefinedForEveryPairOfReadings)
{
    const clock_case& c = GetParam();
    EXPECT_EQ(elapsed_ms_between(c.start_ticks, c.now_ticks), c.expected_ms);
}

constexpr std::uint64_t filetime_2026 = 134'100'000'000'000'000u;
constexpr std::uint64_t ticks_per_day = 864'000'000'000u;
constexpr std::uint64_t uint64_max = ~std::uint64_t{0};

INSTANTIATE_TEST_SUITE_P(
    Readings, ElapsedMs,
    testing::Values(clock_case{filetime_2026, filetime_2026, 0},
                    clock_case{filetime_2026, filetime_2026 + 9'999, 0},
                    clock_case{filetime_2026, filetime_2026 + 10'000, 1},
                    clock_case{filetime_2026, filetime_2026 + 80'049'999, 8004},
                    // The wall clock set back: negative, truncated toward zero.
                    clock_case{filetime_2026, filetime_2026 - 9'999, 0},
                    clock_case{filetime_2026, filetime_2026 - 10'000, -1},
                    clock_case{filetime_2026, filetime_2026 - ticks_per_day, -86'400'000},
                    clock_case{filetime_2026, 0, -1'112'101'888},
                    // Only the low 32 bits of the millisecond count are kept:
                    // readings wrap at 2^31 ms, and 2^32 ms does not show.
                    clock_case{filetime_2026, filetime_2026 + 21'474'836'479'999u, 2'147'483'647},
                    clock_case{0, 21'474'836'480'000u, -2'147'483'647 - 1},
                    clock_case{filetime_2026, filetime_2026 + 30 * ticks_per_day, -1'702'967'296},
                    clock_case{0, (std::uint64_t{1} << 32) * 10'000 + 50'000, 5},
                    // Extremes of the 64-bit counts neither overflow nor trap.
                    clock_case{uint64_max, 0, 0}, clock_case{0, uint64_max, 0},
                    clock_case{0, std::uint64_t{1} << 63, -1'566'804'069}));

namespace {

// The test's own reading of the same wall clock, also taken during start-up.
const std::chrono::system_clock::time_point test_start = std::chrono::system_clock::now();

std::int64_t microseconds_since_test_start()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() -
                                                                 test_start)
        .count();
}

struct real_reading {
    std::int64_t not_before_us;
    std::int64_t ms;
    std::int64_t not_after_us;
};

real_reading read_real_clock()
{
    const std::int64_t before = microseconds_since_test_start();
    const std::optional<std::int32_t> reading = elapsed_ms();
    const std::int64_t after = microseconds_since_test_start();
    EXPECT_TRUE(reading.has_value());
    return {before, reading.value_or(-1), after};
}

} // namespace

TEST(ElapsedClock, CountsRealMillisecondsFromStartUp)
{
    // The first reading comes well after start-up, to tell a start instant
    // read before main from one read at the first reading; the second 1.5 s
    // later, so that both the seconds and the nanoseconds of the clock move.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const real_reading first = read_real_clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const real_reading second = read_real_clock();

    // Whatever else starts up between the two start-up readings.
    constexpr std::int64_t start_up_gap_us = 100'000;
    EXPECT_GE(first.ms * 1000, first.not_before_us - 1000 - start_up_gap_us);
    EXPECT_LE(first.ms * 1000, first.not_after_us + start_up_gap_us);
    // Between two readings of one start instant, only their truncation.
    const std::int64_t elapsed_us = (second.ms - first.ms) * 1000;
    EXPECT_GE(elapsed_us, second.not_before_us - first.not_after_us - 1000);
    EXPECT_LE(elapsed_us, second.not_after_us - first.not_before_us + 1000);
}
