#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// `text` as a whole number from `least` to `most`: plain decimal digits, leading zeros
// allowed, no sign, no blank and nothing after them; nothing otherwise, however many digits.
std::optional<std::size_t> parse_whole_number(std::string_view text, std::size_t least,
                                              std::size_t most);
