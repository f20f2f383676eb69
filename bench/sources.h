#pragma once

#include "fill.h"
#include "forms.h"

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>

constexpr std::size_t page_bytes = 4096;

// Where the two sources and the sum of a pass start within a 4 KiB page, in bytes. Loads
// and stores 4 KiB apart alias in the CPU's memory disambiguation, so their offsets are
// part of a layout as much as the code's addresses are.
struct buffer_offsets {
    std::size_t a;
    std::size_t b;
    std::size_t sum;
};

// Offsets from "A,B,SUM", each a multiple of 4 below 4096; nothing when malformed.
std::optional<buffer_offsets> parse_buffer_offsets(const char* text);

// A zero-filled block, its data page_offset bytes into a page when an offset is given,
// where calloc puts it otherwise. Its pages are fresh: nothing has touched them.
struct zeroed_buffer {
    void* block = nullptr;
    void* data = nullptr;
};

// Where an address lies within its page, in bytes.
std::size_t offset_in_page(const void* address);

zeroed_buffer obtain_zeroed(std::size_t bytes, std::optional<std::size_t> page_offset);
void release(const zeroed_buffer& buffer);

// One form's sources, the first form's sums of them (which every result must match bit for
// bit), and where its result buffers start.
template <typename Element>
struct form {
    const Element* a = nullptr;
    const Element* b = nullptr;
    const void* first_form_sums = nullptr;
    std::optional<std::size_t> sum_offset;
};

template <typename Forms>
struct sources_of;
template <typename... Form>
struct sources_of<std::tuple<Form...>> {
    using type = std::tuple<form<typename Form::element>...>;
};

inline constexpr std::size_t form_count = std::tuple_size_v<forms>;

// The blocks that hold every form's sources: each form's two, then the first form's sums; a form
// that reads an earlier form's sources leaves its own two empty.
using source_blocks = std::array<zeroed_buffer, 2 * form_count + 1>;

// Every form's sources, in the table's order, and their blocks.
struct sources {
    sources_of<forms>::type of_form;
    source_blocks blocks;
};

// The program's fill of ELEMENT_COUNT elements, seeded from a fixed calendar time so that
// every run adds the same numbers. Nothing when a buffer cannot be obtained.
std::optional<sources> prepare_sources(std::optional<buffer_offsets> offsets);
void release(const sources& prepared);

bool matches_first_form(const void* sums, const void* first_form_sums, std::size_t bytes);
