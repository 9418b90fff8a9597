/*
 * Converts between bytes and Base64 text by regrouping bits: decoding gathers six bits per
 * character and emits a byte whenever eight are there, and encoding cuts three bytes into four
 * sextets. Decoding refuses bad text with an empty optional instead of an exception, and the text
 * overload of encoding forwards to the byte one.
 */
#include "core/base64.h"

namespace wendral::core {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length check above makes a non-empty text at least four long, so reading the second last
  // character is in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_end = text.size() - padding;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    const int value = sextet(text[i]);
    if (value < 0) return std::nullopt;  // also an "=" before the end
    // Bits already emitted drift up and fall off the top; only the lowest bit_count bits still
    // matter. For "TWE=", 19 and 22 give 1238 with 12 bits, and 1238 >> 4 emits 77, "M".
    bits = (bits << 6U) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> static_cast<unsigned>(bit_count)) & 0xFFU));
    }
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16U) |
                                (std::uint32_t{bytes[i + 1]} << 8U) | bytes[i + 2];
    out.push_back(ALPHABET[(group >> 18U) & 63U]);
    out.push_back(ALPHABET[(group >> 12U) & 63U]);
    out.push_back(ALPHABET[(group >> 6U) & 63U]);
    out.push_back(ALPHABET[group & 63U]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte gives two characters and "==", two give three and "=".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16U;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8U;
    out.push_back(ALPHABET[(group >> 18U) & 63U]);
    out.push_back(ALPHABET[(group >> 12U) & 63U]);
    out.push_back(rest == 2 ? ALPHABET[(group >> 6U) & 63U] : '=');
    out.push_back('=');
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  return encode_base64(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace wendral::core
