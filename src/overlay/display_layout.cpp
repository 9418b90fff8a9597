/*
 * Turns loosely typed JSON placements into rectangles on a monitor and finds out which monitor
 * shows the game. Placements are read through finite_field, which gives none for an unreadable
 * number, and end in phone::lock_rectangle with the chosen monitor and the smallest width for a
 * folded or unfolded phone. Discovery is separate: a probe lists the monitors, looks for the game
 * window and picks the monitor at that window. probe_desktop turns the expected platform failures
 * into an empty result, so callers of detect_displays test an optional instead of catching them.
 */
#include "overlay/display_layout.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "core/errors.h"
#include "core/numbers.h"
#include "phone/phone_geometry.h"
#include "platform/platform_unavailable.h"

namespace wendral::overlay {

namespace {

constexpr int FOLDED_MINIMUM = phone::MIN_FOLDED_WIDTH;
constexpr int UNFOLDED_MINIMUM = phone::MIN_UNFOLDED_WIDTH;

// A number, a boolean as 1 or 0, or decimal text; none otherwise.
std::optional<double> loose_number(const core::Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return core::parse_decimal_text(value.get<std::string>());
  return std::nullopt;
}

// A record that is no object, a missing key, an unreadable value and an infinity or NaN all give
// none, so a caller needs a single test per field.
std::optional<double> finite_field(const core::Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto found = record.find(key);
  if (found == record.end()) return std::nullopt;
  const auto number = loose_number(*found);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

int minimum_for(bool expanded) { return expanded ? UNFOLDED_MINIMUM : FOLDED_MINIMUM; }

phone::PhoneFit fit_on(const core::Json& desktop, bool expanded) {
  return phone::PhoneFit{expanded, desktop, minimum_for(expanded)};
}

}  // namespace

// The exception type depends on the value: text and objects give ValueError, while null, a number
// or a boolean gives TypeError. Callers that treat both as bad input have to catch both.
Rect display_bounds(const core::Json& value) {
  if (!value.is_array()) {
    if (value.is_string() || value.is_object()) throw core::ValueError("Invalid display bounds");
    throw core::TypeError("Display bounds must be a sequence");
  }
  if (value.size() != 4) throw core::ValueError("Invalid display bounds");
  int numbers[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number()) throw core::ValueError("Invalid display bounds");
    const double number = value[i].get<double>();
    if (!std::isfinite(number)) throw core::ValueError("Invalid display bounds");
    // Rounding comes before the range test and the test before the cast, because casting a double
    // outside the range of int is undefined. Halves go to the even neighbour: 2.5 becomes 2 and
    // 3.5 becomes 4.
    const double rounded = core::round_half_even(number);
    if (rounded < std::numeric_limits<int>::min() || rounded > std::numeric_limits<int>::max()) {
      throw core::ValueError("Invalid display bounds");
    }
    numbers[i] = static_cast<int>(rounded);
  }
  // Tested on the rounded values, so a width of 0.4 is refused as 0. Left and top may be negative,
  // as they are for a monitor left of or above the primary one.
  if (std::min(numbers[2], numbers[3]) <= 0) throw core::ValueError("Invalid display dimensions");
  return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

Rect monitor_for(const core::Json& rect, const std::vector<Rect>& monitors) {
  if (monitors.empty()) throw std::invalid_argument("monitor_for needs at least one monitor");
  const auto x = finite_field(rect, "x");
  const auto y = finite_field(rect, "y");
  const auto width = finite_field(rect, "width");
  const auto height = finite_field(rect, "height");
  // One unreadable field is enough to give up the comparison, since both the shared area and the
  // centre need all four.
  if (!x || !y || !width || !height) return monitors.front();
  const double cx = *x + *width / 2;
  const double cy = *y + *height / 2;
  const Rect* best = nullptr;
  std::pair<double, double> best_score{};
  for (const Rect& monitor : monitors) {
    const double left = monitor.x;
    const double top = monitor.y;
    const double right = left + monitor.width;
    const double bottom = top + monitor.height;
    // Each factor is the shared length on one axis, held at zero when the two are apart; without
    // that, two negative lengths would multiply to a positive area. A rectangle at x 1800, 400
    // wide and 800 high, shares 120 x 800 = 96000 with a monitor ending at 1920 and 280 x 800 =
    // 224000 with the next one.
    const double overlap = std::max(0.0, std::min(*x + *width, right) - std::max(*x, left)) *
                           std::max(0.0, std::min(*y + *height, bottom) - std::max(*y, top));
    // Distance from the centre to the monitor's nearest edge, zero while the centre lies between
    // its edges.
    const double dx = std::max({left - cx, 0.0, cx - right});
    const double dy = std::max({top - cy, 0.0, cy - bottom});
    // Pairs compare by area first, and the distance counts only between equal areas, mostly when
    // nothing overlaps. It is negated so that nearer scores higher.
    const std::pair<double, double> score{overlap, -(dx * dx + dy * dy)};
    // The strict comparison keeps the earlier monitor on a full tie.
    if (best == nullptr || score > best_score) {
      best = &monitor;
      best_score = score;
    }
  }
  return *best;
}

std::optional<Rect> saved_rectangle(const core::Json& rect, const std::vector<Rect>& monitors,
                                    bool expanded) {
  const Rect desktop = monitor_for(rect, monitors);
  return phone::lock_rectangle(rect, fit_on(phone::bounds_to_json(desktop), expanded));
}

std::optional<Rect> scaled_default(const core::Json& rect, const core::Json& reference,
                                   const core::Json& monitor, bool expanded) {
  const int minimum = minimum_for(expanded);
  try {
    const Rect bounds = display_bounds(monitor);
    const auto reference_width = finite_field(reference, "width");
    const auto reference_height = finite_field(reference, "height");
    if (!reference_width || !reference_height || *reference_width <= 0 || *reference_height <= 0) {
      throw core::ValueError("Invalid reference screen");
    }
    // No desktop is given here, so source stays in the units of the reference screen. A placement
    // that cannot be locked even so gives none at once, without the fallback in the handler below.
    const auto source = phone::lock_rectangle(rect, phone::PhoneFit{expanded, nullptr, minimum});
    if (!source) return std::nullopt;
    // The smaller ratio makes the scaled phone fit both ways. From 1920 x 1080 to 2560 x 1080 the
    // ratios are 1.33 and 1, so the size stays as it is.
    const double scale =
        std::min(bounds.width / *reference_width, bounds.height / *reference_height);
    const core::Json candidate{{"x", bounds.x},
                               {"y", bounds.y},
                               {"width", source->width * scale},
                               {"height", source->height * scale}};
    auto fitted = phone::lock_rectangle(candidate, fit_on(monitor, expanded));
    if (!fitted) throw core::ValueError("No fitted default");
    const auto place = [](int origin, int screen_size, double reference_size, int source_position,
                          int source_size, int fitted_size) {
      // The free space beside the phone on the reference screen is the basis of its relative
      // place. With no free space the phone is centred, which also avoids dividing by zero. At 760
      // on a 1920 wide screen, a 400 wide phone has a margin of 1520 and a fraction of 0.5; fitted
      // to 533 on 2560 it lands at 0.5 x 2027 = 1013.5, rounded to 1014.
      const double margin = reference_size - source_size;
      const double fraction = margin <= 0 ? 0.5 : std::clamp(source_position / margin, 0.0, 1.0);
      return origin +
             static_cast<int>(core::round_half_even(fraction * (screen_size - fitted_size)));
    };
    fitted->x =
        place(bounds.x, bounds.width, *reference_width, source->x, source->width, fitted->width);
    fitted->y = place(bounds.y, bounds.height, *reference_height, source->y, source->height,
                      fitted->height);
    return fitted;
  } catch (const std::exception&) {
    // Also reached by the exceptions thrown above, for a bad reference or a failed fit.
    return phone::lock_rectangle(rect, fit_on(monitor, expanded));
  }
}

std::optional<Rect> scaled_default(const core::Json& rect, const core::Json& reference,
                                   const Rect& monitor, bool expanded) {
  return scaled_default(rect, reference, phone::bounds_to_json(monitor), expanded);
}

DesktopDisplayProbe::DesktopDisplayProbe(std::shared_ptr<platform::DisplaySystem> displays,
                                         std::shared_ptr<KeyboardBackend> game,
                                         std::shared_ptr<platform::DesktopWindows> windows)
    : displays_(std::move(displays)), game_(std::move(game)), windows_(std::move(windows)) {}

Displays DesktopDisplayProbe::snapshot(WindowHandle previous) {
  const std::vector<platform::Monitor> monitors = displays_->monitors();
  if (monitors.empty()) throw core::OsError("Display enumeration unavailable");
  std::vector<Rect> bounds;
  for (const platform::Monitor& monitor : monitors) bounds.push_back(monitor.bounds);
  WindowHandle game = 0;
  // The window in front wins over the previous one, so the result follows the player when two game
  // windows exist.
  if (const WindowHandle front = game_->foreground_window(); game_->is_game_window(front)) {
    game = front;
  } else if (game_->is_game_window(previous)) {
    game = previous;
  } else {
    for (const WindowHandle window : windows_->visible_windows()) {
      if (game_->is_game_window(window)) {
        game = window;
        break;
      }
    }
  }
  std::optional<platform::Monitor> target;
  if (game != 0) {
    // A game window whose rectangle cannot be read leaves target empty and ends in the error
    // below, not on the primary monitor.
    if (const auto where = windows_->window_rect(game)) {
      target = platform::monitor_from_rect(monitors, *where, platform::MonitorFallback::nearest);
    }
  } else {
    target = platform::primary_monitor(monitors);
  }
  if (!target) throw core::OsError("Monitor lookup unavailable");
  return Displays{bounds, target->bounds, game};
}

namespace {

// One probe over `windows`; none when the platform cannot be queried.
std::optional<Displays> probe_desktop(WindowHandle previous, DisplayProbe* backend,
                                      std::shared_ptr<platform::NativeDesktopWindows>& windows) {
  try {
    if (backend != nullptr) return backend->snapshot(previous);
    // The caller owns this pointer, so a live connection is reused and a lost one is replaced. A
    // failed new one is dropped, and the next probe tries again.
    if (!windows || !windows->connected()) {
      windows = std::make_shared<platform::NativeDesktopWindows>();
    }
    if (!windows->connected()) {
      windows.reset();
      return std::nullopt;
    }
    DesktopDisplayProbe probe(std::make_shared<platform::NativeDisplaySystem>(),
                              std::make_shared<DesktopKeyboardBackend>(windows), windows);
    return probe.snapshot(previous);
  } catch (const platform::PlatformUnavailable&) {
  } catch (const core::OsError&) {
  } catch (const core::TypeError&) {
  } catch (const core::ValueError&) {
  }
  return std::nullopt;
}

}  // namespace

// The connection is held by this local pointer, so a system probe opens one for this call and lets
// it go at the end.
std::optional<Displays> detect_displays(WindowHandle previous, DisplayProbe* backend) {
  std::shared_ptr<platform::NativeDesktopWindows> windows;
  return probe_desktop(previous, backend, windows);
}

RepeatedDisplayProbe::RepeatedDisplayProbe() = default;
RepeatedDisplayProbe::~RepeatedDisplayProbe() = default;

std::optional<Displays> RepeatedDisplayProbe::detect(WindowHandle previous) {
  return probe_desktop(previous, nullptr, windows_);
}

}  // namespace wendral::overlay
