/*
 * Turns a raw charge reading into a number to show, a colour and a battery glyph drawn on a Tk
 * canvas. Readings pass through battery_percent first, so the later steps see either no value or
 * one from 0 to 100. No state is kept between calls: each draw adds new items, and the caller's
 * tags are the handle for removing the old ones.
 */
#include "phone/phone_battery.h"

#include <algorithm>
#include <cmath>

#include "core/numbers.h"

namespace wendral::phone {

std::optional<double> battery_percent(std::optional<double> value) {
  // This test has to precede the clamp, which would let NaN through and turn infinity into 100.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return std::clamp(*value, 0.0, 100.0);
}

std::optional<int> displayed_percent(std::optional<double> value) {
  const std::optional<double> percent = battery_percent(value);
  if (!percent) return std::nullopt;
  if (*percent > 0) {
    // The minimum of 1 keeps 0 for an empty battery: 0.3 rounds to 0 but shows as 1.
    return std::max(1, static_cast<int>(core::round_half_even(*percent)));
  }
  return 0;
}

std::string_view battery_color(std::optional<double> percent, std::string_view state) {
  // The dead state outranks any charge, and both limits are inclusive: 10 is empty, 10.5 and 20
  // are low, 20.5 is normal.
  if (state == "dead_battery" || (percent && *percent <= 10)) return BATTERY_EMPTY;
  if (percent && *percent <= 20) return BATTERY_LOW;
  if (!percent) return BATTERY_MUTED;
  return BATTERY_NORMAL;
}

tk::ItemId battery_pill(const tk::Canvas& canvas, double left, double top, double right,
                        double bottom, double radius, const tk::Args& options) {
  // The radius is held to half the shorter side, so a fill 3 wide with radius 2 gets 1.5 and its
  // corner points never cross.
  const double r = std::max(0.0, std::min({radius, (right - left) / 2, (bottom - top) / 2}));
  const tk::Coords points{left + r,  top,        right - r, top,        right, top,
                          right,     top + r,    right,     bottom - r, right, bottom,
                          right - r, bottom,     left + r,  bottom,     left,  bottom,
                          left,      bottom - r, left,      top + r,    left,  top};
  return canvas.create_item(tk::ItemKind::polygon, points,
                            tk::concat({"-smooth", 1, "-splinesteps", 16}, options));
}

void draw_battery(const tk::Canvas& canvas, double left, double top, double width, double height,
                  const BatteryGlyph& glyph) {
  const double L = left;
  const double T = top;
  const double W = width;
  const double H = height;
  const std::optional<double> percent = battery_percent(glyph.percent);
  const std::string color(battery_color(percent, glyph.state));
  const tk::Arg tags(glyph.tags);

  const double tip = std::max(2.0, W * 0.09);
  const double body_right = L + W - tip - 1;
  const double bottom = T + H;
  battery_pill(canvas, L, T, body_right, bottom, H * 0.23,
               {"-fill", glyph.background, "-outline", color, "-width", 1.2, "-tags", tags});
  canvas.create_item(
      tk::ItemKind::line, {body_right + 2, T + H * 0.32, body_right + 2, T + H * 0.68},
      {"-fill", color, "-width", std::max(1.5, tip * 0.65), "-capstyle", "round", "-tags", tags});

  if (percent && *percent > 0) {
    // A positive charge gets a fill and never a status mark, whatever the state says.
    const double inner_width = std::max(0.0, body_right - L - 4);
    // The fill is inset 2 pixels on each side: a body of 35.4 leaves 31.4, so 50 percent fills
    // 15.7.
    const double fill_width = inner_width * *percent / 100;
    if (fill_width > 0) {
      battery_pill(canvas, L + 2, T + 2, L + 2 + fill_width, bottom - 2, std::min(2.0, H * 0.15),
                   {"-fill", color, "-outline", "", "-tags", tags});
    }
    return;
  }

  // Marks are centred on the body alone, without the terminal.
  const double centre = (L + body_right) / 2;
  const double mid = T + H / 2;
  const std::string muted(BATTERY_MUTED);
  if (glyph.state == "dead_battery") {
    const std::string empty(BATTERY_EMPTY);
    canvas.create_item(tk::ItemKind::line, {centre, T + H * 0.24, centre, T + H * 0.53},
                       {"-fill", empty, "-width", std::max(1.5, H * 0.07), "-tags", tags});
    const double d = std::max(0.7, H * 0.035);
    canvas.create_item(tk::ItemKind::oval,
                       {centre - d, T + H * 0.72 - d, centre + d, T + H * 0.72 + d},
                       {"-fill", empty, "-outline", "", "-tags", tags});
  } else if (glyph.state == "no_battery") {
    const double o = H * 0.23;
    // The sign of k flips the slope, giving the two strokes of a cross.
    for (const double k : {-1.0, 1.0}) {
      canvas.create_item(tk::ItemKind::line, {centre - o, mid - k * o, centre + o, mid + k * o},
                         {"-fill", muted, "-width", 1.5, "-tags", tags});
    }
  } else {
    // The dash also covers a charge of exactly 0 in any other state, not just a missing reading.
    canvas.create_item(tk::ItemKind::line, {centre - H * 0.2, mid, centre + H * 0.2, mid},
                       {"-fill", muted, "-width", 1.2, "-tags", tags});
  }
}

}  // namespace wendral::phone
