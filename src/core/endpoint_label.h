// Short, safe labels for request addresses: the static operation words of the community's API
// stay, every other path segment becomes "{id}"; host, port, query and identities are dropped.
#pragma once

#include <string>
#include <string_view>

namespace wendral::core::diagnostics {

// "api/v2/wendral/..." for an API path on one of the program's known hosts (at most 100
// characters), "other_service" for another path on a known host, "external" for any other host or
// none, "unknown" when the address cannot be taken apart. Never throws.
std::string endpoint_label(std::string_view url);

}  // namespace wendral::core::diagnostics
