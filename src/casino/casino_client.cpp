#include "casino/casino_client.h"

#include <algorithm>
#include <array>
#include <exception>

#include "api/http_session.h"
#include "api/phone_address.h"
#include "api/zone_client.h"
#include "casino/receipt_values.h"
#include "casino/slot_catalog.h"
#include "casino/slot_receipts.h"
#include "core/build_hosts.h"
#include "core/endpoint_label.h"
#include "core/json_values.h"
#include "core/text_pattern.h"
#include "core/unreadable_file.h"
#include "core/uuid.h"
#include "core/wendral_diagnostics.h"
#include "store/damaged_file.h"
#include "store/journal_table.h"
#include "store/schema.h"
#include "store/store_error.h"
#include "store/transaction.h"

namespace wendral::casino {

namespace {

constexpr std::string_view UNKNOWN_REQUEST = "Unknown casino request.";
constexpr std::string_view SIGN_IN = "Sign in before a casino action.";
constexpr std::string_view UNREACHABLE =
    "Could not reach the casino. Retry the saved request if one was sent.";
constexpr std::string_view UNREADABLE = "Casino reply could not be read. Retry the saved request.";
constexpr std::string_view INVALID = "Casino returned an invalid reply.";
constexpr std::string_view UNAVAILABLE = "Casino unavailable. Retry the saved request.";
constexpr std::string_view OTHER_ACCOUNT =
    "Sign in to the original casino account to recover this request.";
constexpr std::string_view SPIN_MISMATCH =
    "Spin receipt did not match. Retry the saved spin to recover its result.";
constexpr std::string_view BUNKER_MISMATCH =
    "Bunker receipt did not match. Retry the saved request.";
constexpr std::string_view FUNDING_MISMATCH =
    "Funding receipt did not match. Keep the saved request for staff.";

const core::TextPattern& route_pattern() {
  static const core::TextPattern pattern(ROUTE_PATTERN);
  return pattern;
}

// The value as text (absent: empty; a number: its digits) matched as a whole.
bool text_matches(const core::TextPattern& pattern, const core::Json& value) {
  return pattern.full_match(value.is_null() ? std::string() : core::json_text_form(value));
}

bool spin_id_ok(const core::Json& value) {
  static const core::TextPattern pattern("[a-f0-9]{32}");
  return text_matches(pattern, value);
}

bool transfer_id_ok(const core::Json& value) {
  static const core::TextPattern pattern("[A-Za-z0-9_-]{16,128}");
  return text_matches(pattern, value);
}

using receipt_values::member;

bool is_funding_route(std::string_view route) {
  return route == "account/deposit" || route == "account/withdraw";
}

std::string replace_all(std::string text, std::string_view token) {
  if (token.empty()) return text;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, from)) {
    out.append(text, from, at - from);
    out += "[redacted]";
    from = at + token.size();
  }
  out.append(text, from);
  return out;
}

}  // namespace

const std::string& base_url() {
  static const std::string url =
      "https://" + std::string(core::build_hosts::SERVICE_HOST) + ":9443/api/v2/wendral/casino/";
  return url;
}

bool known_route(std::string_view route) { return route_pattern().full_match(route); }

core::Json redact_token(const core::Json& value, std::string_view token) {
  if (token.empty()) return value;
  if (value.is_string()) return replace_all(value.get<std::string>(), token);
  if (value.is_array()) {
    core::Json out = core::Json::array();
    for (const core::Json& item : value) out.push_back(redact_token(item, token));
    return out;
  }
  if (value.is_object()) {
    core::Json out = core::Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[replace_all(it.key(), token)] = redact_token(it.value(), token);
    }
    return out;
  }
  return value;
}

CasinoReply request(const bank::BankAccess& access, std::string_view method,
                    std::string_view route, const PostParts& post) {
  if (!known_route(route)) throw CasinoError(std::string(UNKNOWN_REQUEST));
  const bool is_post = method == "POST";
  if (is_post && post.identity == nullptr) throw CasinoError(std::string(SIGN_IN));
  try {
    api::HttpSession session(api::ProxyUse::none);  // nothing from the environment
    core::HttpHeaders headers = is_post ? bank::account_headers(access, *post.identity)
                                        : api::api_headers(access.config, access.credentials);
    if (method == "GET" && (route == "tables" || route == "roulette/tables")) {
      api::set_header(headers, "X-Casino-Table-Tiers", "1");
    }
    api::HttpRequest http;
    http.method = std::string(method);
    http.url = base_url() + std::string(route);
    if (is_post) {
      api::set_header(headers, "Content-Type", "application/json");
      api::set_header(headers, "Idempotency-Key", post.key);
      if (slot_catalog::is_spin_route(route)) {
        api::set_header(headers, "X-Casino-Paytable-Version", std::to_string(post.slot_version));
      }
      http.body = std::string(post.body_text);
    }
    const std::string token(core::find_header(headers, "x-api-key").value_or(""));
    http.headers = std::move(headers);
    http.connect_timeout_seconds = 5.0;
    http.read_timeout_seconds = 30.0;
    http.stop = access.stop;
    api::HttpResponse reply = session.send(http);
    core::Json data;
    try {
      data = reply.json();
    } catch (const std::exception&) {
      throw CasinoError(std::string(UNREADABLE));
    }
    if (!data.is_object()) throw CasinoError(std::string(INVALID));
    data = redact_token(data, token);
    const int status = reply.status();
    if (std::find(ACCEPTED_STATUSES.begin(), ACCEPTED_STATUSES.end(), status) ==
        ACCEPTED_STATUSES.end()) {
      throw CasinoError(std::string(UNAVAILABLE));
    }
    return CasinoReply{std::move(data), status};
  } catch (const CasinoError&) {
    throw;
  } catch (const std::exception&) {
    throw CasinoError(std::string(UNREACHABLE));
  }
}

void legacy_spin(const core::Json& data, const core::Json& spin, const core::Json& amount) {
  static constexpr std::array<std::pair<std::string_view, std::int64_t>, 6> symbols = {
      {{"ammo", 1}, {"battery", 2}, {"medkit", 5}, {"fuel", 10}, {"gold", 25}, {"phone", 100}}};
  const auto fail = [] { throw CasinoError(std::string(SPIN_MISMATCH)); };
  using receipt_values::integer;
  const auto balance = integer(member(data, "balance"));
  if (!balance || *balance < 0) fail();
  const core::Json& test_mode = member(data, "test_mode");
  if (!test_mode.is_boolean() || test_mode.get<bool>()) fail();
  if (!spin.is_object()) fail();
  const auto bet = integer(member(spin, "amount"));
  if (!bet || !core::json_equal(member(spin, "amount"), amount)) fail();
  if (!spin_id_ok(member(spin, "spin_id"))) fail();
  const core::Json& version = member(spin, "paytable_version");
  if (!core::json_equal(member(spin, "machine_id"), "loot")) fail();
  const bool v1 = core::json_equal(version, 1);
  if (!v1 && !core::json_equal(version, 2)) fail();
  const core::Json& reels = member(spin, "reels");
  if (!reels.is_array() || reels.size() != (v1 ? 3U : 5U)) fail();
  std::vector<std::int64_t> values;
  for (const core::Json& reel : reels) {
    const auto found = std::find_if(symbols.begin(), symbols.end(), [&](const auto& entry) {
      return reel.is_string() && reel.get_ref<const std::string&>() == entry.first;
    });
    if (found == symbols.end()) fail();
    values.push_back(found->second);
  }
  const auto multiplier = integer(member(spin, "multiplier"));
  static constexpr std::array<std::int64_t, 7> allowed = {0, 1, 2, 5, 10, 25, 100};
  if (!multiplier || std::find(allowed.begin(), allowed.end(), *multiplier) == allowed.end()) {
    fail();
  }
  const core::Json& jackpot_value = member(spin, "jackpot_payout");
  const auto jackpot = jackpot_value.is_null() ? std::optional<std::int64_t>(0) : integer(jackpot_value);
  if (!jackpot || *jackpot < 0) fail();
  if (*jackpot > 0 && *multiplier != 100) fail();
  std::int64_t expected_payout = 0;
  if (__builtin_mul_overflow(*bet, *multiplier, &expected_payout) ||
      __builtin_add_overflow(expected_payout, *jackpot, &expected_payout)) {
    fail();
  }
  const auto payout = integer(member(spin, "payout"));
  if (!payout || *payout != expected_payout) fail();
  std::int64_t expected_profit = 0;
  if (__builtin_sub_overflow(*payout, *bet, &expected_profit)) fail();
  const auto profit = integer(member(spin, "profit"));
  if (!profit || *profit != expected_profit) fail();
  const bool same = std::all_of(values.begin(), values.end(),
                                [&](std::int64_t value) { return value == values.front(); });
  if (*multiplier != (same ? values.front() : 0)) fail();
}

void check_reply(std::string_view route, const core::Json& saved_body, const core::Json& earlier,
                 const core::Json& data, int status) {
  if (slot_catalog::is_spin_route(route) && status == 200) {
    const core::Json& spin = member(data, "spin");
    const core::Json& amount = member(saved_body, "amount");
    if (spin.is_object() && core::json_equal(member(spin, "paytable_version"), 3)) {
      const std::string_view rest = route.substr(route.find('/') + 1);
      const std::string_view machine = rest.substr(0, rest.find('/'));
      if (!slot_receipts::valid(data, saved_body, machine)) {
        throw CasinoError(std::string(SPIN_MISMATCH));
      }
    } else if (route == "slots/loot/spins") {
      legacy_spin(data, spin, amount);
    } else {
      throw CasinoError(std::string(BUNKER_MISMATCH));
    }
  }
  if (is_funding_route(route)) {
    const core::Json& transfer = member(data, "transfer");
    if (core::json_truthy(transfer)) {
      const core::Json& before = member(earlier, "transfer");
      const std::string_view direction = route.substr(route.rfind('/') + 1);
      const bool matches =
          transfer.is_object() && core::json_equal(member(transfer, "direction"), direction) &&
          member(transfer, "amount").is_number_integer() &&
          core::json_equal(member(transfer, "amount"), member(saved_body, "amount")) &&
          transfer_id_ok(member(transfer, "transfer_id")) &&
          !(before.is_object() && !before.empty() &&
            !core::json_equal(member(before, "transfer_id"), member(transfer, "transfer_id")));
      if (!matches) throw CasinoError(std::string(FUNDING_MISMATCH));
    }
  }
}

bool terminal_reply(std::string_view route, const core::Json& data, int status) {
  if (is_funding_route(route)) {
    // A transfer that is no object reads as no transfer: only a final status or error ends it.
    const core::Json& transfer_status = member(member(data, "transfer"), "status");
    if (core::json_equal(transfer_status, "completed") ||
        core::json_equal(transfer_status, "rejected")) {
      return true;
    }
    const core::Json& error = member(data, "error");
    for (const std::string_view code :
         {"invalid_amount", "invalid_request_id", "invalid_request", "insufficient_funds"}) {
      if (core::json_equal(error, code)) return true;
    }
    return false;
  }
  return status == 200 || status == 400 || status == 403 || status == 404 || status == 409;
}

// --- journal ----------------------------------------------------------------------------------

namespace {

constexpr std::string_view CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS actions(\n"
    "            key TEXT PRIMARY KEY, owner TEXT NOT NULL, route TEXT NOT NULL, body TEXT NOT NULL,\n"
    "            state TEXT NOT NULL, response TEXT, created REAL NOT NULL, updated REAL NOT NULL)";
constexpr std::string_view ADD_API_VERSION =
    "ALTER TABLE actions ADD COLUMN api_version INTEGER NOT NULL DEFAULT 1";
// The final status of the stored reply, so a done row replays with the status it ended on.
constexpr std::string_view ADD_STATUS = "ALTER TABLE actions ADD COLUMN status INTEGER";
constexpr std::string_view SELECT_PENDING =
    "SELECT * FROM actions WHERE owner=? AND state='pending' ORDER BY created";
constexpr std::string_view INSERT_ROW =
    "INSERT INTO actions (key, owner, route, body, state, response, created, updated, "
    "api_version) VALUES (?,?,?,?,?,?,?,?,?)";
constexpr std::string_view SELECT_BY_KEY = "SELECT * FROM actions WHERE key=?";
constexpr std::string_view SELECT_TO_RUN = "SELECT * FROM actions WHERE key=? AND owner=?";

const store::JournalTable& journal_table() {
  static const store::JournalTable table("actions", "key", "state", {"done"});
  return table;
}

ActionRow action_row(const store::Row& row) {
  ActionRow out;
  out.key = row.get<std::string>("key");
  out.owner = row.get<std::string>("owner");
  out.route = row.get<std::string>("route");
  out.body = row.get<std::string>("body");
  out.state = row.get<std::string>("state");
  out.response = row.get<std::optional<std::string>>("response");
  out.created = row["created"].real();
  out.updated = row["updated"].real();
  out.api_version = row.get<std::int64_t>("api_version");
  out.status = row.get<std::optional<std::int64_t>>("status");
  return out;
}

void record(std::string_view name, const ActionRow& row, core::Json extra) {
  core::Json fields = core::Json::object();
  fields["endpoint"] = core::diagnostics::endpoint_label(base_url() + row.route);
  fields["request_ref"] = row.key;
  for (auto it = extra.begin(); it != extra.end(); ++it) fields[it.key()] = it.value();
  core::diagnostics::event(name, fields);
}

// The stored answer of a done row: its kept status, else 409 for an error or a rejected
// transfer and 200 otherwise.
CasinoReply stored_answer(const ActionRow& row) {
  core::Json data = core::parse_json(row.response.value_or("{}"));
  if (row.status) return CasinoReply{std::move(data), static_cast<int>(*row.status)};
  const core::Json& transfer = member(data, "transfer");
  const bool rejected = transfer.is_object() && core::json_equal(member(transfer, "status"), "rejected");
  const int status = core::json_truthy(member(data, "error")) || rejected ? 409 : 200;
  return CasinoReply{std::move(data), status};
}

}  // namespace

Actions::Actions(std::optional<std::filesystem::path> path, store::OpenOptions options,
                 const core::Clock& clock)
    : path_(std::move(path)), options_(std::move(options)), clock_(&clock) {}

std::filesystem::path Actions::path_for(const api::PlayerIdentity& identity) const {
  if (path_) return *path_;
  return api::history_path(identity.steam_id).parent_path() / ACTIONS_FILE;
}

JournalUnreadable::JournalUnreadable(const std::filesystem::path& file)
    : CasinoError(core::unreadable_file_text(
          "casino requests", file, "No casino request can be made while it cannot be read.")) {}

namespace {

// Runs `body` on the journal file `path`; a store failure there throws JournalUnreadable when
// the file proves damaged, and passes unchanged otherwise.
template <typename Body>
auto on_journal_file(const std::filesystem::path& path, Body&& body) {
  try {
    return body();
  } catch (const store::StoreError&) {
    if (store::is_damaged(path)) throw JournalUnreadable(path);
    throw;
  }
}

}  // namespace

store::Connection Actions::connect(const api::PlayerIdentity& identity) const {
  const std::filesystem::path path = path_for(identity);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  return on_journal_file(path, [&] {
    store::Connection connection(path, options_);
    connection.execute(CREATE_TABLE);
    if (!store::has_column(connection, "actions", "api_version") ||
        !store::has_column(connection, "actions", "status")) {
      store::Transaction transaction(connection);
      // Looked at again under the write lock, so concurrent openers add each column once.
      if (!store::has_column(connection, "actions", "api_version")) {
        connection.execute(ADD_API_VERSION);
      }
      if (!store::has_column(connection, "actions", "status")) connection.execute(ADD_STATUS);
      transaction.commit();
    }
    return connection;
  });
}

std::vector<ActionRow> Actions::records(const api::PlayerIdentity& identity) const {
  store::Connection connection = connect(identity);
  return on_journal_file(path_for(identity), [&] {
    std::vector<ActionRow> rows;
    for (const store::Row& row : connection.query(SELECT_PENDING, {identity.steam_id})) {
      rows.push_back(action_row(row));
    }
    return rows;
  });
}

ActionRow Actions::prepare(const api::PlayerIdentity& identity, std::string_view route,
                           const core::Json& body) const {
  const std::string key = core::uuid4();
  const double now = clock_->wall_seconds();
  const std::string body_text = core::to_json_text(body);
  const std::int64_t version = slot_catalog::is_spin_route(route) ? 3 : 1;
  store::Connection connection = connect(identity);
  {
    store::Transaction transaction(connection);
    connection.execute(INSERT_ROW, {key, identity.steam_id, route, body_text, "pending", nullptr,
                                    now, now, version});
    transaction.commit();
  }
  const auto stored = connection.query_row(SELECT_BY_KEY, {key});
  if (!stored) throw std::logic_error("saved casino action vanished");
  ActionRow row = action_row(*stored);
  record("casino.action_saved", row, {{"state", "pending"}});
  return row;
}

CasinoReply Actions::run(const api::PlayerIdentity& identity, std::string_view key,
                         const bank::BankAccess& access) const {
  ActionRow row;
  {
    store::Connection connection = connect(identity);
    const auto found = connection.query_row(SELECT_TO_RUN, {key, identity.steam_id});
    if (!found) throw CasinoError(std::string(OTHER_ACCOUNT));
    row = action_row(*found);
  }
  record("casino.action_run", row, {{"state", row.state}});
  if (row.state == "done") return stored_answer(row);

  const bool spin = slot_catalog::is_spin_route(row.route);
  PostParts post{row.body, row.key, &identity,
                 spin ? static_cast<int>(row.api_version) : 3};
  CasinoReply reply = request(access, "POST", row.route, post);

  const core::Json saved_body = core::parse_json(row.body);
  const core::Json earlier =
      row.response ? core::parse_json(*row.response) : core::Json::object();
  check_reply(row.route, saved_body, earlier, reply.data, reply.status);
  const bool terminal = terminal_reply(row.route, reply.data, reply.status);
  const std::string state = terminal ? "done" : "pending";
  const std::string response = core::to_json_text(reply.data);

  store::Connection connection = connect(identity);
  store::Transaction transaction(connection);
  const bool won = journal_table().update(
      transaction, store::Value(row.key), store::Expected{{"pending"}},
      {{"state", state}, {"response", response}, {"updated", clock_->wall_seconds()},
       {"status", static_cast<std::int64_t>(reply.status)}});
  if (!won) {
    // Another writer (a racing replay or the support repair) settled the row first: its stored
    // reply stands and is the answer.
    const auto settled = connection.query_row(SELECT_BY_KEY, {row.key});
    transaction.commit();
    if (!settled) throw CasinoError(std::string(OTHER_ACCOUNT));
    ActionRow done = action_row(*settled);
    record("casino.action_result", done,
           {{"status", reply.status}, {"terminal", terminal}, {"state", done.state}});
    return stored_answer(done);
  }
  transaction.commit();
  record("casino.action_result", row,
         {{"status", reply.status}, {"terminal", terminal}, {"state", state}});
  return reply;
}

}  // namespace wendral::casino
