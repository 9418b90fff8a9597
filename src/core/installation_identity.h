// Random per-profile installation identity. No hardware or account identifiers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wendral::core::installation_identity {

// The installation ID: 32 lower-case hexadecimal digits kept in `root` (default: the profile
// folder) + "installation-id", created on first use from a random UUID and never changed.
// Throws OsError when the folder or file cannot be made or read, and ValueError "Wendral
// installation ID could not be read. Contact support." when the file holds anything else.
std::string installation_id(const std::optional<std::filesystem::path>& root = std::nullopt);

}  // namespace wendral::core::installation_identity
