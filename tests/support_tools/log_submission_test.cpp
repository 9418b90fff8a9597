/*
 * Tests problem reports at two levels: direct calls to the description, failure and submit
 * functions, and the settings app running the same upload in the background. Both fixtures route
 * the API host to a loopback HTTPS server. A test therefore scripts the reply first, sends, and
 * then reads the captured requests. Refusals arrive as LogSubmissionError, and message_of turns
 * them into text to compare with the fixed messages. The log folder and the upload's temporary
 * folder share one temporary directory, where the tests look for leftovers.
 */
#include "support/log_submission.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "api/http_test_route.h"
#include "core/ascii_case.h"
#include "core/build_hosts.h"
#include "core/wendral_edition.h"
#include "core/worker.h"
#include "platform/shell.h"
#include "settings/settings_dialog.h"
#include "support/connect_proxy.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/latch.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"
#include "support_tools/support_host.h"

namespace wendral::support {
namespace {

using core::Json;
using test_support::HttpReply;

const std::string TOKEN = "GRNV_secret_token_value";
const std::string LOGS_PATH = "/api/v2/wendral/log-submissions";
const std::string SUBMISSION = "0123456789abcdef0123456789abcdef";

// Returns an empty string when nothing is thrown, so comparing with a real message also fails if
// the call unexpectedly succeeds. Other exception types pass through and fail the test.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const LogSubmissionError& error) {
    return error.what();
  }
  return "";
}

// The limit counts the trimmed text: two spaces, 2,000 letters, a newline and a space make 2,004
// characters, yet they are accepted. With 2,001 letters and nothing to trim, the text is refused.
TEST(ReportDescription, LengthBlankLinesAndSecrets) {
  EXPECT_EQ(report_description(Json("  " + std::string(2000, 'a') + "\n ")),
            std::string(2000, 'a'));
  EXPECT_EQ(message_of([] { report_description(Json(std::string(2001, 'a'))); }),
            "Keep the description to 2,000 characters or fewer.");
  // A number gets the same message as blank text, so a value of the wrong type counts as no
  // description.
  for (const Json& blank : {Json(" \n\r\n "), Json(""), Json(5)}) {
    EXPECT_EQ(message_of([&] { report_description(blank); }),
              "Describe the problem before sending the report.");
  }
  // The CR LF pair must give one newline, not two. A lone CR and U+2028 count as line breaks too,
  // while the empty line before "six" stays.
  EXPECT_EQ(report_description(Json("one\r\ntwo\rthree\u2028four\n\nsix")),
            "one\ntwo\nthree\nfour\n\nsix");
  // The second argument lists the secrets to take out. Only the absence of the token is checked,
  // so the text that replaces it may change freely.
  EXPECT_EQ(report_description(Json("my key is " + TOKEN), {TOKEN}).find(TOKEN), std::string::npos);
}

TEST(FailureDetail, ReasonTableAndStatuses) {
  // The Json parameter lets the braced lists below become objects and nullptr become JSON null. An
  // absent payload is std::nullopt, so that case calls failure_detail itself.
  const auto detail = [](int status, Json payload) { return failure_detail(status, payload); };
  // The reason is found although the server's text is in upper case and mixes a space with an
  // underscore.
  EXPECT_EQ(detail(503, {{"error", "COLLECTION NOT_ENABLED"}}).second, "collection_disabled");
  EXPECT_EQ(
      detail(503, {{"error", "COLLECTION NOT_ENABLED"}}).first,
      "Support log collection is disabled on the server. Staff need to enable it. (HTTP 503)");
  EXPECT_EQ(detail(503, {{"error", "database busy"}}).second, "service_busy");
  // A text that matches no known reason, a missing payload and an error that is not a string all
  // end in the same general reason, so the caller gets a usable code each time.
  EXPECT_EQ(detail(503, {{"error", "misconfigured"}}).second, "service_unavailable");
  EXPECT_EQ(failure_detail(503, std::nullopt).second, "service_unavailable");
  EXPECT_EQ(detail(503, {{"error", 5}}).second, "service_unavailable");
  EXPECT_EQ(detail(503, {{"error", "auth down"}}).second, "auth_unavailable");
  EXPECT_EQ(detail(503, {{"error", "Missing webhook"}}).second, "server_not_configured");
  EXPECT_EQ(detail(429, nullptr).first,
            "Log submissions are limited. Wait before trying again; there is also a daily limit.");
  // A 200 is reported as a failure: the server confirms delivery with 201, so other success codes
  // leave it open whether the report arrived.
  EXPECT_EQ(detail(200, nullptr),
            (std::pair<std::string, std::string>{
                "The server returned HTTP 200. Delivery is unconfirmed; check with support before "
                "sending again.",
                "http_error"}));
}

// Calls submit_logs on the test's own thread, so a report has either returned its submission id or
// thrown by the time submit ends.
class LogUpload : public ::testing::Test {
 protected:
  LogUpload() : recorder({.directory = folder / "Wendral" / "logs"}) {
    // The code under test keeps using its real host name; the route sends that name to the
    // loopback port with the test server's CA file. The route is set through a free function and
    // not held by the fixture, so the destructor has to clear it.
    const auto route = server.route(core::build_hosts::API_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    recorder.record("app.started", Json::object(), {});
  }
  ~LogUpload() override { api::test_route::clear_loopback_routes(); }

  // The include_logs parameter is Json rather than bool so that a test can pass a number and see
  // it refused. The credentials callback ignores its arguments and hands out TOKEN.
  std::string submit(std::string description = "It crashed", Json include_logs = true) {
    SubmitOptions options;
    options.recorder = &recorder;
    options.description = description;
    options.include_logs = include_logs;
    options.credentials = [](const std::string&, const std::string&) {
      return std::optional(TOKEN);
    };
    options.profile_directory = folder / "profile";
    return submit_logs(Json::object(), options);
  }

  // The names and texts of the uploaded ZIP.
  std::map<std::string, std::string> uploaded(std::size_t index = 0) {
    // This copy must outlive the archive: libzip reads straight from the buffer, and the 0 passed
    // as its free flag leaves ownership here. An index with no request throws from at.
    const std::string body = server.requests().at(index).body;
    zip_error_t error;
    zip_source_t* source = zip_source_buffer_create(body.data(), body.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    std::map<std::string, std::string> entries;
    // A body that does not open as a ZIP leaves the archive null, which gives an empty map, and
    // the caller's checks on entries then fail.
    for (zip_int64_t i = 0; archive && i < zip_get_num_entries(archive, 0); ++i) {
      zip_stat_t stat;
      zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
      // The size in the entry's stat is the uncompressed one, so the buffer can be given its full
      // length before reading.
      std::string text(stat.size, '\0');
      zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
      zip_fread(file, text.data(), stat.size);
      zip_fclose(file);
      entries[stat.name] = text;
    }
    // An opened archive owns its source, so closing it releases both and no separate free may
    // follow.
    if (archive) zip_close(archive);
    return entries;
  }

  // Looks at the direct children of the Wendral folder, beside the logs. The folder must exist,
  // because the iterator throws otherwise.
  bool temp_folders_left() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder / "Wendral")) {
      if (entry.path().filename().string().starts_with("wendral-support-")) return true;
    }
    return false;
  }

  // The order of these members matters: the recorder's directory is built from folder, so folder
  // is constructed first. Destruction runs in reverse, so the recorder is gone before its
  // directory is removed.
  test_support::TempDir folder;
  test_support::HttpsServer server;
  core::diagnostics::Recorder recorder;
};

TEST_F(LogUpload, DeliveredReportWithItsSixHeadersAndArchive) {
  server.reply(
      "POST", LOGS_PATH,
      HttpReply::json(R"({"status": "delivered", "submission_id": ")" + SUBMISSION + "\"}", 201));
  EXPECT_EQ(submit("It crashed with " + TOKEN), SUBMISSION);
  const auto request = server.requests().at(0);
  std::set<std::string> names;
  // Header names are case-insensitive in HTTP, so they are lowered before the comparison. The sets
  // must be equal, so an extra header fails the test just as a missing one does.
  for (const auto& header : request.headers) names.insert(core::ascii_lower(header.name));
  names.erase("host");
  EXPECT_EQ(names, (std::set<std::string>{"x-api-key", "accept-encoding", "accept", "cache-control",
                                          "content-type", "content-length"}));
  EXPECT_EQ(request.header("Content-Type"), "application/zip");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
  const auto entries = uploaded();
  // These are ASSERTs because the code below goes on to read entries with at, which would throw on
  // a missing name.
  ASSERT_TRUE(entries.contains("main/diagnostics-1.jsonl"));
  ASSERT_TRUE(entries.contains("apps/settings/diagnostics-1.jsonl"));
  EXPECT_TRUE(entries.contains("main/diagnostics-2.jsonl"));  // the log copy
  const std::string readme = entries.at("README.txt");
  // The expected start ends just before the place of the token, which leaves the replacement text
  // open.
  EXPECT_TRUE(readme.starts_with("PROBLEM REPORT\nIt crashed with "));
  EXPECT_NE(readme.find(std::string("Edition: ") +
                        (core::wendral_edition::STAFF_ENABLED ? "staff" : "public")),
            std::string::npos);
  EXPECT_NE(readme.find("Diagnostic logs included: True"), std::string::npos);
  EXPECT_NE(readme.find("OS AND PC DETAILS"), std::string::npos);
  // The token came in through the description, so both the README and the main log are searched
  // for it.
  EXPECT_EQ(readme.find(TOKEN), std::string::npos);
  EXPECT_EQ(entries.at("main/diagnostics-1.jsonl").find(TOKEN), std::string::npos);
  EXPECT_FALSE(temp_folders_left());
}

TEST_F(LogUpload, IgnoresTheProxyOfTheEnvironment) {
  test_support::ConnectProxy proxy;
  const test_support::ProxyEnvironment environment(proxy.address());
  server.reply(
      "POST", LOGS_PATH,
      HttpReply::json(R"({"status": "delivered", "submission_id": ")" + SUBMISSION + "\"}", 201));
  EXPECT_EQ(submit(), SUBMISSION);
  // A delivered report together with no tunnel shows that the upload connected directly although
  // the environment named a proxy.
  EXPECT_TRUE(proxy.tunnels().empty());
}

TEST_F(LogUpload, ReportWithoutLogsAndRefusedChoices) {
  server.reply(
      "POST", LOGS_PATH,
      HttpReply::json(R"({"status": "delivered", "submission_id": ")" + SUBMISSION + "\"}", 201));
  EXPECT_EQ(submit("Only the report", false), SUBMISSION);
  const auto entries = uploaded();
  EXPECT_EQ(entries.size(), 4u);  // main, apps/settings, subsystems/diagnostics, README
  EXPECT_NE(entries.at("README.txt").find("Diagnostic logs included: False"), std::string::npos);
  EXPECT_EQ(message_of([&] { submit("", false); }),
            "Describe the problem before sending the report.");
  // The number 1 is not converted to true: the choice has to be a JSON boolean.
  EXPECT_EQ(message_of([&] { submit("x", 1); }), "Choose whether to include diagnostic logs.");
  // Both inputs are wrong here, and the message shows that the choice is checked before the
  // description.
  EXPECT_EQ(message_of([&] { submit("", 1); }), "Choose whether to include diagnostic logs.");
  // The one request is the first report; the three refused calls never reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(LogUpload, EveryUnconfirmedReplyIsAFixedMessage) {
  const std::string unconfirmed =
      "The server accepted the logs, but its confirmation could not be read. Check with support "
      "before sending again.";
  const std::string valid = R"({"status": "delivered", "submission_id": ")" + SUBMISSION + "\"}";
  // This reply has a valid body and a target that cannot resolve. A client that followed the
  // redirect would end with another message than the one for HTTP 302.
  HttpReply moved = HttpReply::json(valid, 302);
  moved.headers.push_back({"Location", "https://elsewhere.invalid/"});
  // The first five replies have the right status, 201, but a body that confirms nothing: an id in
  // upper case, an id of 31 characters, a status other than delivered, an array, and text that is
  // not JSON. The next two carry a valid body under the wrong status. The last two are a server
  // error with a known reason and a connection closed without a reply.
  const std::vector<std::pair<HttpReply, std::string>> cases = {
      {HttpReply::json(
           R"({"status": "delivered", "submission_id": ")" + core::ascii_upper(SUBMISSION) + "\"}",
           201),
       unconfirmed},
      {HttpReply::json(
           R"({"status": "delivered", "submission_id": ")" + SUBMISSION.substr(1) + "\"}", 201),
       unconfirmed},
      {HttpReply::json(R"({"status": "queued", "submission_id": ")" + SUBMISSION + "\"}", 201),
       unconfirmed},
      {HttpReply::json("[]", 201), unconfirmed},
      {HttpReply::text("not json", 201), unconfirmed},
      {HttpReply::json(valid, 200),
       "The server returned HTTP 200. Delivery is unconfirmed; check with support before sending "
       "again."},
      {moved,
       "The server returned HTTP 302. Delivery is unconfirmed; check with support before sending "
       "again."},
      {HttpReply::json(R"({"error": "storage offline"})", 503),
       "The server cannot access its diagnostic storage. Staff need to check the service. (HTTP "
       "503)"},
      {HttpReply::with_fault(test_support::ReplyFault::close_without_reply),
       "The connection ended before delivery was confirmed. The logs may have arrived; check with "
       "support before sending again."},
  };
  for (const auto& [reply, message] : cases) {
    server.reply("POST", LOGS_PATH, reply);
    EXPECT_EQ(message_of([&] { submit(); }), message);
  }
  EXPECT_EQ(server.requests().size(), cases.size());  // one POST each, never a second
  EXPECT_FALSE(temp_folders_left());
}

// An empty optional from the credentials callback means that nobody is signed in, and this must
// stop the report before a request is made.
TEST_F(LogUpload, NoTokenSendsNothing) {
  SubmitOptions options;
  options.recorder = &recorder;
  options.description = "x";
  options.credentials = [](const std::string&, const std::string&) {
    return std::optional<std::string>();
  };
  EXPECT_EQ(message_of([&] { submit_logs(Json::object(), options); }),
            "Sign in to Wendral before sending logs.");
  EXPECT_TRUE(server.requests().empty());
}

// Problem reports sent from the settings app through the support tools' sender, against the
// loopback server, with a recorder of the test's own.
class ReportUpload : public wendral::testing::TkTest {
 protected:
  ReportUpload() : host(interp) {
    const auto route = server.route(core::build_hosts::API_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    recorder->record("app.started", Json::object(), {});
  }
  ~ReportUpload() override { api::test_route::clear_loopback_routes(); }

  std::unique_ptr<settings::OverlaySettings> settings_app() {
    settings::SettingsOptions options;
    // The sender shares ownership of the recorder, so an upload still running after the settings
    // app is gone can go on using it.
    options.reports = std::make_shared<SupportReportSender>(
        [](const std::string&, const std::string&) { return std::optional(TOKEN); }, recorder,
        folder / "profile");
    // These callbacks capture the fixture, so the app must not outlive the test.
    options.logs = {.export_logs = [this] { return folder / "wendral-logs.zip"; },
                    .log_directory = [this] { return folder / "Wendral" / "logs"; },
                    .shell = std::make_shared<platform::RecordingShell>()};
    // Returned by pointer so that a test can quit the app with reset and then start another on the
    // same host and recorder.
    return std::make_unique<settings::OverlaySettings>(host, std::move(options));
  }
  // The upload's temporary folders beside the log folder.
  std::vector<std::filesystem::path> upload_folders() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "Wendral")) {
      if (entry.path().filename().string().starts_with("wendral-support-"))
        found.push_back(entry.path());
    }
    return found;
  }
  // Runs the Tk timers due within `ms`.
  void run_timers(int ms) {
    // Real time passes here: 250 ms means 25 rounds of a 10 ms sleep followed by an update that
    // handles the Tk events now due.
    for (int waited = 0; waited < ms; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      interp.update();
    }
  }

  test_support::TempDir folder;
  test_support::HttpsServer server;
  // The initializer reads folder, so this member must stay declared below it.
  std::shared_ptr<core::diagnostics::Recorder> recorder =
      std::make_shared<core::diagnostics::Recorder>(
          core::diagnostics::Recorder::Options{.directory = folder / "Wendral" / "logs"});
  support::testing::SupportHost host;
};

// Quitting while a report uploads: until then the temporary folder holds only the ZIP. The
// settings go while the server holds its reply, which ends the upload at once: its folder goes
// and no outcome is recorded. A report is never sent again, so the next start is idle, and the
// reply that comes late changes nothing.
TEST_F(ReportUpload, QuittingMidUploadEndsItAndSendsNothingAgain) {
  const std::string idle = "Describe what happened and what you expected to happen.";
  // The latch and the counter are shared because the handler keeps its own copies; the server that
  // holds the handler outlives the test body's locals.
  auto held = std::make_shared<test_support::Latch>(1);
  auto posts = std::make_shared<std::atomic<int>>(0);
  // A failed ASSERT leaves the test early. Opening the latch on the way out keeps the handler from
  // waiting forever while the server shuts down.
  const test_support::OpenAtExit release(held);
  server.handle("POST", LOGS_PATH, [held, posts](const auto&) {
    // Counting comes before waiting, so a count of 1 means that the request has arrived and its
    // reply is being held.
    ++*posts;
    held->wait();
    return HttpReply::json(R"({"status": "delivered", "submission_id": ")" + SUBMISSION + "\"}",
                           201);
  });
  auto first = settings_app();
  first->variable("report_description").set("It crashed");
  first->send_logs();
  ASSERT_TRUE(first->log_busy());
  // Sending returns while the upload is still running. The folder is examined only after the POST
  // has arrived, when the ZIP must already have been written.
  ASSERT_TRUE(test_support::eventually([&] { return *posts == 1; }));
  const std::vector<std::filesystem::path> left = upload_folders();
  ASSERT_EQ(left.size(), 1U);
  std::vector<std::string> inside;
  for (const auto& entry : std::filesystem::directory_iterator(left[0]))
    inside.push_back(entry.path().filename().string());
  EXPECT_EQ(inside, std::vector<std::string>{"diagnostics.zip"});
  first.reset();
  // The latch is still closed, so no reply can have ended the worker: it finishes within ten
  // seconds only if quitting cancels the upload.
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(10))) << "the upload ended unanswered";
  EXPECT_TRUE(upload_folders().empty());

  auto next = settings_app();
  EXPECT_FALSE(next->log_busy());
  EXPECT_EQ(next->variable("log_status").get(), idle);

  // Lets the old reply go out, then runs the timers for a while so that a late result would have
  // time to show up in the new app.
  held->count_down();
  run_timers(250);
  EXPECT_EQ(*posts, 1);
  EXPECT_TRUE(upload_folders().empty());
  EXPECT_FALSE(next->log_busy());
  EXPECT_EQ(next->variable("log_status").get(), idle);
  // The log is read back from its file, so pending events have to be written out first; otherwise
  // a missing result line would prove nothing.
  ASSERT_TRUE(recorder->flush());
  std::stringstream log;
  log << std::ifstream(recorder->path()).rdbuf();
  EXPECT_NE(log.str().find("diagnostics.submission_started"), std::string::npos);
  EXPECT_EQ(log.str().find("diagnostics.submission_result"), std::string::npos);
}

}  // namespace
}  // namespace wendral::support
