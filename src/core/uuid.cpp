/*
 * Draws random bytes from OpenSSL and writes them as lower-case hex, either plain or laid out as a
 * UUID; both text forms go through random_bytes(), so a generator failure reaches their callers as
 * its exception.
 */
#include "core/uuid.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace wendral::core {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // RAND_bytes takes an int; draw large requests in pieces.
  std::size_t done = 0;
  while (done < count) {
    const std::size_t piece = std::min<std::size_t>(count - done, INT_MAX);
    // RAND_bytes returns 1 only on success; any other result must not let the zero-filled buffer
    // pass as random.
    if (RAND_bytes(bytes.data() + done, static_cast<int>(piece)) != 1) {
      throw std::runtime_error("The random number generator failed");
    }
    done += piece;
  }
  return bytes;
}

std::string random_hex(std::size_t count) {
  // Rounds up for odd counts: 5 digits take 3 bytes, which give 6 digits, and the resize below
  // drops the last.
  const std::vector<unsigned char> bytes = random_bytes((count + 1) / 2);
  std::string text;
  text.reserve(count);
  for (unsigned char byte : bytes) {
    text.push_back(HEX_DIGITS[byte >> 4]);
    text.push_back(HEX_DIGITS[byte & 0x0f]);
  }
  text.resize(count);
  return text;
}

std::string uuid4() {
  std::vector<unsigned char> bytes = random_bytes(16);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(HEX_DIGITS[bytes[i] >> 4]);
    text.push_back(HEX_DIGITS[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace wendral::core
