/*
 * Fetches the zone list over HTTP and turns its JSON into a sorted list of destinations.
 * fetch_zones builds the headers through api_headers, sends one request, checks the reply and
 * hands the payload to parse_zones, which walks regions and then zones. Zones without usable
 * coordinates are skipped, while a wrong container type or a missing id throws and discards the
 * whole result. No state is kept between calls; the credential reader refers to a store that its
 * caller owns.
 */
#include "api/zone_client.h"

#include <algorithm>
#include <cmath>

#include "api/http_session.h"
#include "api/token_auth.h"
#include "api/wendral_api.h"
#include "core/errors.h"
#include "core/hex_colour.h"
#include "core/json_values.h"
#include "core/unicode_text.h"

namespace wendral::api {
namespace {

// The real of a coordinate: numbers, booleans and numeric text convert; anything else does not.
std::optional<double> to_real(const core::Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_real_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

// Returns a reference into `object` or to `fallback` itself, so both must outlive the result; a
// temporary fallback would dangle. A key present with null yields that null, not the fallback.
const core::Json& member_or(const core::Json& object, const char* key, const core::Json& fallback) {
  const auto found = object.find(key);
  return found == object.end() ? fallback : *found;
}

// A missing key reads as an empty list, but a null or any other non-array value throws. The empty
// array is static because the returned reference may point to it.
const core::Json& array_member(const core::Json& object, const char* key) {
  static const core::Json empty_array = core::Json::array();
  const core::Json& value = member_or(object, key, empty_array);
  if (!value.is_array())
    throw core::TypeError(std::string("Zones reply: ") + key + " is not a list");
  return value;
}

}  // namespace

CredentialReader credential_store_reader(platform::CredentialStore& store) {
  // The store is captured by reference and must outlive the reader. The password is looked up on
  // every call, so a changed token is seen by the next request.
  return [&store](const std::string& service, const std::string& user) {
    return get_password(store, service, user);
  };
}

core::HttpHeaders api_headers(const core::Json& config, const CredentialReader& credentials) {
  const CredentialNames names = credential_names(config);
  const std::optional<std::string> token = credentials(names.service, names.user);
  if (!token || token->empty()) {
    throw core::ValueError("No API key found in Windows Credential Manager (Pandrix/token).");
  }
  return core::HttpHeaders{
      {"x-api-key", *token},
      {"Accept-Encoding", "gzip"},
      {"Accept", "application/json"},
      {"Cache-Control", "no-store"},
  };
}

// Each step folds the earlier seed into the next, so field order matters: swapping x and y
// generally changes the result. An absent optional mixes a fixed number instead of being skipped.
// A field added here must also count in equality, or equal destinations could hash differently.
std::size_t DestinationHash::operator()(const Destination& d) const {
  std::size_t seed = 0;
  auto mix = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  auto mix_real = [&](const std::optional<double>& value) {
    mix(value ? std::hash<double>{}(*value) : 0x51ed27u);
  };
  const std::hash<std::string> text;
  mix(text(d.id));
  mix(text(d.label));
  mix(std::hash<double>{}(d.x));
  mix(std::hash<double>{}(d.y));
  mix(text(d.region));
  mix(text(d.name));
  mix(text(d.shape_type));
  mix_real(d.size_x);
  mix_real(d.size_y);
  mix_real(d.radius);
  mix(d.color ? text(*d.color) : 0x7a11u);
  mix(text(d.icon));
  return seed;
}

// Stricter than to_real: true is 1.0 as a coordinate but no size here. Zero, negative, non-finite
// and unreadable values all give no size.
std::optional<double> positive_size(const core::Json& value) {
  if (value.is_boolean()) return std::nullopt;
  std::optional<double> real;
  if (value.is_number())
    real = value.get<double>();
  else if (value.is_string())
    real = parse_real_text(value.get_ref<const std::string&>());
  if (real && std::isfinite(*real) && *real > 0.0) return real;
  return std::nullopt;
}

std::optional<std::string> zone_color(const core::Json& value) {
  return core::hex_colour_text(value);
}

std::vector<Destination> parse_zones(const core::Json& payload) {
  static const core::Json empty_object = core::Json::object();
  static const core::Json none;
  if (!payload.is_object()) throw core::TypeError("Zones reply is not an object");
  const core::Json& data = member_or(payload, "data", empty_object);
  if (!data.is_object()) throw core::TypeError("Zones reply: data is not an object");

  std::vector<Destination> zones;
  for (const core::Json& region : array_member(data, "regions")) {
    if (!region.is_object()) throw core::TypeError("Zones reply: a region is not an object");
    const core::Json& region_name = member_or(region, "region_name", none);
    // The fallback name also reaches the zones: `group` becomes their region, the start of their
    // label and the name of any zone without one.
    const std::string group =
        core::json_truthy(region_name) ? core::json_text_form(region_name) : "Region";
    const core::Json& region_color = member_or(region, "color_hex", none);

    for (const core::Json& zone : array_member(region, "zones")) {
      if (!zone.is_object()) throw core::TypeError("Zones reply: a zone is not an object");
      const auto x_value = zone.find("location_x");
      const auto y_value = zone.find("location_y");
      // Coordinates are checked before the id, so a zone lacking both is skipped rather than
      // failing the reply.
      if (x_value == zone.end() || y_value == zone.end()) continue;
      const std::optional<double> x = to_real(*x_value);
      const std::optional<double> y = to_real(*y_value);
      if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) continue;

      const auto id_value = zone.find("id");
      if (id_value == zone.end() || id_value->is_null()) {
        throw core::LookupError("Zones reply: a zone has no id");
      }
      Destination destination;
      destination.id = core::json_text_form(*id_value);
      const core::Json& name = member_or(zone, "name", none);
      destination.name = core::json_truthy(name) ? core::json_text_form(name) : group;
      const core::Json& shape = member_or(zone, "shape_type", none);
      destination.shape_type =
          core::json_truthy(shape) ? core::upper(core::json_text_form(shape)) : "";
      destination.size_x = positive_size(member_or(zone, "size_x", none));
      destination.size_y = positive_size(member_or(zone, "size_y", none));
      destination.radius = positive_size(member_or(zone, "radius", none));
      // A circle may give its extent only as size_x: with size_x 40 and no usable radius, the
      // radius becomes 40. Upper-casing above lets "circle" match too.
      if (destination.shape_type == "CIRCLE" && !destination.radius) {
        destination.radius = destination.size_x;
      }
      // The first candidate that zone_color accepts wins; an unusable zone colour falls through to
      // the next, and the region's colour comes last.
      for (const core::Json* candidate :
           {&member_or(zone, "color_hex", none), &member_or(zone, "color", none),
            &member_or(zone, "colour", none), &region_color}) {
        destination.color = zone_color(*candidate);
        if (destination.color) break;
      }
      // Zone 7 without a name in region "North" gets "North — North [7]"; the id tells apart zones
      // that share a name.
      destination.label = group + " \u2014 " + destination.name + " [" + destination.id + "]";
      destination.x = *x;
      destination.y = *y;
      destination.region = group;
      zones.push_back(std::move(destination));
    }
  }

  // Labels are folded once each, not at every comparison, and sorted beside their indices. Labels
  // equal after folding keep the reply's order.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(zones.size());
  for (std::size_t i = 0; i < zones.size(); ++i)
    keys.emplace_back(core::case_fold(zones[i].label), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Destination> sorted;
  sorted.reserve(zones.size());
  // Each index occurs once in `keys`, so no zone is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(zones[key.second]));
  return sorted;
}

std::vector<Destination> fetch_zones(const core::Json& config, const CredentialReader& credentials,
                                     std::source_location caller) {
  // Built first, so a missing or empty token throws before any request is sent.
  const core::HttpHeaders headers = api_headers(config, credentials);
  HttpRequest request;
  request.url = endpoint("zones", config);
  request.headers = headers;
  request.connect_timeout_seconds = 5.0;
  request.read_timeout_seconds = 20.0;
  request.origin = caller;
  HttpSession session;
  HttpResponse response = session.send(request);
  // The lookup can be dereferenced because api_headers puts x-api-key in every result it returns.
  require_ok(response, *core::find_header(headers, "x-api-key"));
  const core::Json payload = response.json();
  if (!payload.is_object()) throw core::ValueError("Unexpected zones response");
  // Stricter than parse_zones, which takes a missing "data" as no zones: here that is an error, so
  // an unexpected reply is not shown as an empty list.
  const auto data = payload.find("data");
  if (data == payload.end() || !data->is_object())
    throw core::ValueError("Unexpected zones response");
  return parse_zones(payload);
}

}  // namespace wendral::api
