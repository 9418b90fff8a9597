// Regular-player Wendral contract; never use Admin endpoints as fallback.
//
// What every client of the community API shares: the API base, the named operations, the
// building of an operation's address from the live-feed configuration, the error type of the
// clients and the reading of error replies. Stateless; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/json_text.h"

namespace wendral::api {

class HttpReply;

// Scheme, fixed host and path of the community API, without a trailing slash.
extern const std::string BASE;

// Operation name -> path word below BASE.
inline constexpr std::pair<std::string_view, std::string_view> OPERATIONS[] = {
    {"account", "get_data"},
    {"bank", "getbank"},
    {"transfer", "transfer"},
    {"rovik_reserve", "rovik_reserve"},
    {"rovik_settle", "rovik_settle"},
    {"rovik_refund", "rovik_refund"},
    {"taxis", "taxis"},
    {"buytaxi", "buytaxi"},
    {"packs", "getpacks"},
    {"buypack", "buypack"},
    {"logs", "log-submissions"},
};

// The error of the community API's clients. what() is the user-facing text.
class WendralError : public core::ValueError {
 public:
  explicit WendralError(const std::string& message, std::optional<int> status = std::nullopt,
                        std::optional<double> retry_after = std::nullopt);

  std::optional<int> status() const { return status_; }
  std::optional<double> retry_after() const { return retry_after_; }
  // False exactly for 400, 401, 403 and 404.
  bool retryable() const { return retryable_; }

 private:
  std::optional<int> status_;
  std::optional<double> retry_after_;
  bool retryable_;
};

// The full address of an operation. `config` is the live_feed section (null or empty for none).
// Throws WendralError for a bad server or map selection and a plain core::ValueError for an
// operation it does not know.
std::string endpoint(std::string_view operation, const core::Json& config = core::Json());

// "server1" or "server2" from `server`, else from the older `players_url`.
std::string server_name(const core::Json& config);

// The server's requested delay in seconds from "Retry-After" (seconds or an HTTP date), clamped
// to 0 ... 86,400; none when absent or unreadable. `now` is Unix seconds (absent: the wall clock).
std::optional<double> retry_after(const HttpReply& response,
                                  std::optional<double> now = std::nullopt);
// The same from a header value, for callers and tests without a reply.
std::optional<double> retry_after_value(std::string_view value, double now);

// The user-facing text of an error reply, without the token and web addresses, at most 1,200
// code points.
std::string error_text(HttpReply& response, std::string_view token);

// Returns for status 200; otherwise throws WendralError with error_text, status and retry_after.
void require_ok(HttpReply& response, std::string_view token);

// A decimal number as the API writes it in text: surrounding white space, sign, fraction and
// exponent allowed; "inf" and "nan" give non-finite values. None for anything else.
std::optional<double> parse_real_text(std::string_view text);

}  // namespace wendral::api
