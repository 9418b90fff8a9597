/*
 * Keeps found destinations per account in SQLite and answers repeat loads from memory. A load
 * compares the file's modification time with the cached entry's and queries the database only when
 * that time, the path or the account differs. Recording a discovery empties the cache, so the next
 * load reads the file again.
 */
#include "shop/taxi_discoveries.h"

#include <algorithm>
#include <chrono>

#include "api/phone_address.h"
#include "core/unicode_text.h"
#include "store/transaction.h"

namespace wendral::shop {
namespace {

constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS discoveries(discord TEXT, steam TEXT, destination TEXT, "
    "PRIMARY KEY(discord,steam,destination))";

long long modified_nanoseconds(const std::filesystem::path& path) {
  const auto stamp = std::filesystem::last_write_time(path);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(stamp.time_since_epoch()).count();
}

}  // namespace

std::string normalized(std::string_view value) {
  // Underscores turn into blanks before the collapse, so a run of them shrinks too: "Old__Town"
  // becomes "Old  Town", then "old town".
  std::string text(value);
  std::replace(text.begin(), text.end(), '_', ' ');
  return core::case_fold(core::collapse_whitespace(text));
}

TaxiDiscoveries::TaxiDiscoveries(std::optional<std::filesystem::path> path,
                                 store::OpenOptions open)
    : path_(std::move(path)), open_(std::move(open)) {}

std::filesystem::path TaxiDiscoveries::path_for(const api::PlayerIdentity& identity) const {
  // An empty path counts as none given.
  if (path_ && !path_->empty()) return *path_;
  return api::history_path(identity.steam_id).replace_filename("taxi-discoveries.sqlite3");
}

std::set<std::string> TaxiDiscoveries::load(const std::optional<api::PlayerIdentity>& identity) {
  if (!identity) return {};
  const std::filesystem::path path = path_for(*identity);
  if (!std::filesystem::exists(path)) return {};
  CacheKey key{path.string(), identity->discord_id, identity->steam_id};
  // Taken before the query: a write that lands during the read leaves an older stamp here, and the
  // next load reads again.
  const long long stamp = modified_nanoseconds(path);
  if (const auto cached = cache_.find(key);
      cached != cache_.end() && cached->second.first == stamp) {
    return cached->second.second;
  }
  std::set<std::string> keys;
  {
    store::OpenOptions options = open_;
    options.mode = store::OpenMode::read_write;
    store::Connection db(path, options);
    ++reads_;
    for (const store::Row& row :
         db.query("SELECT destination FROM discoveries WHERE discord=? AND steam=?",
                  {identity->discord_id, identity->steam_id})) {
      keys.insert(row.get<std::string>("destination"));
    }
  }
  cache_.clear();
  cache_.emplace(std::move(key), std::make_pair(stamp, keys));
  return keys;
}

void TaxiDiscoveries::discover(const api::PlayerIdentity& identity, const std::string& key) {
  // Cleared before the write, since a coarse file clock could give the changed file the same
  // stamp.
  cache_.clear();
  const std::filesystem::path path = path_for(identity);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  store::Connection db(path, open_);
  store::Transaction transaction(db);
  db.execute_script(SCHEMA);
  // The primary key spans all three columns, so a repeated discovery is ignored.
  db.execute("INSERT OR IGNORE INTO discoveries VALUES (?,?,?)",
             {identity.discord_id, identity.steam_id, key});
  transaction.commit();
}

}  // namespace wendral::shop
