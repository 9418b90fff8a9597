// Bounded, redacted copies of server replies and free text for the diagnostics logs, and the
// observation that decides whether and when a reply is described there.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_exchange.h"
#include "core/json_text.h"

namespace wendral::core::diagnostic_response {

// Longest text (in characters) that scrub looks at, and longest reply body (in bytes) summarised.
inline constexpr std::size_t MAX_BODY = 65'536;
// Longest text scrub returns before it cuts and appends "…".
inline constexpr std::size_t MAX_TEXT = 2'048;

using Secrets = std::vector<std::string>;

// Whether an object key names a credential (X-Api-Key, access_token, Set-Cookie, public_key, ...).
bool credential_key(std::string_view key);

// The distinct non-empty texts stored anywhere below credential keys of `value`, longest first.
// Throws ValueError "Credential redaction limits exceeded" past 32,768 values or 64 texts.
std::vector<std::string> credential_values(const Json& value);

// One line of redacted text of at most MAX_TEXT characters and "…": known secrets, tokens,
// authorization credentials, JSON web tokens and credential assignments become "[redacted]",
// addresses "[address]", file paths "[path]"; white space collapses. Anything but text gives
// "[redacted]", text longer than MAX_BODY characters "[oversized text]".
std::string scrub(const Json& value, const Secrets& secrets = {});
std::string scrub_text(std::string_view text, const Secrets& secrets = {});

// The bounded copy of a JSON value: at most 256 values, 12,288 characters of keys and texts, 6
// levels, 63 entries per object and 32 items per array; credential entries redacted, every text
// scrubbed with `secrets` and the texts found under credential keys.
Json clean_response(const Json& value, const Secrets& secrets = {});

// The credentials a request carries (its x-api-key, authorization and cookie header values, then
// the bare credential of a Bearer or Basic authorization), to be redacted from its reply.
Secrets known_secrets(const HttpHeaders& request_headers);

// The diagnostics fields describing one reply body: response_kind and, by kind, response,
// response_bytes and response_omitted_fields. `raw` is nullopt when no read body is available.
Json summary(std::optional<std::string_view> raw, int status, const Secrets& secrets = {});

// Records one http.response event with the given fields (the request's own fields are added by
// whoever made the callback).
using Emit = std::function<void(const Json& fields)>;

// A streamed API reply waiting for the caller to decode its body as JSON. The first capture
// describes the body it then holds; later captures, from any thread, do nothing.
class PendingCapture {
 public:
  PendingCapture(int status, Secrets secrets, Emit emit);
  void capture(const HttpReplyView& reply);

 private:
  int status_;
  Secrets secrets_;
  Emit emit_;
  std::mutex guard_;
  bool done_ = false;
};

// Decides for one reply whether and when it is described: replies outside the API get a marker
// ("excluded"), live event streams another ("live_stream"); an API reply whose body has been read
// is described at once; a streamed API reply only when it is decoded as JSON, through the returned
// capture; otherwise never. Never throws; never reads anything the caller has not read.
std::shared_ptr<PendingCapture> observe(const HttpReplyView& reply, const Secrets& secrets,
                                        std::string_view endpoint, bool stream, const Emit& emit);

}  // namespace wendral::core::diagnostic_response
