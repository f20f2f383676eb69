#include "sources.h"

#include "passes.h"
#include "whole_number.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr std::size_t buffer_bytes = ELEMENT_COUNT_UNSIGNED * sizeof(triple);

// One offset: a whole number of bytes below a page, a multiple of a float's alignment.
std::optional<std::size_t> parse_offset(std::string_view text)
{
    const std::optional<std::size_t> offset = parse_whole_number(text, 0, page_bytes - 1);
    if (!offset || *offset % alignof(float) != 0) {
        return std::nullopt;
    }
    return offset;
}

} // namespace

std::optional<buffer_offsets> parse_buffer_offsets(const char* text)
{
    const std::string_view offsets = text;
    const std::size_t first = offsets.find(',');
    const std::size_t second =
        first == std::string_view::npos ? first : offsets.find(',', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    // A third comma is left in the sum's field, which is then not a whole number.
    const std::optional<std::size_t> a = parse_offset(offsets.substr(0, first));
    const std::optional<std::size_t> b =
        parse_offset(offsets.substr(first + 1, second - first - 1));
    const std::optional<std::size_t> sum = parse_offset(offsets.substr(second + 1));
    if (!a || !b || !sum) {
        return std::nullopt;
    }
    return buffer_offsets{*a, *b, *sum};
}

std::size_t offset_in_page(const void* address)
{
    // Where an address lies in its page is a question about the integer.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<std::uintptr_t>(address) % page_bytes;
}

zeroed_buffer obtain_zeroed(std::size_t bytes, std::optional<std::size_t> page_offset)
{
    if (!page_offset) {
        void* const block = std::calloc(1, bytes);
        return {block, block};
    }
    // Room to reach the next page boundary and the offset past it.
    std::size_t room = bytes + 2 * page_bytes;
    void* const block = std::calloc(1, room);
    void* page = block;
    if (block == nullptr || std::align(page_bytes, bytes + page_bytes, page, room) == nullptr) {
        std::free(block);
        return {};
    }
    return {block, static_cast<char*>(page) + *page_offset};
}

void release(const zeroed_buffer& buffer) { std::free(buffer.block); }

std::optional<sources> prepare_sources(std::optional<buffer_offsets> offsets)
{
    // Assigned, not chosen with ?:, which GCC 12 with link-time optimisation takes for a read
    // of an empty optional's value (maybe-uninitialized).
    std::optional<std::size_t> a_offset;
    std::optional<std::size_t> b_offset;
    std::optional<std::size_t> sum_offset;
    if (offsets) {
        a_offset = offsets->a;
        b_offset = offsets->b;
        sum_offset = offsets->sum;
    }
    const std::array<zeroed_buffer, 6> blocks{
        obtain_zeroed(buffer_bytes, a_offset),     obtain_zeroed(buffer_bytes, b_offset),
        obtain_zeroed(buffer_bytes, a_offset),     obtain_zeroed(buffer_bytes, b_offset),
        obtain_zeroed(buffer_bytes, std::nullopt), obtain_zeroed(buffer_bytes, std::nullopt)};
    for (const zeroed_buffer& block : blocks) {
        if (block.data == nullptr) {
            for (const zeroed_buffer& obtained : blocks) {
                release(obtained);
            }
            return std::nullopt;
        }
    }
    auto* const array_a = static_cast<triple*>(blocks[0].data);
    auto* const array_b = static_cast<triple*>(blocks[1].data);
    auto* const vector_a = static_cast<xyz*>(blocks[2].data);
    auto* const vector_b = static_cast<xyz*>(blocks[3].data);
    auto* const array_sums = static_cast<triple*>(blocks[4].data);
    auto* const vector_sums = static_cast<xyz*>(blocks[5].data);
    fill_sources(draw_run_multiplier(1700000000), array_a, array_b, vector_a, vector_b);
    array_pass(array_a, array_b, array_sums, ELEMENT_COUNT_UNSIGNED);
    vector_pass(vector_a, vector_b, vector_sums, ELEMENT_COUNT_UNSIGNED);
    return sources{{array_a, array_b, vector_sums, sum_offset},
                   {vector_a, vector_b, array_sums, sum_offset},
                   blocks};
}

void release(const sources& prepared)
{
    for (const zeroed_buffer& block : prepared.blocks) {
        release(block);
    }
}

bool matches_other_form(const void* sums, const void* other_form_sums, std::size_t bytes)
{
    return std::memcmp(sums, other_form_sums, bytes) == 0;
}
