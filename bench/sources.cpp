#include "sources.h"

#include "passes.h"
#include "whole_number.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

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

using first_form = std::tuple_element_t<0, forms>;
template <std::size_t index>
using element_of = typename std::tuple_element_t<index, forms>::element;

// The program's fill writes the two forms it runs; a further form reads the very sources of
// the first form of its element type, or gets the arrays' very bits where none has it, and each
// form's sums are checked against the first's, byte for byte.
static_assert(std::is_same_v<element_of<0>, triple> && std::is_same_v<element_of<1>, xyz>,
              "the program's fill writes the first two forms' sources: arrays, then xyz");

// The first form of form `index`'s element type, whose sources it reads: the same bytes at the
// same places, so that the forms differ in their code alone, and no more buffers than types.
template <std::size_t index, std::size_t candidate = 0>
constexpr std::size_t owner_of()
{
    if constexpr (std::is_same_v<element_of<candidate>, element_of<index>>) {
        return candidate;
    } else {
        return owner_of<index, candidate + 1>();
    }
}

template <std::size_t... index>
constexpr std::array<std::size_t, form_count> owners_of(std::index_sequence<index...> /*forms*/)
{
    return {owner_of<index>()...};
}

constexpr std::array<std::size_t, form_count> owners =
    owners_of(std::make_index_sequence<form_count>{});

template <std::size_t... index>
sources_of<forms>::type of_form(const source_blocks& blocks, std::optional<std::size_t> sum_offset,
                                std::index_sequence<index...> /*forms*/)
{
    static_assert(((sizeof(element_of<index>) == sizeof(triple) &&
                    std::is_trivially_copyable_v<element_of<index>>)&&...),
                  "every form's element is three floats, copied as bytes");
    return {form<element_of<index>>{
        static_cast<const element_of<index>*>(blocks.at(2 * owner_of<index>()).data),
        static_cast<const element_of<index>*>(blocks.at(2 * owner_of<index>() + 1).data),
        blocks.back().data, sum_offset}...};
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
    source_blocks blocks{};
    bool obtained = true;
    for (std::size_t index = 0; index < form_count; ++index) {
        if (owners.at(index) == index) {
            blocks.at(2 * index) = obtain_zeroed(buffer_bytes, a_offset);
            blocks.at(2 * index + 1) = obtain_zeroed(buffer_bytes, b_offset);
            obtained = obtained && blocks.at(2 * index).data != nullptr &&
                       blocks.at(2 * index + 1).data != nullptr;
        }
    }
    blocks.back() = obtain_zeroed(buffer_bytes, std::nullopt);
    if (!obtained || blocks.back().data == nullptr) {
        for (const zeroed_buffer& block : blocks) {
            release(block);
        }
        return std::nullopt;
    }
    fill_sources(draw_run_multiplier(1700000000), static_cast<triple*>(blocks[0].data),
                 static_cast<triple*>(blocks[1].data), static_cast<xyz*>(blocks[2].data),
                 static_cast<xyz*>(blocks[3].data));
    for (std::size_t index = 2; index < form_count; ++index) {
        if (owners.at(index) != index) {
            continue;
        }
        std::memcpy(blocks.at(2 * index).data, blocks[0].data, buffer_bytes);
        std::memcpy(blocks.at(2 * index + 1).data, blocks[1].data, buffer_bytes);
    }
    first_form::call(static_cast<const triple*>(blocks[0].data),
                     static_cast<const triple*>(blocks[1].data),
                     static_cast<triple*>(blocks.back().data), ELEMENT_COUNT_UNSIGNED);
    return sources{of_form(blocks, sum_offset, std::make_index_sequence<form_count>{}), blocks};
}

void release(const sources& prepared)
{
    for (const zeroed_buffer& block : prepared.blocks) {
        release(block);
    }
}

bool matches_first_form(const void* sums, const void* first_form_sums, std::size_t bytes)
{
    return std::memcmp(sums, first_form_sums, bytes) == 0;
}
