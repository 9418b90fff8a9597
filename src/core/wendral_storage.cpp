/*
 * Works out where the program keeps its files on disk and carries an earlier data folder over to
 * the current name. The overloads without an argument pass local_app_data_directory() to the ones
 * that take a folder. Asking for the data folder, or for the browser folder inside it, first
 * attempts the recovery, so these getters can rename and remove things on disk. Nothing is cached:
 * a later call reads the environment and the disk again, and so retries a move that stopped
 * halfway.
 */
#include "core/wendral_storage.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/app_info.h"
#include "core/errors.h"
#include "core/os_calls.h"

namespace fs = std::filesystem;

namespace wendral::core::wendral_storage {
namespace {

// A directory whose path, with every link resolved, is its plain absolute path: not a link and not
// behind one. Throws OsError when the path cannot be inspected.
bool is_real_directory(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(path, error);
  // A missing path is an ordinary "no": it passes this test and returns false at the directory
  // check below. Other errors throw.
  if (error && error != std::errc::no_such_file_or_directory) {
    throw OsError(error.message() + ": " + path.string());
  }
  if (!fs::is_directory(status)) return false;
  fs::path resolved = fs::canonical(path, error);
  if (error) throw OsError(error.message() + ": " + path.string());
  fs::path plain = fs::absolute(path, error).lexically_normal();
  if (error) throw OsError(error.message() + ": " + path.string());
  // canonical() gives no trailing separator, but lexically_normal() keeps one: "/a/b/" has no
  // filename and becomes "/a/b", so the comparison is not lost over a slash.
  if (plain.has_filename() == false) plain = plain.parent_path();
  return resolved == plain;
}

// Looks at the entry itself, so a dangling link still counts as existing and its name as taken.
// False with `error` set means "unknown", so callers check `error` before they use the result.
bool exists_without_following(const fs::path& path, std::error_code& error) {
  fs::file_status status = fs::symlink_status(path, error);
  if (error == std::errc::no_such_file_or_directory) {
    error.clear();
    return false;
  }
  return !error && fs::exists(status);
}

// Moves what can move from the earlier folder into the data folder. Any failure stops quietly; the
// rest waits for a later call.
void recover_earlier_folder(const fs::path& earlier, const fs::path& data) {
  std::error_code error;
  bool data_exists = exists_without_following(data, error);
  if (error) return;
  if (!data_exists) {
    // With no data folder yet, one rename carries everything over.
    os::rename_no_replace(earlier, data);
    return;
  }
  try {
    if (!is_real_directory(data)) return;
  } catch (const OsError&) {
    return;
  }
  fs::directory_iterator entries(earlier, error);
  if (error) return;
  for (const fs::directory_entry& entry : entries) {
    fs::path target = data / entry.path().filename();
    fs::file_status status = entry.symlink_status(error);
    if (error) return;
    bool is_link = fs::is_symlink(status);
    bool target_exists = exists_without_following(target, error);
    if (error) return;
    // Links, and entries whose name is already taken in the data folder, stay where they are.
    if (!target_exists && !is_link) {
      if (!os::rename_no_replace(entry.path(), target)) return;
    } else if (fs::is_directory(status) && !is_link && fs::is_empty(entry.path(), error)) {
      // An empty duplicate of a folder the data folder already has.
      if (error || !fs::remove(entry.path(), error) || error) return;
    }
    // Catches a failed is_empty(), which returns false and so skips the branch above.
    if (error) return;
  }
  // Anything left behind keeps the earlier folder alive for the next call.
  if (fs::is_empty(earlier, error) && !error) fs::remove(earlier, error);
}

}  // namespace

fs::path home_directory() {
  if (const char* home = std::getenv(os::HOME_VARIABLE); home != nullptr && *home != '\0') {
    return home;
  }
  if (std::optional<fs::path> home = os::account_home()) return *home;
  throw OsError("The home folder could not be found.");
}

fs::path local_app_data_directory() {
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr) return local;
  return home_directory() / "AppData" / "Local";
}

fs::path profile_directory() { return home_directory() / ".gvl-wendral"; }

fs::path local_data_directory() { return local_data_directory(local_app_data_directory()); }

fs::path local_data_directory(const fs::path& local_app_data) {
  fs::path data = local_app_data / std::string(app_info::APP_NAME);
  fs::path earlier = local_app_data / std::string(LEGACY_APP_NAME);
  if (is_real_directory(earlier)) recover_earlier_folder(earlier, data);
  return data;
}

fs::path browser_profile_directory() {
  return browser_profile_directory(local_app_data_directory());
}

fs::path browser_profile_directory(const fs::path& local_app_data) {
  fs::path browser = local_data_directory(local_app_data) / "browser";
  fs::path earlier_browser = local_app_data / std::string(LEGACY_APP_NAME) / "browser";
  std::error_code error;
  // The recovery has already run in local_data_directory(), so an earlier "browser" with no new
  // one was not moved. When both exist, the new one is returned. An inspection error reads as
  // "does not exist" here.
  if (!fs::exists(browser, error) && fs::exists(earlier_browser, error)) {
    throw OsError("Close the other Wendral window before opening the browser.");
  }
  return browser;
}

fs::path legacy_update_directory() { return legacy_update_directory(local_app_data_directory()); }

fs::path legacy_update_directory(const fs::path& local_app_data) {
  return local_app_data / std::string(LEGACY_APP_NAME) / "updates";
}

}  // namespace wendral::core::wendral_storage
