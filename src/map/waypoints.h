// Saved waypoints: the name rule, the error of the waypoint store and the store itself, one SQLite
// file per account (waypoints.sqlite3 beside the account's message database).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "api/zone_client.h"
#include "core/errors.h"

namespace wendral::map {

// A refusal of the waypoint store or of waypoint_name; the message is for the user.
class WaypointError : public core::ValueError {
 public:
  using core::ValueError::ValueError;
};

inline constexpr std::size_t MAX_WAYPOINT_NAME = 60;  // code points
// The id prefix by which every part tells a saved waypoint from other destinations.
inline constexpr std::string_view SAVED_PREFIX = "saved:";
inline constexpr std::string_view SAVED_REGION = "Saved waypoints";

// The name with runs of white space (Unicode White_Space) collapsed to one blank and none at
// either end. Throws WaypointError "Enter a waypoint name (1–60 characters)." for a control
// character below U+0020 anywhere (tabs and line breaks included) or a result of 0 or more than
// 60 characters, then "The waypoint name contains unsupported text." for text that is not valid
// UTF-8.
std::string waypoint_name(std::string_view value);

// Whether `id` is "saved:" and 32 lower-case hexadecimal digits.
bool is_saved_id(std::string_view id);

// Each account's saved places. Keeps nothing in memory: every call opens the file (busy time-out
// 5 s), does its work and closes it, so any number of stores may share a file. Rows are scoped by
// the identity's Discord and Steam IDs; names are unique per account after case folding. Tk thread
// in this program, but nothing ties it to one thread.
class WaypointStore {
 public:
  // `path` overrides the per-account file for every account (tests).
  explicit WaypointStore(std::optional<std::filesystem::path> path = std::nullopt);

  // The account's waypoints ordered by name (SQLite NOCASE, then id), as Destinations with
  // id "saved:<key>", label and name the name, region "Saved waypoints" and the icon. No identity
  // or no file gives none, and nothing is created. All or nothing: any unreadable row throws
  // WaypointError "Could not read saved waypoints. Your saved locations were kept.". A damaged
  // file (no database, malformed pages), which no retry mends, throws instead, here as in save
  // and remove, the text that names the file and its folder (core::unreadable_file_text); the
  // file is left as it is.
  std::vector<api::Destination> load(const std::optional<api::PlayerIdentity>& identity) const;

  // Adds a waypoint (no uid) or changes the one with `uid`, which keeps its id and, without a new
  // icon, its icon. Validates the name, the position (api::location_point's own error passes
  // through), the uid and the icon before the file is touched, then creates the folder and file
  // as needed. Returns the waypoint as stored.
  api::Destination save(const std::optional<api::PlayerIdentity>& identity, std::string_view name,
                        double x, double y, std::optional<std::string_view> uid = std::nullopt,
                        std::optional<std::string_view> icon = std::nullopt) const;

  // Removes the waypoint `uid` of the account; an id not stored is no error. No file, no change.
  void remove(const std::optional<api::PlayerIdentity>& identity, std::string_view uid) const;

  // The file of an account: the explicit path, else waypoints.sqlite3 beside history_path (whose
  // refusal of the Steam ID passes through).
  std::filesystem::path file_path(const api::PlayerIdentity& identity) const;

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace wendral::map
