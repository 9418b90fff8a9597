/*
 * Reduces a request address to a label that can be logged without identifiers. split_url cuts the
 * address into a lower-case host and a raw path, and endpoint_label then checks the host, the
 * fixed API prefix and finally each path segment against a list of allowed words. A segment not on
 * the list becomes "{id}", so a new operation word stays hidden until it is added.
 */
#include "core/endpoint_label.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "core/ascii_case.h"
#include "core/build_hosts.h"
#include "core/split_text.h"

namespace wendral::core::diagnostics {
namespace {

// Matched against whole segments, case included. The array size must be raised with every word
// added, or the initialiser no longer compiles.
constexpr std::array<std::string_view, 45> KEPT_WORDS = {
    "account",     "actions",         "addcoins",      "api",          "balance",     "bets",
    "bunker",      "buypack",         "buytaxi",       "casino",       "credentials", "deadmans",
    "deposit",     "get_data",        "getbank",       "getpacks",     "history",     "join",
    "leave",       "log-submissions", "loot",          "mqtt",         "players",     "races",
    "removecoins", "rovik_refund",    "rovik_reserve", "rovik_settle", "scrapyard",   "server1",
    "server2",     "slots",           "sos",           "spins",        "squad",       "stream",
    "tables",      "taxis",           "tracking",      "transfer",     "v2",          "vehicles",
    "wendral",     "withdraw",        "zones"};

struct Parts {
  std::optional<std::string> host;  // lower case, without user information and port
  std::string path;
};

bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Takes an address apart as a URL, without decoding escapes; nullopt when it is malformed.
std::optional<Parts> split_url(std::string_view url) {
  Parts parts;
  std::string_view rest = url;
  // What precedes the first colon is dropped whenever it has the form of a scheme.
  // "example.com:80/a" thus loses "example.com", has no "//" after it, and ends up without a host,
  // hence "external".
  if (std::size_t colon = rest.find(':');
      colon != std::string_view::npos && is_scheme(rest.substr(0, colon))) {
    rest = rest.substr(colon + 1);
  }
  // Fragment and query go before the host is separated, so a slash or "@" inside them cannot be
  // mistaken for part of the address.
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    std::size_t end = rest.find('/');
    std::string_view netloc = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    bool open = netloc.find('[') != std::string_view::npos;
    bool close = netloc.find(']') != std::string_view::npos;
    if (open != close) return std::nullopt;
    // The last "@" ends the user information, which may contain one itself: "u@p@host" gives
    // "host".
    std::string_view host =
        netloc.substr(netloc.rfind('@') == std::string_view::npos ? 0 : netloc.rfind('@') + 1);
    // A bracketed IPv6 host contains colons, so it is taken up to its bracket and not up to the
    // first colon: "[::1]:80" gives "::1".
    if (host.starts_with('[')) {
      std::size_t bracket = host.find(']');
      if (bracket == std::string_view::npos) return std::nullopt;
      host = host.substr(1, bracket - 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    if (!host.empty()) parts.host = ascii_lower(host);
  }
  parts.path = std::string(rest);
  return parts;
}

}  // namespace

std::string endpoint_label(std::string_view url) {
  std::optional<Parts> parts = split_url(url);
  if (!parts) return "unknown";
  const std::string& host = parts->host.value_or("");
  // The host was lowered while splitting, so the known hosts must be written in lower case to
  // match.
  if (host.empty() || (host != build_hosts::API_HOST && host != build_hosts::SERVICE_HOST &&
                       host != build_hosts::RADIO_HOST)) {
    return "external";
  }
  std::vector<std::string_view> segments = split_at(parts->path, '/');
  // The leading slash makes segment 0 empty, so the prefix starts at index 1.
  // "/api/v2/wendral/bets/17" becomes "api/v2/wendral/bets/{id}".
  if (segments.size() < 4 || segments[1] != "api" || segments[2] != "v2" ||
      segments[3] != "wendral") {
    return "other_service";
  }
  std::string label;
  for (std::string_view segment : segments) {
    if (segment.empty()) continue;
    if (!label.empty()) label += '/';
    bool kept = std::find(KEPT_WORDS.begin(), KEPT_WORDS.end(), segment) != KEPT_WORDS.end();
    label += kept ? std::string(segment) : std::string("{id}");
  }
  // The label holds only ASCII, so cutting at a byte cannot split a character, though it may
  // shorten the last word or "{id}".
  if (label.size() > 100) label.resize(100);
  return label;
}

}  // namespace wendral::core::diagnostics
