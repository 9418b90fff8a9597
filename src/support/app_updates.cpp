#include "support/app_updates.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "api/http_session.h"
#include "core/ascii_case.h"
#include "core/build_hosts.h"
#include "core/errors.h"
#include "core/sha256.h"
#include "core/text_pattern.h"
#include "core/uuid.h"
#include "core/wendral_diagnostics.h"
#include "core/wendral_storage.h"
#include "support/download_address.h"

namespace wendral::support {
namespace {

constexpr std::string_view PHONE_DOWNLOADS = "/static/downloads/phone/";
constexpr std::size_t MANIFEST_BYTES = 262'144;
constexpr std::size_t INSTALLER_PIECE = 262'144;
constexpr double PARTIAL_AGE_SECONDS = 604'800;

const core::TextPattern& version_pattern() {
  static const core::TextPattern pattern("v?[0-9]{1,6}(?:\\.[0-9]{1,6}){0,3}");
  return pattern;
}

const core::TextPattern& cache_name_pattern() {
  static const core::TextPattern pattern(
      "Garnavel-Wendral-App(-Staff)?(?:-Installer)?-v([0-9]{1,6}(?:\\.[0-9]{1,6}){0,3})\\.exe"
      "(?:\\.([a-f0-9]{32})\\.part)?");
  return pattern;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<core::Json> member(const core::Json& data, const std::string& key) {
  const auto it = data.find(key);
  if (it == data.end()) return std::nullopt;
  return *it;
}

}  // namespace

std::string manifest_url() {
  return "https://" + std::string(core::build_hosts::DOWNLOAD_HOST) +
         "/static/downloads/pandrix/version.json";
}

VersionNumber version_parts(const core::Json& value) {
  if (!value.is_string() || !version_pattern().full_match(value.get_ref<const std::string&>())) {
    throw core::ValueError("Invalid wendral version");
  }
  std::string_view text = value.get_ref<const std::string&>();
  if (text.starts_with('v')) text.remove_prefix(1);
  VersionNumber parts{};
  std::size_t index = 0;
  for (const char c : text) {
    if (c == '.') {
      ++index;
    } else {
      parts[index] = parts[index] * 10 + (c - '0');
    }
  }
  return parts;
}

bool installer_url(const core::Json& value) {
  if (!value.is_string()) return false;
  const UrlParts parts = split_url(value.get_ref<const std::string&>());
  if (parts.scheme != "https" || parts.host != core::build_hosts::DOWNLOAD_HOST) return false;
  const auto port = url_port(parts);
  return (!port || *port == 443) && (!parts.user || parts.user->empty()) &&
         (!parts.password || parts.password->empty()) && parts.path.starts_with(PHONE_DOWNLOADS) &&
         core::ascii_lower(parts.path).ends_with(".exe") && parts.fragment.empty();
}

Release read_release(const core::Json& data, std::string_view suffix) {
  if (!data.is_object()) throw core::ValueError("Wendral update information is unavailable");
  const std::string tail(suffix);
  const auto version = member(data, "wendralversion" + tail);
  version_parts(version.value_or(core::Json(nullptr)));
  const auto url = member(data, "wendralurl" + tail);
  if (!url || !installer_url(*url)) throw core::ValueError("Invalid wendral installer address");
  Release release;
  const auto digest = member(data, "wendralsha256" + tail);
  if (digest && !digest->is_null()) {
    static const core::TextPattern DIGEST("[a-fA-F0-9]{64}");
    if (!digest->is_string() || !DIGEST.full_match(digest->get_ref<const std::string&>())) {
      throw core::ValueError("Invalid wendral installer checksum");
    }
    release.sha256 = core::ascii_lower(digest->get_ref<const std::string&>());
  }
  std::string text = version->get<std::string>();
  if (text.starts_with('v')) text.erase(0, 1);
  release.version = std::move(text);
  release.url = url->get<std::string>();
  release.license = read_license(data, suffix);
  return release;
}

Release fetch_release(std::string_view suffix) {
  api::HttpRequest call;
  call.url = manifest_url();
  call.headers = {{"Cache-Control", "no-cache"}};
  call.connect_timeout_seconds = 4.0;
  call.read_timeout_seconds = 10.0;
  api::HttpSession session;
  std::string final_url;
  const auto reply =
      open_following(session, call, download_host_address,
                     "Update information redirected to an unexpected address", final_url);
  raise_for_status(reply->status());
  std::string body;
  for (;;) {
    const std::string piece = reply->read_some(16'384);
    if (piece.empty()) break;
    body += piece;
    if (body.size() > MANIFEST_BYTES) {
      reply->close();
      throw core::ValueError("Update information is too large");
    }
  }
  return read_release(core::parse_json(decode_utf8_text(body)), suffix);
}

void StopFlag::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
  stop_.request_stop();
}

bool StopFlag::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool StopFlag::wait(double seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
}

std::filesystem::path update_cache_directory() {
  return core::wendral_storage::local_data_directory() / "updates";
}

std::string installer_name(const Release& release, std::string_view suffix) {
  return std::string("Garnavel-Wendral-App") + (suffix == "-admin" ? "-Staff" : "") + "-v" +
         release.version + ".exe";
}

std::filesystem::path download_release(const Release& release,
                                       const std::filesystem::path& directory,
                                       const StopFlag& cancelled, const DownloadProgress& progress,
                                       std::string_view suffix) {
  if (!installer_url(core::Json(release.url))) {
    throw core::ValueError("Invalid wendral installer address");
  }
  version_parts(core::Json(release.version));
  // Downloaded code is started only when its digest is known and matches.
  if (!release.sha256) throw core::ValueError("Installer checksum is missing");
  std::filesystem::create_directories(directory);
  const std::filesystem::path target = directory / installer_name(release, suffix);
  const std::filesystem::path partial =
      directory / (installer_name(release, suffix) + "." + core::random_hex(32) + ".part");
  struct RemovePartial {
    std::filesystem::path path;
    ~RemovePartial() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove_partial{partial};

  api::HttpRequest call;
  call.url = release.url;
  call.headers = {{"Accept-Encoding", "identity"}};
  call.connect_timeout_seconds = 5.0;
  call.read_timeout_seconds = 30.0;
  // A cancel ends a wait for the server at once, and reads as a cancel, not a failure.
  call.stop = cancelled.token();
  const auto unless_cancelled = [&cancelled](auto step) {
    try {
      return step();
    } catch (const core::RequestError&) {
      if (cancelled.is_set()) throw DownloadCancelled();
      throw;
    }
  };
  api::HttpSession session;
  std::string final_url;
  const auto allowed = [](std::string_view hop) {
    try {
      return installer_url(core::Json(std::string(hop)));
    } catch (const core::ValueError&) {
      return false;
    }
  };
  const auto reply = unless_cancelled([&] {
    return open_following(session, call, allowed, "Installer redirected to an unexpected address",
                          final_url);
  });
  raise_for_status(reply->status());
  if (!allowed(final_url)) throw core::ValueError("Installer redirected to an unexpected address");
  std::uint64_t total = 0;
  if (const auto length = reply->header("Content-Length")) {
    try {
      std::size_t used = 0;
      total = std::stoull(std::string(*length), &used);
      if (used != length->size()) throw core::ValueError("Invalid Content-Length");
    } catch (const std::logic_error&) {
      throw core::ValueError("Invalid Content-Length");
    }
  }

  std::uint64_t count = 0;
  double last = 0.0;
  core::Sha256 digest;
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    if (!file) throw core::OsError("Could not create the installer file");
    for (;;) {
      if (cancelled.is_set()) throw DownloadCancelled();
      const std::string piece = unless_cancelled([&] { return reply->read_some(INSTALLER_PIECE); });
      if (piece.empty()) break;
      count += piece.size();
      if (count > MAX_INSTALLER_BYTES) throw core::ValueError("Installer is too large");
      file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      if (!file) throw core::OsError("Could not write the installer file");
      digest.update(piece);
      const double now =
          std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
      if (now - last >= 0.1) {
        progress(count, total);
        last = now;
      }
    }
    file.close();
    if (!file) throw core::OsError("Could not write the installer file");
  }
  if (cancelled.is_set()) throw DownloadCancelled();
  if (total != 0 && count != total) throw core::ValueError("Installer download was incomplete");
  if (digest.hex_digest() != *release.sha256) {
    throw core::ValueError("Installer checksum did not match");
  }
  {
    const auto not_installer = [] {
      throw core::ValueError("Download is not a Windows installer");
    };
    std::ifstream file(partial, std::ios::binary);
    char header[64];
    if (!file.read(header, 64) || header[0] != 'M' || header[1] != 'Z') not_installer();
    const std::uint64_t offset =
        static_cast<unsigned char>(header[60]) |
        (static_cast<std::uint64_t>(static_cast<unsigned char>(header[61])) << 8) |
        (static_cast<std::uint64_t>(static_cast<unsigned char>(header[62])) << 16) |
        (static_cast<std::uint64_t>(static_cast<unsigned char>(header[63])) << 24);
    if (offset < 64 || count < 4 || offset > count - 4) not_installer();
    char signature[4];
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file.read(signature, 4) ||
        std::string_view(signature, 4) != std::string_view("PE\0\0", 4)) {
      not_installer();
    }
  }
  std::filesystem::rename(partial, target);
  cleanup_update_cache(directory, release.version, target, std::nullopt, suffix);
  progress(count, total);
  return target;
}

CleanupResult cleanup_update_cache(const std::filesystem::path& directory,
                                   std::string_view installed_version,
                                   const std::optional<std::filesystem::path>& keep,
                                   std::optional<double> now,
                                   std::optional<std::string_view> channel) {
  const VersionNumber cutoff = version_parts(core::Json(std::string(installed_version)));
  CleanupResult result;
  try {
    const std::filesystem::path folder = std::filesystem::absolute(directory);
    if (!std::filesystem::is_directory(folder) || std::filesystem::canonical(folder) != folder) {
      return {};
    }
    const std::optional<std::string> preserved =
        keep ? std::optional(core::ascii_lower(std::filesystem::absolute(*keep).string()))
             : std::nullopt;
    const double clock = now.value_or(wall_seconds());
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      const auto groups = cache_name_pattern().full_match_groups(name);
      if (!groups) continue;
      if (preserved && core::ascii_lower(entry.path().string()) == *preserved) continue;
      if (version_parts(core::Json(groups->at(2))) > cutoff) continue;
      if (channel && (!groups->at(1).empty()) != (*channel == "-admin")) continue;
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      if (std::filesystem::canonical(entry.path()).parent_path() != folder) continue;
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(entry.path(), error);
      if (error) continue;
      const auto modified = std::filesystem::last_write_time(entry.path(), error);
      if (error) continue;
      // The file clock's age of the entry, taken to wall seconds.
      const double modified_seconds =
          wall_seconds() -
          std::chrono::duration<double>(std::filesystem::file_time_type::clock::now() - modified)
              .count();
      if (!groups->at(3).empty() && clock - modified_seconds < PARTIAL_AGE_SECONDS) continue;
      if (!std::filesystem::remove(entry.path(), error) || error) continue;
      ++result.removed;
      result.freed += size;
    }
  } catch (const std::filesystem::filesystem_error&) {
    // The scan ends quietly; the counts so far stand.
  }
  if (result.removed > 0) {
    core::diagnostics::event("updates.cache_cleaned", {{"count", result.removed}});
  }
  return result;
}

}  // namespace wendral::support
