/*
 * Handles the agreement attached to a release, from its manifest entry to the user's recorded
 * consent. read_license turns three manifest members into a License, fetch_license downloads the
 * text and proves it is the one described, and accepted and record_acceptance compare and store
 * the consent in the user registry. publication_fields works in the other direction, deriving the
 * manifest members from an agreement's bytes. The digest covers the raw bytes on both sides,
 * before any byte order mark is removed, so publishing and checking must keep hashing the
 * undecoded data.
 */
#include "support/eula_terms.h"

#include <chrono>

#include "api/http_session.h"
#include "core/ascii_case.h"
#include "core/build_hosts.h"
#include "core/errors.h"
#include "core/iso_time.h"
#include "core/sha256.h"
#include "core/text_pattern.h"
#include "core/unicode_text.h"
#include "support/download_address.h"

namespace wendral::support {
namespace {

constexpr std::string_view PHONE_DOWNLOADS = "/static/downloads/phone/";

// The member's value; none when it is missing or null.
std::optional<core::Json> present_member(const core::Json& data, const std::string& key) {
  const auto it = data.find(key);
  if (it == data.end() || it->is_null()) return std::nullopt;
  return *it;
}

// Makes text match itself inside a pattern: "1.0" becomes "1\.0", so its dot cannot match another
// character, as in "1x0".
std::string regex_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}-/#&~ ").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string decode_utf8_text(std::string_view raw) {
  // The mark is dropped so that a line at the very start of the text can still match a pattern
  // anchored with "^".
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  if (!core::is_valid_utf8(raw)) throw core::ValueError("Text is not valid UTF-8");
  return std::string(raw);
}

// Stricter than download_host_address: the path must also lie under the phone downloads folder and
// end in ".txt", with no query or fragment. The folder is compared with case, the extension
// without, so "EULA-1.TXT" passes.
bool license_url(const core::Json& value) {
  if (!value.is_string()) return false;
  try {
    const UrlParts parts = split_url(value.get_ref<const std::string&>());
    const auto port = url_port(parts);
    return parts.scheme == "https" && parts.host == core::build_hosts::DOWNLOAD_HOST &&
           (!port || *port == 443) && (!parts.user || parts.user->empty()) &&
           (!parts.password || parts.password->empty()) && parts.query.empty() &&
           parts.fragment.empty() && parts.path.starts_with(PHONE_DOWNLOADS) &&
           core::ascii_lower(parts.path).ends_with(".txt");
  } catch (const core::ValueError&) {
    return false;
  }
}

std::optional<License> read_license(const core::Json& data, std::string_view suffix) {
  const std::string tail(suffix);
  const auto version = present_member(data, "wendraleulaversion" + tail);
  const auto url = present_member(data, "wendraleulaurl" + tail);
  const auto digest = present_member(data, "wendraleulasha256" + tail);
  // All three members absent or null means the release carries no agreement. Any other incomplete
  // set falls through to the check below and throws, so a damaged entry is not mistaken for a
  // release without terms.
  if (!version && !url && !digest) return std::nullopt;
  static const core::TextPattern VERSION("[A-Za-z0-9][A-Za-z0-9._-]{0,63}");
  static const core::TextPattern DIGEST("[a-fA-F0-9]{64}");
  const auto text_matching = [](const std::optional<core::Json>& value,
                                const core::TextPattern& rule) {
    return value && value->is_string() && rule.full_match(value->get_ref<const std::string&>());
  };
  if (!text_matching(version, VERSION) || !url || !license_url(*url) ||
      !text_matching(digest, DIGEST)) {
    throw core::ValueError("Invalid update license information");
  }
  // The digest is lower-cased here because fetch_license and accepted compare against
  // license.sha256 as it stands.
  return License{version->get<std::string>(), url->get<std::string>(),
                 core::ascii_lower(digest->get<std::string>())};
}

std::string fetch_license(const License& license) {
  // Checked again because a License can be built without going through read_license.
  if (!license_url(core::Json(license.url))) {
    throw core::ValueError("Invalid update license address");
  }
  api::HttpRequest call;
  call.url = license.url;
  call.headers = {{"Cache-Control", "no-cache"}};
  call.connect_timeout_seconds = 4.0;
  call.read_timeout_seconds = 10.0;
  api::HttpSession session;
  const std::shared_ptr<api::HttpStream> reply = session.open_stream(call);
  raise_for_status(reply->status());
  // raise_for_status lets statuses below 400 pass, so a 204 or a 3xx reply handed back here is
  // refused by this test.
  if (reply->status() != 200) throw core::ValueError("Could not load update terms");
  std::string raw;
  for (;;) {
    const std::string piece = reply->read_some(16'384);
    if (piece.empty()) break;
    raw += piece;
    // The size is tested after each piece, so an oversized reply ends early instead of being
    // collected whole. A text of exactly MAX_TERMS_BYTES is still accepted.
    if (raw.size() > MAX_TERMS_BYTES) {
      reply->close();
      throw core::ValueError("Update terms are too large");
    }
  }
  if (core::sha256_hex(raw) != license.sha256) {
    throw core::ValueError("Update terms checksum did not match");
  }
  const std::string text = decode_utf8_text(raw);
  // The text must name the same version as the manifest on a line of its own. The trailing "\s*"
  // tolerates spaces and the carriage return of Windows line ends.
  const core::TextPattern line("(?m)^Agreement version: " + regex_escape(license.version) +
                               "\\s*$");
  if (text.find("END USER LICENSE AGREEMENT") == std::string::npos || !line.search(text)) {
    throw core::ValueError("Update terms revision did not match");
  }
  return text;
}

// Version and digest must both match, so a changed text under an unchanged version number counts
// as not accepted. A missing registry value also gives false.
bool accepted(const License& license, const platform::UserRegistry& registry) {
  const auto version = registry.read(REGISTRY_KEY, "AcceptedEULAVersion");
  const auto digest = registry.read(REGISTRY_KEY, "AcceptedEULASHA256");
  return version && digest && *version == license.version &&
         core::ascii_lower(*digest) == license.sha256;
}

void record_acceptance(const License& license, std::string_view app_version,
                       const platform::UserRegistry& registry) {
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Only the first two values are read back by accepted; the time and the app version are stored
  // alongside as a record.
  registry.write(
      REGISTRY_KEY,
      {{"AcceptedEULAVersion", license.version},
       {"AcceptedEULASHA256", license.sha256},
       {"AcceptedEULAAt", core::format_iso_utc(now, core::IsoFraction::microseconds_if_nonzero,
                                               core::UtcDesignator::offset)},
       {"AcceptedEULAAppVersion", std::string(app_version)}});
}

std::map<std::string, std::string> publication_fields(std::string_view raw) {
  const std::string text = decode_utf8_text(raw);
  static const core::TextPattern LINE("(?m)^Agreement version: ([A-Za-z0-9._-]+)\\s*$");
  const auto match = LINE.first_match(text);
  // The first matching line supplies the revision, which also names the file: "Agreement version:
  // 2.1" leads to an address ending in "EULA-2.1.txt".
  if (!match) throw core::ValueError("EULA revision is missing");
  const std::string revision = match->at(1);
  const std::string url = "https://" + std::string(core::build_hosts::DOWNLOAD_HOST) +
                          std::string(PHONE_DOWNLOADS) + "EULA-" + revision + ".txt";
  const std::string digest = core::sha256_hex(raw);
  std::map<std::string, std::string> fields;
  // Both sets of keys get identical values, so read_license finds the same agreement with or
  // without the "-admin" suffix.
  for (const std::string suffix : {"", "-admin"}) {
    fields["wendraleulaversion" + suffix] = revision;
    fields["wendraleulaurl" + suffix] = url;
    fields["wendraleulasha256" + suffix] = digest;
  }
  return fields;
}

}  // namespace wendral::support
