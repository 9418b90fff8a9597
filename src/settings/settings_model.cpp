// The settings model: its variables, the setters that pass changes to the host, the refresh that
// copies the host's values back, and the switch between the two views' controls.
#include <algorithm>
#include <cmath>

#include "core/app_info.h"
#include "core/diagnostic_recorder.h"
#include "core/numbers.h"
#include "core/setting_values.h"
#include "core/wendral_diagnostics.h"
#include "overlay/busy_cover.h"
#include "overlay/hotkey_bindings.h"
#include "phone/phone_text_size.h"
#include "phone/toggle_switch.h"
#include "settings/settings_dialog.h"

namespace wendral::settings {

namespace {

std::optional<double> opacity_candidate(const core::Json& value) {
  // A boolean is no opacity; a number or numeric text is, when finite.
  if (value.is_boolean()) return std::nullopt;
  const std::optional<double> number = core::setting_number(value);
  if (!number) return std::nullopt;
  return std::clamp(*number, 0.1, 1.0);
}

std::string on_off(bool value) { return value ? "1" : "0"; }

std::string percent_text(int percent) { return std::to_string(percent) + "%"; }

}  // namespace

double normalize_opacity(const core::Json& value, const core::Json& fallback) {
  if (const auto alpha = opacity_candidate(value)) return *alpha;
  if (const auto alpha = opacity_candidate(fallback)) return *alpha;
  return 1.0;
}

int transparency_percent(const core::Json& opacity) {
  return static_cast<int>(core::round_half_even((1.0 - normalize_opacity(opacity)) * 100.0));
}

double opacity_for_percent(int percent) { return normalize_opacity(1.0 - percent / 100.0); }

OverlaySettings::OverlaySettings(host::Host& app, SettingsOptions options)
    : app_(app),
      interp_(app.interp()),
      reports_(options.reports ? std::move(options.reports) : std::make_shared<NullReportSender>()),
      logs_(std::move(options.logs)),
      transparency_(interp_, "0", "wendral_settings_transparency"),
      transparency_text_(interp_, "0%", "wendral_settings_transparency_text"),
      text_size_(interp_,
                 std::to_string(phone::normalize_text_size(app.settings().phone_text_size)),
                 "wendral_settings_text_size"),
      text_size_label_(interp_, text_size_.get() + "%", "wendral_settings_text_size_label"),
      debug_signal_(interp_, "0", "wendral_settings_debug_signal"),
      quit_text_(interp_, "Quit: Ctrl+Alt+Q", "wendral_settings_quit_text"),
      hotkey_status_(interp_, WORKS_WHILE_PLAYING, "wendral_settings_hotkey_status"),
      key_tips_(interp_, "1", "wendral_settings_key_tips"),
      message_sounds_(interp_, "1", "wendral_settings_message_sounds"),
      folded_click_through_(interp_, "1", "wendral_settings_click_through"),
      use_miles_(interp_, "0", "wendral_settings_use_miles"),
      use_celsius_(interp_, "0", "wendral_settings_use_celsius"),
      admin_override_(interp_, "0", "wendral_settings_admin_override"),
      inline_pin_text_(interp_, "", "wendral_settings_pin_text"),
      update_status_(interp_, "Installed: v" + std::string(core::app_info::APP_VERSION),
                     "wendral_settings_update_status"),
      log_status_(interp_, LOG_PROMPT, "wendral_settings_log_status"),
      log_results_(std::make_shared<core::UnboundedQueue<LogResult>>()),
      report_description_(interp_, "", "wendral_settings_report_description"),
      report_count_(interp_, "0 / 2,000", "wendral_settings_report_count"),
      report_trace_(interp_.trace_writes(report_description_.name(),
                                         [this](const tk::Obj&) { sync_report_editors(); })) {
  // One variable per action; the fold row's variable is the fold choice itself.
  for (const overlay::HotkeyAction& action : overlay::hotkey_actions()) {
    const std::string initial =
        action.default_hotkey ? std::string(*action.default_hotkey) : std::string(NOT_ASSIGNED);
    hotkey_values_.emplace(
        std::string(action.action),
        std::make_unique<tk::StringVar>(interp_, initial, "wendral_settings_hotkey_"));
  }
  if (!logs_.export_logs) logs_.export_logs = [] { return core::diagnostics::export_logs(); };
  if (!logs_.log_directory) logs_.log_directory = [] { return core::diagnostics::log_directory(); };
  if (!logs_.shell) logs_.shell = platform::system_shell();
  support_repairs_ = options.repairs ? options.repairs(*this) : nullptr;
  if (!support_repairs_) support_repairs_ = std::make_unique<NullRepairsPage>();
}

OverlaySettings::~OverlaySettings() {
  // An upload still waiting for the server ends now rather than outliving the program's exit.
  upload_stop_.request_stop();
  if (log_timer_) interp_.after_cancel(*log_timer_);
  switches_.clear();
}

const tk::StringVar& OverlaySettings::variable(std::string_view name) const {
  const std::pair<std::string_view, const tk::StringVar*> table[] = {
      {"transparency", &transparency_},
      {"transparency_text", &transparency_text_},
      {"text_size", &text_size_},
      {"text_size_label", &text_size_label_},
      {"fold_hotkey_choice", &hotkey_value("fold")},
      {"debug_signal", &debug_signal_},
      {"quit_text", &quit_text_},
      {"hotkey_status", &hotkey_status_},
      {"key_tips", &key_tips_},
      {"message_sounds", &message_sounds_},
      {"folded_click_through", &folded_click_through_},
      {"use_miles", &use_miles_},
      {"use_celsius", &use_celsius_},
      {"admin_override", &admin_override_},
      {"inline_pin_text", &inline_pin_text_},
      {"update_status", &update_status_},
      {"log_status", &log_status_},
      {"report_description", &report_description_},
      {"report_count", &report_count_},
  };
  for (const auto& [key, var] : table) {
    if (key == name) return *var;
  }
  throw core::LookupError("no settings variable " + std::string(name));
}

const tk::StringVar& OverlaySettings::hotkey_value(std::string_view action) const {
  const auto it = hotkey_values_.find(action);
  if (it == hotkey_values_.end()) throw core::LookupError("no shortcut row " + std::string(action));
  return *it->second;
}

core::Json OverlaySettings::current_hotkeys() const {
  return overlay::load_hotkeys(app_.hotkey_bindings(), app_.fold_hotkey());
}

void OverlaySettings::set_hotkey_rows(const core::Json& keys) {
  for (const auto& [action, binding] : keys.items()) {
    const auto it = hotkey_values_.find(action);
    if (it == hotkey_values_.end()) continue;
    const bool bound = binding.is_string() && !binding.get<std::string>().empty();
    it->second->set(bound ? binding.get<std::string>() : std::string(NOT_ASSIGNED));
  }
  quit_text_.set("Quit: " + overlay::bound_shortcut(keys, "quit"));
}

void OverlaySettings::refresh_values() {
  const host::HostSettings& host = app_.settings();
  const int percent = transparency_percent(host.opacity);
  // Before the variable: a scale command for this position then finds nothing to send.
  shown_percent_ = percent;
  transparency_.set(std::to_string(percent));
  transparency_text_.set(percent_text(percent));
  set_text_size(phone::normalize_text_size(host.phone_text_size));
  hotkey_value("fold").set(overlay::normalize_hotkey(app_.fold_hotkey()));
  set_hotkey_rows(current_hotkeys());
  debug_signal_.set(on_off(host.debug_signal));
  use_miles_.set(on_off(host.distance_unit == "mi"));
  use_celsius_.set(on_off(host.temperature_unit == "C"));
  bind_popup_shortcuts();
  key_tips_.set(on_off(host.show_key_tips));
  message_sounds_.set(on_off(host.message_sounds));
  folded_click_through_.set(on_off(host.folded_click_through));
  admin_override_.set(on_off(host.admin_access_override));
  // While a change is being applied the status keeps what the shortcut section wrote.
  if (!pending_hotkey_) hotkey_status_.set(WORKS_WHILE_PLAYING);
  if (controls_.fold_hotkey_menu && controls_.fold_hotkey_menu->exists()) {
    controls_.fold_hotkey_menu->configure({"-state", pending_hotkey_ ? "disabled" : "normal"});
  }
}

void OverlaySettings::set_text_size(int percent) {
  text_size_.set(std::to_string(percent));
  text_size_label_.set(percent_text(percent));
}

void OverlaySettings::use_controls(const Controls& controls) {
  // The page asks on every phone redraw: only a switch of views copies.
  if (controls.empty() || active_controls_ == &controls) return;
  controls_ = controls;
  active_controls_ = &controls;
}

void OverlaySettings::change_transparency(const core::Json& value) {
  // Every dragged position arrives here; only a new whole percent reaches the host.
  const std::optional<double> number =
      value.is_boolean() ? std::nullopt : core::setting_number(value);
  if (!number) return;
  const int percent = std::clamp(static_cast<int>(core::round_half_even(*number)), 0, 90);
  transparency_text_.set(percent_text(percent));
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  app_.set_opacity(opacity_for_percent(percent));
}

void OverlaySettings::change_text_size(const core::Json& value) {
  const int percent = phone::normalize_text_size(value);
  set_text_size(percent);
  if (percent != phone::normalize_text_size(app_.settings().phone_text_size)) {
    app_.set_phone_text_size(percent);
  }
}

void OverlaySettings::change_units() {
  app_.set_display_units(use_miles_.get() == "1" ? "mi" : "km",
                         use_celsius_.get() == "1" ? "C" : "F");
}

void OverlaySettings::change_key_tips() { app_.set_key_tips(key_tips_.get() == "1"); }

void OverlaySettings::change_message_sounds() {
  app_.set_message_sounds(message_sounds_.get() == "1");
}

void OverlaySettings::change_admin_override() {
  app_.set_admin_access_override(admin_override_.get() == "1");
}

// ---- The phone page ----

bool SettingsPage::show(const tk::Canvas& canvas, int width, int height) {
  settings_.show_inline(canvas, width, height, [&host = host_] { host.phone_home(); });
  return true;
}

void SettingsPage::hide() { settings_.hide_inline(); }

void SettingsPage::close() {
  settings_.hide_inline();
  settings_.hide();
}

}  // namespace wendral::settings
