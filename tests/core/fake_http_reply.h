// A reply the diagnostics tests fill in by hand and hand to the HTTP hook's trackers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/http_exchange.h"

namespace wendral::core::test {

class FakeReply final : public HttpReplyView {
 public:
  int status_code = 200;
  HttpHeaders header_list;
  bool complete = true;
  std::optional<std::string> content;
  int status() const override { return status_code; }
  const HttpHeaders& headers() const override { return header_list; }
  bool body_complete() const override { return complete; }
  std::optional<std::string_view> body() const override {
    if (!content) return std::nullopt;
    return std::string_view(*content);
  }
};

}  // namespace wendral::core::test
