// The phone's home launcher: the table of phone apps, the scrollable grid of app tiles with their
// drawn icons, and the pages that share its drawing (the weather app and the folded-screen
// prompts of the browser and the admin app).
//
// Everything is a plain item on the phone's screen canvas, tagged "phone_apps". Each page keeps a
// redraw key of the inputs it was drawn from; the host may call a page on every render, and an
// unchanged page is only raised. Tk thread only.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/weather_data.h"
#include "core/release_features.h"
#include "phone/weather_view.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::phone {

// ---- App table -------------------------------------------------------------------------------

// The app keys of the home screen, in grid order.
class AppTable {
 public:
  static constexpr std::size_t CAPACITY = 17;

  constexpr void push_back(std::string_view key) { keys_[size_++] = key; }
  constexpr void erase(std::string_view key) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (keys_[i] != key) keys_[kept++] = keys_[i];
    }
    size_ = kept;
  }
  constexpr std::size_t size() const { return size_; }
  constexpr std::string_view operator[](std::size_t index) const { return keys_[index]; }
  constexpr const std::string_view* begin() const { return keys_.data(); }
  constexpr const std::string_view* end() const { return keys_.data() + size_; }

 private:
  std::array<std::string_view, CAPACITY> keys_{};
  std::size_t size_ = 0;
};

// The table for the given build switches: the base apps, "admin" in the staff edition, "settings"
// last, then "races" and "casino" dropped while their switch is off.
constexpr AppTable app_table(bool staff_enabled, bool racing_enabled, bool casino_enabled) {
  AppTable table;
  for (std::string_view key :
       {"maps", "weather", "messages", "contacts", "rovik", "races", "taxis", "premium_taxi",
        "brumzo", "gallery", "casino", "bank", "tracking", "garnavel_fm", "browser"}) {
    table.push_back(key);
  }
  if (staff_enabled) table.push_back("admin");
  table.push_back("settings");
  if (!racing_enabled) table.erase("races");
  if (!casino_enabled) table.erase("casino");
  return table;
}

// This build's table.
inline constexpr AppTable APPS =
    app_table(core::release_features::STAFF_ENABLED, core::release_features::RACING_ENABLED,
              core::release_features::CASINO_ENABLED);

// The text under a tile: a fixed name for four keys, else the key title-cased.
std::string app_label(std::string_view key);

// The tile colour of every key that can reach a tile ("sos" included, which is never in APPS).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 18> TILE_COLORS{{
    {"maps", "#207957"},
    {"weather", "#236995"},
    {"messages", "#297358"},
    {"contacts", "#69518e"},
    {"rovik", "#c8f568"},
    {"races", "#353a28"},
    {"taxis", "#ffd329"},
    {"premium_taxi", "#292a26"},
    {"brumzo", "#ffad38"},
    {"gallery", "#705695"},
    {"casino", "#294338"},
    {"bank", "#187653"},
    {"tracking", "#225c89"},
    {"garnavel_fm", "#aa3f42"},
    {"browser", "#285c98"},
    {"admin", "#1c526b"},
    {"settings", "#414d61"},
    {"sos", "#b63e3e"},
}};

// None for a key without a tile colour.
std::optional<std::string_view> tile_color(std::string_view key);

// The launcher's palette.
inline constexpr std::string_view BACKGROUND = "#0b1420";
inline constexpr std::string_view TEXT = "#edf4fa";
inline constexpr std::string_view MUTED = "#91a4b7";

inline constexpr std::string_view PHONE_APPS_TAG = "phone_apps";

// ---- Redraw keys -----------------------------------------------------------------------------

struct HomeKey {
  double width = 0;
  double height = 0;
  long long unread = 0;
  bool premier = false;
  bool operator==(const HomeKey&) const = default;
};

struct WeatherKey {
  double width = 0;
  double height = 0;
  std::optional<api::WeatherReading> reading;
  std::optional<long long> age;  // whole seconds
  bool wind_clockwise = true;
  std::string temperature_unit;
  bool operator==(const WeatherKey&) const = default;
};

// "browser_folded" or "admin_folded".
struct PromptKey {
  std::string page;
  double width = 0;
  double height = 0;
  std::string hotkey;
  bool opening = false;
  bool operator==(const PromptKey&) const = default;
};

using PageKey = std::variant<HomeKey, WeatherKey, PromptKey>;

// ---- Launcher --------------------------------------------------------------------------------

struct HomeOptions {
  bool premier_allowed = false;
};

struct WeatherOptions {
  bool wind_clockwise = true;
  std::string_view temperature_unit = "F";
};

struct PromptOptions {
  bool opening = false;  // the phone is unfolding: the "opening" wording
};

struct TextOptions {
  std::string_view anchor = "n";
  bool bold = false;
  std::vector<std::string> tags{};
};

class PhoneApps {
 public:
  // Binds the tile and scrollbar tags once; draws nothing. `on_open` receives the key of a
  // clicked tile; `on_scroll` runs after every header and scrollbar update of the home grid.
  PhoneApps(tk::Canvas canvas, std::function<void(std::string_view)> on_open,
            std::function<void()> on_scroll = {});
  ~PhoneApps();
  PhoneApps(const PhoneApps&) = delete;
  PhoneApps& operator=(const PhoneApps&) = delete;

  const tk::Canvas& canvas() const { return canvas_; }

  // The home grid for a canvas of width x height pixels, with `unread` on the messages tile.
  void home(double width, double height, long long unread = 0, HomeOptions options = {});
  // The weather page; `age` in seconds is cut to whole seconds, never below 0.
  void weather(double width, double height, const std::optional<api::WeatherReading>& reading,
               std::optional<double> age, WeatherOptions options = {});
  // The pages drawn when the browser or the admin app is opened on the folded phone.
  void browser_folded(double width, double height, std::string_view hotkey,
                      PromptOptions options = {});
  void admin_folded(double width, double height, std::string_view hotkey,
                    PromptOptions options = {});
  // Ends any launcher page: files the home offset, unscrolls the canvas, deletes the items.
  void clear();

  // The mouse wheel on the home grid: stop while a home grid is drawn, else proceed untouched.
  tk::Flow scroll(const tk::Event& event);

  // The key of the page on the canvas; resetting it makes the next draw rebuild the page.
  const std::optional<PageKey>& key() const { return key_; }
  void reset_key() { key_.reset(); }

  // Scroll state, for the host's diagnostics and the tests.
  struct HomeSize {
    double width = 0;
    double height = 0;
    double total = 0;   // the scroll region's height, at least the canvas height
    double header = 0;  // always 78
    bool operator==(const HomeSize&) const = default;
  };
  const std::optional<HomeSize>& home_size() const { return home_size_; }
  // Filed grid offsets in canvas pixels: true for the unfolded layout (width 600 or more).
  const std::map<bool, double>& home_offsets() const { return home_offsets_; }
  double wheel_remainder() const { return wheel_remainder_; }
  double thumb_top() const { return thumb_top_; }
  double thumb_travel() const { return thumb_travel_; }

 protected:
  friend void draw_weather(PhoneApps&, double, double, const std::optional<api::WeatherReading>&,
                           std::optional<long long>, bool, std::string_view);

  tk::Flow launch(std::string_view name);
  // Starts a page: true when the caller must draw its content now.
  bool begin(PageKey key, double width, double height);
  tk::ItemId text(double x, double y, std::string_view content, int size = 12,
                  std::string_view color = TEXT, const TextOptions& options = {});
  // One smoothed polygon with corners of min(13, a quarter of the smaller side).
  tk::ItemId box(double left, double top, double right, double bottom, std::string_view fill,
                 std::vector<std::string> tags = {});
  void reset_scroll();
  void home_scrolled();
  tk::Flow scroll_press(const tk::Event& event);
  tk::Flow scroll_drag(const tk::Event& event);
  // One tile: the rounded square in the key's colour and the app's icon. A key without a tile
  // colour throws core::LookupError before anything is drawn.
  void icon(std::string_view name, double x, double y, double side, std::string_view tag);

 private:
  void prompt(std::string_view page, double width, double height, std::string_view hotkey,
              bool opening);
  tk::Obj font(int pixels, bool bold) const;
  double view_top() const;
  // Handlers given to Tk run only while the launcher exists.
  template <class F>
  auto guarded(F f);

  tk::Canvas canvas_;
  std::function<void(std::string_view)> on_open_;
  std::function<void()> on_scroll_;
  std::optional<PageKey> key_;
  std::map<bool, double> home_offsets_;
  std::optional<HomeSize> home_size_;
  double home_drag_ = 0;
  double wheel_remainder_ = 0;
  tk::Command scroll_command_;
  std::optional<tk::ItemId> header_background_;
  std::optional<tk::ItemId> header_title_;
  std::optional<tk::ItemId> header_version_;
  std::optional<tk::ItemId> scroll_track_;
  std::optional<tk::ItemId> scroll_thumb_;
  double thumb_top_ = 0;
  double thumb_travel_ = 1;
  std::weak_ptr<const bool> interp_alive_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace wendral::phone
