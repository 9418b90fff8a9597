// Fetch destination centers and zone geometry from the authenticated API.
//
// Also home of the request headers of every authenticated call and of the Destination record.
// Stateless; every function may run on any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "core/http_exchange.h"
#include "core/json_text.h"
#include "platform/credential_store.h"

namespace wendral::api {

// Reads the password stored under a service and user name in the credential store; none when
// nothing is stored. Errors of the store pass through unchanged.
using CredentialReader =
    std::function<std::optional<std::string>(const std::string& service, const std::string& user)>;

// "x-api-key" (the stored token), "Accept-Encoding", "Accept" and "Cache-Control", in this order.
// Reads the store on every call. Throws core::ValueError when no token is stored.
// Reads the token from the system's credential store: the credential whose target is the service
// name and whose user name matches, else the one under "user@service" (the form used when one
// service keeps credentials of several users). The sign-in writes it the same way.
CredentialReader credential_store_reader(platform::CredentialStore& store);

core::HttpHeaders api_headers(const core::Json& config, const CredentialReader& credentials);

// A place the player can navigate to. Immutable by convention: built once, copied freely.
struct Destination {
  std::string id;
  std::string label;
  double x = 0.0;
  double y = 0.0;
  std::string region;
  std::string name;
  std::string shape_type;  // "CIRCLE", "RECTANGLE" or empty
  std::optional<double> size_x;
  std::optional<double> size_y;
  std::optional<double> radius;
  std::optional<std::string> color;  // "#rrggbb", lower case
  std::string icon = "dot";

  bool operator==(const Destination&) const = default;
};

struct DestinationHash {
  std::size_t operator()(const Destination& destination) const;
};

// A positive finite real from a number or numeric text; none for anything else (booleans too).
std::optional<double> positive_size(const core::Json& value);

// "#" and six lower-case hexadecimal digits from text such as " #A1B2C3 " or "a1b2c3"; none for
// anything else.
std::optional<std::string> zone_color(const core::Json& value);

// The zones reply as Destinations sorted by case-folded label (stable). Throws core::TypeError
// when the reply's structure is broken and core::LookupError for a placed zone without an id.
std::vector<Destination> parse_zones(const core::Json& payload);

// GETs the zones of the configured map and parses them. Throws the errors of api_headers,
// endpoint, the HTTP layer and require_ok unchanged, and core::ValueError "Unexpected zones
// response" for a reply that is not an object with a "data" object.
std::vector<Destination> fetch_zones(const core::Json& config, const CredentialReader& credentials,
                                     std::source_location caller = std::source_location::current());

}  // namespace wendral::api
