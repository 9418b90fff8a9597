/*
 * Checks waypoints and moves them between SQLite rows and Destination values. Input is validated
 * first; load then turns each row into a destination through stored_row, while save and remove
 * change the table inside a transaction. Errors from the database work end in failure(), which
 * picks the text for the user. The store holds only the optional path, so all shared state is in
 * the file.
 */
#include "map/waypoints.h"

#include <algorithm>
#include <system_error>

#include "api/phone_address.h"
#include "core/text_pattern.h"
#include "core/unicode_text.h"
#include "core/uuid.h"
#include "map/waypoint_icons.h"
#include "store/connection.h"
#include "store/damaged_file.h"
#include "store/schema.h"
#include "store/store_error.h"
#include "store/transaction.h"

namespace wendral::map {
namespace {

constexpr const char* READ_FAILED =
    "Could not read saved waypoints. Your saved locations were kept.";
constexpr const char* SAVE_FAILED = "Could not save the waypoint. Try again shortly.";
constexpr const char* DELETE_FAILED = "Could not delete the waypoint. It is still saved.";
constexpr const char* DUPLICATE = "A waypoint with that name already exists. Choose another name.";

// Uniqueness is left to the table: "Base" and "BASE" fold to the same name_key, and the second
// insert for an account is refused. The icon column is missing here because save adds it with
// ADD_ICON, to a new table as well.
constexpr const char* CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS waypoints(id TEXT PRIMARY KEY,discord TEXT NOT NULL,steam TEXT NOT "
    "NULL,name TEXT NOT NULL,name_key TEXT NOT NULL,x REAL NOT NULL,y REAL NOT NULL,"
    "UNIQUE(discord,steam,name_key))";
// Existing rows take the default, which has to stay the same key as DEFAULT_ICON.
constexpr const char* ADD_ICON =
    "ALTER TABLE waypoints ADD COLUMN icon TEXT NOT NULL DEFAULT 'dot'";

const core::TextPattern& key_pattern() {
  static const core::TextPattern pattern("[a-f0-9]{32}");
  return pattern;
}

api::Destination saved_destination(std::string_view key, const std::string& name, double x,
                                   double y, std::string icon) {
  api::Destination destination;
  destination.id = std::string(SAVED_PREFIX) + std::string(key);
  destination.label = name;
  destination.x = x;
  destination.y = y;
  destination.region = std::string(SAVED_REGION);
  destination.name = name;
  destination.icon = std::move(icon);
  return destination;
}

// One stored row as a destination; a value of the wrong kind or form throws.
api::Destination stored_row(const store::Row& row) {
  // Rows pass the same name and position rules as new input, so a row changed from outside cannot
  // bring in a value that save would refuse.
  const std::string name = waypoint_name(row["name"].text());
  const api::LocationPoint point = api::location_point(row["x"].real(), row["y"].real());
  const std::string& key = row["id"].text();
  if (!key_pattern().full_match(key)) throw WaypointError("A saved waypoint is invalid.");
  std::string icon(DEFAULT_ICON);
  // load does not alter the table, so a file without the icon column must still be readable; its
  // waypoints show the default icon. Unlike a bad name or id, an unknown icon does not reject the
  // row.
  if (row.has("icon") && row["icon"].type() == store::ValueType::text) {
    icon = waypoint_icon(std::string_view(row["icon"].text()));
  }
  return saved_destination(key, name, point.x, point.y, std::move(icon));
}

// A failure's message: a damaged file is named, since neither a retry nor a restart mends it.
WaypointError failure(const std::filesystem::path& path, const char* message) {
  constexpr const char* REFUSED =
      "Saved waypoints cannot be shown or changed while it cannot be read.";
  return WaypointError(
      store::damaged_file_text(path, "saved waypoints", REFUSED).value_or(message));
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload does not throw for a file system error, which matters because load and
  // remove call this outside their try blocks.
  return std::filesystem::exists(path, error);
}

}  // namespace

std::string waypoint_name(std::string_view value) {
  constexpr const char* LENGTH = "Enter a waypoint name (1–60 characters).";
  // In UTF-8 the characters below U+0020 are exactly the bytes below 0x20.
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    // Tested on the raw text, since collapsing would turn a tab into a blank and hide it. The cast
    // above keeps bytes from 0x80 up from counting as negative where char is signed.
    throw WaypointError(LENGTH);
  }
  const std::string name = core::collapse_whitespace(value);
  // Counted after collapsing and in code points, not bytes: "  Base   1 " becomes "Base 1" and
  // counts 6, and "é" counts 1.
  const std::size_t length = core::code_point_length(name);
  if (length < 1 || length > MAX_WAYPOINT_NAME) throw WaypointError(LENGTH);
  if (!core::is_valid_utf8(value)) {
    throw WaypointError("The waypoint name contains unsupported text.");
  }
  return name;
}

bool is_saved_id(std::string_view id) {
  // The prefix test must come first: substr throws when its start lies beyond the end of a shorter
  // id.
  return id.starts_with(SAVED_PREFIX) && key_pattern().full_match(id.substr(SAVED_PREFIX.size()));
}

WaypointStore::WaypointStore(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

std::filesystem::path WaypointStore::file_path(const api::PlayerIdentity& identity) const {
  if (path_) return *path_;
  return api::history_path(identity.steam_id).parent_path() / "waypoints.sqlite3";
}

std::vector<api::Destination> WaypointStore::load(
    const std::optional<api::PlayerIdentity>& identity) const {
  if (!identity) return {};
  // Resolved outside the try block, so that a refused Steam ID keeps its own message instead of
  // becoming READ_FAILED.
  const std::filesystem::path path = file_path(*identity);
  if (!file_exists(path)) return {};
  try {
    store::Connection db(path, {.mode = store::OpenMode::read_write});
    std::vector<api::Destination> waypoints;
    // NOCASE folds ASCII letters only, so "Über" is listed after "zelt", although name_key folds
    // more than that.
    for (const store::Row& row :
         db.query("SELECT * FROM waypoints WHERE discord=? AND steam=? ORDER BY name COLLATE "
                  "NOCASE,id",
                  {identity->discord_id, identity->steam_id})) {
      waypoints.push_back(stored_row(row));
    }
    return waypoints;
  } catch (const std::exception&) {
    // Any unreadable file or row: the row-level reason never reaches the user.
  }
  // Reached only after an exception; the connection has been destroyed by then, before failure()
  // looks at the file.
  throw failure(path, READ_FAILED);
}

api::Destination WaypointStore::save(const std::optional<api::PlayerIdentity>& identity,
                                     std::string_view name, double x, double y,
                                     std::optional<std::string_view> uid,
                                     std::optional<std::string_view> icon) const {
  if (!identity) throw WaypointError("Sign in to your linked account to save waypoints.");
  const std::string clean_name = waypoint_name(name);
  const api::LocationPoint point = api::location_point(x, y);
  if (uid && !is_saved_id(*uid)) throw WaypointError("Select a saved waypoint to edit.");
  if (icon && !icon_label(*icon)) throw WaypointError("Choose an icon from the waypoint picker.");
  std::string key;
  if (uid) {
    key = uid->substr(SAVED_PREFIX.size());
  } else {
    key = core::uuid4();
    // Leaves the 32 digits that key_pattern() demands; with the hyphens kept, stored_row would
    // reject the row and load would fail for the whole account.
    std::erase(key, '-');
  }
  const std::filesystem::path path = file_path(*identity);
  std::string stored_icon;
  try {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw WaypointError(SAVE_FAILED);
    store::Connection db(path);
    db.execute(CREATE_TABLE);  // in autocommit: schema changes stay, whatever follows
    // SQLite's ADD COLUMN fails if the column is already there, hence the look-up on each save.
    if (!store::has_column(db, "waypoints", "icon")) db.execute(ADD_ICON);
    store::Transaction transaction(db);  // the icon look-up and the write are one step
    const std::string name_key = core::case_fold(clean_name);
    if (uid) {
      // Also proves that the row exists for this account: an UPDATE that matches nothing is no
      // error in SQLite, and save would report success.
      const std::optional<store::Row> stored =
          db.query_row("SELECT icon FROM waypoints WHERE id=? AND discord=? AND steam=?",
                       {key, identity->discord_id, identity->steam_id});
      if (!stored) throw WaypointError("That waypoint is no longer saved for this account.");
      const store::Value& previous = stored->at(0);
      // A stored icon that is not text or not a known key becomes "dot" here and is written back
      // that way.
      stored_icon = icon ? waypoint_icon(*icon)
                         : waypoint_icon(previous.type() == store::ValueType::text
                                             ? std::optional(previous.text())
                                             : std::nullopt);
      // name_key has to change together with name, or the unique rule would go on guarding the old
      // name. Changing only the case of a waypoint's own name is no conflict, as the key stays in
      // the same row.
      db.execute(
          "UPDATE waypoints SET name=?,name_key=?,x=?,y=?,icon=? WHERE id=? AND discord=? AND "
          "steam=?",
          {clean_name, name_key, point.x, point.y, stored_icon, key, identity->discord_id,
           identity->steam_id});
    } else {
      stored_icon = icon ? waypoint_icon(*icon) : std::string(DEFAULT_ICON);
      db.execute(
          "INSERT INTO waypoints(id,discord,steam,name,name_key,x,y,icon) VALUES(?,?,?,?,?,?,?,?)",
          {key, identity->discord_id, identity->steam_id, clean_name, name_key, point.x, point.y,
           stored_icon});
    }
    transaction.commit();
  } catch (const WaypointError&) {
    // This handler has to precede the std::exception one, which would replace a precise text such
    // as "That waypoint is no longer saved for this account." with the general one.
    throw;
  } catch (const store::DataError& error) {
    // Any integrity refusal: the only constraint a valid row can break is the name rule.
    if (error.constraint()) throw WaypointError(DUPLICATE);
    throw failure(path, SAVE_FAILED);
  } catch (const std::exception&) {
    throw failure(path, SAVE_FAILED);
  }
  // Built from the values bound above rather than read back, so the caller sees the cleaned name
  // and the icon actually written.
  return saved_destination(key, clean_name, point.x, point.y, stored_icon);
}

void WaypointStore::remove(const std::optional<api::PlayerIdentity>& identity,
                           std::string_view uid) const {
  if (!identity || !is_saved_id(uid)) throw WaypointError("Select a saved waypoint to delete.");
  const std::filesystem::path path = file_path(*identity);
  if (!file_exists(path)) return;
  try {
    store::Connection db(path, {.mode = store::OpenMode::read_write});
    store::Transaction transaction(db);
    // The account is part of the condition, so with a file shared by several accounts an id
    // belonging to another one deletes nothing.
    db.execute("DELETE FROM waypoints WHERE id=? AND discord=? AND steam=?",
               {uid.substr(SAVED_PREFIX.size()), identity->discord_id, identity->steam_id});
    transaction.commit();
  } catch (const std::exception&) {
    throw failure(path, DELETE_FAILED);
  }
}

}  // namespace wendral::map
