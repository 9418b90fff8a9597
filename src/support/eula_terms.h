// A release's revised end-user agreement: its manifest fields, its address rule, the checked
// download of its text, and the current user's recorded acceptance.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "platform/user_registry.h"

namespace wendral::support {

struct License {
  std::string version;
  std::string url;
  std::string sha256;
  bool operator==(const License&) const = default;
  auto operator<=>(const License&) const = default;
};

inline constexpr std::string_view REGISTRY_KEY = "Software\\Tolvreth\\Vovurede Zaredov Odu";
inline constexpr std::size_t MAX_TERMS_BYTES = 262'144;

bool license_url(const core::Json& value);
// None when the manifest names no agreement; ValueError "Invalid update license information".
std::optional<License> read_license(const core::Json& data, std::string_view suffix);
// The verified agreement text. ValueError for a failed check, RequestError for the transport.
std::string fetch_license(const License& license);
bool accepted(const License& license,
              const platform::UserRegistry& registry = platform::UserRegistry());
// Throws core::OsError when the values cannot be written.
void record_acceptance(const License& license, std::string_view app_version,
                       const platform::UserRegistry& registry = platform::UserRegistry());
// The six manifest fields for a published agreement file.
std::map<std::string, std::string> publication_fields(std::string_view raw);

// UTF-8 bytes as text without one leading byte-order mark; ValueError when not UTF-8.
std::string decode_utf8_text(std::string_view raw);

}  // namespace wendral::support
