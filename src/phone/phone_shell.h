// The phone drawn around the map: device geometry, the vector frame, the rounded display corners
// that stay above the map, the status bar, the radio strip and the input hint card.
//
// Two canvases make the phone. `frame_canvas` fills the borderless window (its background is the
// colour key, so everything around the phone is see-through) and carries the frame and the chrome
// buttons; `screen` is placed on it at the map viewport and is where the host paints. All geometry
// is in outer-window pixels. Every drawing step tags its items and keeps a draw-cache key that
// starts with the layout key, so the host may call the setters on every 50 ms tick.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/clock.h"
#include "phone/marquee_label.h"
#include "phone/phone_signal.h"
#include "tk/photo.h"
#include "tk/widgets.h"

namespace wendral::phone {

inline constexpr std::string_view TRANSPARENT = "#010203";  // colour key of the window
inline constexpr std::string_view GLASS = "#090c10";        // the dark display glass
inline constexpr std::string_view CHROME_TAG = "phone_chrome";

// The map viewport inside a phone window, in outer-window pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenSize {
  int width = 1;
  int height = 1;
  bool operator==(const ScreenSize&) const = default;
};

// One window dimension as a whole number of pixels (at least 1, halves to even). A value that is
// not finite or is 0 or less, and a text that is no decimal number, throw core::ValueError
// "Phone dimensions must be finite positive numbers".
int phone_dimension(double value);
int phone_dimension(std::string_view text);
// A truth value is no dimension.
template <class T>
requires std::same_as<T, bool>
int phone_dimension(T) = delete;

// The map viewport of a phone window of the given outer size, folded or unfolded (`expanded`).
ScreenRect screen_rectangle(double width, double height, bool expanded = false);
ScreenSize screen_size(double width, double height, bool expanded = false);

// A rounded rectangle as one smoothed polygon (24 spline steps), its radius clamped to half the
// box; every rounded shape of the phone is drawn with it. `options` must not set -smooth or
// -splinesteps.
tk::ItemId rounded_rectangle(const tk::Canvas& canvas, double x1, double y1, double x2, double y2,
                             double radius, const tk::Args& options = {});

// Station cover art from a "data:image/png;base64," text: RGBA pixels of a 28 x 28 PNG, or nothing.
// The art comes from outside, so the PNG header must name 28 x 28 before anything is decoded; the
// text is refused when longer than 20,000 characters, not strict base64, not a PNG, or truncated.
inline constexpr int RADIO_ART_SIZE = 28;
inline constexpr std::size_t RADIO_ART_MAX_CHARS = 20000;
std::optional<std::vector<std::uint8_t>> decode_radio_art(std::string_view data);

// Width in pixels of `text` in `font` on one line.
using TextMeasure = std::function<int(const tk::Obj& font, std::string_view text)>;

struct PhoneShellOptions {
  bool expanded = false;
  std::function<void()> on_home{};      // the home button
  std::function<void()> on_messages{};  // the unread badge, while it shows messages
  std::function<void()> on_radio{};     // the radio strip, while the radio plays
  TextMeasure measure{};                // Tk's font measure when empty
  const core::Clock* clock = &core::system_clock();
};

struct SignalDisplay {
  bool debug = false;   // show the age read-out (and give it a row above the viewport)
  bool pinned = false;  // the window stays on top
  bool visible = true;  // show the bars and the pin mark at all
};

class PhoneShell {
 public:
  // Builds both canvases on `root` and binds the chrome buttons; the first <Configure> of the
  // frame canvas lays the phone out.
  PhoneShell(tk::Interp& interp, const tk::Toplevel& root, PhoneShellOptions options = {});
  ~PhoneShell();
  PhoneShell(const PhoneShell&) = delete;
  PhoneShell& operator=(const PhoneShell&) = delete;

  static ScreenSize screen_size(double width, double height, bool expanded = false) {
    return phone::screen_size(width, height, expanded);
  }

  const tk::Canvas& frame_canvas() const { return frame_canvas_; }
  const tk::Canvas& screen() const { return screen_; }
  bool expanded() const { return expanded_; }
  // Set by a press on a chrome button so the window drag does not start; the drag clears it at
  // the button release.
  bool chrome_action_pressed() const { return chrome_action_pressed_; }
  void set_chrome_action_pressed(bool pressed) { chrome_action_pressed_ = pressed; }

  // Applies `expanded` when given, then places and redraws the phone for the outer size (the
  // frame canvas's current size for what is omitted). An unchanged size and shape only raises the
  // chrome.
  void layout(std::optional<double> width = std::nullopt,
              std::optional<double> height = std::nullopt,
              std::optional<bool> expanded = std::nullopt);
  // Where `screen` goes: the screen rectangle less the debug row and the radio strip's band.
  ScreenRect viewport_rectangle(double width, double height, bool expanded) const;
  ScreenSize viewport_size(double width, double height, bool expanded = false) const;

  // Keeps the rounded display corners (and the unfolded hinge crease) on top of whatever was
  // painted on `screen`, following its vertical scroll.
  void raise_chrome();

  // ---- Status bar ----
  void set_signal(bool connected = false, std::optional<double> age = std::nullopt,
                  SignalDisplay display = {});
  void set_driver(bool enabled);
  void set_battery(std::string state = "unknown", std::optional<double> percent = std::nullopt);
  void set_clock(std::optional<std::string> text, bool visible = true);
  // A fractional count is cut toward zero; a count that is not finite throws core::ValueError
  // and changes nothing.
  void set_unread(double count, bool visible = true);

  // ---- Radio strip ----
  void set_radio(bool playing = false, std::string_view title = {}, std::string_view artist = {});
  void set_radio_station(std::string_view name = {});
  void set_radio_art(std::string_view data = {});
  const std::vector<std::unique_ptr<MarqueeLabel>>& radio_lines() const { return radio_lines_; }
  bool has_radio_art() const { return radio_photo_.has_value(); }

  // ---- Input hint ----
  // Shows the card naming the shortcut that makes the pass-through phone take clicks; nothing or
  // an empty text removes it.
  void set_input_hint(std::optional<std::string> binding);
  std::optional<tk::Canvas> input_hint_canvas() const { return input_hint_canvas_; }

 private:
  struct LayoutKey {
    int width = 0;
    int height = 0;
    bool expanded = false;
    bool operator==(const LayoutKey&) const = default;
  };

  tk::Flow home_pressed();
  tk::Flow messages_pressed();
  tk::Flow radio_pressed();
  void set_cursor(std::string_view cursor);

  void draw_frame(int width, int height, const ScreenRect& viewport);
  void corner_masks(double width, double height, double radius);
  void draw_signal();
  void draw_driver();
  void draw_battery();
  void draw_clock();
  void draw_unread();
  void draw_radio();
  void draw_radio_art();
  void draw_input_hint();
  // Forgets the layout and the status bar's keys and lays the phone out again: the debug row and
  // the radio band change the viewport.
  void relayout(bool including_signal);

  struct Row {
    double cy;     // centre of the status row
    double right;  // the right anchor of battery, bars and driver mark
    ScreenRect viewport;
  };
  Row row() const;
  int measure(const tk::Obj& font, std::string_view text) const;

  tk::Interp* interp_;
  std::weak_ptr<const bool> interp_alive_;
  std::function<void()> on_home_;
  std::function<void()> on_messages_;
  std::function<void()> on_radio_;
  TextMeasure measure_;
  const core::Clock* clock_;

  // Radio strip.
  std::tuple<bool, std::string, std::string> radio_{false, "", ""};
  std::optional<std::tuple<int, int, bool, bool, std::string, std::string, std::string>> radio_key_;
  std::string radio_station_;
  std::vector<std::unique_ptr<MarqueeLabel>> radio_lines_;
  std::string radio_art_data_;
  std::optional<tk::Photo> radio_photo_;

  // Input hint card.
  std::optional<tk::Canvas> input_hint_canvas_;
  std::string input_hint_;
  std::optional<std::tuple<int, int, bool, bool, bool, std::string>> input_hint_key_;

  bool chrome_action_pressed_ = false;

  // Status bar.
  struct SignalState {
    bool connected = false;
    std::optional<double> age;
    bool debug = false;
    bool pinned = false;
    bool visible = false;
  };
  std::optional<std::tuple<int, int, bool, int, std::string, bool, bool, bool, bool>> signal_key_;
  SignalState signal_;
  SignalAverage signal_average_;
  std::optional<double> signal_age_;
  bool debug_signal_ = false;
  long long unread_ = 0;
  bool unread_visible_ = false;
  std::optional<std::tuple<int, int, bool, std::string, bool>> unread_key_;
  std::optional<std::tuple<int, int, bool, bool>> driver_key_;
  bool driver_enabled_ = false;

  bool expanded_;
  std::optional<LayoutKey> frame_key_;
  std::optional<std::tuple<int, int, bool>> chrome_key_;
  double chrome_scroll_top_ = 0;

  std::optional<std::tuple<int, int, bool, std::string, std::optional<int>>> battery_key_;
  std::string battery_state_ = "unknown";
  std::optional<int> battery_percent_;
  std::optional<std::tuple<int, int, bool, std::string, bool>> clock_key_;
  std::string clock_text_ = "--:--";
  bool clock_visible_ = false;

  tk::Canvas frame_canvas_;
  tk::Canvas screen_;
};

}  // namespace wendral::phone
