// Which hidden taxi destinations ("RP") each account has found: a small SQLite file beside the
// account's message history, and a one-entry cache keyed by the file's modification time so the
// many list redraws of the taxi app cost one status query and no database read.
// Tk thread only (no lock); every call opens and closes its own connection.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "api/account_identity.h"
#include "store/connection.h"

namespace wendral::shop {

// "_" as blanks, white space collapsed, full case folding: "Old_Town " and "old  town" match.
std::string normalized(std::string_view value);

class TaxiDiscoveries {
 public:
  explicit TaxiDiscoveries(std::optional<std::filesystem::path> path = std::nullopt,
                           store::OpenOptions open = {});

  // The account's file (the fixed path when one was given).
  std::filesystem::path path_for(const api::PlayerIdentity& identity) const;

  // The destination keys the account has discovered: empty without identity or file (nothing is
  // created). Lets store, file-system and Steam ID errors through.
  std::set<std::string> load(const std::optional<api::PlayerIdentity>& identity);

  // Records one discovery (a repeat is a no-op). Lets every failure through.
  void discover(const api::PlayerIdentity& identity, const std::string& key);

  // How many times load read the database (for tests and benchmarks).
  int reads() const noexcept { return reads_; }

 private:
  using CacheKey = std::tuple<std::string, std::string, std::string>;
  std::optional<std::filesystem::path> path_;
  store::OpenOptions open_;
  std::map<CacheKey, std::pair<long long, std::set<std::string>>> cache_;
  int reads_ = 0;
};

}  // namespace wendral::shop
