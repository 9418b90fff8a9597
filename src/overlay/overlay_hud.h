// The map HUD: status cards at the edges of the map canvas (sector, navigate, compass, steering,
// shortcut notch, notice), and the shared fitting of status text into canvas cards by the pixel
// width the font in use reports. Every HUD item carries the canvas tag "hud"; the HUD repaints only
// when what it shows changed and otherwise only raises its tag.
#pragma once

#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "overlay/card_fonts.h"
#include "tk/fonts.h"
#include "tk/widgets.h"

namespace wendral::overlay {

// Width in pixels of a text in the font it will be drawn in.
using Measure = std::function<double(std::string_view)>;

// White space runs become one blank, none at either end.
std::string compact_text(std::string_view value);
// One line that fits `width`: the compacted text whole, or cut in characters and ended by "…"
// (never a blank before it); empty when not even "…" fits or `width` <= 0.
std::string ellipsize(std::string_view text, double width, const Measure& measure);
// At most `limit` lines of words; the last permitted line takes the rest, shortened.
std::vector<std::string> wrapped_lines(std::string_view text, double width, const Measure& measure,
                                       int limit = 2);

struct ConnectionLabel {
  std::string_view label;
  std::string_view colour;
  bool operator==(const ConnectionLabel&) const = default;
};
// "OFFLINE", "CONNECTING", "STALE" or "LIVE" with its colour.
ConnectionLabel connection_status(bool connected, std::optional<double> snapshot_age,
                                  std::string_view connection_text = "");

// Seconds to the nearest tenth, never negative; none for anything unusable.
std::optional<double> normalized_age(const core::Json& value);
std::optional<double> normalized_age(std::optional<double> value);
inline std::optional<double> normalized_age(double value) {
  return normalized_age(std::optional<double>(value));
}

// The shortcut tips of the shortcut module: (primary line, quit hint) for the bindings, the fold
// shortcut and whether the phone is unfolded.
using KeyTips = std::function<std::pair<std::string, std::string>(
    const core::Json& bindings, std::string_view fold_hotkey, bool unfolded)>;

// The lines of the shortcut notch (one or two), longest forms first, fitted to `hint_width`.
std::vector<std::string> notch_lines(const core::Json& hotkeys, std::string_view fold_hotkey,
                                     bool expanded, const KeyTips& key_tips, double hint_width,
                                     const Measure& measure);

// Everything the HUD shows, gathered by the host.
struct HudValues {
  double width = 1;
  double height = 1;
  std::optional<std::string> sector;
  std::optional<int> keypad;
  core::Json hotkeys = core::Json::object();
  bool connected = false;
  std::string connection_text;
  std::optional<double> snapshot_age;
  std::optional<std::string> gps_destination;
  std::string gps_message;
  bool pinned = true;
  bool expanded = false;
  bool player_up = false;
  double north_angle = -std::numbers::pi / 2;
  bool steering_available = false;
  std::string steering_kind = "boat";
  std::string steering_status;
  bool show_key_tips = true;
  std::string fold_hotkey = "F8";
  std::optional<std::string> notice;
  bool operator==(const HudValues&) const = default;
};

struct HudCallbacks {
  std::function<void()> on_navigate;
  std::function<void()> on_orientation;
  std::function<void()> on_steering;
};

class OverlayHUD {
 public:
  OverlayHUD(tk::Interp& interp, tk::Canvas canvas, HudCallbacks callbacks, KeyTips key_tips,
             TextScale scale = {});
  ~OverlayHUD();
  OverlayHUD(const OverlayHUD&) = delete;
  OverlayHUD& operator=(const OverlayHUD&) = delete;

  void draw(const HudValues& values);
  // Whether the cards on the canvas are the ones `draw(values)` would paint.
  bool shows(const HudValues& values) const;
  // Forget the drawn state so the next draw repaints every card.
  void invalidate();
  // Full repaints so far (for tests and the benchmark).
  int repaints() const { return repaints_; }

 private:
  struct Key;
  struct Layout;
  Key make_key(const HudValues& values) const;
  // One item of a repaint. A repaint collects its items first, so one that comes out as the
  // items already shown (the age moved on a tenth, the label did not) leaves the canvas alone:
  // deleting and drawing them again would make Tk redraw all of the map between the cards.
  struct Item {
    tk::ItemKind kind;
    tk::Coords coords;
    tk::Args options;
  };
  void add_item(tk::ItemKind kind, tk::Coords coords, tk::Args options) const;
  void card(double x1, double y1, double x2, double y2, double radius, const tk::Obj& tags) const;
  void text(double x, double y, std::string_view content, std::string_view style,
            std::string_view fill, std::string_view anchor, const tk::Obj& tags) const;
  void compass(double x, double y, double north_angle, bool player_up) const;
  void paint(const HudValues& values, const Key& key);
  double draw_notch(const HudValues& values, const Layout& layout);
  void draw_steering(const HudValues& values, const Layout& layout);
  void draw_notice(const HudValues& values, const Key& key, const Layout& layout,
                   double shortcut_y);

  tk::Interp& interp_;
  tk::Canvas canvas_;
  KeyTips key_tips_;
  CardFonts fonts_;
  std::unique_ptr<Key> key_;
  // The values behind key_. Between most refreshes only the age moves, and the key keeps of it
  // only the label it gives; comparing these values saves building the key again. The age in
  // them is whatever the last comparison brought.
  mutable std::optional<HudValues> keyed_values_;
  int repaints_ = 0;
  // The repaint being collected (filled by the const drawing helpers) and the items on the canvas.
  mutable std::vector<Item> painting_;
  std::vector<Item> drawn_;
};

}  // namespace wendral::overlay
