#include "sources.h"

#include "passes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t buffer_bytes = ELEMENT_COUNT_UNSIGNED * sizeof(triple);

// Reads one offset up to its terminator; nothing unless it is all digits.
std::optional<std::size_t> parse_offset(const char*& text, char terminator)
{
    std::size_t value = 0;
    const char* const start = text;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<std::size_t>(*text - '0');
        if (value >= page_bytes) {
            return std::nullopt;
        }
    }
    if (text == start || *text != terminator || value % alignof(float) != 0) {
        return std::nullopt;
    }
    ++text;
    return value;
}

} // namespace

std::optional<buffer_offsets> parse_buffer_offsets(const char* text)
{
    const std::optional<std::size_t> a = parse_offset(text, ',');
    const std::optional<std::size_t> b = a ? parse_offset(text, ',') : std::nullopt;
    const std::optional<std::size_t> sum = b ? parse_offset(text, '\0') : std::nullopt;
    if (!sum) {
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
