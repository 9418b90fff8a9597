// Help & diagnostics: sending a problem report with the logs, saving the logs as a file, and the
// logs folder. The upload and the export each run on one detached worker that posts one result;
// a 100 ms timer chain of the operation takes it on the Tk thread.
#include "core/wendral_diagnostics.h"
#include "core/worker.h"
#include "overlay/busy_cover.h"
#include "settings/settings_dialog.h"

namespace wendral::settings {

namespace {

constexpr int LOG_POLL_MS = 100;
constexpr std::string_view SEND_FAILED =
    "Could not prepare or send logs. Save logs locally and contact support.";
constexpr std::string_view EXPORT_FAILED =
    "Could not save logs. Check available disk space and folder access.";

}  // namespace

void OverlaySettings::diagnostics_section(const tk::Widget& parent) {
  const tk::Widget body = section(parent, "Help & diagnostics");
  const std::string body_path = parent.path();
  tk::pack(
      button(
          body, "Support repairs",
          [this, body_path] { open_report_page(tk::Widget(interp_, body_path), true); }, false),
      {"-fill", "x", "-pady", tk::make_list({0, 5})});
  tk::pack(
      button(
          body, "Report a problem",
          [this, body_path] { open_report_page(tk::Widget(interp_, body_path), false); }, false),
      {"-fill", "x"});
  const tk::Widget save = button(
      body, "Save logs as a file", [this] { export_logs(); }, false);
  tk::pack(save, {"-fill", "x", "-pady", tk::make_list({5, 0})});
  tk::pack(button(
               body, "Open logs folder", [this] { open_logs_folder(); }, false),
           {"-fill", "x", "-pady", tk::make_list({5, 0})});
  log_buttons_.push_back(save);
  set_log_busy(log_busy_);
}

void OverlaySettings::send_logs() {
  if (log_busy_) return;
  std::string description;
  try {
    description = reports_->report_description(report_description_.get());
  } catch (const ReportError& error) {
    log_status_.set(error.what());
    return;
  }
  log_action_ = "send";
  set_log_busy(true);
  log_status_.set("Sending your problem report to the developer\u2026");
  const core::Json& config = app_.config();
  core::Json live_feed = core::Json::object();
  if (const auto section = config.find("live_feed"); section != config.end()) live_feed = *section;
  core::start_thread("wendral-log-upload",
                     [reports = reports_, results = log_results_, live_feed = std::move(live_feed),
                      description = std::move(description), stop = upload_stop_.get_token()] {
                       LogResult result;
                       try {
                         result.result = reports->submit_logs(live_feed, description, true, stop);
                       } catch (const ReportError& error) {
                         result.error = error.what();
                       } catch (const std::exception& error) {
                         core::diagnostics::fault("diagnostics.submission_failed", error);
                         result.error = SEND_FAILED;
                       }
                       results->push(std::move(result));
                     });
  log_timer_ = interp_.after(LOG_POLL_MS, [this] { poll_log_export(); });
}

void OverlaySettings::export_logs() {
  if (log_busy_) return;
  log_action_ = "export";
  set_log_busy(true);
  log_status_.set("Preparing diagnostic file\u2026");
  core::start_thread("wendral-log-export", [archive = logs_.export_logs, results = log_results_] {
    LogResult result;
    try {
      result.result = archive().string();
    } catch (const std::exception& error) {
      core::diagnostics::fault("diagnostics.export_failed", error);
      result.error = EXPORT_FAILED;
    }
    results->push(std::move(result));
  });
  log_timer_ = interp_.after(LOG_POLL_MS, [this] { poll_log_export(); });
}

void OverlaySettings::poll_log_export() {
  log_timer_.reset();
  std::optional<LogResult> taken = log_results_->try_pop();
  if (!taken) {
    log_timer_ = interp_.after(LOG_POLL_MS, [this] { poll_log_export(); });
    return;
  }
  set_log_busy(false);
  if (log_action_ == "send") {
    if (!taken->error.empty()) {
      log_status_.set(taken->error);
    } else {
      log_status_.set("Report sent. Support reference: " + taken->result);
      report_description_.set("");
    }
    return;
  }
  if (taken->error.empty() && !taken->result.empty()) {
    log_export_path_ = std::filesystem::path(taken->result);
    log_status_.set("Saved " + log_export_path_->filename().string() +
                    ". Use Open logs folder to find the file and share it with the developer.");
  } else {
    log_export_path_.reset();
    log_status_.set(taken->error.empty() ? std::string(EXPORT_FAILED) : taken->error);
  }
}

void OverlaySettings::open_logs_folder() {
  try {
    const std::filesystem::path folder =
        log_export_path_ ? log_export_path_->parent_path() : logs_.log_directory();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw core::OsError(error.message());
    logs_.shell->open_folder(folder);
  } catch (const core::OsError& error) {
    core::diagnostics::fault("diagnostics.folder_failed", error);
    log_status_.set("Could not open the logs folder.");
  }
}

void OverlaySettings::set_log_busy(bool busy) {
  log_busy_ = busy;
  const char* state = busy ? "disabled" : "normal";
  std::erase_if(log_buttons_, [](const tk::Widget& each) { return !each.exists(); });
  for (const tk::Widget& each : log_buttons_) each.configure({"-state", state});
  std::erase_if(report_editors_, [](const tk::Widget& each) { return !each.exists(); });
  for (const tk::Widget& each : report_editors_) each.configure({"-state", state});
  sync_log_activity();
}

void OverlaySettings::sync_log_activity() {
  if (!popup_ || !popup_->exists()) return;
  if (!popup_activity_) {
    popup_activity_ = std::make_unique<overlay::BusyCover>(
        interp_, *popup_, core::system_clock(), [this] { return app_.settings().phone_text_size; });
  }
  if (log_busy_ && popup_shown()) {
    popup_activity_->show(
        "Settings",
        log_action_ == "send" ? "Sending report and logs\u2026" : "Preparing your log file\u2026",
        "",
        {.on_leave = [this] { hide(); },
         .leave_text = "Close Settings",
         .attention = false,
         .hint = ""});
  } else {
    popup_activity_->hide();
  }
}

}  // namespace wendral::settings
