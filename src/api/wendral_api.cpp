#include "api/wendral_api.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "api/http_session.h"
#include "core/ascii_case.h"
#include "core/build_hosts.h"
#include "core/clock.h"
#include "core/iso_time.h"
#include "core/json_values.h"
#include "core/unicode_text.h"

namespace wendral::api {

const std::string BASE =
    std::string("https://") + std::string(core::build_hosts::API_HOST) + "/api/v2/wendral";

namespace {

constexpr double MAX_RETRY_SECONDS = 86'400.0;
constexpr std::size_t ERROR_TEXT_LIMIT = 1'200;

const core::Json* member(const core::Json& config, std::string_view key) {
  if (!config.is_object()) return nullptr;
  const auto found = config.find(key);
  return found == config.end() ? nullptr : &*found;
}

// The server named at the very end of an older players address, a final line break allowed.
std::optional<std::string> server_of_players_url(std::string_view url) {
  if (url.ends_with('\n')) url.remove_suffix(1);
  for (const char* name : {"server1", "server2"}) {
    if (url.ends_with(std::string("/players/") + name)) return std::string(name);
  }
  return std::nullopt;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

// Replaces every "http://" or "https://" followed by at least one non-space character, up to the
// next white space, by "[address]".
std::string replace_addresses(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t scheme = 0;
    if (text.substr(i).starts_with("https://"))
      scheme = 8;
    else if (text.substr(i).starts_with("http://"))
      scheme = 7;
    if (scheme != 0) {
      std::size_t end = i + scheme;
      while (end < text.size()) {
        const core::Utf8Step step = core::decode_utf8_at(text, end);
        if (core::is_unicode_space(step.code_point)) break;
        end += step.length;
      }
      if (end > i + scheme) {
        out += "[address]";
        i = end;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// Drops control characters below U+0020 except LF and tab.
std::string without_controls(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

WendralError::WendralError(const std::string& message, std::optional<int> status,
                           std::optional<double> retry_after)
    : core::ValueError(message),
      status_(status),
      retry_after_(retry_after),
      retryable_(
          !(status && (*status == 400 || *status == 401 || *status == 403 || *status == 404))) {}

std::string server_name(const core::Json& config) {
  std::optional<std::string> value;
  const core::Json* server = member(config, "server");
  if (server != nullptr && !server->is_null()) {
    if (server->is_string()) value = server->get<std::string>();
  } else {
    const core::Json* players_url = member(config, "players_url");
    if (players_url != nullptr && players_url->is_string()) {
      value = server_of_players_url(players_url->get_ref<const std::string&>());
    }
    if (!value && (players_url == nullptr || !core::json_truthy(*players_url))) value = "server1";
  }
  if (value == "server1" || value == "server2") return *value;
  throw WendralError("Choose server1 or server2.", 400);
}

std::string endpoint(std::string_view operation, const core::Json& config) {
  for (const auto& [name, path] : OPERATIONS) {
    if (name == operation) return BASE + "/" + std::string(path);
  }
  if (operation == "players" || operation == "stream") {
    return BASE + "/players/" + server_name(config) + (operation == "stream" ? "/stream" : "");
  }
  if (operation == "vehicles" || operation == "vehicle_stream") {
    return BASE + "/vehicles/" + server_name(config) +
           (operation == "vehicle_stream" ? "/stream" : "");
  }
  if (operation == "zones") {
    const core::Json* map_id = member(config, "map_id");
    if (map_id == nullptr) return BASE + "/zones?map_id=1";
    if (map_id->is_number_unsigned()) {
      return BASE + "/zones?map_id=" + std::to_string(map_id->get<std::uint64_t>());
    }
    if (map_id->is_number_integer() && map_id->get<std::int64_t>() >= 0) {
      return BASE + "/zones?map_id=" + std::to_string(map_id->get<std::int64_t>());
    }
    throw WendralError("Invalid map selection.", 400);
  }
  throw core::ValueError("Unknown Wendral operation.");
}

std::optional<double> parse_real_text(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  double sign = 1.0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') sign = -1.0;
    text.remove_prefix(1);
  }
  const std::string lower = core::ascii_lower(text);
  if (lower == "inf" || lower == "infinity") return sign * HUGE_VAL;
  if (lower == "nan") return std::nan("");
  if (text.empty() ||
      !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
    return std::nullopt;
  }
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) return sign * HUGE_VAL;
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return sign * value;
}

std::optional<double> retry_after_value(std::string_view value, double now) {
  std::optional<double> delay = parse_real_text(value);
  if (!delay) {
    const std::optional<std::int64_t> when = core::parse_http_date(value);
    if (!when) return std::nullopt;
    delay = static_cast<double>(*when) - now;
  }
  if (!std::isfinite(*delay)) return std::nullopt;
  return std::clamp(*delay, 0.0, MAX_RETRY_SECONDS);
}

std::optional<double> retry_after(const HttpReply& response, std::optional<double> now) {
  const std::optional<std::string_view> value = response.header("Retry-After");
  if (!value) return std::nullopt;
  return retry_after_value(*value, now.value_or(core::system_clock().wall_seconds()));
}

std::string error_text(HttpReply& response, std::string_view token) {
  std::string text;
  try {
    const core::Json body = response.json();
    if (body.is_object()) {
      const auto found = body.find("error");
      if (found != body.end() && found->is_string()) text = found->get<std::string>();
    }
  } catch (const core::ValueError&) {
  } catch (const core::RequestError&) {
  }
  if (text.empty()) {
    text = "Wendral service returned HTTP " + std::to_string(response.status()) + ".";
  }
  if (!token.empty()) text = replace_all(std::move(text), token, "[redacted]");
  return core::cut_code_points(without_controls(replace_addresses(text)), ERROR_TEXT_LIMIT);
}

void require_ok(HttpReply& response, std::string_view token) {
  if (response.status() == 200) return;
  std::string message = error_text(response, token);
  const int status = response.status();
  throw WendralError(message, status, retry_after(response));
}

}  // namespace wendral::api
