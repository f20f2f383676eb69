#include "whole_number.h"

#include <charconv>
#include <system_error>

std::optional<std::size_t> parse_whole_number(std::string_view text, std::size_t least,
                                              std::size_t most)
{
    // from_chars takes neither a '+' nor a blank, nor a '-' into an unsigned value, and says
    // when the digits overflow it rather than wrap.
    std::size_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value < least || value > most) {
        return std::nullopt;
    }
    return value;
}
