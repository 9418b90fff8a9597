#include "map/waypoints.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>

#include "api/phone_address.h"
#include "core/text_pattern.h"
#include "core/unicode_text.h"
#include "core/uuid.h"
#include "map/waypoint_icons.h"

namespace wendral::map {
namespace {

constexpr const char* READ_FAILED =
    "Could not read saved waypoints. Your saved locations were kept.";
constexpr const char* SAVE_FAILED = "Could not save the waypoint. Try again shortly.";
constexpr const char* DELETE_FAILED = "Could not delete the waypoint. It is still saved.";
constexpr const char* DUPLICATE = "A waypoint with that name already exists. Choose another name.";
constexpr int BUSY_TIMEOUT_MS = 5000;

constexpr const char* CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS waypoints(id TEXT PRIMARY KEY,discord TEXT NOT NULL,steam TEXT NOT "
    "NULL,name TEXT NOT NULL,name_key TEXT NOT NULL,x REAL NOT NULL,y REAL NOT NULL,"
    "UNIQUE(discord,steam,name_key))";
constexpr const char* ADD_ICON =
    "ALTER TABLE waypoints ADD COLUMN icon TEXT NOT NULL DEFAULT 'dot'";

// A SQLite failure inside the store; `constraint` marks an integrity refusal.
struct SqlFailure {
  int code = SQLITE_ERROR;
  bool constraint() const { return (code & 0xff) == SQLITE_CONSTRAINT; }
};

class Statement;

// One connection for one call of the store.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& path) {
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) throw SqlFailure{rc};
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
  }
  ~Connection() { sqlite3_close_v2(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void execute(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqlFailure{rc};
  }
  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Connection& connection, const char* sql) {
    const int rc = sqlite3_prepare_v2(connection.raw(), sql, -1, &statement_, nullptr);
    if (rc != SQLITE_OK) throw SqlFailure{rc};
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text) {
    check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int index, double value) {
    check(sqlite3_bind_double(statement_, index, value));
    return *this;
  }
  // True while a row is ready.
  bool step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlFailure{rc};
  }
  int columns() const { return sqlite3_column_count(statement_); }
  std::string column_name(int i) const { return sqlite3_column_name(statement_, i); }
  int type(int i) const { return sqlite3_column_type(statement_, i); }
  std::string text(int i) const {
    const auto* data = sqlite3_column_text(statement_, i);
    return data ? std::string(reinterpret_cast<const char*>(data),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement_, i)))
                : std::string();
  }
  double number(int i) const { return sqlite3_column_double(statement_, i); }

 private:
  static void check(int rc) {
    if (rc != SQLITE_OK) throw SqlFailure{rc};
  }
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
class Transaction {
 public:
  explicit Transaction(Connection& connection) : connection_(connection) {
    connection_.execute("BEGIN IMMEDIATE");
  }
  ~Transaction() {
    if (!done_) sqlite3_exec(connection_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    connection_.execute("COMMIT");
    done_ = true;
  }

 private:
  Connection& connection_;
  bool done_ = false;
};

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

// One stored row as a destination; any value of the wrong kind or form throws.
api::Destination stored_row(const Statement& row, int icon_column) {
  enum { ID = 0, NAME = 3, X = 5, Y = 6 };
  if (row.type(NAME) != SQLITE_TEXT || row.type(ID) != SQLITE_TEXT) {
    throw core::TypeError("a stored text is not text");
  }
  for (int column : {X, Y}) {
    if (row.type(column) != SQLITE_FLOAT && row.type(column) != SQLITE_INTEGER) {
      throw core::TypeError("a stored position is not a number");
    }
  }
  const std::string name = waypoint_name(row.text(NAME));
  const api::LocationPoint point = api::location_point(row.number(X), row.number(Y));
  const std::string key = row.text(ID);
  if (!key_pattern().full_match(key)) throw WaypointError("A saved waypoint is invalid.");
  std::string icon(DEFAULT_ICON);
  if (icon_column >= 0 && row.type(icon_column) == SQLITE_TEXT) {
    icon = waypoint_icon(std::string_view(row.text(icon_column)));
  }
  return saved_destination(key, name, point.x, point.y, std::move(icon));
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

std::string waypoint_name(std::string_view value) {
  constexpr const char* LENGTH = "Enter a waypoint name (1–60 characters).";
  // In UTF-8 the characters below U+0020 are exactly the bytes below 0x20.
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    throw WaypointError(LENGTH);
  }
  const std::string name = core::collapse_whitespace(value);
  const std::size_t length = core::code_point_length(name);
  if (length < 1 || length > MAX_WAYPOINT_NAME) throw WaypointError(LENGTH);
  if (!core::is_valid_utf8(value)) {
    throw WaypointError("The waypoint name contains unsupported text.");
  }
  return name;
}

bool is_saved_id(std::string_view id) {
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
  const std::filesystem::path path = file_path(*identity);
  if (!file_exists(path)) return {};
  try {
    Connection connection(path);
    Statement query(connection,
                    "SELECT * FROM waypoints WHERE discord=? AND steam=? ORDER BY name COLLATE "
                    "NOCASE,id");
    query.bind(1, identity->discord_id).bind(2, identity->steam_id);
    int icon_column = -1;
    for (int i = 0; i < query.columns(); ++i) {
      if (query.column_name(i) == "icon") icon_column = i;
    }
    std::vector<api::Destination> waypoints;
    while (query.step()) waypoints.push_back(stored_row(query, icon_column));
    return waypoints;
  } catch (const SqlFailure&) {
  } catch (const std::exception&) {
  }
  throw WaypointError(READ_FAILED);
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
    std::erase(key, '-');
  }
  const std::filesystem::path path = file_path(*identity);
  std::string stored_icon;
  try {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw WaypointError(SAVE_FAILED);
    Connection connection(path);
    connection.execute(CREATE_TABLE);  // schema changes stay, whatever follows
    bool has_icon = false;
    {
      Statement columns(connection, "PRAGMA table_info(waypoints)");
      while (columns.step()) has_icon = has_icon || columns.text(1) == "icon";
    }
    if (!has_icon) connection.execute(ADD_ICON);
    Transaction transaction(connection);
    const std::string name_key = core::case_fold(clean_name);
    if (uid) {
      Statement lookup(connection,
                       "SELECT icon FROM waypoints WHERE id=? AND discord=? AND steam=?");
      lookup.bind(1, key).bind(2, identity->discord_id).bind(3, identity->steam_id);
      if (!lookup.step()) throw WaypointError("That waypoint is no longer saved for this account.");
      const std::optional<std::string> previous =
          lookup.type(0) == SQLITE_TEXT ? std::optional(lookup.text(0)) : std::nullopt;
      stored_icon = icon ? waypoint_icon(*icon) : waypoint_icon(previous);
      Statement update(connection,
                       "UPDATE waypoints SET name=?,name_key=?,x=?,y=?,icon=? WHERE id=? AND "
                       "discord=? AND steam=?");
      update.bind(1, clean_name).bind(2, name_key).bind(3, point.x).bind(4, point.y);
      update.bind(5, stored_icon).bind(6, key).bind(7, identity->discord_id);
      update.bind(8, identity->steam_id).step();
    } else {
      stored_icon = icon ? waypoint_icon(*icon) : std::string(DEFAULT_ICON);
      Statement insert(connection,
                       "INSERT INTO waypoints(id,discord,steam,name,name_key,x,y,icon) "
                       "VALUES(?,?,?,?,?,?,?,?)");
      insert.bind(1, key).bind(2, identity->discord_id).bind(3, identity->steam_id);
      insert.bind(4, clean_name).bind(5, name_key).bind(6, point.x).bind(7, point.y);
      insert.bind(8, stored_icon).step();
    }
    transaction.commit();
  } catch (const WaypointError&) {
    throw;
  } catch (const SqlFailure& failure) {
    throw WaypointError(failure.constraint() ? DUPLICATE : SAVE_FAILED);
  } catch (const std::exception&) {
    throw WaypointError(SAVE_FAILED);
  }
  return saved_destination(key, clean_name, point.x, point.y, stored_icon);
}

void WaypointStore::remove(const std::optional<api::PlayerIdentity>& identity,
                           std::string_view uid) const {
  if (!identity || !is_saved_id(uid)) throw WaypointError("Select a saved waypoint to delete.");
  const std::filesystem::path path = file_path(*identity);
  if (!file_exists(path)) return;
  try {
    Connection connection(path);
    Transaction transaction(connection);
    Statement erase(connection, "DELETE FROM waypoints WHERE id=? AND discord=? AND steam=?");
    erase.bind(1, uid.substr(SAVED_PREFIX.size())).bind(2, identity->discord_id);
    erase.bind(3, identity->steam_id).step();
    transaction.commit();
  } catch (const std::exception&) {
    throw WaypointError(DELETE_FAILED);
  } catch (const SqlFailure&) {
    throw WaypointError(DELETE_FAILED);
  }
}

}  // namespace wendral::map
