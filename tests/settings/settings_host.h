// A host for the settings tests: records what the settings ask of it and answers shortcut
// changes as a test scripts them.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/release_features.h"
#include "overlay/hotkey_bindings.h"
#include "phone/phone_text_size.h"
#include "support/fake_host.h"

namespace wendral::testing {

class SettingsHost : public FakeHostBase {
 public:
  explicit SettingsHost(tk::Interp& interp) : FakeHostBase(interp) {
    bindings = overlay::load_hotkeys();
  }

  bool staff_enabled() const override { return core::release_features::STAFF_ENABLED; }
  std::string fold_hotkey() const override { return overlay::bound_shortcut(bindings, "fold"); }
  void set_opacity(const core::Json& alpha) override {
    opacity_calls.push_back(alpha.get<double>());
    host_settings.opacity = alpha.get<double>();
  }
  void set_display_units(std::optional<std::string> distance,
                         std::optional<std::string> temperature) override {
    unit_calls.push_back(distance.value_or("") + "/" + temperature.value_or(""));
  }
  void set_phone_text_size(const core::Json& value) override {
    text_size_calls.push_back(value.get<int>());
    host_settings.phone_text_size = phone::normalize_text_size(value);
  }
  // Without a script: applied at once, as a host without a shortcut manager does.
  bool set_hotkey(std::string_view action, const core::Json& value) override {
    hotkey_calls.emplace_back(std::string(action), value);
    if (on_set_hotkey) return on_set_hotkey(action, value);
    bindings[std::string(action)] = value;
    if (report) report(value, true, "", action);
    return true;
  }
  bool set_fold_hotkey(const core::Json& value) override { return set_hotkey("fold", value); }
  void start_placement() override { ++placements; }
  void start_full_map_placement() override { ++full_placements; }
  std::optional<std::set<std::string>> registered_hotkeys() const override { return registered; }
  void show_usage_guide() override { ++guides; }
  void set_admin_access_override(bool enabled) override { admin_calls.push_back(enabled); }

  std::vector<double> opacity_calls;
  std::vector<std::string> unit_calls;
  std::vector<int> text_size_calls;
  std::vector<std::pair<std::string, core::Json>> hotkey_calls;
  std::function<bool(std::string_view, const core::Json&)> on_set_hotkey;
  // The settings' hotkey_result, set by the test once the model exists.
  std::function<void(const core::Json&, bool, std::string_view, std::string_view)> report;
  std::optional<std::set<std::string>> registered;
  int placements = 0;
  int full_placements = 0;
  int guides = 0;
  std::vector<bool> admin_calls;
};

}  // namespace wendral::testing
