#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "overlay/busy_cover.h"
#include "settings/settings_dialog.h"
#include "settings/settings_host.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::settings {
namespace {

using core::Json;
using testing::SettingsHost;

// The upload as the support tools provide it: answers from the test, one call at a time.
class ScriptedReports final : public ReportSender {
 public:
  // Passed on to the stock sender, so the tests meet its handling of the text and not a scripted
  // one.
  std::string report_description(std::string_view text) const override {
    return NullReportSender().report_description(text);
  }
  // The call is recorded before it can fail, so refused and crashed uploads count too. The two
  // failures differ in type on purpose: the text of a ReportError reaches the user, that of
  // another exception does not.
  std::string submit_logs(const Json& live_feed, const std::string& description,
                          bool include_logs, std::stop_token) const override {
    seen_feed = live_feed;
    seen_description = description;
    seen_logs = include_logs;
    ++calls;
    if (refuse) throw ReportError(*refuse);
    if (crash) throw std::runtime_error("socket exploded");
    return std::string(32, 'a');
  }
  // Mutable because submit_logs is const. There is no lock: the upload writes these members, and a
  // test reads them only after settle().
  mutable Json seen_feed;
  mutable std::string seen_description;
  mutable bool seen_logs = false;
  mutable int calls = 0;
  std::optional<std::string> refuse;
  bool crash = false;
};

class SettingsReportTest : public testing::TkTest {
 protected:
  void SetUp() override {
    phone = tk::Toplevel::create(interp, ".phone");
    phone->set_geometry("420x560+40+40");
    canvas = tk::Canvas::create(interp, ".phone.screen", {"-width", 420, "-height", 560});
    tk::pack(*canvas, {"-fill", "both", "-expand", 1});
    // Lets Tk lay out the window, so the page is later shown on a canvas that has its real size.
    interp.update();
  }
  void TearDown() override {
    // A worker may still post; wait for the result so nothing outlives the test.
    settle();
    // Comes last because settle() still needs the interpreter to run events.
    TkTest::TearDown();
  }
  void settle() {
    // Waits about two seconds at most, in 200 rounds of 10 ms. The update in each round is what
    // lets a finished request reach the model; sleeping alone would leave it busy. Running out of
    // rounds is not reported here, so the caller's next check has to notice it.
    for (int i = 0; i < 200 && model.log_busy(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      interp.update();
    }
  }
  std::string status() { return model.variable("log_status").get(); }
  void show_page() {
    model.show_inline(*canvas, 420, 560, [] {});
    interp.update();
  }
  std::vector<std::string> packed(const tk::Widget& body) {
    // Tk lists the widgets in packing order, so comparing two results also compares the order of
    // the groups.
    return interp.call({"pack", "slaves", body.path()}).to_string_list();
  }
  // The editor of the report form open in `body`.
  tk::Widget editor_in(const tk::Widget& body) {
    // Searches the whole widget tree below the body. With several Text widgets the last one
    // visited wins, and with none the returned widget has an empty path.
    std::optional<std::string> found;
    std::function<void(const std::string&)> walk = [&](const std::string& widget) {
      if (tk::winfo(interp, "class", widget).to_string() == "Text") found = widget;
      for (const auto& child : tk::winfo(interp, "children", widget).to_string_list()) walk(child);
    };
    walk(body.path());
    return tk::Widget(interp, found.value_or(""));
  }
  void type(const tk::Widget& editor, std::string_view text) {
    editor.call({"insert", "end", text});
    interp.update();
  }

  test_support::TempDir dir;
  std::shared_ptr<ScriptedReports> reports = std::make_shared<ScriptedReports>();
  std::shared_ptr<platform::RecordingShell> shell = std::make_shared<platform::RecordingShell>();
  // The model's export option calls this member anew for each export, so a test can replace it
  // after the model is built. The default only names a path and writes no file.
  std::function<std::filesystem::path()> archive = [this] {
    return dir.path() / "log-exports" / "wendral-logs-1.zip";
  };
  SettingsHost host{interp};
  OverlaySettings model{
      host, SettingsOptions{.reports = reports,
                            .repairs = {},
                            .logs = {.export_logs = [this] { return archive(); },
                                     .log_directory = [this] { return dir.path() / "logs"; },
                                     .shell = shell}}};
  std::optional<tk::Toplevel> phone;
  std::optional<tk::Canvas> canvas;
};

TEST_F(SettingsReportTest, PageTakesTheBodysPlaceAndGivesItBackAtTheSameScroll) {
  show_page();
  const tk::Widget body = *model.inline_body();
  const std::vector<std::string> groups = packed(body);
  const tk::Canvas scroller = *model.inline_scroller();
  scroller.call({"yview", "moveto", 0.5});
  interp.update();
  const double before = scroller.call({"yview"}).to_double_list().front();
  // A page that did not scroll would make the later comparison of positions pass without proving
  // anything.
  ASSERT_GT(before, 0.0);

  model.open_report_page(body, false);
  interp.update();
  EXPECT_EQ(packed(body).size(), 1U);
  EXPECT_EQ(scroller.call({"yview"}).to_double_list().front(), 0.0);
  // A second request, of either kind, keeps the open page.
  model.open_report_page(body, true);
  EXPECT_EQ(packed(body).size(), 1U);
  save_screen("report");

  EXPECT_TRUE(model.back_report(true));
  interp.update();
  EXPECT_EQ(packed(body), groups);
  EXPECT_DOUBLE_EQ(scroller.call({"yview"}).to_double_list().front(), before);
  EXPECT_FALSE(model.back_report(true));
  EXPECT_FALSE(model.close_report_page(body));
}

TEST_F(SettingsReportTest, BackClosesThePageOfItsOwnViewOnly) {
  show_page();
  model.show();
  model.open_report_page(*model.inline_body(), false);
  model.open_report_page(*model.popup_body(), false);
  // Typing in one editor shows in the other at once; the counter counts code points.
  const tk::Widget phone_editor = editor_in(*model.inline_body());
  const tk::Widget popup_editor = editor_in(*model.popup_body());
  type(popup_editor, "Map \u00e9 froze");
  // Tk keeps a newline of its own at the end of a Text widget, and "end-1c" leaves it out.
  EXPECT_EQ(phone_editor.call({"get", "1.0", "end-1c"}).to_string(), "Map \u00e9 froze");
  // The text has 11 code points but 12 bytes in UTF-8, as the accented letter takes two.
  EXPECT_EQ(model.variable("report_count").get(), "11 / 2,000");
  // The counter goes past the limit instead of cutting the text; the length is enforced only on
  // sending.
  model.variable("report_description").set(std::string(2001, 'x'));
  EXPECT_EQ(model.variable("report_count").get(), "2,001 / 2,000");
  save_screen("both_editors");

  // Phone Back closes the phone's page; the popup's Back its own, then hides the popup.
  EXPECT_TRUE(model.back_report(true));
  EXPECT_FALSE(model.back_report(true));
  // Popup Back works in two steps: with a report page open it closes that page, and only the next
  // call hides the popup.
  EXPECT_EQ(model.popup_back(), tk::Flow::stop);
  EXPECT_TRUE(model.popup_shown());
  model.popup_back();
  EXPECT_FALSE(model.popup_shown());
}

TEST_F(SettingsReportTest, SendingValidatesRunsOnceAndReportsTheOutcome) {
  host.configuration = Json{{"live_feed", {{"server", "eu-1"}}}};
  show_page();
  model.open_report_page(*model.inline_body(), false);
  // Blank and over-long descriptions never start an upload.
  model.send_logs();
  EXPECT_EQ(status(), "Describe the problem before sending the report.");
  EXPECT_FALSE(model.log_busy());
  model.variable("report_description").set(std::string(2001, 'y'));
  model.send_logs();
  EXPECT_EQ(status(), "Keep the description to 2,000 characters or fewer.");
  // Trimmed first: 2,000 characters and a space are accepted.
  model.variable("report_description").set(std::string(2000, 'y') + " ");
  model.send_logs();
  EXPECT_TRUE(model.log_busy());
  EXPECT_EQ(model.log_action(), "send");
  EXPECT_EQ(status(), "Sending your problem report to the developer\u2026");
  const tk::Widget editor = editor_in(*model.inline_body());
  EXPECT_EQ(editor.cget("-state").to_string(), "disabled");
  // Both requests arrive while the first is still running and must be dropped, which the single
  // recorded call confirms.
  model.send_logs();
  model.export_logs();
  settle();
  EXPECT_EQ(reports->calls, 1);
  EXPECT_EQ(reports->seen_feed, (Json{{"server", "eu-1"}}));
  EXPECT_EQ(reports->seen_description.size(), 2000U);
  EXPECT_TRUE(reports->seen_logs);
  EXPECT_EQ(status(), "Report sent. Support reference: " + std::string(32, 'a'));
  EXPECT_EQ(model.variable("report_description").get(), "");
  EXPECT_EQ(model.variable("report_count").get(), "0 / 2,000");
  EXPECT_EQ(editor.cget("-state").to_string(), "normal");

  // A refusal is shown as written and keeps the description; any other failure is replaced.
  model.variable("report_description").set("It crashed");
  reports->refuse =
      "Log submissions are limited. Wait before trying again; there is also a daily limit.";
  model.send_logs();
  settle();
  EXPECT_EQ(status(), *reports->refuse);
  EXPECT_EQ(model.variable("report_description").get(), "It crashed");
  // The sender checks refuse before crash, so a refusal left in place would hide the crash.
  reports->refuse.reset();
  reports->crash = true;
  model.send_logs();
  settle();
  EXPECT_EQ(status(), "Could not prepare or send logs. Save logs locally and contact support.");
}

TEST_F(SettingsReportTest, ExportNamesTheFileAndTheFolderFollowsIt) {
  show_page();
  model.open_logs_folder();
  ASSERT_EQ(shell->opened.size(), 1U);
  EXPECT_EQ(shell->opened.back(), dir.path() / "logs");
  // The test never makes this folder itself, so opening it has to create it.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "logs"));

  model.export_logs();
  EXPECT_EQ(status(), "Preparing diagnostic file\u2026");
  // The folder works while an export runs.
  model.open_logs_folder();
  EXPECT_EQ(shell->opened.size(), 2U);
  settle();
  EXPECT_EQ(status(),
            "Saved wendral-logs-1.zip. Use Open logs folder to find the file and share it with "
            "the developer.");
  model.open_logs_folder();
  EXPECT_EQ(shell->opened.back(), dir.path() / "log-exports");

  archive = []() -> std::filesystem::path { throw core::OsError("disk full"); };
  model.export_logs();
  settle();
  EXPECT_EQ(status(), "Could not save logs. Check available disk space and folder access.");
  // The failed export also drops the path of the earlier successful one.
  EXPECT_FALSE(model.log_export_path());
  shell->fail = true;
  model.open_logs_folder();
  EXPECT_EQ(status(), "Could not open the logs folder.");
}

TEST_F(SettingsReportTest, PopupIsCoveredWhileALogRequestRuns) {
  model.show();
  interp.update();
  std::promise<void> release;
  // Shared because the lambda below is stored in a std::function, which needs a copyable callable,
  // and a plain std::future cannot be copied.
  std::shared_future<void> gate = release.get_future().share();
  archive = [gate, this] {
    gate.wait();
    return dir.path() / "x.zip";
  };
  model.export_logs();
  // Should this check end the test early, destroying the promise makes the future ready, so the
  // waiting export is not stuck during teardown.
  ASSERT_NE(model.popup_activity(), nullptr);
  EXPECT_TRUE(model.popup_activity()->visible());
  EXPECT_EQ(model.popup_activity()->text_of("heading"), "Preparing your log file\u2026");
  EXPECT_EQ(model.popup_activity()->text_of("leave"), "Close Settings");
  save_screen("busy");
  // Hiding the popup does not end the export, which still waits at the gate, so the cover has to
  // be back when the popup is shown again.
  model.hide();
  EXPECT_FALSE(model.popup_activity()->visible());
  model.show();
  EXPECT_TRUE(model.popup_activity()->visible());
  release.set_value();
  settle();
  EXPECT_FALSE(model.popup_activity()->visible());
}

}  // namespace
}  // namespace wendral::settings
