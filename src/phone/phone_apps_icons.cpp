// The launcher's tile icons. Every point is a fraction of the tile's side from its corner, a fixed
// pixel inset or an offset from its centre, so one drawing serves both tile sizes; coordinates go
// to the canvas unrounded.
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/errors.h"
#include "phone/phone_apps.h"
#include "tk/fonts.h"

namespace wendral::phone {
namespace {

using Point = std::pair<double, double>;

// Creates the items of one tile's icon, each tagged ("phone_apps", tile tag).
class IconPen {
 public:
  // The canvas is held by reference, so the pen must not outlive it; icon() keeps its pen as a
  // local. The two tags form one list, so each item the pen creates answers both to the page tag
  // and to its own tile's tag.
  IconPen(const tk::Canvas& canvas, double x, double y, double side, std::string_view tag)
      : canvas_(canvas),
        x_(x),
        y_(y),
        side_(side),
        tags_(std::vector<std::string>{std::string(PHONE_APPS_TAG), std::string(tag)}) {}

  // A fraction of the side as a canvas point.
  Point at(double u, double v) const { return {x_ + u * side_, y_ + v * side_}; }

  void oval(Point a, Point b, std::string_view fill, std::string_view outline = "",
            std::optional<double> width = std::nullopt) const {
    tk::Args options{"-fill", fill, "-outline", outline, "-tags", tags_};
    // The width is sent only when a caller gives one; otherwise Tk's default stands, which has no
    // visible effect while the outline is empty.
    if (width) options.insert(options.end(), {"-width", *width});
    canvas_.create_item(tk::ItemKind::oval, {a.first, a.second, b.first, b.second}, options);
  }
  // An outline only: the tile shows through.
  void ring(Point a, Point b, std::string_view outline, double width) const {
    // With no -fill, Tk leaves the oval hollow and it catches the pointer only on its outline. A
    // click inside falls through to the tile's box, which carries the same tile tag.
    canvas_.create_item(tk::ItemKind::oval, {a.first, a.second, b.first, b.second},
                        {"-outline", outline, "-width", width, "-tags", tags_});
  }
  void rectangle(Point a, Point b, std::string_view fill) const {
    canvas_.create_item(tk::ItemKind::rectangle, {a.first, a.second, b.first, b.second},
                        {"-fill", fill, "-outline", "", "-tags", tags_});
  }
  // The path stays open, so a closed outline has to repeat its first point, as the premium_taxi
  // body does. polygon() needs no repeat, because Tk closes the shape itself.
  void line(std::initializer_list<Point> points, std::string_view fill, double width) const {
    canvas_.create_item(tk::ItemKind::line, flat(points),
                        {"-fill", fill, "-width", width, "-tags", tags_});
  }
  void polygon(std::initializer_list<Point> points, std::string_view fill) const {
    canvas_.create_item(tk::ItemKind::polygon, flat(points),
                        {"-fill", fill, "-outline", "", "-tags", tags_});
  }
  void text(Point at, std::string_view content, std::string_view fill, int pixels) const {
    // Tk reads a negative font size as pixels, so the glyph keeps its proportion to the tile
    // whatever the display's point scaling. Without -anchor the text is centred on the point.
    canvas_.create_item(
        tk::ItemKind::text, {at.first, at.second},
        {"-text", content, "-fill", fill, "-font",
         tk::font_value(canvas_.interp(), {.family = "Segoe UI", .size = -pixels, .bold = true}),
         "-tags", tags_});
  }

 private:
  static tk::Coords flat(std::initializer_list<Point> points) {
    tk::Coords coords;
    for (const auto& [px, py] : points) coords.insert(coords.end(), {px, py});
    return coords;
  }

  const tk::Canvas& canvas_;
  double x_;
  double y_;
  double side_;
  tk::Arg tags_;
};

}  // namespace

// Tk stacks later items above earlier ones, so the order of calls matters: the tile's box first,
// then the large shapes, then the details that lie on them. Details painted in the tile colour
// look like holes cut through the icon.
void PhoneApps::icon(std::string_view name, double x, double y, double side, std::string_view tag) {
  const std::optional<std::string_view> color = tile_color(name);
  if (!color) throw core::LookupError(std::string(name));
  const std::string tile_tag(tag);
  box(x, y, x + side, y + side, *color, {tile_tag});

  const IconPen pen(canvas_, x, y, side, tag);
  const auto at = [&](double u, double v) { return pen.at(u, v); };
  const double middle = x + side / 2;
  // This is the vertical centre, the partner of middle: a tile at y 100 with side 60 gives 130.
  const double third = y + side / 2;

  if (name == "casino") {
    pen.oval(at(0.18, 0.18), at(0.82, 0.82), "#d6b975", "#f7e8ba", 2);
    pen.oval(at(0.29, 0.29), at(0.71, 0.71), "#154e40");
    // The size is floored to whole pixels: a side of 60 gives 19.8, so 19.
    pen.text({middle, third}, "\u2660", "#f7e8ba", static_cast<int>(std::floor(side * 0.33)));
  } else if (name == "maps") {
    // Fixed insets and fractions are mixed here: with side 60 the line starts 8 pixels in and 43.2
    // down, then bends at (28.8, 30).
    pen.line({{x + 8, y + 0.72 * side}, at(0.48, 0.5), at(0.8, 0.18)}, "#9bd5a7", 5);
    pen.line({{x + 10, y + 9}, at(0.43, 0.54), {x + side - 8, y + side - 12}}, "#e8d7aa", 3);
    const double r = side * 0.13;
    // The circle's centre is 0.6 r above the tile's centre. With side 100, r is 13 and the circle
    // runs from 29.2 to 55.2 below the top edge; the triangle starts inside it at 47.4 and ends at
    // 69.5, so the two read as one pin.
    pen.oval({middle - r, third - 1.6 * r}, {middle + r, third + 0.4 * r}, "#f9d263");
    pen.polygon(
        {{middle - r, third - 0.2 * r}, {middle + r, third - 0.2 * r}, {middle, third + 1.5 * r}},
        "#f9d263");
  } else if (name == "races") {
    pen.line({at(0.27, 0.83), at(0.27, 0.17)}, "#edf4d9", 3);
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 4; ++col) {
        // Cells are 0.11 by 0.12 of the side, equal to the step between them, so they touch
        // without gaps. The parity of row + col alternates the colours, starting dark at the top
        // left; the last cell ends at (0.73, 0.54).
        pen.rectangle(at(0.29 + 0.11 * col, 0.18 + 0.12 * row),
                      at(0.4 + 0.11 * col, 0.3 + 0.12 * row),
                      (row + col) % 2 == 1 ? "#d4fb58" : "#101218");
      }
    }
  } else if (name == "weather") {
    // The sun comes before the cloud so that the cloud covers part of it.
    pen.oval({x + 10, y + 10}, at(0.64, 0.64), "#ffcf65");
    // The cloud keeps its pixel size at every tile size.
    for (const auto& [cx, cy, r] :
         {std::array{middle - 8, third + 7, 10.0}, std::array{middle + 4, third + 1, 13.0},
          std::array{middle + 15, third + 8, 8.0}}) {
      // The circles overlap and have no outline, so they merge into one shape reaching from 18
      // pixels left of the centre to 23 right of it.
      pen.oval({cx - r, cy - r}, {cx + r, cy + r}, "#ecf4fb");
    }
  } else if (name == "messages") {
    const auto [left, top] = at(0.17, 0.22);
    const auto [right, bottom] = at(0.83, 0.69);
    box(left, top, right, bottom, "#e2f8eb", {tile_tag});
    // The tail starts at 0.62, above the bubble's lower edge at 0.69, so no seam shows between
    // them.
    pen.polygon({at(0.31, 0.62), at(0.31, 0.82), at(0.52, 0.62)}, "#e2f8eb");
    for (double line_at : {0.35, 0.51}) {
      // This literal repeats the messages entry of TILE_COLORS; a new tile colour has to be
      // changed here too for the lines to keep matching.
      pen.line({at(0.3, line_at), at(0.7, line_at)}, "#297358", 2);
    }
  } else if (name == "contacts") {
    pen.oval({middle - 0.13 * side, y + 0.2 * side}, {middle + 0.13 * side, y + 0.46 * side},
             "#eee2ff");
    const auto [left, top] = at(0.22, 0.51);
    const auto [right, bottom] = at(0.78, 0.8);
    box(left, top, right, bottom, "#eee2ff", {tile_tag});
  } else if (name == "premium_taxi") {
    pen.polygon({at(0.23, 0.2), at(0.38, 0.32), at(0.5, 0.13), at(0.62, 0.32), at(0.77, 0.2),
                 at(0.7, 0.43), at(0.3, 0.43)},
                "#d9bf81");
    // The last point repeats the first to close the outline.
    pen.line({at(0.2, 0.68), at(0.3, 0.52), at(0.68, 0.52), at(0.8, 0.68), at(0.2, 0.68)},
             "#d9bf81", 2);
    for (double wheel : {0.3, 0.7}) {
      pen.oval(at(wheel - 0.05, 0.67), at(wheel + 0.05, 0.78), "#d9bf81");
    }
  } else if (name == "rovik" || name == "taxis") {
    const bool taxi = name == "taxis";
    const std::string_view car_ink = taxi ? "#101010" : "#1c2922";
    const auto [left, top] = at(0.16, 0.39);
    const auto [right, bottom] = at(0.84, 0.68);
    box(left, top, right, bottom, car_ink, {tile_tag});
    pen.polygon({at(0.27, 0.4), at(0.38, 0.24), at(0.64, 0.24), at(0.76, 0.4)}, car_ink);
    const double r = side * 0.08;
    for (double wheel : {0.3, 0.7}) {
      // The wheels share the body's ink, so the outline in the tile colour is what separates them.
      // They reach 0.72 of the side, below the body's edge at 0.68.
      pen.oval({x + wheel * side - r, y + 0.64 * side - r},
               {x + wheel * side + r, y + 0.64 * side + r}, car_ink, *color, 2);
    }
    if (taxi) {
      // The roof sign ends at 0.24, exactly where the cabin begins.
      pen.rectangle(at(0.43, 0.13), at(0.6, 0.24), car_ink);
      for (double square : {0.27, 0.43, 0.59}) {
        pen.rectangle(at(square, 0.45), at(square + 0.08, 0.53), *color);
      }
    }
  } else if (name == "brumzo") {
    pen.polygon(
        {at(0.2, 0.34), at(0.5, 0.2), at(0.8, 0.34), at(0.8, 0.72), at(0.5, 0.85), at(0.2, 0.72)},
        "#152335");
    // These lines, in the tile's own colour, split the hexagon into a top and two side faces that
    // meet at (0.5, 0.48).
    pen.line({at(0.2, 0.34), at(0.5, 0.48), at(0.8, 0.34)}, "#ffad38", 2);
    pen.line({at(0.5, 0.48), at(0.5, 0.84)}, "#ffad38", 2);
  } else if (name == "tracking") {
    pen.oval(at(0.22, 0.12), at(0.78, 0.68), "#bfeaff");
    // At 0.51 the circle is about 0.257 of the side wide on each side of the centre, and the
    // triangle's base only 0.23, so its corners stay hidden inside the circle.
    pen.polygon({at(0.27, 0.51), at(0.73, 0.51), {middle, y + 0.89 * side}}, "#bfeaff");
    const auto [left, top] = at(0.3, 0.34);
    const auto [right, bottom] = at(0.7, 0.53);
    box(left, top, right, bottom, "#225c89", {tile_tag});
    pen.polygon({at(0.34, 0.34), at(0.41, 0.24), at(0.6, 0.24), at(0.67, 0.34)}, "#225c89");
  } else if (name == "sos") {
    pen.oval(at(0.13, 0.13), at(0.87, 0.87), "#fff2ec");
    // The cast truncates and 10 pixels is the floor: side 60 gives 14, while side 40 gives 9 and
    // is raised to 10.
    pen.text({middle, third}, "SOS", "#b63e3e", std::max(10, static_cast<int>(side * 0.24)));
  } else if (name == "bank") {
    pen.polygon({at(0.16, 0.36), at(0.5, 0.16), at(0.84, 0.36)}, "#d8f4df");
    for (double column : {0.27, 0.48, 0.69}) {
      pen.rectangle(at(column, 0.4), at(column + 0.07, 0.72), "#d8f4df");
    }
    pen.line({at(0.17, 0.78), at(0.84, 0.78)}, "#d8f4df", 3);
  } else if (name == "gallery") {
    pen.oval(at(0.57, 0.18), at(0.8, 0.41), "#f9d584");
    pen.polygon({at(0.13, 0.79), at(0.4, 0.35), at(0.59, 0.6), at(0.73, 0.45), at(0.89, 0.79)},
                "#eee5fa");
  } else if (name == "admin") {
    pen.polygon(
        {at(0.5, 0.14), at(0.8, 0.25), at(0.75, 0.6), at(0.5, 0.86), at(0.25, 0.6), at(0.2, 0.25)},
        "#d9f5ff");
    // The tick repeats admin's tile colour as a literal, so the two have to change together.
    pen.line({at(0.35, 0.47), at(0.46, 0.59), at(0.66, 0.35)}, "#1c526b", 4);
  } else if (name == "garnavel_fm") {
    const auto [left, top] = at(0.17, 0.36);
    const auto [right, bottom] = at(0.83, 0.77);
    box(left, top, right, bottom, "#ffe4d8", {tile_tag});
    pen.line({at(0.27, 0.35), at(0.71, 0.16)}, "#ffe4d8", 3);
    // The speaker and the dial lines take *color, so they follow the table when the tile colour
    // changes.
    pen.oval(at(0.27, 0.46), at(0.49, 0.68), *color);
    for (double dial : {0.53, 0.62}) pen.line({at(0.57, dial), at(0.73, dial)}, *color, 2);
  } else if (name == "browser") {
    const double r = side * 0.32;
    pen.ring({middle - r, third - r}, {middle + r, third + r}, "#ddf0ff", 2);
    // Squeezing the ring to 0.45 of its width at full height makes the globe's meridian, touching
    // the outer ring at top and bottom.
    pen.ring({middle - r * 0.45, third - r}, {middle + r * 0.45, third + r}, "#ddf0ff", 2);
    pen.line({{middle - r, third}, {middle + r, third}}, "#ddf0ff", 2);
  } else {
    // The settings gear, also for any key without an icon of its own. The diagonals use 0.7,
    // not 1/sqrt(2), so those teeth end a little short of the axis teeth.
    const double r = side * 0.23;
    constexpr std::array<std::pair<double, double>, 8> TEETH{
        {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-0.7, -0.7}, {0.7, 0.7}, {-0.7, 0.7}, {0.7, -0.7}}};
    for (const auto& [dx, dy] : TEETH) {
      // Each tooth starts inside the body, at 0.7 r, so the disc drawn afterwards hides its inner
      // end. With side 100, r is 23 and an axis tooth runs from 16.1 to 33.35 pixels from the
      // centre.
      pen.line({{middle + dx * r * 0.7, third + dy * r * 0.7},
                {middle + dx * r * 1.45, third + dy * r * 1.45}},
               "#e6edf5", 6);
    }
    pen.oval({middle - r, third - r}, {middle + r, third + r}, "#e6edf5");
    // The hub is painted in the tile colour, so it has to come after the disc to look like a hole.
    pen.oval({middle - 0.4 * r, third - 0.4 * r}, {middle + 0.4 * r, third + 0.4 * r}, *color);
  }
}

}  // namespace wendral::phone
