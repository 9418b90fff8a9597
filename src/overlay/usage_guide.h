// The usage guide: the start-up acknowledgement a new user confirms ("required") and the Help
// window of the settings page, one always-on-top window explaining display mode, sign-in, moving
// the phone, maps, sectors, the current shortcuts, messages and rides. It runs no nested event
// loop; the host's main loop keeps running while it is open.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "host/host.h"
#include "overlay/popup_placement.h"
#include "phone/toggle_switch.h"

namespace wendral::overlay {

// The guide's body for the shortcut map, with or without the steering sections, naming the
// community site's page for this program and where the token is kept: `token_store` is the
// credential store's backend name, none while that is not known.
std::string usage_guide_text(const core::Json& hotkeys, bool steering, std::string_view site_host,
                             const std::optional<std::string>& token_store);

class UsageGuide {
 public:
  UsageGuide(host::Host& host, PopupPlacement placement);
  ~UsageGuide();
  UsageGuide(const UsageGuide&) = delete;
  UsageGuide& operator=(const UsageGuide&) = delete;

  void show(bool required = false);
  // "I understand": stores the start-up setting and closes.
  void confirm();
  // The window's close control: closes, and quits the program when the guide was required.
  void dismiss();
  void close();

  bool required() const { return required_; }
  bool visible() const;
  const std::string& popup_path() const { return popup_; }
  bool skip() const;
  void set_skip(bool skip);

 private:
  host::Host& host_;
  PopupPlacement placement_;
  std::string popup_;
  bool required_ = false;
  std::string skip_variable_;
  std::optional<phone::ToggleSwitch> toggle_;
};

}  // namespace wendral::overlay
