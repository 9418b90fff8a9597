/*
 * Talks to the support-repairs service and remembers, per account and offer, what was decided and
 * how it ended. request performs a single HTTPS exchange and hands back a parsed object or throws.
 * RepairJournal works apart from it on a local SQLite table: save marks a row as unreported,
 * unreported lists the finished ones, and reported clears them once the caller has passed them on.
 */
#include "support/repair_client.h"

#include <chrono>

#include "api/http_session.h"
#include "core/build_hosts.h"
#include "core/wendral_storage.h"
#include "support/repair_protocol.h"

namespace wendral::support {
namespace {

using core::Json;

constexpr std::size_t READ_PIECE_BYTES = 8192;

double epoch_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string repairs_base() {
  return "https://" + std::string(core::build_hosts::SERVICE_HOST) +
         ":9443/api/v2/wendral/support/repairs";
}

core::Json request(const bank::BankAccess& access, const api::PlayerIdentity& identity,
                   std::string_view installation, std::optional<std::string_view> offer_id,
                   std::optional<std::string_view> decision, std::string_view result) {
  // The offer ID becomes part of the URL and the installation ID a header, so both must be exactly
  // 32 lower-case hex digits before anything is built from them.
  if (!lower_hex(installation, 32) || (offer_id && !lower_hex(*offer_id, 32))) {
    throw RepairError("Invalid repair reference.");
  }
  core::HttpHeaders headers = bank::account_headers(access, identity);
  api::set_header(headers, "X-Wendral-Installation", installation);

  api::HttpRequest call;
  call.connect_timeout_seconds = 5.0;
  call.read_timeout_seconds = 15.0;
  call.stop = access.stop;
  // Without an offer ID, decision and result are ignored and no body is set. With one, a missing
  // decision is sent as JSON null, so a result can be posted without a new decision.
  if (offer_id) {
    call.method = "POST";
    call.url = repairs_base() + "/" + std::string(*offer_id);
    Json body = Json::object();
    body["decision"] = decision ? Json(std::string(*decision)) : Json(nullptr);
    body["result"] = std::string(result);
    call.body = core::to_json_text(body, core::COMPACT_JSON);
    api::set_header(headers, "Content-Type", "application/json");
  } else {
    call.url = repairs_base();
  }
  call.headers = std::move(headers);

  api::HttpSession session(api::ProxyUse::none);  // the environment's proxy is not used
  const std::shared_ptr<api::HttpStream> reply = session.open_stream(call);
  std::string buffer;
  for (;;) {
    const std::string piece = reply->read_some(READ_PIECE_BYTES);
    if (piece.empty()) break;
    buffer += piece;
    // The size is checked after each piece, so reading stops soon after the limit is crossed,
    // whatever length the server announces. Exactly 2,000,000 bytes are still accepted.
    if (buffer.size() > MAX_SUPPORT_REPLY_BYTES) {
      reply->close();
      throw RepairError("Support reply was too large.");
    }
  }
  // Only 200 is accepted, so a redirect or another success code is refused too. The body has been
  // read by now, which means an oversized error page is reported as too large.
  if (reply->status() != 200) {
    throw RepairError("Support repairs are unavailable. Check your connection and try again.");
  }
  Json payload;
  try {
    payload = parse_offer_json(buffer);
  } catch (const std::exception&) {
    throw RepairError("Support reply could not be read.");
  }
  if (!payload.is_object()) throw RepairError("Invalid support reply.");
  return payload;
}

// An empty path is treated like a missing one and selects the profile's history file.
RepairJournal::RepairJournal(std::optional<std::filesystem::path> path)
    : path_(path && !path->empty() ? *path
                                   : core::wendral_storage::profile_directory() / "repairs" /
                                         "repair-history.sqlite3") {}

store::Connection RepairJournal::connect() const {
  std::filesystem::create_directories(path_.parent_path());
  store::OpenOptions options;
  // Lets a statement wait up to three seconds for a lock held by another connection before it
  // fails.
  options.busy_timeout = std::chrono::milliseconds(3000);
  store::Connection db(path_, options);
  // Running this on each connection lets the methods be called in any order, even when the file
  // does not exist yet. The key pairs owner with offer, so accounts sharing a profile keep
  // separate rows.
  db.execute(
      "CREATE TABLE IF NOT EXISTS repairs (owner TEXT NOT NULL, id TEXT NOT NULL, state TEXT NOT "
      "NULL, result TEXT NOT NULL, updated REAL NOT NULL, reported INTEGER NOT NULL DEFAULT 0, "
      "PRIMARY KEY (owner, id))");
  return db;
}

std::optional<JournalEntry> RepairJournal::state(std::string_view owner,
                                                 std::string_view offer_id) const {
  store::Connection db = connect();
  const auto row = db.query_row("SELECT state, result FROM repairs WHERE owner = ? AND id = ?",
                                {owner, offer_id});
  if (!row) return std::nullopt;
  return JournalEntry{row->get<std::string>("state"), row->get<std::string>("result")};
}

// Here excluded means the row that would have been inserted. If an offer was saved as "failed" and
// reported, saving it as "completed" replaces the state and clears the flag, so unreported lists
// it again.
void RepairJournal::save(std::string_view owner, std::string_view offer_id, std::string_view state,
                         std::string_view result) const {
  store::Connection db = connect();
  db.execute(
      "INSERT INTO repairs (owner, id, state, result, updated, reported) VALUES (?, ?, ?, ?, ?, 0) "
      "ON CONFLICT (owner, id) DO UPDATE SET state = excluded.state, result = excluded.result, "
      "updated = excluded.updated, reported = 0",
      {owner, offer_id, state, result, epoch_seconds()});
}

std::vector<UnreportedEntry> RepairJournal::unreported(std::string_view owner) const {
  store::Connection db = connect();
  std::vector<UnreportedEntry> entries;
  // A row in any other state stays out of the list even though its flag is 0, so unfinished work
  // is not announced.
  for (const store::Row& row : db.query(
           "SELECT id, state, result FROM repairs WHERE owner = ? AND reported = 0 AND state IN "
           "('completed', 'failed', 'declined')",
           {owner})) {
    entries.push_back({row.get<std::string>("id"), row.get<std::string>("state"),
                       row.get<std::string>("result")});
  }
  return entries;
}

// Sets only the flag; state and result remain readable through state(). An unknown offer matches
// no row and changes nothing.
void RepairJournal::reported(std::string_view owner, std::string_view offer_id) const {
  store::Connection db = connect();
  db.execute("UPDATE repairs SET reported = 1 WHERE owner = ? AND id = ?", {owner, offer_id});
}

}  // namespace wendral::support
