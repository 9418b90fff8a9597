#include "phone/phone_apps.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/app_info.h"
#include "core/errors.h"
#include "core/unicode_text.h"
#include "tk/fonts.h"

namespace wendral::phone {
namespace {

constexpr double HEADER = 78;
constexpr double GRID_TOP = 88;
constexpr int SCROLL_INCREMENT = 24;
constexpr int UNITS_PER_NOTCH = 3;
constexpr double WHEEL_NOTCH = 120;
constexpr double THUMB_OFFSET = 8;  // the track starts this far below the header
constexpr double UNFOLDED_WIDTH = 600;
constexpr double MIN_WIDTH = 100;
constexpr double MIN_HEIGHT = 140;

constexpr std::string_view HOME_HEADER_TAG = "home_header";
constexpr std::string_view HOME_SCROLLBAR_TAG = "home_scrollbar";

bool unfolded_layout(double width) { return width >= UNFOLDED_WIDTH; }

// Whether any item carries `tag`: one look-up, without listing the items.
bool has_items(const tk::Canvas& canvas, std::string_view tag) { return !canvas.type(tag).empty(); }

tk::Arg tag_list(std::vector<std::string> tags) {
  tags.insert(tags.begin(), std::string(PHONE_APPS_TAG));
  return tk::Arg(tags);
}

}  // namespace

// ---- App table -------------------------------------------------------------------------------

std::string app_label(std::string_view key) {
  if (key == "garnavel_fm") return "GarnavelWave";
  if (key == "premium_taxi") return "Premier";
  if (key == "bank") return "Coffra";
  if (key == "sos") return "SOS";
  return core::title_case(key);
}

std::optional<std::string_view> tile_color(std::string_view key) {
  for (const auto& [name, color] : TILE_COLORS) {
    if (name == key) return color;
  }
  return std::nullopt;
}

// ---- Construction ----------------------------------------------------------------------------

template <class F>
auto PhoneApps::guarded(F f) {
  return [alive = std::weak_ptr<const bool>(alive_), f = std::move(f)](const tk::Event& event) {
    if (alive.expired()) return tk::Flow::proceed;
    return f(event);
  };
}

PhoneApps::PhoneApps(tk::Canvas canvas, std::function<void(std::string_view)> on_open,
                     std::function<void()> on_scroll)
    : canvas_(std::move(canvas)),
      on_open_(std::move(on_open)),
      on_scroll_(std::move(on_scroll)),
      interp_alive_(canvas_.interp().lifetime()) {
  scroll_command_ = canvas_.interp().command([this, alive = std::weak_ptr<const bool>(alive_)] {
    if (!alive.expired()) home_scrolled();
  });
  // Bound to tags once, so the bindings outlive every redraw of the tiles.
  for (std::string_view key : APPS) {
    const std::string tag = "launch_" + std::string(key);
    canvas_.bind_item(tag, "<Button-1>",
                      guarded([this, key](const tk::Event&) { return launch(key); }));
    canvas_.bind_item(tag, "<Enter>", guarded([this](const tk::Event&) {
                        canvas_.configure({"-cursor", "hand2"});
                        return tk::Flow::proceed;
                      }));
    canvas_.bind_item(tag, "<Leave>", guarded([this](const tk::Event&) {
                        canvas_.configure({"-cursor", ""});
                        return tk::Flow::proceed;
                      }));
  }
  canvas_.bind_item(HOME_SCROLLBAR_TAG, "<Button-1>",
                    guarded([this](const tk::Event& event) { return scroll_press(event); }));
  canvas_.bind_item(HOME_SCROLLBAR_TAG, "<B1-Motion>",
                    guarded([this](const tk::Event& event) { return scroll_drag(event); }));
}

PhoneApps::~PhoneApps() {
  // The canvas may outlive the launcher: it must not call the scroll command once it is gone.
  if (!home_size_ || interp_alive_.expired()) return;
  try {
    if (canvas_.exists()) canvas_.configure({"-yscrollcommand", ""});
  } catch (const tk::TclError&) {
    // The canvas is being destroyed with its window; it notifies nobody any more.
  }
}

tk::Flow PhoneApps::launch(std::string_view name) {
  if (on_open_) on_open_(name);
  return tk::Flow::stop;
}

// ---- Shared drawing --------------------------------------------------------------------------

tk::Obj PhoneApps::font(int pixels, bool bold) const {
  return tk::font_value(canvas_.interp(), {.family = "Segoe UI", .size = -pixels, .bold = bold});
}

bool PhoneApps::begin(PageKey key, double width, double height) {
  if (key_ == key && has_items(canvas_, PHONE_APPS_TAG)) {
    canvas_.raise(PHONE_APPS_TAG);
    return false;
  }
  reset_scroll();
  key_ = std::move(key);
  canvas_.delete_items(PHONE_APPS_TAG);
  canvas_.create_item(tk::ItemKind::rectangle, {0, 0, width, height},
                      {"-fill", BACKGROUND, "-outline", "", "-tags", tag_list({})});
  return width >= MIN_WIDTH && height >= MIN_HEIGHT;
}

tk::ItemId PhoneApps::text(double x, double y, std::string_view content, int size,
                           std::string_view color, const TextOptions& options) {
  return canvas_.create_item(tk::ItemKind::text, {x, y},
                             {"-text", content, "-anchor", options.anchor, "-fill", color, "-font",
                              font(size, options.bold), "-tags", tag_list(options.tags)});
}

tk::ItemId PhoneApps::box(double left, double top, double right, double bottom,
                          std::string_view fill, std::vector<std::string> tags) {
  const double r =
      std::min({13.0, std::max(0.0, (right - left) / 4), std::max(0.0, (bottom - top) / 4)});
  // Each corner point sits between two points on its edges, so the spline runs straight along
  // the edges and bends only at the corners.
  const tk::Coords points{left + r,  top,        right - r, top,        right, top,
                          right,     top + r,    right,     bottom - r, right, bottom,
                          right - r, bottom,     left + r,  bottom,     left,  bottom,
                          left,      bottom - r, left,      top + r,    left,  top};
  return canvas_.create_item(tk::ItemKind::polygon, points,
                             {"-smooth", "true", "-splinesteps", 16, "-fill", fill, "-outline", "",
                              "-tags", tag_list(std::move(tags))});
}

// ---- Home ------------------------------------------------------------------------------------

void PhoneApps::home(double width, double height, long long unread, HomeOptions options) {
  std::vector<std::string_view> apps;
  for (std::string_view key : APPS) {
    if (key != "premium_taxi" || options.premier_allowed) apps.push_back(key);
  }
  if (!begin(HomeKey{width, height, unread, options.premier_allowed}, width, height)) return;

  const double side = unfolded_layout(width) ? 100 : 68;
  const int columns =
      std::clamp(static_cast<int>(std::floor((width - 24 + 28) / (side + 28))), 1, 5);
  const int count = static_cast<int>(apps.size());
  const int rows = (count + columns - 1) / columns;
  const double row_height = side + 38;
  const double total = std::max(height, GRID_TOP + rows * row_height + 8);
  home_size_ = HomeSize{width, height, total, HEADER};

  canvas_.create_item(tk::ItemKind::rectangle, {0, 0, width, total},
                      {"-fill", BACKGROUND, "-outline", "", "-tags", tag_list({})});
  const double spacing = (width - 20) / columns;
  const double start_x = (width - (columns - 1) * spacing - side) / 2;
  for (int index = 0; index < count; ++index) {
    const std::string_view key = apps[static_cast<std::size_t>(index)];
    const double x = start_x + (index % columns) * spacing;
    const double y = GRID_TOP + (index / columns) * row_height;
    const std::string tag = "launch_" + std::string(key);
    icon(key, x, y, side, tag);
    text(x + side / 2, y + side + 7, app_label(key), 12, TEXT, {.tags = {tag}});
    if (key == "messages" && unread != 0) {
      canvas_.create_item(
          tk::ItemKind::oval, {x + side - 10, y - 10, x + side + 10, y + 10},
          {"-fill", "#db5a55", "-outline", BACKGROUND, "-width", 2, "-tags", tag_list({tag})});
      text(x + side, y, unread < 100 ? std::to_string(unread) : "99+", 9, TEXT,
           {.anchor = "center", .bold = true, .tags = {tag}});
    }
  }

  const tk::Arg header_tags = tag_list({std::string(HOME_HEADER_TAG)});
  header_background_ =
      canvas_.create_item(tk::ItemKind::rectangle, {0, 0, width, HEADER},
                          {"-fill", BACKGROUND, "-outline", "", "-tags", header_tags});
  header_title_ = canvas_.create_item(tk::ItemKind::text, {width / 2, 22},
                                      {"-text", "Garnavel Pro Fold", "-anchor", "n", "-fill", TEXT,
                                       "-font", font(17, true), "-tags", header_tags});
  header_version_ =
      canvas_.create_item(tk::ItemKind::text, {width / 2, 49},
                          {"-text", "v" + std::string(core::app_info::APP_VERSION), "-anchor", "n",
                           "-fill", MUTED, "-font", font(11, false), "-tags", header_tags});
  const tk::Arg bar_tags = tag_list({std::string(HOME_SCROLLBAR_TAG)});
  scroll_track_ = canvas_.create_item(tk::ItemKind::rectangle, {0, 0, 0, 0},
                                      {"-fill", "#1c2c3d", "-outline", "", "-tags", bar_tags});
  scroll_thumb_ = canvas_.create_item(tk::ItemKind::rectangle, {0, 0, 0, 0},
                                      {"-fill", "#638299", "-outline", "", "-tags", bar_tags});

  canvas_.set_scrollregion(0, 0, width, total);
  canvas_.configure(
      {"-yscrollincrement", SCROLL_INCREMENT, "-yscrollcommand", scroll_command_.name()});
  const auto filed = home_offsets_.find(unfolded_layout(width));
  const double offset = filed == home_offsets_.end() ? 0 : filed->second;
  canvas_.call({"yview", "moveto", std::min(offset, total - height) / total});
  home_scrolled();
}

double PhoneApps::view_top() const { return canvas_.call({"canvasy", 0}).to_double(); }

void PhoneApps::reset_scroll() {
  if (key_) {
    if (const auto* home = std::get_if<HomeKey>(&*key_)) {
      home_offsets_[unfolded_layout(home->width)] = std::max(0.0, view_top());
    }
  }
  const long long window_width = tk::winfo(canvas_.interp(), "width", canvas_.path()).to_int();
  const long long window_height = tk::winfo(canvas_.interp(), "height", canvas_.path()).to_int();
  const tk::Obj region = tk::make_list({0.0, 0.0, static_cast<double>(std::max(1LL, window_width)),
                                        static_cast<double>(std::max(1LL, window_height))});
  // Reconfiguring a canvas redraws all of it, so a reset that finds everything in place (the
  // pages are cleared at every status refresh) leaves it alone.
  const bool in_place = canvas_.cget("-scrollregion").to_string() == region.to_string() &&
                        canvas_.cget("-yscrollincrement").to_string() == "0" &&
                        canvas_.cget("-yscrollcommand").to_string().empty() && view_top() == 0;
  if (!in_place) {
    canvas_.configure({"-scrollregion", region, "-yscrollincrement", 0, "-yscrollcommand", ""});
    canvas_.call({"yview", "moveto", 0});
  }
  home_size_.reset();
}

void PhoneApps::home_scrolled() {
  if (!home_size_ || !has_items(canvas_, HOME_HEADER_TAG)) return;
  const auto [width, height, total, header] = *home_size_;
  const double top = std::max(0.0, view_top());
  home_offsets_[unfolded_layout(width)] = top;

  canvas_.set_coords(*header_background_, {0, top, width, top + header});
  canvas_.set_coords(*header_title_, {width / 2, top + 22});
  canvas_.set_coords(*header_version_, {width / 2, top + 49});
  canvas_.raise(HOME_HEADER_TAG);

  const double travel = std::max(1.0, height - header - 2 * THUMB_OFFSET);
  const double thumb =
      std::min(travel, std::max(24.0, travel * (height - header) / std::max(1.0, total - header)));
  const double share = std::clamp(top / std::max(1.0, total - height), 0.0, 1.0);
  const double start = header + THUMB_OFFSET + share * (travel - thumb);
  thumb_top_ = start;
  thumb_travel_ = std::max(1.0, travel - thumb);

  canvas_.set_coords(*scroll_track_, {width - 7, top + header + THUMB_OFFSET, width - 3,
                                      top + height - THUMB_OFFSET});
  canvas_.set_coords(*scroll_thumb_, {width - 7, top + start, width - 3, top + start + thumb});
  canvas_.itemconfigure(HOME_SCROLLBAR_TAG, {"-state", total > height ? "normal" : "hidden"});
  canvas_.raise(HOME_SCROLLBAR_TAG);
  if (on_scroll_) on_scroll_();
}

void PhoneApps::clear() {
  reset_scroll();
  canvas_.delete_items(PHONE_APPS_TAG);
  key_.reset();
}

// ---- Scrolling -------------------------------------------------------------------------------

tk::Flow PhoneApps::scroll(const tk::Event& event) {
  if (!home_size_ || !key_ || !std::holds_alternative<HomeKey>(*key_)) return tk::Flow::proceed;
  wheel_remainder_ += event.delta / WHEEL_NOTCH;
  const double steps = std::trunc(wheel_remainder_);
  wheel_remainder_ -= steps;
  if (steps != 0) {
    canvas_.call({"yview", "scroll", static_cast<long long>(-UNITS_PER_NOTCH * steps), "units"});
  }
  return tk::Flow::stop;
}

tk::Flow PhoneApps::scroll_press(const tk::Event& event) {
  home_drag_ = event.y - thumb_top_;
  return tk::Flow::stop;
}

tk::Flow PhoneApps::scroll_drag(const tk::Event& event) {
  if (home_size_) {
    const auto [width, height, total, header] = *home_size_;
    const double fraction = (event.y - home_drag_ - header - THUMB_OFFSET) / thumb_travel_;
    canvas_.call({"yview", "moveto",
                  std::clamp(fraction, 0.0, 1.0) * std::max(0.0, total - height) / total});
  }
  return tk::Flow::stop;
}

// ---- Folded-screen prompts -------------------------------------------------------------------

void PhoneApps::browser_folded(double width, double height, std::string_view hotkey,
                               PromptOptions options) {
  prompt("browser_folded", width, height, hotkey, options.opening);
}

void PhoneApps::admin_folded(double width, double height, std::string_view hotkey,
                             PromptOptions options) {
  prompt("admin_folded", width, height, hotkey, options.opening);
}

void PhoneApps::prompt(std::string_view page, double width, double height, std::string_view hotkey,
                       bool opening) {
  if (!begin(PromptKey{std::string(page), width, height, std::string(hotkey), opening}, width,
             height)) {
    return;
  }
  const bool browser = page == "browser_folded";
  const double middle = width / 2;
  if (browser) {
    text(middle, 18, "Browser", 18, TEXT, {.bold = true});
    const double side = std::min({64.0, 0.3 * width, 0.22 * height});
    icon("browser", (width - side) / 2, 0.26 * height - side / 2, side, page);
    text(middle, 0.46 * height, opening ? "Unfolding\u2026" : "Unfold to browse", 15, TEXT,
         {.bold = true});
  } else {
    const double side = std::min(76.0, 0.35 * width);
    icon("admin", (width - side) / 2, 0.26 * height - side / 2, side, page);
    canvas_.create_item(
        tk::ItemKind::text, {middle, 0.46 * height},
        {"-text", opening ? "Opening Admin..." : "Admin needs the unfolded screen", "-anchor", "n",
         "-width", std::max(40.0, width - 28), "-justify", "center", "-fill", TEXT, "-font",
         font(14, true), "-tags", tag_list({"admin_folded_title"})});
  }
  const std::string prompt_text = opening
                                      ? std::string("Opening the unfolded display")
                                      : "Press " + std::string(hotkey) + "\nto unfold your phone.";
  canvas_.create_item(
      tk::ItemKind::text, {middle, 0.62 * height},
      {"-text", prompt_text, "-anchor", "n", "-width", width - 28, "-justify", "center", "-fill",
       MUTED, "-font", font(12, false), "-tags", tag_list({std::string(page) + "_prompt"})});
}

// ---- Weather ---------------------------------------------------------------------------------

void PhoneApps::weather(double width, double height,
                        const std::optional<api::WeatherReading>& reading,
                        std::optional<double> age, WeatherOptions options) {
  std::optional<long long> whole_age;
  // Whole seconds, cut toward zero and never below 0; an age that is no number counts as absent.
  if (age && std::isfinite(*age)) {
    constexpr double LONGEST = 1e15;  // far beyond any snapshot's age, and safe to convert
    whole_age = static_cast<long long>(std::clamp(std::trunc(*age), 0.0, LONGEST));
  }
  WeatherKey key{width,
                 height,
                 reading,
                 whole_age,
                 options.wind_clockwise,
                 std::string(options.temperature_unit)};
  if (!begin(std::move(key), width, height)) return;
  draw_weather(*this, width, height, reading, whole_age, options.wind_clockwise,
               options.temperature_unit);
}

}  // namespace wendral::phone
