/*
 * Paints each map marker from a few layered shapes and looks icon keys up in ICONS. waypoint_image
 * normalises the key, lays the disc on a new IconCanvas, lets draw_glyph put the symbol over it
 * and hands the enlarged picture to lanczos_resize. Later shapes replace earlier ones, so the
 * order of the drawing calls is part of the artwork. Nothing is kept between calls.
 */
#include "map/waypoint_icons.h"

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/errors.h"
#include "map/colour_text.h"
#include "map/lanczos_resample.h"

namespace wendral::map {
namespace {

constexpr int FACTOR = 4;  // supersampling before the Lanczos reduction
constexpr int SHIFT = 8;   // fractional bits of OpenCV's drawing coordinates
constexpr double ONE = 1 << SHIFT;

constexpr const char* BODY = "#091522dd";
constexpr const char* FILL = "#c4a2ff";
constexpr const char* OUTLINE = "#f4edff";
constexpr const char* DETAIL = "#25324a";

using Points = std::vector<cv::Point2d>;

cv::Scalar colour(const char* text) { return parse_colour(text).scalar(); }

// The drawing surface in icon units: origin at the marker's centre, y downwards, one unit one
// final pixel. Every operation writes its colour and alpha over what lies beneath (LINE_8 draws
// without anti-aliasing, so nothing blends); the reduction smooths the edges.
class IconCanvas {
 public:
  explicit IconCanvas(int size)
      : canvas_(size * FACTOR, size * FACTOR, CV_8UC4, cv::Scalar(0, 0, 0, 0)),
        centre_(size * FACTOR / 2.0) {}

  const cv::Mat& canvas() const { return canvas_; }

  // Filled, then outlined one final pixel wide when an outline colour is given.
  void polygon(const Points& points, const char* fill = FILL, const char* outline = OUTLINE) {
    const std::vector<std::vector<cv::Point>> shapes{mapped(points)};
    cv::fillPoly(canvas_, shapes, colour(fill), cv::LINE_8, SHIFT);
    if (outline == nullptr) return;
    // fillPoly closes its contour by itself but line() does not, so the first point is repeated:
    // the tent's three corners give three border segments instead of two. The list must not be
    // empty, as front() needs a point.
    Points closed = points;
    closed.push_back(points.front());
    line(closed, outline, 1);
  }

  // A polyline `width` final pixels wide; OpenCV's round caps give the curved joints.
  void line(const Points& points, const char* fill = OUTLINE, double width = 2) {
    const std::vector<cv::Point> canvas_points = mapped(points);
    // OpenCV's shift applies to coordinates, not to thickness, so the width is scaled by FACTOR
    // alone: 2 becomes 8 canvas pixels.
    const int thickness = static_cast<int>(std::lround(width * FACTOR));
    // Written as i + 1 because size() - 1 would wrap around for an empty list; fewer than two
    // points draw nothing.
    for (std::size_t i = 0; i + 1 < canvas_points.size(); ++i) {
      cv::line(canvas_, canvas_points[i], canvas_points[i + 1], colour(fill), thickness, cv::LINE_8,
               SHIFT);
    }
  }

  // A filled ellipse inscribed in the box (x0, y0, x1, y1).
  void ellipse(double x0, double y0, double x1, double y1, const char* fill) {
    // OpenCV wants half-axes in the same fixed-point units as the centre: a box from -14 to 14
    // gives 14 * 4 * 256 = 14336.
    const cv::Point centre = fixed({(x0 + x1) / 2, (y0 + y1) / 2});
    const cv::Size axes(static_cast<int>(std::lround((x1 - x0) / 2 * FACTOR * ONE)),
                        static_cast<int>(std::lround((y1 - y0) / 2 * FACTOR * ONE)));
    cv::ellipse(canvas_, centre, axes, 0, 0, 360, colour(fill), cv::FILLED, cv::LINE_8, SHIFT);
  }

 private:
  // Icon units to fixed-point canvas coordinates. With size 34 the centre is 68, so x = -4.5 falls
  // on 68 - 18 = 50 and is returned as 50 * 256 = 12800; the drawing call must pass SHIFT to undo
  // the last factor.
  cv::Point fixed(cv::Point2d p) const {
    return {static_cast<int>(std::lround((centre_ + p.x * FACTOR) * ONE)),
            static_cast<int>(std::lround((centre_ + p.y * FACTOR) * ONE))};
  }
  std::vector<cv::Point> mapped(const Points& points) const {
    std::vector<cv::Point> out;
    out.reserve(points.size());
    for (const cv::Point2d& p : points) out.push_back(fixed(p));
    return out;
  }

  cv::Mat canvas_;
  double centre_;
};

Points star_points() {
  Points points;
  for (int i = 0; i < 10; ++i) {
    // Even steps are tips, odd ones the notches between them. As y runs downwards, starting at -90
    // degrees puts the first tip at the top, (0, -10); each step turns 36 degrees.
    const double radius = i % 2 == 0 ? 10 : 4.5;
    const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    points.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
  }
  return points;
}

// Expects a normalised key. The last branch draws "dot" and also whatever no branch names, so a
// key added to ICONS without a branch here would look like a dot.
void draw_glyph(IconCanvas& c, std::string_view icon) {
  if (icon == "house") {
    c.polygon({{-9, -1}, {0, -9}, {9, -1}, {7, -1}, {7, 8}, {-7, 8}, {-7, -1}});
    c.polygon({{-2, 8}, {-2, 2}, {2, 2}, {2, 8}}, DETAIL, nullptr);
  } else if (icon == "star") {
    c.polygon(star_points());
  } else if (icon == "flag") {
    c.line({{-6, 10}, {-6, -10}});
    c.polygon({{-5, -9}, {8, -9}, {5, -4}, {8, 1}, {-5, 1}});
  } else if (icon == "tent") {
    c.polygon({{-11, 8}, {0, -10}, {11, 8}});
    c.polygon({{-4, 8}, {0, -1}, {4, 8}}, DETAIL, nullptr);
    c.line({{-4, -11}, {2, -5}}, OUTLINE, 1);
  } else if (icon == "crate") {
    c.polygon({{-9, -7}, {9, -7}, {9, 8}, {-9, 8}});
    c.line({{-8, -6}, {8, 7}}, DETAIL, 2);
    c.line({{8, -6}, {-8, 7}}, DETAIL, 2);
    c.line({{-10, 9}, {10, 9}}, OUTLINE, 1);
  } else if (icon == "fuel") {
    c.polygon({{-9, 9}, {-9, -9}, {2, -9}, {2, 9}});
    c.polygon({{-7, -7}, {0, -7}, {0, -2}, {-7, -2}}, DETAIL, nullptr);
    c.line({{2, -5}, {6, -5}, {9, -1}, {9, 6}, {6, 6}, {6, 0}, {3, 0}}, OUTLINE, 1);
    c.line({{6, -8}, {9, -5}, {9, -1}}, OUTLINE, 1);
    c.line({{-11, 10}, {4, 10}});
  } else if (icon == "wrench") {
    c.polygon({{-9, 6},
               {2, -5},
               {1, -9},
               {4, -11},
               {4, -6},
               {7, -4},
               {11, -5},
               {10, -1},
               {6, 1},
               {3, 0},
               {-6, 10},
               {-9, 9}});
    c.ellipse(-8, 6, -5, 9, DETAIL);
  } else if (icon == "danger") {
    c.polygon({{0, -11}, {11, 9}, {-11, 9}});
    c.line({{0, -4}, {0, 2}}, DETAIL, 3);
    c.ellipse(-1.5, 5, 1.5, 8, DETAIL);
  } else if (icon == "parking") {
    c.polygon({{-10, -10}, {10, -10}, {10, 10}, {-10, 10}});
    c.line({{-3, 7}, {-3, -6}, {3, -6}, {5, -4}, {5, 0}, {3, 2}, {-3, 2}}, DETAIL, 3);
  } else {
    // The smaller ellipse covers the middle of the larger one and leaves a ring 2 units wide; in
    // the other order the ring's colour would hide the fill.
    c.ellipse(-8, -8, 8, 8, OUTLINE);
    c.ellipse(-6, -6, 6, 6, FILL);
  }
}

}  // namespace

std::optional<std::string_view> icon_label(std::string_view key) {
  for (const auto& [icon, label] : ICONS) {
    if (icon == key) return label;
  }
  return std::nullopt;
}

std::string waypoint_icon(std::string_view value) {
  return std::string(icon_label(value) ? value : DEFAULT_ICON);
}

std::string waypoint_icon(const std::optional<std::string>& value) {
  // The explicit string_view selects the other overload; a plain std::string converts equally well
  // to both parameter types, and the call would be ambiguous.
  return value ? waypoint_icon(std::string_view(*value)) : std::string(DEFAULT_ICON);
}

cv::Mat waypoint_image(std::string_view icon, int size) {
  if (size <= 0) throw core::ValueError("waypoint image size must be positive");
  IconCanvas canvas(size);
  canvas.ellipse(-14, -14, 14, 14, BODY);
  draw_glyph(canvas, waypoint_icon(icon));
  return lanczos_resize(canvas.canvas(), {size, size});
}

}  // namespace wendral::map
