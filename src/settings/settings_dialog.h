// The settings app: one model of the user's settings with two views, the page "settings" inside
// the phone and a standalone popup window for whenever the phone cannot host apps. The values
// live on the host, which saves them; the model holds one Tk variable per visible value, shared
// by both views, and passes every change on to the host's setters. Tk thread only, except the
// log workers, which touch nothing but their result queue.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "core/mailbox.h"
#include "core/release_features.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "platform/rect.h"
#include "platform/shell.h"
#include "settings/settings_seams.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::phone {
class ToggleSwitch;
}  // namespace wendral::phone
namespace wendral::overlay {
class BusyCover;
}  // namespace wendral::overlay

namespace wendral::settings {

// Window alpha in 0.1 .. 1.0. A boolean, anything that is not a finite number, is refused; a
// refused value falls back to `fallback` (clamped the same way), a refused fallback to 1.0.
double normalize_opacity(const core::Json& value, const core::Json& fallback = 1.0);
// The transparency percent (0 .. 90) the settings show for a window alpha, halves to even.
int transparency_percent(const core::Json& opacity);
// The alpha sent to the host for a transparency percent.
double opacity_for_percent(int percent);

// The in-phone page on a canvas `width` wide: at most 500 wide, centred (x may end in .5).
struct InlinePanel {
  double x = 0;
  int width = 0;
  bool operator==(const InlinePanel&) const = default;
};
InlinePanel inline_panel(int width);

// The slim scroll bar's thumb for the visible fractions on a bar `height` pixels tall.
struct SlimThumb {
  double top = 0;
  double bottom = 0;
  bool hidden = false;
  bool operator==(const SlimThumb&) const = default;
};
SlimThumb slim_thumb(double first, double last, int height);

// Where the popup goes: centred over the phone window, near its top, inside the desktop.
platform::Rect popup_rectangle(const platform::Rect& desktop, const platform::Rect& phone,
                               int requested_height);

// What each edition builds.
constexpr std::size_t shortcut_row_count() {
  return core::release_features::STEERING_ASSIST_ENABLED ? 8 : 7;
}
constexpr bool builds_steering_clear() { return core::release_features::STEERING_ASSIST_ENABLED; }

inline constexpr std::string_view NOT_ASSIGNED = "Not assigned";
inline constexpr std::string_view WORKS_WHILE_PLAYING = "Works while playing";
inline constexpr std::string_view LOG_PROMPT =
    "Describe what happened and what you expected to happen.";

// One log worker's answer: the submission id or archive path, or the user's error text.
struct LogResult {
  std::string result;
  std::string error;
};

// The slow work of the log operations, replaceable in tests. Each runs on a worker thread.
struct LogServices {
  // Writes the diagnostic archive and returns its path; throws on failure.
  std::function<std::filesystem::path()> export_logs;
  // The logs folder; creates nothing.
  std::function<std::filesystem::path()> log_directory;
  // Shows a folder in the desktop's file manager; null: the system shell.
  std::shared_ptr<platform::Shell> shell;
};

struct SettingsOptions {
  std::shared_ptr<const ReportSender> reports;  // null: NullReportSender
  RepairsFactory repairs;                       // empty: NullRepairsPage
  LogServices logs;                             // empty members: the diagnostics module's
};

class OverlaySettings final : public SettingsSurface {
 public:
  static constexpr Colors COLORS = settings::COLORS;

  // Builds no widget and starts no timer or thread; each view is built when first shown.
  OverlaySettings(host::Host& app, SettingsOptions options = {});
  ~OverlaySettings();
  OverlaySettings(const OverlaySettings&) = delete;
  OverlaySettings& operator=(const OverlaySettings&) = delete;

  // ---- Model ----
  void refresh_values();
  void change_transparency(const core::Json& value);
  void change_text_size(const core::Json& value);
  void change_units();
  void change_key_tips();
  void change_message_sounds();
  void change_admin_override();

  // ---- In-phone page ----
  void show_inline(const tk::Canvas& canvas, int width, int height, std::function<void()> on_back);
  void hide_inline();

  // ---- Popup ----
  tk::Flow show();
  tk::Flow hide();
  tk::Flow toggle();
  tk::Flow popup_back();
  // The popup exists and is not withdrawn.
  bool popup_shown() const;

  // ---- Shortcuts ----
  void begin_key_capture(std::string_view action = "fold");
  tk::Flow capture_key(const tk::Event& event);
  void capture_binding(const core::Json& value);
  void cancel_key_capture();
  bool change_hotkey(std::string_view action, const core::Json& value);
  void bind_popup_shortcuts();
  void hotkey_result(const core::Json& binding, bool success, std::string_view message = "",
                     std::string_view action = "fold");
  bool capturing() const { return capture_popup_.has_value(); }

  // ---- Report page ----
  void open_report_page(const tk::Widget& parent, bool repairs) override;
  bool close_report_page(const tk::Widget& parent);
  bool back_report(bool in_phone = false);

  // ---- Logs ----
  void send_logs();
  void export_logs();
  void open_logs_folder();

  // ---- Updates ----
  void refresh_updates() override;
  // The updater the panels mirror; null: none (check disabled, no install button).
  void set_updater(UpdaterView* updater);

  // ---- Support tools ----
  host::Host& app() override { return app_; }
  tk::Widget button(const tk::Widget& parent, std::string_view text, std::function<void()> command,
                    bool primary) override;
  std::optional<tk::Widget> inline_body() const override { return inline_body_; }
  RepairsPage& support_repairs() { return *support_repairs_; }

  // ---- What the host and the busy cover read ----
  bool log_busy() const { return log_busy_; }
  const std::string& log_action() const { return log_action_; }
  std::string log_status() const { return log_status_.get(); }
  std::optional<tk::Toplevel> popup() const { return popup_; }
  // Sets the text size variables (the host, after its own text size changed).
  void set_text_size(int percent);

  // Read by tests and the host: the model's variables by their names in the code.
  const tk::StringVar& variable(std::string_view name) const;
  const tk::StringVar& hotkey_value(std::string_view action) const;
  const std::string& pending_action() const { return pending_action_; }
  const std::optional<std::string>& pending_hotkey() const { return pending_hotkey_; }
  const std::map<std::string, std::string>& popup_key_sequences() const {
    return popup_key_sequences_;
  }
  std::optional<tk::Widget> inline_frame() const { return inline_frame_; }
  std::optional<tk::Canvas> inline_scroller() const { return inline_scroller_; }
  std::optional<tk::ItemId> inline_window() const { return inline_window_; }
  std::optional<tk::Widget> popup_body() const { return popup_body_; }
  std::optional<tk::Widget> capture_label() const { return capture_label_; }
  std::optional<tk::Toplevel> capture_popup() const { return capture_popup_; }
  // The active view's controls.
  struct Controls {
    std::optional<tk::Widget> layout_button;
    std::optional<tk::Widget> full_layout_button;
    std::optional<tk::Widget> scale;
    std::optional<tk::Widget> fold_hotkey_menu;
    std::optional<tk::Widget> key_tips_checkbox;
    std::map<std::string, tk::Widget> hotkey_buttons;
    bool empty() const { return !layout_button; }
  };
  const Controls& controls() const { return controls_; }
  const Controls& inline_controls() const { return inline_controls_; }
  const Controls& popup_controls() const { return popup_controls_; }
  const std::vector<std::pair<tk::Widget, tk::Widget>>& update_panels() const {
    return update_panels_;
  }
  std::optional<std::filesystem::path> log_export_path() const { return log_export_path_; }
  overlay::BusyCover* popup_activity() const { return popup_activity_.get(); }

 private:
  struct ReportPage {
    tk::Widget page;
    std::vector<std::pair<std::string, tk::Args>> saved;
    double position = 0;
  };

  // Building blocks shared by both views.
  tk::Widget section(const tk::Widget& parent, std::string_view title);
  tk::Widget label(const tk::Widget& parent, const tk::Args& options);
  tk::Widget frame(const tk::Widget& parent, std::string_view background);
  phone::ToggleSwitch& toggle_switch(const tk::Widget& parent, std::string_view text,
                                     const tk::StringVar& variable, std::function<void()> command,
                                     std::optional<int> font_size);
  void text_size_controls(const tk::Widget& parent);
  void unit_controls(const tk::Widget& parent);
  void help_section(const tk::Widget& parent);
  void admin_section(const tk::Widget& parent);
  void shortcut_controls(const tk::Widget& parent);
  void updates_section(const tk::Widget& parent);
  void diagnostics_section(const tk::Widget& parent);
  void report_form(const tk::Widget& parent);
  // Keeps the labels' wrap length at the width of `watched` less `margin` and each label's own
  // border and padding, as `watched` resizes.
  void wrap_on_configure(const tk::Widget& watched, std::vector<tk::Widget> labels, int margin);
  std::string child_path(const tk::Widget& parent, std::string_view name);
  tk::Obj font(int size, bool bold = false);

  void create_inline(const tk::Canvas& canvas, std::function<void()> on_back);
  void create_popup();
  void position_popup();
  void use_controls(const Controls& controls);

  void report_edited(const tk::Widget& editor);
  void sync_report_editors();
  void set_log_busy(bool busy);
  void sync_log_activity();
  void poll_log_export();
  core::Json current_hotkeys() const;
  void set_hotkey_rows(const core::Json& keys);

  host::Host& app_;
  tk::Interp& interp_;
  std::shared_ptr<const ReportSender> reports_;
  LogServices logs_;

  std::optional<tk::Toplevel> popup_;
  std::optional<tk::Widget> popup_body_;
  std::unique_ptr<overlay::BusyCover> popup_activity_;
  tk::StringVar transparency_;
  tk::StringVar transparency_text_;
  int shown_percent_ = 0;
  tk::StringVar text_size_;
  tk::StringVar text_size_label_;
  std::map<std::string, std::unique_ptr<tk::StringVar>, std::less<>> hotkey_values_;
  std::string pending_action_ = "fold";
  std::string capture_action_ = "fold";
  tk::StringVar debug_signal_;
  tk::StringVar quit_text_;
  tk::StringVar hotkey_status_;
  std::optional<std::string> pending_hotkey_;
  tk::StringVar key_tips_;
  tk::StringVar message_sounds_;
  tk::StringVar folded_click_through_;
  tk::StringVar use_miles_;
  tk::StringVar use_celsius_;
  tk::StringVar admin_override_;
  std::optional<tk::Widget> inline_frame_;
  std::optional<tk::ItemId> inline_window_;
  std::optional<tk::Canvas> inline_parent_;
  std::optional<tk::Canvas> inline_scroller_;
  std::optional<tk::Widget> inline_body_;
  Controls controls_;
  const Controls* active_controls_ = nullptr;  // the view's set controls_ holds, if any
  Controls inline_controls_;
  Controls popup_controls_;
  tk::StringVar inline_pin_text_;
  tk::StringVar update_status_;
  tk::StringVar log_status_;
  std::shared_ptr<core::UnboundedQueue<LogResult>> log_results_;
  // Requested when the settings go: ends an upload in flight.
  std::stop_source upload_stop_;
  bool log_busy_ = false;
  std::optional<std::filesystem::path> log_export_path_;
  std::string log_action_ = "export";
  std::vector<tk::Widget> log_buttons_;
  tk::StringVar report_description_;
  tk::StringVar report_count_;
  std::vector<tk::Widget> report_editors_;
  std::vector<std::pair<std::string, ReportPage>> report_pages_;
  std::vector<std::pair<tk::Widget, tk::Widget>> update_panels_;
  std::optional<tk::Toplevel> capture_popup_;
  std::optional<tk::Widget> capture_label_;
  std::map<std::string, std::string> popup_key_sequences_;
  std::unique_ptr<RepairsPage> support_repairs_;
  UpdaterView* updater_ = nullptr;
  tk::VarTrace report_trace_;
  std::vector<std::unique_ptr<phone::ToggleSwitch>> switches_;
  std::optional<tk::TimerId> log_timer_;
};

// The page "settings" of the phone: the host's app table reaches the model through it.
class SettingsPage final : public host::PhoneApp {
 public:
  SettingsPage(host::Host& host, OverlaySettings& settings) : host_(host), settings_(settings) {}
  bool show(const tk::Canvas& canvas, int width, int height) override;
  // Takes the page down (a page opening, the gate, the boot screen); the host hides the popup
  // itself where it should go too.
  void hide() override;
  bool back() override { return settings_.back_report(true); }
  void close() override;

 private:
  host::Host& host_;
  OverlaySettings& settings_;
};

}  // namespace wendral::settings
