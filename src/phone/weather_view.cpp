/*
 * Paints the phone's weather page: a heading, a grid of cards and a footer, together with the
 * vector glyphs the cards use. draw_weather() derives the layout from the given width and height,
 * then picks glyph, texts and meter for each card from the reading. icon() chooses a glyph by name
 * and draws it through a GlyphPen, whose unit-square coordinates let one shape fit any size.
 * Values missing from a reading show as a dash, not as zero. Nothing is kept between calls and no
 * earlier items are deleted here, so a repaint needs the old ones cleared first.
 */
#include "phone/weather_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

#include "core/numbers.h"
#include "phone/phone_apps.h"
#include "tk/fonts.h"

namespace wendral::phone {
namespace {

constexpr std::string_view ABSENT = "\u2014";

// Nearest whole number, halves to the even neighbour.
int nearest(double value) { return static_cast<int>(core::round_half_even(value)); }

// ".0%": the fraction times 100 with no decimals, halves to even (0.125 gives 12%).
std::string percent(std::optional<double> fraction) {
  if (!fraction) return std::string(ABSENT);
  return core::fixed_text(*fraction * 100, 0) + "%";
}

// Tk takes a negative font size as pixels and a positive one as points; pixels keep the text in
// proportion to a layout that is computed in pixels.
tk::Obj ui_font(tk::Interp& interp, int pixels, bool bold) {
  return tk::font_value(interp, {.family = "Segoe UI", .size = -pixels, .bold = bold});
}

using Point = std::pair<double, double>;

// Draws one glyph: points are fractions of the unit square scaled by the glyph's side.
class GlyphPen {
 public:
  // The pen keeps a reference to the canvas, so it must not outlive it. Items drawn through its
  // tags can be found as part of the page, as any weather glyph or as this kind of glyph.
  GlyphPen(const tk::Canvas& canvas, std::string_view kind, double x, double y, double size)
      : canvas_(canvas),
        x_(x),
        y_(y),
        size_(size),
        tags_(std::vector<std::string>{std::string(PHONE_APPS_TAG), "weather_icon",
                                       "weather_icon_" + std::string(kind)}) {}

  // With x 10 and size 50, u 0.5 lands at 35.
  Point at(double u, double v) const { return {x_ + u * size_, y_ + v * size_}; }
  // A stroke never falls below one pixel.
  double stroke(double fraction) const { return std::max(1.0, size_ * fraction); }

  // Points and width are both fractions of the glyph's side: the default 0.055 gives 2.75 px at
  // size 50, while at size 10 the result of 0.55 is raised to 1.
  void line(std::initializer_list<Point> points, std::string_view color = ACCENT,
            double width = 0.055) const {
    tk::Coords coords;
    for (const auto& [u, v] : points) {
      const auto [px, py] = at(u, v);
      coords.insert(coords.end(), {px, py});
    }
    canvas_.create_item(
        tk::ItemKind::line, coords,
        {"-fill", color, "-width", stroke(width), "-capstyle", "round", "-tags", tags_});
  }
  void oval(double a, double b, double c, double d, std::string_view fill) const {
    const auto [x1, y1] = at(a, b);
    const auto [x2, y2] = at(c, d);
    canvas_.create_item(tk::ItemKind::oval, {x1, y1, x2, y2},
                        {"-fill", fill, "-outline", "", "-tags", tags_});
  }
  // The three puffs all end at v 0.75. The bar is centred on 0.67 and 0.15 thick, so it reaches
  // 0.745 and doesn't show below them.
  void cloud() const {
    oval(0.09, 0.34, 0.57, 0.75, "#d8e9f4");
    oval(0.3, 0.18, 0.8, 0.75, "#d8e9f4");
    oval(0.58, 0.39, 0.95, 0.75, "#d8e9f4");
    // A thick bar fills the gaps between the puffs along their common bottom.
    line({{0.28, 0.67}, {0.78, 0.67}}, "#d8e9f4", 0.15);
  }
  // Takes canvas coordinates, unlike line() and oval(), which scale unit-square points themselves.
  // Pass points through mapped() first, or compute them as compass() does.
  void polygon(const tk::Coords& coords, std::string_view fill, bool smooth = false) const {
    tk::Args options{"-fill", fill, "-outline", "", "-tags", tags_};
    // With smoothing Tk treats the points as control points of a curve, so the outline rounds off
    // the corners between them.
    if (smooth) options.insert(options.end(), {"-smooth", "true"});
    canvas_.create_item(tk::ItemKind::polygon, coords, options);
  }
  tk::Coords mapped(std::initializer_list<Point> points) const {
    tk::Coords coords;
    for (const auto& [u, v] : points) {
      const auto [px, py] = at(u, v);
      coords.insert(coords.end(), {px, py});
    }
    return coords;
  }
  const tk::Canvas& canvas() const { return canvas_; }
  const tk::Arg& tags() const { return tags_; }
  double size() const { return size_; }
  double x() const { return x_; }
  double y() const { return y_; }

 private:
  const tk::Canvas& canvas_;
  double x_;
  double y_;
  double size_;
  tk::Arg tags_;
};

// The drops start at 0.82, just under the cloud's lower edge at 0.75, and slant 0.06 to the left
// on the way down.
void rain_drops(const GlyphPen& pen) {
  for (double a : {0.26, 0.51, 0.76}) pen.line({{a, 0.82}, {a - 0.06, 0.96}}, "#62cfff", 0.055);
}

void compass(const GlyphPen& pen, std::optional<double> direction, bool clockwise) {
  const auto [x1, y1] = pen.at(0.08, 0.08);
  const auto [x2, y2] = pen.at(0.92, 0.92);
  pen.canvas().create_item(
      tk::ItemKind::oval, {x1, y1, x2, y2},
      {"-outline", "#597a8e", "-width", pen.stroke(0.025), "-tags", pen.tags()});
  // The needle points away from the bearing the wind comes from.
  double angle = 0;
  // Without a direction the angle stays 0 and the needle points up in the muted colour. A bearing
  // of 90 gives 270 degrees when clockwise, which points the needle left, and 90 degrees when
  // counter-clockwise, which points it right.
  if (direction) {
    const double degrees = clockwise ? *direction : -*direction;
    angle = (180 + degrees) * std::numbers::pi / 180;
  }
  const double cos_a = std::cos(angle);
  const double sin_a = std::sin(angle);
  tk::Coords needle;
  // Tip, left tail, notch and right tail, relative to the glyph's centre. Canvas y grows
  // downwards, so this rotation turns the needle clockwise as the angle rises.
  for (const auto& [px, py] :
       {Point{0, -0.34}, Point{-0.16, 0.25}, Point{0, 0.13}, Point{0.16, 0.25}}) {
    needle.push_back(pen.x() + (0.5 + px * cos_a - py * sin_a) * pen.size());
    needle.push_back(pen.y() + (0.5 + px * sin_a + py * cos_a) * pen.size());
  }
  pen.polygon(needle, direction ? ACCENT : MUTED);
}

// The key selects the branch in draw_weather() and becomes part of the card's tag, so renaming one
// means changing both the table and the name tests there.
struct Card {
  std::string_view key;
  std::string_view caption;
};

// The order is the reading order of the grid. The small layout also picks its cards by index, so
// moving an entry changes which ones it shows.
constexpr std::array<Card, 6> CARDS{{{"air", "Air temperature"},
                                     {"precipitation", "Precipitation Intensity"},
                                     {"wind", "Wind"},
                                     {"water", "Water temperature"},
                                     {"fog", "Fog"},
                                     {"humidity", "Humidity"}}};

}  // namespace

// Values come in as Celsius and only "F" converts: 20 gives 68.0 with that unit. Any other unit
// text is appended to the unconverted number.
std::string temperature(std::optional<double> value, std::string_view unit) {
  if (!value) return std::string(ABSENT) + "\u00b0" + std::string(unit);
  const double shown = unit == "F" ? *value * 1.8 + 32 : *value;
  return core::fixed_text(shown, 1) + "\u00b0" + std::string(unit);
}

// The first match wins, so the order is the priority: snow hides rain, and rain hides fog. Rain of
// 0.7 already gives "storm", while fog of exactly 0.1 doesn't count. Missing amounts are skipped,
// and anything left that isn't "Clear" becomes a cloud.
std::string_view condition_icon(const api::WeatherReading& reading) {
  if (reading.snow && *reading.snow > 0) return "snow";
  if (reading.rain && *reading.rain > 0) return *reading.rain >= 0.7 ? "storm" : "rain";
  if (reading.fog && *reading.fog > 0.1) return "fog";
  if (reading.condition() == "Clear") return "sun";
  return "cloud";
}

// Only the compass uses direction and clockwise. A kind that matches no branch draws nothing.
void icon(const tk::Canvas& canvas, std::string_view kind, double x, double y, double size,
          std::optional<double> direction, bool clockwise) {
  const GlyphPen pen(canvas, kind, x, y, size);
  if (kind == "sun") {
    // Eight rays, 45 degrees apart, run from radius 0.34 to 0.46. The disc's radius is 0.26, which
    // leaves a gap of 0.08 between disc and rays.
    for (int i = 0; i < 8; ++i) {
      const double t = i * std::numbers::pi / 4;
      pen.line({{0.5 + 0.34 * std::cos(t), 0.5 + 0.34 * std::sin(t)},
                {0.5 + 0.46 * std::cos(t), 0.5 + 0.46 * std::sin(t)}},
               "#ffd077", 0.055);
    }
    pen.oval(0.24, 0.24, 0.76, 0.76, "#ffd077");
  } else if (kind == "cloud" || kind == "rain" || kind == "snow" || kind == "storm") {
    pen.cloud();
    if (kind == "rain") rain_drops(pen);
    if (kind == "storm") {
      rain_drops(pen);
      // Drawn after the cloud and the drops, so the bolt lies on top of both.
      pen.polygon(
          pen.mapped(
              {{0.59, 0.53}, {0.43, 0.82}, {0.57, 0.79}, {0.47, 1}, {0.75, 0.66}, {0.6, 0.69}}),
          "#ffd077");
    }
    if (kind == "snow") {
      for (double a : {0.29, 0.69}) {
        // Each pair is half a stroke, added to and subtracted from the flake's centre, so three
        // strokes cross there and form six arms.
        for (const auto& [dx, dy] : {Point{0.075, 0}, Point{0.04, 0.07}, Point{0.04, -0.07}}) {
          pen.line({{a - dx, 0.88 - dy}, {a + dx, 0.88 + dy}}, "#b9e7ff", 0.035);
        }
      }
    }
  } else if (kind == "fog") {
    // Each row holds the left end, the right end and the height of one bar.
    for (const auto& [left, right, v] :
         {std::array{0.13, 0.86, 0.25}, std::array{0.04, 0.96, 0.5}, std::array{0.2, 0.8, 0.75}}) {
      pen.line({{left, v}, {right, v}}, "#b5cbd6", 0.075);
    }
  } else if (kind == "wind") {
    // Each pair is a height and the furthest right point; the last two points bend the stroke
    // upwards into a curl.
    for (const auto& [v, end] : {Point{0.27, 0.8}, Point{0.5, 0.95}, Point{0.73, 0.68}}) {
      pen.line({{0.08, v}, {end - 0.1, v}, {end, v - 0.07}, {end - 0.03, v - 0.16}}, "#9bddd7",
               0.05);
    }
  } else if (kind == "compass") {
    compass(pen, direction, clockwise);
  } else if (kind == "humidity") {
    pen.polygon(
        pen.mapped(
            {{0.5, 0.06}, {0.15, 0.57}, {0.18, 0.84}, {0.5, 0.98}, {0.82, 0.84}, {0.85, 0.57}}),
        "#68bdf1", true);
    pen.line({{0.35, 0.6}, {0.32, 0.73}, {0.43, 0.81}}, "#c6edff", 0.04);
  } else if (kind == "water") {
    for (double v : {0.3, 0.55, 0.8}) {
      pen.line({{0.05, v},
                {0.2, v - 0.08},
                {0.36, v},
                {0.52, v - 0.08},
                {0.68, v},
                {0.84, v - 0.08},
                {0.97, v}},
               "#75d6e8", 0.045);
    }
  }
}

void draw_weather(PhoneApps& apps, double width, double height,
                  const std::optional<api::WeatherReading>& reading, std::optional<long long> age,
                  bool wind_clockwise, std::string_view temperature_unit) {
  const tk::Canvas& canvas = apps.canvas_;
  tk::Interp& interp = canvas.interp();
  // A 240 x 440 page has scale 1. The smaller ratio decides, so content fits both ways, and the
  // limits 0.85 and 2.6 hold text and gaps within a usable range.
  const double scale = std::max(0.85, std::min({2.6, width / 240, height / 440}));
  const int pad = std::max(9, nearest(14 * scale));
  const int gap = std::max(7, nearest(10 * scale));
  const bool small = height < 280;
  const int title_size = small ? 17 : nearest(20 * scale);
  const double top = pad + title_size + nearest(27 * scale);
  const double bottom = height - nearest(28 * scale);
  int columns = width >= 320 ? 3 : 2;
  std::vector<Card> cards(CARDS.begin(), CARDS.end());
  if (small) {
    // A low page has room for two rows only, so it keeps air, precipitation, wind and humidity.
    cards = {CARDS[0], CARDS[1], CARDS[2], CARDS[5]};
    columns = 2;
  }
  const int count = static_cast<int>(cards.size());
  // Division rounded up: six cards in three columns give (6 + 2) / 3 = 2 rows.
  const int rows = (count + columns - 1) / columns;
  // At 240 x 440, pad is 14 and gap 10, so two columns are each (240 - 28 - 10) / 2 = 101 wide.
  // The three rows share the space between top 61 and bottom 412, about 110 each.
  const double cw = (width - 2 * pad - (columns - 1) * gap) / columns;
  const double ch = (bottom - top - (rows - 1) * gap) / rows;

  apps.text(pad, pad, "Weather", title_size, TEXT, {.anchor = "nw", .bold = true});
  const std::string subtitle =
      reading ? std::string(reading->condition()) : "Waiting for in-game conditions";
  apps.text(pad, pad + title_size + 5, subtitle, nearest(10 * scale), MUTED, {.anchor = "nw"});

  // The card loop below dereferences the reading, so this branch has to return; the footer is left
  // out as well.
  if (!reading) {
    icon(canvas, "cloud", width / 2 - 25 * scale, height * 0.4, 50 * scale);
    apps.text(width / 2, height * 0.4 + 65 * scale, "Weather unavailable", nearest(13 * scale),
              TEXT, {.bold = true});
    return;
  }

  const std::string_view other_unit = temperature_unit == "F" ? "C" : "F";
  // The same flag sets the sense for the wind label and for the compass needle, so text and
  // picture agree.
  const api::AngleSense sense =
      wind_clockwise ? api::AngleSense::clockwise : api::AngleSense::counter_clockwise;
  for (int index = 0; index < count; ++index) {
    const Card& card = cards[static_cast<std::size_t>(index)];
    const std::string_view name = card.key;
    const double left = pad + (index % columns) * (cw + gap);
    // The integer division must happen before the cast, since it yields the row: index 3 in two
    // columns is row 1, column 1.
    const double y = top + static_cast<double>(index / columns) * (ch + gap);
    apps.box(left, y, left + cw, y + ch, name == "air" ? "#153044" : "#142333",
             {"weather_card", "weather_card_" + std::string(name)});

    const double inset = std::max(7.0, std::min(cw * 0.1, 20 * scale));
    const int label_size = std::max(8, nearest(std::min(11 * scale, cw / 10)));
    // The tightest limit wins. For a card of 101 x 110 at scale 1 the candidates are 32, 27.3 and
    // 18.8, which gives 19. It isn't const because the wind card and the overflow loop reduce it.
    int value_size = std::max(13, nearest(std::min({32 * scale, cw / 3.7, ch * 0.17})));
    const int sub_size = std::max(8, nearest(std::min(12 * scale, cw / 8)));

    // The caption wraps within the card, so its height isn't known in advance; the id is kept to
    // measure it before the glyph is placed.
    const tk::ItemId caption = canvas.create_item(
        tk::ItemKind::text, {left + inset, y + inset},
        {"-text", card.caption, "-anchor", "nw", "-fill", MUTED, "-width", cw - 2 * inset, "-font",
         ui_font(interp, label_size, false), "-tags",
         tk::Arg(std::vector<std::string>{std::string(PHONE_APPS_TAG), "weather_caption"})});

    // The wind card keeps this default glyph. An empty secondary text later marks the cards that
    // get a meter instead of a second line.
    std::string_view glyph = "compass";
    std::string primary;
    std::string secondary;
    std::optional<double> meter;
    if (name == "air" || name == "water") {
      glyph = name == "air" ? condition_icon(*reading) : "water";
      const std::optional<double> value = name == "air" ? reading->air : reading->water;
      primary = temperature(value, temperature_unit);
      secondary = temperature(value, other_unit);
    } else if (name == "wind") {
      primary = percent(reading->wind);
      secondary = api::wind_label(reading->wind_direction, sense);
    } else {
      if (name == "precipitation") {
        glyph = reading->snow && *reading->snow != 0 ? "snow" : "rain";
        meter = reading->precipitation();
      } else if (name == "fog") {
        glyph = "fog";
        meter = reading->fog;
      } else {
        glyph = "humidity";
        meter = reading->humidity;
      }
      primary = percent(meter);
    }

    if (!small) {
      const double glyph_size = std::min({cw * 0.29, ch * 0.18, 48 * scale});
      const std::optional<tk::BBox> caption_box = canvas.bbox(caption);
      const double caption_bottom = caption_box ? caption_box->y2 : y + inset;
      // Normally the glyph starts at 29% of the card's height, but a wrapped caption that reaches
      // lower pushes it down to 3 px below the text.
      icon(canvas, glyph, left + cw / 2 - glyph_size / 2,
           std::max(y + ch * 0.29, caption_bottom + 3), glyph_size, reading->wind_direction,
           wind_clockwise);
    }

    const bool tall = ch >= 82;
    double value_y = small ? y + ch * 0.4 : y + ch * 0.53;
    // A tall wind card holds three lines, at 51%, 70% and 84% of its height, so the value moves up
    // and shrinks to 80%, for example from 19 to 15, to make room for the extra caption.
    if (name == "wind" && tall) {
      value_y = y + ch * 0.51;
      value_size = nearest(value_size * 0.8);
    }
    const tk::ItemId value_item =
        apps.text(left + inset, value_y, primary, value_size, TEXT, {.anchor = "nw", .bold = true});
    // Shrink a value that overflows its card, one pixel at a time, measuring the drawn font.
    for (;;) {
      // Measured anew after each font change. The loop ends when the text fits, when there is no
      // box to measure, or at size 9, so a very long value may still be wider than the card.
      const std::optional<tk::BBox> box = canvas.bbox(value_item);
      if (!box || box->x2 - box->x1 <= cw - 2 * inset || value_size <= 9) break;
      --value_size;
      canvas.itemconfigure(value_item, {"-font", ui_font(interp, value_size, true)});
    }

    if (!secondary.empty()) {
      apps.text(left + inset, y + ch * 0.84, secondary, sub_size, MUTED, {.anchor = "nw"});
    }
    if (name == "wind" && tall) {
      apps.text(left + inset, y + ch * 0.7, "Wind direction", std::max(7, label_size - 1), MUTED,
                {.anchor = "nw"});
    }
    if (secondary.empty() && tall) {
      const double meter_y = y + ch * 0.85;
      const double stroke = std::max(2.0, 3 * scale);
      const tk::Arg tags(std::vector<std::string>{std::string(PHONE_APPS_TAG)});
      canvas.create_item(
          tk::ItemKind::line, {left + inset, meter_y, left + cw - inset, meter_y},
          {"-fill", "#2a4053", "-width", stroke, "-capstyle", "round", "-tags", tags});
      // A missing or zero value leaves just the empty track. Otherwise the bar's length is the
      // fraction of the inner width: 0.5 on a card 101 wide with inset 10.1 draws 40.4 px.
      if (meter && *meter > 0) {
        canvas.create_item(
            tk::ItemKind::line,
            {left + inset, meter_y, left + inset + (cw - 2 * inset) * *meter, meter_y},
            {"-fill", ACCENT, "-width", stroke, "-capstyle", "round", "-tags", tags});
      }
    }
  }

  const std::string footer =
      age ? "Updated " + std::to_string(*age) + "s ago" : std::string("In-game conditions");
  apps.text(width / 2, height - nearest(18 * scale), footer, std::max(8, nearest(9 * scale)),
            MUTED);
}

}  // namespace wendral::phone
