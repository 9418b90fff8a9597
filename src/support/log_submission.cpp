/*
 * Turns a problem description and, when wanted, the recent diagnostic logs into a ZIP, posts it
 * once and maps the reply to a submission reference or an error the user can read. submit_logs
 * drives the work: it checks the description, gets the account headers, has build_upload write the
 * ZIP into a temporary folder, sends it and judges the answer. failure_detail supplies both the
 * text shown to the user and the short label written to the recorder. The description and sign-in
 * checks come before the network call, so a refusal there sends nothing. SupportReportSender fills
 * in the options from its members and forwards.
 */
#include "support/log_submission.h"

#include <array>

#include "api/http_session.h"
#include "api/wendral_api.h"
#include "core/app_info.h"
#include "core/diagnostic_response.h"
#include "core/errors.h"
#include "core/iso_time.h"
#include "core/text_pattern.h"
#include "core/unicode_text.h"
#include "core/uuid.h"
#include "core/wendral_diagnostics.h"
#include "core/wendral_edition.h"

namespace wendral::support {
namespace {

using core::Json;

// Used for a 201 whose body fails the confirmation test in submit_logs. The status suggests the
// logs arrived, so the text warns against a blind second send.
const std::string& unconfirmed_message() {
  static const std::string text =
      "The server accepted the logs, but its confirmation could not be read. Check with support "
      "before sending again.";
  return text;
}

const std::string& interrupted_message() {
  static const std::string text =
      "The connection ended before delivery was confirmed. The logs may have arrived; check with "
      "support before sending again.";
  return text;
}

struct ReasonRow {
  const char* pattern;
  const char* reason;
  const char* message;
};

// Rows are tried from top to bottom and the first match wins, so their order decides mixed texts:
// "storage channel missing" gives storage_unavailable, although "channel" and "missing" also match
// the last row. The patterns are in lower case because failure_detail lowers the text before
// searching.
constexpr std::array<ReasonRow, 5> REASONS = {{
    {"\\bdisabled\\b|\\bnot enabled\\b", "collection_disabled",
     "Support log collection is disabled on the server. Staff need to enable it."},
    {"\\bbusy\\b|\\bconcurren\\w*\\b|\\bat capacity\\b", "service_busy",
     "The support log service is busy. Try again later."},
    {"\\bstorage\\b|\\bdatabase\\b|\\bsqlite\\b|\\btemporary files?\\b", "storage_unavailable",
     "The server cannot access its diagnostic storage. Staff need to check the service."},
    {"\\bauthentication\\b|\\bauth\\b|\\bidentity service\\b", "auth_unavailable",
     "The server cannot verify your account right now. Try again later."},
    {"\\bconfigur\\w*\\b|\\bmissing\\b|\\bchannel\\b|\\bgarnavelbot\\b|\\bcredential\\w*\\b|\\bapi "
     "key\\b",
     "server_not_configured",
     "Support log delivery is not configured on the server. The developer needs to check its "
     "delivery settings."},
}};

// Handles each status except 503. A 201 also passes through here, because submit_logs calls
// failure_detail before it has judged the confirmation; the default text built for it is then
// dropped.
std::string status_message(int status) {
  switch (status) {
    case 400:
      return "The server rejected the diagnostic file. Save logs locally and contact support.";
    case 401:
      return "Sign in to Wendral before sending logs.";
    case 403:
      return "Your Wendral token was rejected. Sign in again before sending logs.";
    case 413:
      return "The diagnostic file exceeds the server upload limit. Save logs locally and contact "
             "support.";
    case 415:
      return "The server did not accept the diagnostic ZIP format. Save logs locally and contact "
             "support.";
    case 429:
      return "Log submissions are limited. Wait before trying again; there is also a daily limit.";
    case 502:
      return "Log delivery was not confirmed. The logs may have arrived; check with the developer "
             "before sending again.";
    default:
      return "The server returned HTTP " + std::to_string(status) +
             ". Delivery is unconfirmed; check with support before sending again.";
  }
}

// The line boundaries of the description: LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS, PS.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::u32string line;
  // Working on code points lets a single comparison find NEL, LS and PS, which take two or three
  // bytes each in UTF-8.
  const std::u32string all = core::to_u32string(text);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const char32_t c = all[i];
    const bool boundary = c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' ||
                          (c >= 0x1c && c <= 0x1e) || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!boundary) {
      line.push_back(c);
      continue;
    }
    // Swallows the LF of a CR LF pair so that it counts as one break: "a\r\nb" gives "a" and "b"
    // with no empty line between them.
    if (c == U'\r' && i + 1 < all.size() && all[i + 1] == U'\n') ++i;
    lines.push_back(core::from_u32string(line));
    line.clear();
  }
  // A final boundary adds no empty line: "a\n" gives one line, while "a\n\nb" gives three, the
  // middle one empty.
  if (!line.empty()) lines.push_back(core::from_u32string(line));
  return lines;
}

std::string now_iso() {
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return core::format_iso_utc(now, core::IsoFraction::microseconds_if_nonzero,
                              core::UtcDesignator::offset);
}

std::string edition_name() { return core::wendral_edition::STAFF_ENABLED ? "staff" : "public"; }

}  // namespace

// Validates and cleans in one step, so build_upload and submit_logs refuse the same input with the
// same messages. A value that is not a string is treated like a blank one.
std::string report_description(const core::Json& value, const std::vector<std::string>& secrets) {
  if (!value.is_string() || core::strip(value.get_ref<const std::string&>()).empty()) {
    throw LogSubmissionError("Describe the problem before sending the report.");
  }
  const std::string trimmed = core::strip(value.get_ref<const std::string&>());
  // The limit counts code points of the trimmed text, before scrubbing: 2,000 accented letters
  // pass even though they take 4,000 bytes, and surrounding blanks cost nothing.
  if (core::code_point_length(trimmed) > MAX_DESCRIPTION) {
    throw LogSubmissionError("Keep the description to 2,000 characters or fewer.");
  }
  std::string out;
  bool first = true;
  for (const std::string& line : split_lines(trimmed)) {
    if (!first) out += '\n';
    first = false;
    // Blank lines are kept but not sent through scrub_text. Whatever the input used as line
    // breaks, the result has a single '\n' between lines.
    out += line.empty() ? std::string() : core::diagnostic_response::scrub_text(line, secrets);
  }
  return out;
}

// Writes the archive to the given path and returns that path. When the size check at the end
// throws, the file is still there; submit_logs relies on its temporary folder being removed to get
// rid of it.
std::filesystem::path build_upload(core::diagnostics::Recorder& recorder,
                                   const std::filesystem::path& path,
                                   const UploadOptions& options) {
  if (!options.include_logs.is_boolean()) {
    throw LogSubmissionError("Choose whether to include diagnostic logs.");
  }
  const bool include_logs = options.include_logs.get<bool>();
  std::optional<std::string> readme;
  std::vector<core::diagnostics::LogSource> sources;
  // A report without logs needs a description, so an empty one with include_logs false enters this
  // block and is refused by report_description. Logs with no description skip it, and the archive
  // then has no bug-report.jsonl and no readme set here.
  if (!options.description.empty() || !include_logs) {
    const std::string description = report_description(Json(options.description), options.secrets);
    Json record = Json::object();
    record["time"] = now_iso();
    record["event"] = "support.bug_report";
    record["event_id"] = core::uuid4();
    record["version"] = std::string(core::app_info::APP_VERSION);
    record["edition"] = edition_name();
    record["apps"] = Json::array({"settings"});
    record["subsystems"] = Json::array({"diagnostics"});
    record["report"] = Json{{"description", description}, {"include_logs", include_logs}};
    // The report goes in ahead of the log sources, as a one-record JSON Lines file; the readme
    // below repeats the same cleaned description for a human reader.
    sources.push_back({"bug-report.jsonl", core::to_json_text(record) + "\n"});
    std::string text = "PROBLEM REPORT\n" + description +
                       "\n\nApp version: " + std::string(core::app_info::APP_VERSION) +
                       "\nEdition: " + edition_name() +
                       "\nDiagnostic logs included: " + (include_logs ? "True" : "False") + "\n\n";
    if (include_logs) text += core::diagnostics::ARCHIVE_README;
    readme = std::move(text);
  }
  if (include_logs) {
    for (auto& source : core::diagnostics::snapshot_sources(recorder))
      sources.push_back(std::move(source));
  }
  core::diagnostics::ArchiveOptions archive;
  archive.max_bytes = options.max_bytes;
  archive.readme = readme;
  archive.profile_directory = options.profile_directory;
  try {
    core::diagnostics::write_categorized_archive(sources, path, archive);
  } catch (const core::OsError&) {
    throw;
  } catch (const core::ValueError& error) {
    throw LogSubmissionError(error.what());
  }
  // This measures the finished ZIP, whereas max_bytes above is a separate limit handed to the
  // archive writer. A file of exactly 18,874,368 bytes (18 MiB) still passes.
  if (std::filesystem::file_size(path) > MAX_ZIP_BYTES) {
    throw LogSubmissionError(
        "The diagnostic file is too large. Save logs locally and contact support.");
  }
  return path;
}

std::pair<std::string, std::string> failure_detail(int status,
                                                   const std::optional<core::Json>& payload) {
  if (status == 503) {
    std::string text;
    if (payload && payload->is_object() && payload->contains("error") &&
        payload->at("error").is_string()) {
      text = payload->at("error").get<std::string>();
    }
    // Only the first 2,048 code points are searched, which bounds the matching work on a long
    // server text.
    text = core::lower(core::cut_code_points(text, 2048));
    for (char& c : text) {
      // An underscore is a word character, so \b finds no boundary inside "collection_disabled";
      // as "collection disabled" it matches the first row.
      if (c == '_') c = ' ';
    }
    for (const ReasonRow& row : REASONS) {
      static_assert(REASONS.size() == 5);
      if (core::TextPattern(row.pattern).search(text)) {
        return {std::string(row.message) + " (HTTP 503)", row.reason};
      }
    }
    return {
        "Support log collection is unavailable (HTTP 503). Staff need to check whether "
        "collection is enabled, its server settings and service logs.",
        "service_unavailable"};
  }
  return {status_message(status), "http_error"};
}

std::string submit_logs(const core::Json& config, const SubmitOptions& options) {
  std::string description = options.description;
  // As the caller's value reads as a condition: a refused non-boolean is reported later.
  const core::Json& logs = options.include_logs;
  // Decides only whether a description is required. Null, 0 and empty containers count as no,
  // other numbers and non-empty values as yes. Thus the string "no" with an empty description
  // passes here, and build_upload then refuses it as a non-boolean.
  const bool logs_wanted = logs.is_boolean()  ? logs.get<bool>()
                           : logs.is_number() ? logs != core::Json(0)
                           : logs.is_string() || logs.is_array() || logs.is_object()
                               ? !logs.empty()
                               : !logs.is_null();
  if (!description.empty() || !logs_wanted) {
    // This first pass runs without secrets and serves to reject bad text before credentials are
    // read. build_upload cleans the result again, this time with the API key as a secret.
    description = report_description(Json(description));
  }
  core::HttpHeaders headers;
  try {
    headers = api::api_headers(config, options.credentials);
  } catch (const std::exception&) {
    // Whatever goes wrong while the headers are made, the user is asked to sign in. This happens
    // before the submission_started record, so such an attempt is not logged as started.
    throw LogSubmissionError("Sign in to Wendral before sending logs.");
  }
  core::diagnostics::Recorder& recorder =
      options.recorder ? *options.recorder : core::diagnostics::start();
  recorder.record("diagnostics.submission_started", Json::object(), {});

  const std::filesystem::path parent = recorder.directory().parent_path();
  std::filesystem::create_directories(parent);
  std::filesystem::path folder;
  for (;;) {
    folder = parent / ("wendral-support-" + core::random_hex(16));
    // create_directory returns false when the name is already taken, and the loop then draws a new
    // one, so an existing folder is never reused. Other failures throw and end the loop.
    if (std::filesystem::create_directory(folder)) break;
  }
  // Deletes the folder and the ZIP on return and on a throw alike. The error_code overload keeps a
  // failed removal from throwing out of the destructor, which would end the process during
  // unwinding.
  struct RemoveFolder {
    std::filesystem::path path;
    ~RemoveFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } remove_folder{folder};

  std::string api_key;
  for (const core::HttpHeader& header : headers) {
    if (header.name == "x-api-key") api_key = header.value;
  }
  UploadOptions upload;
  upload.description = description;
  upload.include_logs = options.include_logs;
  upload.secrets = {api_key};
  upload.profile_directory = options.profile_directory;
  const std::filesystem::path zip = build_upload(recorder, folder / "diagnostics.zip", upload);

  api::set_header(headers, "Content-Type", "application/zip");
  api::set_header(headers, "Accept", "application/json");
  // The length is read from the finished ZIP, so the file must not change between here and the
  // send.
  api::set_header(headers, "Content-Length", std::to_string(std::filesystem::file_size(zip)));
  try {
    api::HttpRequest call;
    call.method = "POST";
    call.url = api::endpoint("logs");
    call.headers = headers;
    call.body_file = zip;
    call.connect_timeout_seconds = 10.0;
    call.read_timeout_seconds = 120.0;
    call.stop = options.stop;
    api::HttpSession session(api::ProxyUse::none);  // the environment's proxy is not used
    api::HttpResponse reply = session.send(call);
    std::optional<Json> payload;
    // A body that is not JSON leaves payload empty, and the reply is then judged by its status
    // alone.
    try {
      payload = core::parse_json(reply.body());
    } catch (const std::exception&) {
    }
    const int status = reply.status();
    const auto [message, reason] = failure_detail(status, payload);
    static const core::TextPattern SUBMISSION_ID("[a-f0-9]{32}");
    // The order matters: value() throws on anything but an object, and the ID may be read as a
    // string only after its type is known. A 200 with a perfect body is still unconfirmed, as only
    // 201 counts.
    const bool confirmed =
        status == 201 && payload && payload->is_object() &&
        payload->value("status", Json()) == Json("delivered") &&
        payload->value("submission_id", Json()).is_string() &&
        SUBMISSION_ID.full_match(payload->at("submission_id").get<std::string>());
    // Recorded before the return or throw, so both outcomes leave a trace. The label is fixed
    // text, for example "storage_unavailable" for a 503 that names the database; the server's own
    // words are not written here.
    recorder.record("diagnostics.submission_result",
                    Json{{"status", status},
                         {"operation", confirmed       ? "delivered"
                                       : status == 201 ? "unconfirmed"
                                                       : reason}},
                    {});
    if (confirmed) return payload->at("submission_id").get<std::string>();
    throw LogSubmissionError(status == 201 ? unconfirmed_message() : message);
  } catch (const LogSubmissionError&) {
    // An answer that has already been judged keeps its own message. The handlers below are for an
    // exchange that broke off, where the server may hold the logs although no reply was read.
    throw;
  } catch (const core::RequestError& error) {
    core::diagnostics::fault("diagnostics.submission_interrupted", error);
    throw LogSubmissionError(interrupted_message());
  } catch (const core::OsError& error) {
    core::diagnostics::fault("diagnostics.submission_interrupted", error);
    throw LogSubmissionError(interrupted_message());
  }
}

std::string SupportReportSender::report_description(std::string_view text) const {
  // The support:: prefix is required: inside the class the plain name finds this member, not the
  // free function. No secrets are passed at this stage.
  return support::report_description(Json(std::string(text)));
}

std::string SupportReportSender::submit_logs(const core::Json& live_feed,
                                             const std::string& description, bool include_logs,
                                             std::stop_token stop) const {
  SubmitOptions options;
  options.description = description;
  options.include_logs = include_logs;
  options.credentials = credentials_;
  // A raw pointer is enough because recorder_ keeps the object alive for as long as this sender
  // exists; null selects the process's recorder.
  options.recorder = recorder_.get();
  options.profile_directory = profile_directory_;
  options.stop = std::move(stop);
  return support::submit_logs(live_feed, options);
}

}  // namespace wendral::support
