/*
 * Table-driven check of parse_whole_number: each row pairs a text and its two inclusive bounds
 * with the value expected back, or nullopt when the text must be refused. The parameterized test
 * runs once per row and compares the whole optional, so a refusal and a parsed 0 stay distinct.
 * The rows at the limit of size_t build their text from that type's width on the platform.
 */
#include "whole_number.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

struct whole_number_case {
    std::string text;
    std::size_t least;
    std::size_t most;
    std::optional<std::size_t> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and puts its text in failure
// messages; the quotes keep a leading or trailing space, or an empty text, visible.
void PrintTo(const whole_number_case& c, std::ostream* os)
{
    *os << '"' << c.text << "\" from " << c.least << " to " << c.most;
}

class ParseWholeNumber : public testing::TestWithParam<whole_number_case> {};

TEST_P(ParseWholeNumber, ReadsPlainDigitsWithinTheBounds)
{
    const whole_number_case& c = GetParam();
    EXPECT_EQ(parse_whole_number(c.text, c.least, c.most), c.expected);
}

constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();

// The largest value's digits, and one past it: its last digit is 5 for any width of size_t.
std::string largest_digits() { return std::to_string(largest); }
std::string past_largest_digits()
{
    std::string digits = largest_digits();
    // Done on the text because largest + 1 would wrap to 0; turning 5 into 6 needs no carry, so
    // 18446744073709551615 becomes 18446744073709551616 where size_t has 64 bits.
    ++digits.back();
    return digits;
}

INSTANTIATE_TEST_SUITE_P(
    // Both bounds and just past them, leading zeros, the largest value and past it (which no
    // bound can let through), and anything but plain digits.
    EachBoundAndMalformed, ParseWholeNumber,
    testing::Values(
        whole_number_case{"0", 0, 4095, 0}, whole_number_case{"4095", 0, 4095, 4095},
        whole_number_case{"4096", 0, 4095, std::nullopt}, whole_number_case{"1", 1, 1000, 1},
        whole_number_case{"0", 1, 1000, std::nullopt}, whole_number_case{"1000", 1, 1000, 1000},
        whole_number_case{"1001", 1, 1000, std::nullopt}, whole_number_case{"0007", 1, 1000, 7},
        whole_number_case{"000", 0, 0, 0}, whole_number_case{largest_digits(), 0, largest, largest},
        whole_number_case{past_largest_digits(), 0, largest, std::nullopt},
        whole_number_case{"99999999999999999999999", 0, largest, std::nullopt},
        whole_number_case{"", 0, 10, std::nullopt}, whole_number_case{"-0", 0, 10, std::nullopt},
        whole_number_case{"-3", 0, 10, std::nullopt}, whole_number_case{"+3", 0, 10, std::nullopt},
        whole_number_case{" 3", 0, 10, std::nullopt}, whole_number_case{"3 ", 0, 10, std::nullopt},
        whole_number_case{"3x", 0, 10, std::nullopt}, whole_number_case{"2.5", 0, 10, std::nullopt},
        whole_number_case{"0x1", 0, 10, std::nullopt},
        whole_number_case{"3,4", 0, 100, std::nullopt}));
