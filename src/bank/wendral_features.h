// The client side of the community's feature API: vehicle tracking and shares, SOS requests and
// their actions, the SOS alert setting and tips to ride drivers. Each operation kind has a fixed
// method, path and body shape (`spec`); a request leaves the program only through the feature
// journal (feature_ledger.h), which calls `send`; `receipt` judges every reply strictly; `read`
// fetches the feature data page by page. Every call blocks on the network and runs on a worker
// thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/account_identity.h"
#include "api/wendral_api.h"
#include "bank/bank_client.h"
#include "bank/journal_states.h"
#include "core/json_text.h"
#include "store/connection.h"

namespace wendral::bank {

// Read kinds and their paths under the API base ("sos_one" is "sos/" + the request ID).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> READS = {{
    {"tracking", "tracking/vehicles"},
    {"shares", "tracking/shares"},
    {"sos", "sos"},
    {"preferences", "sos/preferences"},
}};
// The unresolved states of every money journal of the store.
inline constexpr std::array<std::string_view, 5> UNRESOLVED = ACTIVE;
inline constexpr std::array<std::string_view, 2> FINAL = {"completed", "rejected"};
// The feature operations that move coins; at most one of them may be unresolved per account,
// across every money journal of the store.
inline constexpr std::array<std::string_view, 6> MONEY = {"tracking_activate",  "sos_create",
                                                          "sos_confirm",        "sos_cancel",
                                                          "sos_cancel_confirm", "rovik_tip"};
inline constexpr std::array<std::string_view, 8> SOS_ACTION_KINDS = {
    "sos_accept",         "sos_complete", "sos_confirm",  "sos_cancel",
    "sos_cancel_confirm", "sos_dispute",  "sos_withdraw", "sos_withdraw_confirm"};

bool is_money_kind(std::string_view kind);

// The outcome of one attempt to send a feature operation.
struct FeatureReply {
  std::string state;  // "unknown", "pending", "review_required", "completed" or "rejected"
  core::Json payload = core::Json::object();  // the checked receipt record
  std::string message;
  std::optional<int> http;
  double retry_after = 0.0;

  bool operator==(const FeatureReply& other) const;
};

struct FeatureRoute {
  std::string method;
  std::string path;  // under the API base, without a leading slash
  bool operator==(const FeatureRoute&) const = default;
};

// A server reference: text of 1 to 128 ASCII letters, digits, "_" and "-", unchanged.
std::string identifier(const core::Json& value);
// A coin amount from 1 to MAX_AMOUNT (a JSON integer).
std::int64_t whole(const core::Json& value);
// The trimmed text of 1 to `limit` UTF-16 units without control characters (line feed, carriage
// return and tab allowed).
std::string description(const core::Json& value, std::size_t limit = 500);
// The method and path of a valid feature request; never alters the body. Refusals are
// WendralError; a phone number's own refusal passes as its core::ValueError.
FeatureRoute spec(std::string_view kind, const core::Json& body, std::string_view resource = "");
// The full address of a route: BASE + "/" + path.
std::string request_url(const FeatureRoute& route);

// The verdict on one reply: "completed" only with every field proved, "rejected" only with the
// whole proof of a refusal without charge. Pure; never throws for a reply's content.
FeatureReply receipt(std::string_view kind, const core::Json& body, std::string_view resource,
                     const std::optional<core::Json>& payload, int http,
                     const api::PlayerIdentity& identity,
                     const std::optional<std::string>& request_id);

// One attempt at a saved feature request under its saved key. Raises only before sending (the
// request, the key, the account check); afterwards it always returns a reply.
FeatureReply send(const BankAccess& access, const api::PlayerIdentity& identity,
                  std::string_view kind, const core::Json& body, std::string_view key,
                  std::string_view resource = "");

// One read kind ("tracking", "shares", "sos", "preferences", "sos_one"), validated; the SOS list
// is merged over its pages.
core::Json read(const BankAccess& access, const api::PlayerIdentity& identity,
                std::string_view kind, const std::optional<std::string>& resource = std::nullopt);
// One page of a read kind, checked by kind.
core::Json validate_read(std::string_view kind, const core::Json& data);

// The SOS requests of several pages merged by "id": a record replaces the one held when its
// revision is at least as high; each id keeps the place where it first appeared.
class SosPages {
 public:
  // Adds the "requests" of one validated page.
  void add(const core::Json& requests);
  std::size_t size() const noexcept { return merged_.size(); }
  core::Json requests() const { return core::Json(merged_); }

 private:
  std::vector<core::Json> merged_;
  std::unordered_map<std::string, std::size_t> positions_;
};

}  // namespace wendral::bank

namespace wendral::bank::wendral_features {

// Whether the account has a live (not archived) feature request of a money kind in an unresolved
// state; false while the store has no feature table. A store that predates `archived_at` counts
// every such row. Reads only, on the caller's connection and inside its transaction.
bool has_unresolved(store::Connection& db, std::string_view discord_id);

}  // namespace wendral::bank::wendral_features
