/*
 * Brings older phone histories into the open store, one source file at a time.
 * migrate_legacy_history drives it: it gathers candidate paths, drops those that are missing or
 * already recorded, has backup_history copy each remaining one, and works on the copy from then
 * on. read_validated turns the copy into maps from column name to value, and its validators also
 * fill in columns that older tables lack, so merge can rely on every column it binds. The store's
 * messages and contacts are untouched until a whole source has passed. A fault in one source adds
 * to the report's failures and the loop goes on with the next.
 */
#include "messaging/phone_history_import.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <memory>
#include <system_error>
#include <map>
#include <set>

#include "api/phone_address.h"
#include "core/app_info.h"
#include "core/errors.h"
#include "core/iso_time.h"
#include "core/unicode_text.h"
#include "core/uuid.h"
#include "core/wendral_storage.h"
#include "map/waypoint_icons.h"
#include "map/waypoints.h"
#include "store/backup.h"
#include "store/schema.h"
#include "store/store_error.h"
#include "store/transaction.h"

namespace wendral::messaging {
namespace {

namespace fs = std::filesystem;
using store::Connection;
using store::Value;
using store::ValueType;

using Record = std::map<std::string, Value, std::less<>>;

// The rows of one source, one list per table. A source counts as empty only when all four lists
// are, so a history that holds nothing but ignored IDs is still merged and recorded.
struct HistoryRows {
  std::vector<Record> messages;
  std::vector<Record> contacts;
  std::vector<Record> peers;
  std::vector<Record> ignored;
  bool empty() const {
    return messages.empty() && contacts.empty() && peers.empty() && ignored.empty();
  }
};

// `source` holds the path_key of an imported file, and its primary key allows one record per
// source. The insert in migrate_legacy_history names no columns, so the order here must match the
// values bound there.
constexpr const char* HISTORY_IMPORTS =
    "CREATE TABLE IF NOT EXISTS history_imports (source TEXT PRIMARY KEY, backup TEXT NOT NULL, "
    "imported_at TEXT NOT NULL, messages INTEGER NOT NULL, contacts INTEGER NOT NULL)";
// merge binds the values in this order, so it must stay equal to the column list of its INSERT,
// which has 14 names and 14 placeholders.
constexpr const char* COLUMNS[] = {"id", "sender", "recipient", "time", "message", "peer",
                                   "outgoing", "unread", "state", "location_x", "location_y",
                                   "location_icon", "contact_number", "contact_name"};
// What must agree before two rows with one ID count as the same message. `unread`, `state` and
// `location_icon` are left out because copies may rightly differ in them; merge combines those.
constexpr const char* IMMUTABLE[] = {"sender", "recipient", "time", "message", "peer",
                                     "outgoing", "location_x", "location_y", "contact_number",
                                     "contact_name"};

// A UUID without its four hyphens, 32 hex digits, which keeps repeated copies of one source from
// sharing a file name.
std::string hex_uuid() {
  std::string id = core::uuid4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

// The first 6 bytes of the SHA-256 as 12 hex digits. The same key gives the same prefix, so all
// copies of one source can be told by their names.
std::string sha256_prefix(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  // Two digits and the terminating zero. "%02x" keeps a leading zero, so a byte of 5 becomes "05"
  // and the length stays at 12.
  char buffer[3];
  for (int i = 0; i < 6; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", digest[i]);
    hex += buffer;
  }
  return hex;
}

// A stored value as the validators see it: text, numbers and null; blobs are no valid input.
core::Json json_of(const Value& v) {
  switch (v.type()) {
    case ValueType::integer: return v.integer();
    case ValueType::real: return v.real();
    case ValueType::text: return v.text();
    default: return nullptr;
  }
}

// A column that is absent throws LookupError, which fails_source_only accepts, so a table without
// a required column fails its source and not the whole import. The reference points into `row` and
// lives as long as that entry.
const Value& column(const Record& row, std::string_view name) {
  const auto entry = row.find(name);
  if (entry == row.end()) throw core::LookupError("Missing history column.");
  return entry->second;
}

// SQLite types values, not columns, so the same column may hold an integer in one row and a real
// in another; both are taken as numbers.
bool is_number(const Value& v) {
  return v.type() == ValueType::integer || v.type() == ValueType::real;
}
// Expects an integer or a real: anything that is not an integer goes to real(). Check with
// is_number first.
double number_of(const Value& v) {
  return v.type() == ValueType::integer ? static_cast<double>(v.integer()) : v.real();
}
// Accepts 0, 1, 0.0 and 1.0; null, text such as "1" and other numbers are refused.
bool is_flag(const Value& v) {
  return is_number(v) && (number_of(v) == 0.0 || number_of(v) == 1.0);
}
// Numbers compare by value across storage types, so a location of 5 in one file equals 5.0 in
// another. Otherwise the type counts too.
bool same_value(const Value& a, const Value& b) {
  if (is_number(a) && is_number(b)) return number_of(a) == number_of(b);
  return a == b;
}

// A table the source lacks yields no rows and no error, since older histories need not have all
// four. `SELECT *` with columns keyed by name lets tables with fewer columns be read; the
// validators decide which ones may be absent.
std::vector<Record> rows_of(Connection& db, std::string_view table) {
  if (!db.query_row("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {table})) {
    return {};
  }
  // A table name cannot be a bound parameter in SQL, hence the concatenation.
  std::string sql = "SELECT * FROM ";
  sql += table;  // one of four fixed names
  std::vector<Record> out;
  for (const auto& row : db.query(sql)) {
    Record record;
    for (std::size_t i = 0; i < row.names().size(); ++i) record[row.names()[i]] = row.at(i);
    out.push_back(std::move(record));
  }
  return out;
}

// Throws on the first fault and otherwise leaves the row complete: the optional location, contact
// and icon columns exist afterwards, which merge needs because column() throws on a missing one.
void validate_message(Record& row, const std::string& own) {
  const Value& id = column(row, "id");
  if (id.type() != ValueType::text || !is_message_id(id.text())) {
    throw core::ValueError("Invalid message identifier.");
  }
  const std::string sender = normalize_number(json_of(column(row, "sender")));
  const std::string recipient = normalize_number(json_of(column(row, "recipient")));
  if (!is_flag(column(row, "outgoing")) || !is_flag(column(row, "unread")) || sender == recipient) {
    throw core::ValueError("Invalid message flags.");
  }
  // The direction decides the roles. With `outgoing` 1 the sender must be this phone and the peer
  // the recipient; with 0 the recipient must be this phone and the peer the sender. This is what
  // keeps another account's history out.
  const bool outgoing = number_of(column(row, "outgoing")) == 1.0;
  const Value& peer = column(row, "peer");
  const bool peer_ok = peer.type() == ValueType::text &&
                       peer.text() == (outgoing ? recipient : sender);
  if ((outgoing ? sender : recipient) != own || !peer_ok) {
    throw core::ValueError("History belongs to a different phone.");
  }
  const Value& state = column(row, "state");
  const bool state_ok =
      state.type() == ValueType::text &&
      (outgoing ? (state.text() == "queued" || state.text() == "sent" || state.text() == "cancelled")
                : state.text() == "received");
  if (!state_ok) throw core::ValueError("Invalid delivery state.");
  const Value& time = column(row, "time");
  if (time.type() != ValueType::text) throw core::ValueError("Invalid message time.");
  // Called for its refusal alone; the result is dropped and the stored text goes into the store as
  // it was. The same holds for clean_text, contact_card and location_point below.
  message_time_seconds(time.text());
  clean_text(json_of(column(row, "message")));
  // Adding entries here does not disturb the references taken above, because std::map keeps its
  // elements in place.
  for (const char* name : {"location_x", "location_y", "contact_number", "contact_name"}) {
    if (!row.contains(name)) row[name] = Value();
  }
  // One half of a card is enough to have the pair checked, so a number without a name is not
  // passed over. The coordinates below are treated alike.
  if (!row["contact_number"].is_null() || !row["contact_name"].is_null()) {
    core::Json card = core::Json::object();
    card["number"] = json_of(row["contact_number"]);
    card["name"] = json_of(row["contact_name"]);
    contact_card(card);
  }
  const auto icon = row.find("location_icon");
  // A missing icon, or one that is not text, becomes "dot" before the lookup, so the column always
  // holds text when merge reads it.
  row["location_icon"] = map::waypoint_icon(
      icon != row.end() && icon->second.type() == ValueType::text
          ? std::string_view(icon->second.text())
          : std::string_view("dot"));
  if (!row["location_x"].is_null() || !row["location_y"].is_null()) {
    core::Json point = core::Json::object();
    point["x"] = json_of(row["location_x"]);
    point["y"] = json_of(row["location_y"]);
    location_point(point);
  }
}

void validate_contact(const Record& row, const std::string& own) {
  if (normalize_number(json_of(column(row, "number"))) == own) {
    throw core::ValueError("Invalid self contact.");
  }
  const Value& name = column(row, "name");
  bool ok = name.type() == ValueType::text;
  if (ok) {
    const std::string& text = name.text();
    const std::size_t length = core::code_point_length(core::strip(text));
    // The length is counted in code points without the surrounding blanks, but control characters
    // are looked for in the whole text, so a trailing tab also refuses the name. The cast matters
    // where char is signed: UTF-8 bytes from 0x80 up would be negative and count as control
    // characters.
    ok = length >= 1 && length <= MAX_CONTACT_NAME &&
         std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  }
  if (!ok) throw core::ValueError("Invalid contact name.");
  if (!core::is_valid_utf8(name.text())) throw core::ValueError("Invalid contact name text.");
}

void validate_peer(Record& row, const std::string& own) {
  if (normalize_number(json_of(column(row, "number"))) == own) {
    throw core::ValueError("Invalid self policy.");
  }
  // Tables without these columns get 0, the same defaults as PeerPolicy. A flag that is there but
  // is neither 0 nor 1 is refused, not corrected.
  for (const char* flag : {"blocked", "share_live", "needs_clear"}) {
    if (!row.contains(flag)) row[flag] = Value(0);
    if (!is_flag(row[flag])) throw core::ValueError("Invalid phone policy.");
  }
  if (!row.contains("ignore_before")) row["ignore_before"] = Value(0);
  // The cut-off is later compared with message times in seconds, so infinity and negative values
  // are refused; 0 means no cut-off.
  const Value& cutoff = row["ignore_before"];
  if (!is_number(cutoff) || !std::isfinite(number_of(cutoff)) || number_of(cutoff) < 0) {
    throw core::ValueError("Invalid phone policy time.");
  }
}

// All or nothing: one bad row in any table throws, and no row of that source reaches the store.
HistoryRows read_validated(const fs::path& backup, const std::string& own) {
  store::OpenOptions options;
  options.mode = store::OpenMode::read_only;
  // Needed for SQLite to read the name as a URI; without it "?mode=ro" would be part of the file
  // name.
  options.uri = true;
  Connection db(store::file_uri(fs::absolute(backup)) + "?mode=ro", options);
  HistoryRows rows{rows_of(db, "messages"), rows_of(db, "contacts"), rows_of(db, "phone_peers"),
                   rows_of(db, "ignored_messages")};
  for (auto& row : rows.messages) validate_message(row, own);
  for (const auto& row : rows.contacts) validate_contact(row, own);
  for (auto& row : rows.peers) validate_peer(row, own);
  for (const auto& row : rows.ignored) {
    const Value& id = column(row, "id");
    if (id.type() != ValueType::text || !is_message_id(id.text())) {
      throw core::ValueError("Invalid ignored message identifier.");
    }
  }
  return rows;
}

// The order of the list is the precedence: sent, then cancelled, then queued. Stored "cancelled"
// with imported "sent" gives "sent", so a message that one copy knows as sent does not return to
// the queue.
std::string merged_state(const std::string& stored, const std::string& imported) {
  for (const char* state : {"sent", "cancelled"}) {
    if (stored == state || imported == state) return state;
  }
  return "queued";
}

// Runs inside the caller's transaction and does not commit. The ignored IDs must go in before the
// messages, which are checked against them, and the two closing updates need all contacts, peers
// and messages in place.
void merge(Connection& db, const HistoryRows& rows) {
  for (const auto& c : rows.contacts) {
    db.execute("INSERT OR IGNORE INTO contacts(number,name) VALUES (?,?)",
               {column(c, "number"), column(c, "name")});
  }
  // A policy already stored stays whole: if the store has the peer with `blocked` 0 and the import
  // says 1, it remains 0.
  for (const auto& p : rows.peers) {
    db.execute(
        "INSERT OR IGNORE INTO phone_peers(number,blocked,share_live,needs_clear,ignore_before) "
        "VALUES (?,?,?,?,?)",
        {column(p, "number"), column(p, "blocked"), column(p, "share_live"),
         column(p, "needs_clear"), column(p, "ignore_before")});
  }
  for (const auto& i : rows.ignored) {
    db.execute("INSERT OR IGNORE INTO ignored_messages(id) VALUES (?)", {column(i, "id")});
  }
  for (const auto& m : rows.messages) {
    const Value& id = column(m, "id");
    // Covers the IDs deleted in this store as well as those the source itself had ignored, so a
    // deleted message does not come back through an older copy.
    if (db.query_row("SELECT 1 FROM ignored_messages WHERE id=?", {id})) continue;
    const auto stored = db.query_row("SELECT * FROM messages WHERE id=?", {id});
    if (!stored) {
      std::vector<Value> values;
      for (const char* name : COLUMNS) values.push_back(column(m, name));
      db.execute(
          "INSERT INTO messages (id,sender,recipient,time,message,peer,outgoing,unread,state,"
          "location_x,location_y,location_icon,contact_number,contact_name) VALUES "
          "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          values);
      continue;
    }
    // The same ID with different content: the stored row stays as it is, its state and unread mark
    // included, and the source does not fail for it.
    if (std::any_of(std::begin(IMMUTABLE), std::end(IMMUTABLE), [&](const char* name) {
          return !same_value(column(m, name), (*stored)[name]);
        })) {
      continue;
    }
    const std::string imported_icon = column(m, "location_icon").text();
    const std::string stored_icon =
        stored->has("location_icon") ? (*stored)["location_icon"].text() : "dot";
    // "dot" is the default, so it gives way to a specific icon. A specific icon that is already
    // stored is kept.
    if (stored_icon == "dot" && imported_icon != "dot") {
      db.execute("UPDATE messages SET location_icon=? WHERE id=?", {imported_icon, id});
    }
    const std::string stored_state = (*stored)["state"].text();
    // A received message has just the one state "received", so there is nothing to merge for it.
    const std::string state = number_of(column(m, "outgoing")) == 1.0
                                  ? merged_state(stored_state, column(m, "state").text())
                                  : stored_state;
    // Read in either copy means read: stored 1 and imported 0 give 0.
    const double unread = std::min(number_of((*stored)["unread"]), number_of(column(m, "unread")));
    db.execute("UPDATE messages SET unread=?,state=? WHERE id=?",
               {static_cast<std::int64_t>(unread), state, id});
  }
  // Applies to the whole table, since a block and a queued message may come from different sides,
  // one from the store and one from the import.
  db.execute(
      "UPDATE messages SET state='cancelled',unread=0 WHERE state='queued' AND peer IN (SELECT "
      "number FROM phone_peers WHERE blocked=1)");
  // Live sharing stays on only for contacts that are not blocked. Where it is switched off,
  // `needs_clear` records that the peer still has a location to be cleared. Contacts from this
  // import are already in, so they count.
  db.execute(
      "UPDATE phone_peers SET share_live=0,needs_clear=1 WHERE share_live=1 AND (blocked=1 OR "
      "number NOT IN (SELECT number FROM contacts))");
}

// A path that does not exist is simply no source. Other errors, such as a denied permission, throw
// so that the caller counts a failure and does not take the history for absent.
bool is_source_file(const fs::path& path) {
  std::error_code error;
  const bool regular = fs::is_regular_file(path, error);
  if (error && error != std::errc::no_such_file_or_directory &&
      error != std::errc::not_a_directory) {
    throw fs::filesystem_error("history source", path, error);
  }
  return regular;
}

}  // namespace

fs::path stable_history_path(std::string_view steam_id) { return api::history_path(steam_id); }

std::vector<fs::path> legacy_paths(std::string_view steam_id) {
  // Called only to refuse a malformed ID before it becomes a folder name in the paths below.
  api::phone_number(steam_id);
  const fs::path regular = core::wendral_storage::home_directory() / "AppData" / "Local";
  const char* variable = std::getenv("LOCALAPPDATA");
  // Without the variable both entries are the same folder; the duplicates this makes are dropped
  // at the end.
  const std::vector<fs::path> bases = {variable != nullptr ? fs::path(variable) : regular, regular};
  const std::string id(steam_id);
  const std::string legacy(core::wendral_storage::LEGACY_APP_NAME);
  std::vector<fs::path> candidates;
  for (const auto& base : bases) {
    for (std::string_view name : {core::app_info::APP_NAME, core::wendral_storage::LEGACY_APP_NAME}) {
      candidates.push_back(base / std::string(name) / "phones" / id / "messages.sqlite3");
    }
  }
  for (const auto& base : bases) {
    std::vector<fs::path> matches;
    std::error_code error;
    // With the error code overloads, a missing or unreadable "Packages" folder ends the loop
    // quietly and adds no candidates.
    for (fs::directory_iterator it(base / "Packages", error), end; !error && it != end;
         it.increment(error)) {
      const fs::path candidate =
          it->path() / "LocalCache" / "Local" / legacy / "phones" / id / "messages.sqlite3";
      if (fs::exists(candidate)) matches.push_back(candidate);
    }
    // Directory order is unspecified. Sorting fixes the order of import, which matters because the
    // first copy of a message to be merged wins over later ones.
    std::sort(matches.begin(), matches.end());
    candidates.insert(candidates.end(), matches.begin(), matches.end());
  }
  std::vector<fs::path> out;
  std::set<std::string> seen;
  for (const auto& candidate : candidates) {
    if (seen.insert(fs::absolute(candidate).lexically_normal().string()).second) {
      out.push_back(candidate);
    }
  }
  return out;
}

// The result is stored as `source` in history_imports, so a change to this mapping would make
// sources already imported look new. It works on the path's text and does not resolve symbolic
// links.
std::string path_key(const fs::path& path) {
  const fs::path absolute = fs::absolute(path).lexically_normal();
  const std::vector<fs::path> parts(absolute.begin(), absolute.end());
  const std::string app_folded = core::case_fold(core::app_info::APP_NAME);
  fs::path out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Only the folder directly above "phones" is renamed, in any letter case. "/a/<current
    // name>/phones/7/messages.sqlite3" and the same path with the earlier name thus get one key,
    // while a folder of that name elsewhere in the path is left alone.
    if (i + 1 < parts.size() && parts[i + 1] == "phones" &&
        core::case_fold(parts[i].string()) == app_folded) {
      out /= std::string(core::wendral_storage::LEGACY_APP_NAME);
    } else {
      out /= parts[i];
    }
  }
  return out.string();  // Linux paths keep their letter case
}

void backup_history(const fs::path& path, const fs::path& destination, bool immutable,
                    const core::Clock& clock) {
  store::OpenOptions source_options;
  source_options.mode = store::OpenMode::read_only;
  source_options.uri = true;
  source_options.busy_timeout = std::chrono::milliseconds(2000);
  // `immutable=1` tells SQLite that the file cannot change: it takes no locks and ignores a
  // write-ahead log. Commits that are only in a log would be missing from the copy, which is why
  // checkpoint_fallback_allowed looks for one first.
  Connection source(store::file_uri(fs::absolute(path)) + "?mode=ro" +
                        (immutable ? "&immutable=1" : ""),
                    source_options);
  // SQLite puts off much of the work of opening until the first read. This query brings such
  // errors out before the destination is opened.
  source.query_row("SELECT count(*) FROM sqlite_master");
  Connection copy(destination);
  try {
    store::copy_database(source, copy, store::BackupOptions{128, 0.05, 10.0}, clock);
  } catch (const store::StoreError& error) {
    // Other SQLite errors keep their type, because the caller reads their code to decide on the
    // immutable retry.
    if (error.busy()) throw core::OsError("Phone history backup timed out.");
    throw;
  }
  // quick_check answers with a single row "ok", or with rows describing damage, so the first row
  // is enough.
  const auto check = copy.query_row("PRAGMA quick_check");
  if (!check || check->at(0).type() != ValueType::text || check->at(0).text() != "ok") {
    throw core::ValueError("Invalid phone history backup.");
  }
}

bool checkpoint_fallback_allowed(const fs::path& path, const std::exception& error) {
  const auto* sqlite = dynamic_cast<const store::StoreError*>(&error);
  if (sqlite == nullptr) return false;
  // An extended code carries the primary one in its low 8 bits: 266, a failed read, gives 266 &
  // 0xFF = 10, the general I/O error.
  const int primary = sqlite->extended_code() & 0xFF;
  if (primary != 14 && primary != 10 && primary != 8) return false;
  // Only a log that is not there allows the immutable read; one that cannot be opened may hold
  // what the main file lacks.
  const std::string wal = path.string() + "-wal";
  // fopen reports the reason only through errno, so nothing that could change it may come between
  // the call and the tests below. The unique_ptr does not call fclose for a null file.
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(wal.c_str(), "rb"), &std::fclose);
  if (file) return false;
  if (errno == ENOENT) return true;
  throw fs::filesystem_error("history write-ahead log", fs::path(wal),
                             std::error_code(errno, std::generic_category()));
}

namespace {

// Whether `error` is of a kind that fails only its own source: a file-system error (the copy's
// time-out included), a SQLite error, a value error (the text checks' refusals of bad encoding
// among them), a missing column or a value of the wrong type. Any other kind ends the import.
bool fails_source_only(const std::exception_ptr& error) {
  // Rethrowing lets the handlers sort the error by type. The empty ones fall through to true;
  // something like std::bad_alloc reaches the last one.
  try {
    std::rethrow_exception(error);
  } catch (const core::OsError&) {
  } catch (const fs::filesystem_error&) {
  } catch (const store::StoreError&) {
  } catch (const core::ValueError&) {
  } catch (const core::LookupError&) {
  } catch (const core::TypeError&) {
  } catch (const core::Json::type_error&) {
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

// Needs an open store. The checks run from cheap to costly, and the copy is made only for a source
// that passes them all. Paths that are missing, canonical or already recorded appear in no count;
// `imported`, `empty` and `failed` count sources, not messages.
RecoveryReport migrate_legacy_history(MessageStore& store, std::string_view steam_id,
                                      std::string_view own_number, const ImportOptions& options) {
  if (api::phone_number(steam_id) != own_number) {
    throw core::ValueError("History account does not match this phone.");
  }
  const fs::path canonical = stable_history_path(steam_id);
  const fs::path folder = options.backup_directory && !options.backup_directory->empty()
                              ? *options.backup_directory
                              : canonical.parent_path() / "recovery";
  const core::Clock& clock = options.clock != nullptr ? *options.clock : core::system_clock();
  RecoveryReport report;
  {
    // Committed on its own, so that the table is there for the lookups below, even if every source
    // fails.
    Connection& db = store.db();
    store::Transaction tx(db);
    db.execute(HISTORY_IMPORTS);
    tx.commit();
  }
  std::vector<fs::path> candidates;
  // A failed search counts as one failure, and the extra sources are still tried.
  try {
    candidates = options.sources ? *options.sources : legacy_paths(steam_id);
  } catch (const fs::filesystem_error&) {
    ++report.failed;
  } catch (const core::OsError&) {
    ++report.failed;
  }
  std::set<std::string> explicit_keys;
  for (const auto& extra : options.extra_sources) {
    explicit_keys.insert(path_key(extra));
    candidates.push_back(extra);
  }
  const std::string canonical_key = path_key(canonical);
  const std::string own(own_number);
  for (const auto& path : candidates) {
    const std::string key = path_key(path);
    // The store must not import itself. As the key treats both application folder names alike, the
    // file under the earlier name at the same place is skipped too.
    if (key == canonical_key) continue;
    try {
      if (!is_source_file(path)) continue;
    } catch (const fs::filesystem_error&) {
      ++report.failed;
      continue;
    } catch (const core::OsError&) {
      ++report.failed;
      continue;
    }
    // A discovered file must be named messages.sqlite3 and lie in a folder named after the Steam
    // ID. Extra sources are excused from this, but their rows must still belong to this phone.
    if (!explicit_keys.contains(key) &&
        (path.filename() != "messages.sqlite3" ||
         path.parent_path().filename() != std::string(steam_id))) {
      ++report.failed;
      continue;
    }
    if (store.db().query_row("SELECT 1 FROM history_imports WHERE source=?", {key})) continue;
    try {
      fs::create_directories(folder);
      const std::string prefix = sha256_prefix(key);
      fs::path backup = folder / (prefix + "-" + hex_uuid() + ".sqlite3");
      try {
        backup_history(path, backup, false, clock);
      } catch (const store::StoreError& error) {
        if (!checkpoint_fallback_allowed(path, dynamic_cast<const std::exception&>(error))) throw;
        // A new name, because the failed attempt may have left a file under the first one.
        backup = folder / (prefix + "-checkpoint-" + hex_uuid() + ".sqlite3");
        backup_history(path, backup, true, clock);
      }
      const HistoryRows rows = read_validated(backup, own);
      // An empty source is not recorded, so a later run looks at it again and can import what it
      // holds by then.
      if (rows.empty()) {
        ++report.empty;
        continue;
      }
      Connection& db = store.db();
      store::Transaction tx(db);
      // Asked again inside the transaction, since the copy took time in which another connection
      // may have recorded the same source.
      if (db.query_row("SELECT 1 FROM history_imports WHERE source=?", {key})) continue;
      merge(db, rows);
      // In the same transaction as the merge, so rows and record stand or fall together. The
      // counts are of rows read from the source, including those merge skipped.
      db.execute("INSERT INTO history_imports VALUES (?,?,?,?,?)",
                 {key, backup.string(),
                  core::format_iso_utc(core::system_clock().wall_seconds(),
                                       core::IsoFraction::microseconds_if_nonzero,
                                       core::UtcDesignator::offset),
                  static_cast<std::int64_t>(rows.messages.size()),
                  static_cast<std::int64_t>(rows.contacts.size())});
      tx.commit();
      // Counted only after the commit; if that throws, the source counts as failed.
      ++report.imported;
    } catch (...) {
      // An error of another kind ends the import without a report, but sources committed earlier
      // stay imported.
      if (!fails_source_only(std::current_exception())) throw;
      ++report.failed;
    }
  }
  return report;
}

}  // namespace wendral::messaging
