// Base64 (RFC 4648, the standard alphabet with + and /).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wendral::core {

// Strict decoding: the length is a multiple of four, every character is of the alphabet, and "="
// appears only as the one or two last characters. Anything else (blanks, line breaks, a missing or
// misplaced "=", data after the padding) gives nothing; nothing is skipped.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// The standard encoding with "=" padding and no line breaks.
std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

}  // namespace wendral::core
