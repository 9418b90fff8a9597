// SHA-256 over bytes that arrive in pieces (OpenSSL), and the one-shot hexadecimal digest.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace wendral::core {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the digest is finished and cannot be fed further.
  std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// 64 lower-case hexadecimal digits of the SHA-256 digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace wendral::core
