// The gate: the one card on the phone canvas while the player's in-game phone cannot be used (or
// the account or player is not found yet): a pictogram, why the service is paused, what brings it
// back, a buy button for a missing phone or battery, and the shortcut tips under the card. Every
// item carries the tag "phone_gate"; an unchanged card is only raised.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "overlay/card_fonts.h"
#include "tk/widgets.h"

namespace wendral::overlay {

struct GateText {
  std::string_view title;
  std::string_view body;
};
// The title and body of a state; "phone_off" for an unknown state.
GateText gate_text(std::string_view state);
bool is_gate_state(std::string_view state);

inline constexpr std::string_view WAITING_TEXT =
    "Wait for your character to load. Check the server in Settings.";
inline constexpr std::string_view RESUME_TEXT = "Wendral app resumes when your phone is on.";

// The shortcut module's display map: action -> shortcut text for every action, the defaults with
// `fold_hotkey` for fold, replaced by the bound non-blank entries of `bindings`.
using DisplayHotkeys =
    std::function<core::Json(const core::Json& bindings, std::string_view fold_hotkey)>;

struct GateValues {
  double width = 1;
  double height = 1;
  std::string state = "phone_off";
  std::string connection_text;
  std::optional<std::string> notice;
  std::string fold_hotkey = "F8";
  bool show_key_tips = true;
  core::Json hotkeys = core::Json::object();
  std::optional<std::string> server;
  std::optional<std::string> offer;
  bool operator==(const GateValues&) const = default;
};

class PhoneGate {
 public:
  PhoneGate(tk::Interp& interp, tk::Canvas canvas, std::function<void()> on_buy,
            DisplayHotkeys display_hotkeys, TextScale scale = {});
  ~PhoneGate();
  PhoneGate(const PhoneGate&) = delete;
  PhoneGate& operator=(const PhoneGate&) = delete;

  void draw(const GateValues& values);
  void invalidate();
  void set_on_buy(std::function<void()> on_buy) { on_buy_ = std::move(on_buy); }
  int repaints() const { return repaints_; }

 private:
  struct Key;
  void text(double x, double y, std::string_view content, std::string_view style,
            std::string_view colour) const;
  void paint(const GateValues& values, const Key& key);
  void phone(double centre, double top, double height, std::string_view state) const;

  tk::Interp& interp_;
  tk::Canvas canvas_;
  std::function<void()> on_buy_;
  DisplayHotkeys display_hotkeys_;
  CardFonts fonts_;
  std::unique_ptr<Key> key_;
  int repaints_ = 0;
};

}  // namespace wendral::overlay
