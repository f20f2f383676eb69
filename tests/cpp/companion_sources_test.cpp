/*
 * Checks how three comma-separated buffer offsets are parsed, how zero-filled blocks are obtained
 * with or without a page offset, and what a prepared set of sources holds. The first two parts run
 * as parameterized suites, whose case lists supply the input and, where parsing succeeds, the
 * expected offsets. The last part prepares real sources and visits the tuple of forms, comparing
 * addresses, recorded offsets and contents. The tests own what they obtain: blocks and sources go
 * back through release after the last read of them.
 */
#include "sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <tuple>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

struct offsets_case {
    const char* text;
    buffer_offsets expected;
};

// googletest finds this overload by the type of its argument, so it has to stay in the namespace
// of offsets_case.
void PrintTo(const offsets_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseBufferOffsets : public testing::TestWithParam<offsets_case> {};

TEST_P(ParseBufferOffsets, ReadsThreeMultiplesOf4BelowAPage)
{
    const offsets_case& c = GetParam();
    const std::optional<buffer_offsets> parsed = parse_buffer_offsets(c.text);
    // Fatal, since the lines below dereference the optional.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->a, c.expected.a);
    EXPECT_EQ(parsed->b, c.expected.b);
    EXPECT_EQ(parsed->sum, c.expected.sum);
}

// 4092 is the largest multiple of 4 below a page of 4096. Leading zeros leave a number decimal:
// "0004" reads as 4.
INSTANTIATE_TEST_SUITE_P(Good, ParseBufferOffsets,
                         testing::Values(offsets_case{"0,0,0", {0, 0, 0}},
                                         offsets_case{"4,2048,4092", {4, 2048, 4092}},
                                         offsets_case{"4092,0,12", {4092, 0, 12}},
                                         offsets_case{"0004,00,0", {4, 0, 0}}));

class MalformedBufferOffsets : public testing::TestWithParam<const char*> {};

TEST_P(MalformedBufferOffsets, GiveNothing)
{
    EXPECT_FALSE(parse_buffer_offsets(GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    // Too few or too many, empty, at or past a page, not a multiple of 4, not plain digits.
    Malformed, MalformedBufferOffsets,
    testing::Values("", "0,0", "0,0,0,", "0,0,0,0", ",0,0", "0,,0", "0,0,", "4096,0,0", "0,0,4096",
                    "99999999999999999999996,0,0", "2,0,0", "0,4094,0", "0,0,1", "-4,0,0", "+4,0,0",
                    " 4,0,0", "4 ,0,0", "4;0;0", "0x10,0,0", "4,8,12x"));

struct zeroed_case {
    std::size_t bytes;
    // Where the data should start within a 4096-byte page; with none, at the very start of the
    // block.
    std::optional<std::size_t> page_offset;
};

void PrintTo(const zeroed_case& c, std::ostream* os)
{
    *os << c.bytes << " bytes, offset ";
    // None and 0 are different requests, and both occur with 12 bytes, so a failing case has to
    // show which it was.
    if (c.page_offset) {
        *os << *c.page_offset;
    } else {
        *os << "none";
    }
}

class ObtainZeroed : public testing::TestWithParam<zeroed_case> {};

namespace {

// An empty range counts as zero.
bool all_zero(const void* data, std::size_t bytes)
{
    const auto* const first = static_cast<const unsigned char*>(data);
    return std::all_of(first, first + bytes, [](unsigned char byte) { return byte == 0; });
}

} // namespace

TEST_P(ObtainZeroed, GivesZeroFilledDataAtItsOffsetInsideItsBlock)
{
    const zeroed_case& c = GetParam();
    // Memory that was just written and released is what a careless block would reuse.
    const zeroed_buffer dirty = obtain_zeroed(c.bytes, c.page_offset);
    ASSERT_NE(dirty.data, nullptr);
    // A nonzero pattern, so that if the allocator hands this memory out again uncleared, all_zero
    // fails below.
    std::memset(dirty.data, 0xa5, c.bytes);
    // Released before the next two requests, or the allocator could not give them this memory
    // again.
    release(dirty);

    // Both blocks are held until the end, as the overlap check means something only while neither
    // has been released.
    const zeroed_buffer first = obtain_zeroed(c.bytes, c.page_offset);
    const zeroed_buffer second = obtain_zeroed(c.bytes, c.page_offset);
    for (const zeroed_buffer& buffer : {first, second}) {
        ASSERT_NE(buffer.data, nullptr);
        // Where an address lies in its page is a question about the integer.
        // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast)
        const auto block = reinterpret_cast<std::uintptr_t>(buffer.block);
        const auto data = reinterpret_cast<std::uintptr_t>(buffer.data);
        // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
        if (c.page_offset) {
            EXPECT_EQ(data % 4096, *c.page_offset);
        } else {
            EXPECT_EQ(buffer.data, buffer.block);
        }
        EXPECT_GE(data, block);
#if defined(__GLIBC__)
        // glibc may grant more than was asked for, so this bounds the data by the block's usable
        // size, not by the size requested.
        EXPECT_LE(data + c.bytes, block + malloc_usable_size(buffer.block));
#endif
        EXPECT_TRUE(all_zero(buffer.data, c.bytes));
    }
    // Two blocks held at once are two blocks.
    const auto* const first_data = static_cast<const char*>(first.data);
    const auto* const second_data = static_cast<const char*>(second.data);
    // Half-open ranges are disjoint when one ends at or before the other's start; blocks that
    // merely touch pass.
    EXPECT_TRUE(first_data + c.bytes <= second_data || second_data + c.bytes <= first_data);
    release(first);
    release(second);
}

// 12 bytes at offset 4092 run to 4104, 8 bytes into the next page, so the data may cross a page
// boundary.
INSTANTIATE_TEST_SUITE_P(Blocks, ObtainZeroed,
                         testing::Values(zeroed_case{12, std::nullopt}, zeroed_case{12, 0},
                                         zeroed_case{12, 4}, zeroed_case{12, 4092},
                                         zeroed_case{8192, 2048},
                                         zeroed_case{12000000, std::nullopt},
                                         zeroed_case{12000000, 0}, zeroed_case{12000000, 4092}));

namespace {

// Where an address lies in its page is a question about the integer.
std::size_t page_offset_of(const void* address)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<std::uintptr_t>(address) % 4096;
}

} // namespace

// The forms' structs differ in type, so std::apply unpacks the tuple and each braced pack becomes
// a list to loop over. Sources a and b are checked by their addresses, the sums by the offset
// recorded for them.
TEST(PrepareSources, PutsEveryFormsSourcesAtTheOffsetsGivenAndTheirSumsToFollow)
{
    const std::optional<sources> prepared = prepare_sources(buffer_offsets{64, 128, 192});
    ASSERT_TRUE(prepared.has_value());
    std::apply(
        [](const auto&... in) {
            for (const std::size_t a : {page_offset_of(in.a)...}) {
                EXPECT_EQ(a, 64u);
            }
            for (const std::size_t b : {page_offset_of(in.b)...}) {
                EXPECT_EQ(b, 128u);
            }
            for (const std::optional<std::size_t>& sum : {in.sum_offset...}) {
                EXPECT_EQ(sum, std::optional<std::size_t>(192));
            }
        },
        prepared->of_form);
    release(*prepared);
}

TEST(PrepareSources, LeavesEveryBufferWhereCallocPutsItWithoutOffsets)
{
    const std::optional<sources> prepared = prepare_sources(std::nullopt);
    ASSERT_TRUE(prepared.has_value());
    // A slot whose data is null passes only if its block is null too.
    for (const zeroed_buffer& block : prepared->blocks) {
        EXPECT_EQ(block.data, block.block);
    }
    std::apply(
        [](const auto&... in) {
            for (const std::optional<std::size_t>& sum : {in.sum_offset...}) {
                EXPECT_FALSE(sum.has_value());
            }
        },
        prepared->of_form);
    release(*prepared);
}

namespace {

// Bytes of ELEMENT_COUNT elements of three floats.
constexpr std::size_t source_bytes = std::size_t{ELEMENT_COUNT_UNSIGNED} * 3 * sizeof(float);

// A float's bits, so that two floats compare as the bytes they are.
std::uint32_t bits_of(float value)
{
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value, "a float is 32 bits");
    // Comparing with == would take 0.0 and -0.0 for equal, and a NaN for different from itself.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

TEST(PrepareSources, GivesEveryFormTheFirstFormsBitsAndTheFirstFormsSumsOfThem)
{
    const std::optional<sources> prepared = prepare_sources(std::nullopt);
    ASSERT_TRUE(prepared.has_value());
    const auto& first = std::get<0>(prepared->of_form);
    std::apply(
        [&first](const auto&... in) {
            for (const void* a : {static_cast<const void*>(in.a)...}) {
                // Compared as raw bytes because the element type varies between forms; this relies
                // on three floats lying without padding in each.
                EXPECT_EQ(std::memcmp(a, static_cast<const void*>(first.a), source_bytes), 0);
            }
            for (const void* b : {static_cast<const void*>(in.b)...}) {
                EXPECT_EQ(std::memcmp(b, static_cast<const void*>(first.b), source_bytes), 0);
            }
            for (const void* sums : {in.first_form_sums...}) {
                // The same pointer, not equal contents, so checking the first form's sums below
                // covers the other forms as well.
                EXPECT_EQ(sums, first.first_form_sums);
            }
        },
        prepared->of_form);
    // The sums are the sources' sums, added here component by component.
    const auto* const sums = static_cast<const triple*>(first.first_form_sums);
    // Mismatches are counted and asserted once, so a bad fill gives one failure with a total
    // instead of up to three for each element.
    std::size_t wrong = 0;
    for (std::size_t q = 0; q < ELEMENT_COUNT_UNSIGNED; ++q) {
        for (std::size_t k = 0; k < 3; ++k) {
            // Stored as a float, so the sum is rounded to 32 bits before its bits are compared.
            const float expected = first.a[q][k] + first.b[q][k];
            wrong += bits_of(sums[q][k]) != bits_of(expected) ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0u);
    // Sources that are not all zero: a fill that wrote nothing would add up too.
    EXPECT_FALSE(all_zero(first.a, source_bytes));
    EXPECT_FALSE(all_zero(first.b, source_bytes));
    release(*prepared);
}
