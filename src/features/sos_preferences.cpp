/*
 * Keeps one yes-or-no alert choice in a small JSON file and registers the player as a helper with
 * the server. Loading and saving both go through the same path lookup, so a missing identity fails
 * there before the disk is touched. The saved file carries both account ids, which loading
 * compares with the identity it is given. The registration is separate: it neither reads nor
 * writes the file, and reports failures as API errors instead of preference errors.
 */
#include "features/sos_preferences.h"

#include <fstream>
#include <iterator>

#include "api/http_session.h"
#include "api/phone_address.h"
#include "core/atomic_file.h"
#include "core/uuid.h"

namespace wendral::features {
namespace {

constexpr const char* SIGN_IN = "Sign in before changing SOS alerts.";
constexpr const char* UNREADABLE =
    "Could not read your saved SOS alert setting. Choose the setting again to save it.";
constexpr const char* NOT_SAVED =
    "Could not save your SOS alert setting on this computer. Try again shortly.";
constexpr const char* NOT_BOOLEAN = "Choose whether to receive SOS alerts.";
constexpr const char* NOT_CONNECTED = "Could not connect to SOS alerts.";
constexpr std::uintmax_t MAX_FILE_BYTES = 4096;
constexpr double CONNECT_TIMEOUT_SECONDS = 5.0;
constexpr double READ_TIMEOUT_SECONDS = 15.0;

}  // namespace

SosPreferences::SosPreferences(std::optional<std::filesystem::path> path)
    : path_(std::move(path)) {}

std::filesystem::path SosPreferences::file(
    const std::optional<api::PlayerIdentity>& identity) const {
  // The identity is required even when a fixed path is set, because load and save use its ids
  // after this call.
  if (!identity) throw PreferenceError(SIGN_IN);
  if (path_) return *path_;
  return api::history_path(identity->steam_id).parent_path() / "sos_preferences.json";
}

bool SosPreferences::load(const std::optional<api::PlayerIdentity>& identity) const {
  // Resolved outside the try block, so the sign-in error keeps its own message instead of becoming
  // the unreadable-file one.
  const std::filesystem::path target = file(identity);
  try {
    if (!std::filesystem::exists(target)) return false;
    // Bounds what is read into memory: 4096 bytes still pass, 4097 are refused.
    if (std::filesystem::file_size(target) > MAX_FILE_BYTES) throw PreferenceError(UNREADABLE);
    std::ifstream in(target, std::ios::binary);
    if (!in) throw PreferenceError(UNREADABLE);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const core::Json document = core::parse_json(text);
    // The integer test comes before the comparison, so a version written as 1.0 or "1" is refused
    // as unreadable.
    if (!document.is_object() || !document.contains("version") ||
        !document["version"].is_number_integer() || document["version"] != 1 ||
        !document.contains("receive_alerts") || !document["receive_alerts"].is_boolean())
      throw PreferenceError(UNREADABLE);
    const auto text_of = [&](const char* name) -> std::optional<std::string> {
      if (!document.contains(name) || !document[name].is_string()) return std::nullopt;
      return document[name].get<std::string>();
    };
    // A fixed path can be shared by several accounts, and the default path depends on the Steam id
    // alone. Both ids must therefore match; another account's file counts as no choice, not as an
    // error.
    if (text_of("discord_id") != identity->discord_id || text_of("steam_id") != identity->steam_id)
      return false;
    return document["receive_alerts"].get<bool>();
  } catch (const std::exception&) {
    // Parse and file system errors end up with the same player-facing message as the explicit
    // checks above.
    throw PreferenceError(UNREADABLE);
  }
}

void SosPreferences::save(const std::optional<api::PlayerIdentity>& identity,
                          const core::Json& enabled) const {
  // Checked before the path is resolved, so null, 0 or "true" leaves the disk untouched.
  if (!enabled.is_boolean()) throw PreferenceError(NOT_BOOLEAN);
  const std::filesystem::path target = file(identity);
  core::Json document = core::Json::object();
  document["version"] = 1;
  document["discord_id"] = identity->discord_id;
  document["steam_id"] = identity->steam_id;
  document["receive_alerts"] = enabled;
  try {
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    // The temporary file is removed by the helper on every failure.
    core::write_file_atomically(target, core::to_json_text(document, core::COMPACT_JSON),
                                "." + core::random_hex(16) + ".tmp");
  } catch (const std::exception&) {
    throw PreferenceError(NOT_SAVED);
  }
}

void enable_helper(const bank::BankAccess& access, const api::PlayerIdentity& identity) {
  core::HttpHeaders headers = bank::account_headers(access, identity);
  std::string key = core::uuid4();
  // Removing the four hyphens turns the 36-character UUID text into 32 hex digits.
  std::erase(key, '-');
  api::set_header(headers, "Content-Type", "application/json");
  api::set_header(headers, "Idempotency-Key", key);
  try {
    api::HttpSession session;
    api::HttpRequest request;
    request.method = "PUT";
    request.url = api::BASE + "/sos/preferences";
    request.headers = std::move(headers);
    request.body = core::to_json_text(core::Json{{"receive_alerts", true}});
    request.connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS;
    request.read_timeout_seconds = READ_TIMEOUT_SECONDS;
    request.stop = access.stop;
    api::HttpResponse reply = session.send(request);
    // Any status but 200 fails, even another success code such as 204. The status and retry delay
    // travel with the error for the caller.
    if (reply.status() != 200)
      throw api::WendralError(NOT_CONNECTED, reply.status(), api::retry_after(reply));
    core::Json payload;
    try {
      payload = reply.json();
    } catch (const std::exception&) {
      throw api::WendralError(NOT_CONNECTED);
    }
    // A 200 reply is not enough: the body must echo receive_alerts as true, so a reply of false
    // also fails.
    if (!payload.is_object() || !payload.contains("receive_alerts") ||
        !payload["receive_alerts"].is_boolean() || payload["receive_alerts"] != true)
      throw api::WendralError(NOT_CONNECTED);
  } catch (const api::WendralError&) {
    // Rethrown as it is, so the status and retry delay set above survive; other exceptions become
    // a plain connection error below.
    throw;
  } catch (const std::exception&) {
    throw api::WendralError(NOT_CONNECTED);
  }
}

}  // namespace wendral::features
