// Branded local storage, with non-destructive recovery of earlier folders.
// The functions return paths and create no folder: whoever writes into a folder creates it.
#pragma once

#include <filesystem>
#include <string_view>

namespace wendral::core::wendral_storage {

// The data folder's name in earlier versions.
inline constexpr std::string_view LEGACY_APP_NAME = "GVL ZoraZar";

// The user's home folder: HOME, else the password database's entry. Throws OsError when neither
// gives one.
std::filesystem::path home_directory();

// LOCALAPPDATA when set (even when empty), else home + "AppData" + "Local".
std::filesystem::path local_app_data_directory();

// home + ".gvl-wendral": the profile folder shared by the per-account stores.
std::filesystem::path profile_directory();

// local application data + APP_NAME, after moving the earlier folder's contents into it where that
// overwrites nothing and follows no link. Throws OsError only when the earlier folder cannot even
// be inspected; a failed move is left for the next call.
std::filesystem::path local_data_directory();
std::filesystem::path local_data_directory(const std::filesystem::path& local_app_data);

// The data folder's "browser". Throws OsError "Close the other Wendral window before opening the
// browser." while the earlier folder still has its own "browser" and the new one does not exist.
std::filesystem::path browser_profile_directory();
std::filesystem::path browser_profile_directory(const std::filesystem::path& local_app_data);

// local application data + LEGACY_APP_NAME + "updates", whether or not it exists. Recovers nothing.
std::filesystem::path legacy_update_directory();
std::filesystem::path legacy_update_directory(const std::filesystem::path& local_app_data);

}  // namespace wendral::core::wendral_storage
