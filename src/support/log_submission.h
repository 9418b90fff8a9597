// Problem reports: one ZIP of the report and the recent diagnostics logs, sent in exactly one
// POST with the player's own API key; a failure is always a fixed message, never server text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/zone_client.h"
#include "core/diagnostic_archive.h"
#include "core/diagnostic_recorder.h"
#include "core/json_text.h"
#include "settings/settings_seams.h"

namespace wendral::support {

inline constexpr std::uintmax_t RECENT_BYTES = core::diagnostics::ARCHIVE_BYTES;
inline constexpr std::uintmax_t MAX_ZIP_BYTES = 18'874'368;
inline constexpr std::size_t MAX_DESCRIPTION = 2000;

// Its message is the fixed text shown to the user.
class LogSubmissionError : public settings::ReportError {
 public:
  using settings::ReportError::ReportError;
};

// The description trimmed, split at every line boundary and cleaned line by line.
std::string report_description(const core::Json& value,
                               const std::vector<std::string>& secrets = {});

struct UploadOptions {
  std::uintmax_t max_bytes = RECENT_BYTES;
  std::string description;
  core::Json include_logs = true;  // must be exactly a boolean
  std::vector<std::string> secrets;
  // Where the installation ID is kept (tests); default the profile folder.
  std::optional<std::filesystem::path> profile_directory;
};
std::filesystem::path build_upload(core::diagnostics::Recorder& recorder,
                                   const std::filesystem::path& path,
                                   const UploadOptions& options = {});

// (message, reason label) for a reply that did not confirm delivery.
std::pair<std::string, std::string> failure_detail(int status,
                                                   const std::optional<core::Json>& payload);

struct SubmitOptions {
  core::diagnostics::Recorder* recorder = nullptr;  // default: the process's recorder
  std::string description;
  core::Json include_logs = true;
  api::CredentialReader credentials;
  std::optional<std::filesystem::path> profile_directory;
  // Ends the POST at once (an interrupted delivery).
  std::stop_token stop;
};
// Sends one report; returns the submission reference (32 lower-case hex digits).
std::string submit_logs(const core::Json& config, const SubmitOptions& options);

// The settings app's seam over the functions above. The upload worker shares the sender, so a
// recorder given here lives as long as an upload still writes to it.
class SupportReportSender final : public settings::ReportSender {
 public:
  // No recorder: the process's recorder. No profile directory: the profile folder.
  explicit SupportReportSender(
      api::CredentialReader credentials,
      std::shared_ptr<core::diagnostics::Recorder> recorder = nullptr,
      std::optional<std::filesystem::path> profile_directory = std::nullopt)
      : credentials_(std::move(credentials)),
        recorder_(std::move(recorder)),
        profile_directory_(std::move(profile_directory)) {}
  std::string report_description(std::string_view text) const override;
  std::string submit_logs(const core::Json& live_feed, const std::string& description,
                          bool include_logs, std::stop_token stop) const override;

 private:
  api::CredentialReader credentials_;
  std::shared_ptr<core::diagnostics::Recorder> recorder_;
  std::optional<std::filesystem::path> profile_directory_;
};

}  // namespace wendral::support
