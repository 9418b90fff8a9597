// Random identifiers from OpenSSL's generator.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wendral::core {

// A version 4 UUID in lower case with hyphens: "0f8fad5b-d9cb-469f-a165-70867728950e".
std::string uuid4();

// `count` random hexadecimal digits in lower case.
std::string random_hex(std::size_t count);

// `count` random bytes; throws std::runtime_error when the generator fails.
std::vector<unsigned char> random_bytes(std::size_t count);

}  // namespace wendral::core
