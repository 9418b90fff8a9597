// What the settings app reaches of the support tools, and what the support tools reach of the
// settings app. The support tools sit above this folder, so they implement these interfaces and
// the host plugs them into the settings model; until one is plugged the model uses the null form
// named beside each interface.
//
// Stable: later needs add members here, they never change the existing ones.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json_text.h"
#include "tk/widgets.h"

namespace wendral::host {
class Host;
}  // namespace wendral::host

namespace wendral::settings {

// The palette every settings view and the repairs screen draw with.
struct Colors {
  std::string_view background;
  std::string_view panel;
  std::string_view text;
  std::string_view muted;
  std::string_view line;
  std::string_view accent;
};
inline constexpr Colors COLORS{"#101923", "#172330", "#edf4fa", "#91a4b7", "#2b3e50", "#46c8f3"};

// The longest problem description, in characters (code points).
inline constexpr std::size_t MAX_DESCRIPTION = 2000;

// A refused, failed or unconfirmed problem report; what() is written for the user and shown
// unchanged. The support tools' own report error derives from it.
class ReportError : public core::ValueError {
 public:
  using core::ValueError::ValueError;
};

// Problem reports: checking the description and sending it with the logs.
class ReportSender {
 public:
  virtual ~ReportSender() = default;
  // Tk thread. The description to send (trimmed, cleaned); throws ReportError when it is blank or
  // longer than MAX_DESCRIPTION.
  virtual std::string report_description(std::string_view text) const = 0;
  // A worker thread; blocks until the upload has ended, or `stop` is requested (the settings
  // go). The server's submission id. Throws ReportError for every refused, failed or unconfirmed
  // delivery; anything else that escapes is an unexpected failure.
  virtual std::string submit_logs(const core::Json& live_feed, const std::string& description,
                                  bool include_logs, std::stop_token stop) const = 0;
};

// Without the support tools: the description is only trimmed and checked for blank and length,
// and a send is refused with a clear text.
class NullReportSender final : public ReportSender {
 public:
  std::string report_description(std::string_view text) const override;
  std::string submit_logs(const core::Json& live_feed, const std::string& description,
                          bool include_logs, std::stop_token stop) const override;
};

// The support repairs controller: its page inside the settings, its banner and its tick.
class RepairsPage {
 public:
  virtual ~RepairsPage() = default;
  // Draws the repairs page into `frame` at once and lets the next poll ask for repair offers.
  virtual void show(const tk::Widget& frame) = 0;
  // Every host tick, Tk thread.
  virtual void poll() = 0;
  // The repairs banner.
  virtual void show_banner() = 0;
};

// Without the support tools: an empty repairs page, nothing to poll, no banner.
class NullRepairsPage final : public RepairsPage {
 public:
  void show(const tk::Widget&) override {}
  void poll() override {}
  void show_banner() override {}
};

// The updater as the "App & updates" panels see it. No updater plugged means: the check button
// disabled, no install button, the installed version as the status.
class UpdaterView {
 public:
  virtual ~UpdaterView() = default;
  // "idle", "checking", "available", "current", "license_loading", "agreement", "downloading",
  // "downloaded", "launching" or "error".
  virtual std::string state() const = 0;
  // The user-facing text of the current state.
  virtual std::string message() const = 0;
  // A release is offered for installation.
  virtual bool release_offered() const = 0;
  // Starts a check; false when the updater refuses one in its state.
  virtual bool check(bool manual) = 0;
  // Opens (or lifts) the updater's own window for the offered release.
  virtual void prompt() = 0;
};

// The settings model as the support tools reach it (repairs page, banner, updater). Tk thread.
class SettingsSurface {
 public:
  // The host the settings model serves.
  virtual host::Host& app() = 0;
  // The settings app's one button style; the button is not packed.
  virtual tk::Widget button(const tk::Widget& parent, std::string_view text,
                            std::function<void()> command, bool primary) = 0;
  // The in-phone page's content frame, once the page has been built.
  virtual std::optional<tk::Widget> inline_body() const = 0;
  // Opens the problem report page (or, with `repairs`, the repairs page) inside a settings body.
  virtual void open_report_page(const tk::Widget& body, bool repairs) = 0;
  // Brings every updates panel up to date; the updater calls it on each state change.
  virtual void refresh_updates() = 0;

 protected:
  ~SettingsSurface() = default;
};

// How the host gives the model its support pieces: the repairs controller is made with the model
// itself, as the last step of the model's construction.
using RepairsFactory = std::function<std::unique_ptr<RepairsPage>(SettingsSurface& settings)>;

}  // namespace wendral::settings
