/*
 * Draws map markers as small RGBA images. marker_image picks the colour for the kind, paints
 * backing discs and a glyph on a canvas four times the final size, and reduces it with
 * lanczos_resize, which is where the smooth edges come from. Glyphs are point lists with the nose
 * towards +x; MarkerCanvas turns and scales them, and later shapes cover earlier ones.
 * marker_heading separately rounds an angle to whole steps of 3 degrees.
 */
#include "map/map_markers.h"

#include <array>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/numbers.h"
#include "map/colour_text.h"
#include "map/lanczos_resample.h"
#include "map/waypoint_icons.h"

namespace wendral::map {
namespace {

constexpr int FACTOR = 4;  // drawing scale before the reduction
constexpr int SHIFT = 8;   // fractional bits of the drawing coordinates
// One canvas pixel in the fixed-point coordinates OpenCV takes with SHIFT: 1.5 pixels are passed
// as 384.
constexpr double ONE = 1 << SHIFT;

constexpr const char* OUTLINE = "#effbff";
constexpr const char* TYRE = "#091522";
constexpr const char* GLASS = "#163b4c";

// Shapes that get the direction chevron in marker_image. The names must match those in draw_glyph;
// a glyph missing here is drawn without a chevron.
constexpr std::array VEHICLE_KINDS = {"car",   "motorcycle", "sidecar", "atv",
                                      "plane", "boat",       "bicycle", "wheelbarrow"};

bool is_vehicle(std::string_view shape) {
  for (std::string_view kind : VEHICLE_KINDS) {
    if (shape == kind) return true;
  }
  return false;
}

using Points = std::vector<cv::Point2d>;

// The drawing surface of one marker: glyph coordinates (marker pixels about the centre, before
// rotation) are turned by the angle, scaled by 4 and moved to the canvas centre. Every operation
// writes its colour and alpha over what lies beneath; nothing blends (LINE_8 does not mix).
class MarkerCanvas {
 public:
  // The angle is in radians. Glyph coordinates do not grow with size: a larger size only adds
  // margin, and one below 32 can cut off the chevron, which reaches 16 pixels from the centre.
  MarkerCanvas(int size, double angle, cv::Scalar kind_colour)
      : canvas_(size * FACTOR, size * FACTOR, CV_8UC4, cv::Scalar(0, 0, 0, 0)),
        centre_(size * FACTOR / 2.0),
        cos_(std::cos(angle)),
        sin_(std::sin(angle)),
        kind_colour_(kind_colour) {}

  const cv::Mat& canvas() const { return canvas_; }
  cv::Scalar kind_colour() const { return kind_colour_; }

  std::vector<cv::Point> polygon(const Points& points) const {
    std::vector<cv::Point> out;
    out.reserve(points.size());
    for (const cv::Point2d& p : points) {
      // Image rows grow downwards, so a positive angle turns clockwise on screen: a quarter turn
      // takes (12, 0) to (0, 12). For size 32 and angle 0, (12, 0) lands at x = 64 + 48 = 112,
      // passed as 28672.
      const double x = centre_ + (p.x * cos_ - p.y * sin_) * FACTOR;
      const double y = centre_ + (p.x * sin_ + p.y * cos_) * FACTOR;
      out.emplace_back(static_cast<int>(std::lround(x * ONE)),
                       static_cast<int>(std::lround(y * ONE)));
    }
    return out;
  }

  // A polyline `width` marker pixels wide with rounded joints.
  void line(const Points& points, cv::Scalar colour, double width) {
    const auto canvas_points = polygon(points);
    // The thickness is in whole canvas pixels; SHIFT applies to coordinates only. A width of 1
    // becomes 4.
    const int thickness = static_cast<int>(std::lround(width * FACTOR));
    // Fewer than two points draw nothing. Writing the bound as i + 1 avoids the wrap-around that
    // size() - 1 would have on an empty list.
    for (std::size_t i = 0; i + 1 < canvas_points.size(); ++i) {
      cv::line(canvas_, canvas_points[i], canvas_points[i + 1], colour, thickness, cv::LINE_8,
               SHIFT);
    }
  }

  void fill(const Points& points, cv::Scalar colour) {
    const std::vector<std::vector<cv::Point>> polygons{polygon(points)};
    cv::fillPoly(canvas_, polygons, colour, cv::LINE_8, SHIFT);
  }

  // Filled polygon (the kind colour by default), then its closed outline one marker pixel wide.
  void solid(const Points& points, std::optional<cv::Scalar> colour = std::nullopt,
             double outline_width = 1) {
    // The outline is centred on the edge and half of it lies inside the shape, so the fill has to
    // come first. points must not be empty, because front() is read below.
    fill(points, colour.value_or(kind_colour_));
    Points closed = points;
    closed.push_back(points.front());
    line(closed, parse_colour(OUTLINE).scalar(), outline_width);
  }

  // A polygon of 20 corners rather than cv::circle, so that it takes the same rotation, fill and
  // outline as the other parts.
  void wheel(double x, double y, double r) {
    Points points;
    for (int i = 0; i < 20; ++i) {
      const double t = 2 * std::numbers::pi * i / 20;
      points.emplace_back(x + r * std::cos(t), y + r * std::sin(t));
    }
    solid(points, parse_colour(TYRE).scalar());
  }

  // A filled circle of `radius` marker pixels about the centre.
  void disc(double radius, cv::Scalar colour) {
    const cv::Point centre(static_cast<int>(std::lround(centre_ * ONE)),
                           static_cast<int>(std::lround(centre_ * ONE)));
    // Unlike a line's thickness, the radius is read with the fractional bits, hence the factor
    // ONE: a radius of 12 is passed as 12 * 4 * 256 = 12288.
    cv::circle(canvas_, centre, static_cast<int>(std::lround(radius * FACTOR * ONE)), colour,
               cv::FILLED, cv::LINE_8, SHIFT);
  }

 private:
  cv::Mat canvas_;
  double centre_;
  double cos_;
  double sin_;
  cv::Scalar kind_colour_;
};

cv::Scalar colour(const char* text) { return parse_colour(text).scalar(); }

void draw_arrow(MarkerCanvas& m) {
  // The third point, at (-4, 0), notches the back edge, so the arrow's direction is clear.
  m.solid({{12, 0}, {-8, -8}, {-4, 0}, {-8, 8}}, std::nullopt, 2);
}

void draw_car(MarkerCanvas& m) {
  // The four wheels are drawn before the body, which then covers their inner edges: wheels span 4
  // to 7 from the axis and the body reaches 5.
  for (const auto& [x0, x1] : {std::pair{-8.0, -4.0}, std::pair{3.0, 7.0}}) {
    for (const auto& [y0, y1] : {std::pair{-7.0, -4.0}, std::pair{4.0, 7.0}}) {
      const Points wheel{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
      m.fill(wheel, colour(TYRE));
      Points closed = wheel;
      closed.push_back(wheel.front());
      m.line(closed, colour("#b0f9d5"), 1);
    }
  }
  m.solid({{-10, -4}, {-8, -5}, {7, -5}, {9, -3}, {9, 3}, {7, 5}, {-8, 5}, {-10, 4}});
  m.fill({{2, -4}, {5, -3}, {5, 3}, {2, 4}}, colour(GLASS));
  m.fill({{-7, -3}, {-4, -4}, {-4, 4}, {-7, 3}}, colour(GLASS));
  m.line({{8, -3.5}, {8, -1.5}}, colour("#fff8d6"), 1);
  m.line({{8, 1.5}, {8, 3.5}}, colour("#fff8d6"), 1);
}

// Both variants share the machine itself; the sidecar is added on the +y side, which is the
// right-hand side when facing the nose.
void draw_motorcycle(MarkerCanvas& m, bool sidecar) {
  m.solid({{-10, -1.5}, {-6, -1.5}, {-6, 1.5}, {-10, 1.5}}, colour(TYRE));
  m.solid({{6, -1.5}, {10, -1.5}, {10, 1.5}, {6, 1.5}}, colour(TYRE));
  m.solid({{-6, -2}, {-2, -3}, {4, -2}, {5, 0}, {4, 2}, {-2, 3}, {-6, 2}});
  m.line({{-5, 0}, {-1, 0}}, colour(GLASS), 2);
  m.line({{5, -5}, {4, 0}, {5, 5}}, colour(OUTLINE), 1);
  if (!sidecar) return;
  m.line({{-4, 2}, {-4, 5}, {4, 5}, {4, 2}}, colour(OUTLINE), 1);
  m.solid({{-6, 5}, {4, 5}, {6, 7}, {4, 9}, {-6, 9}});
  m.line({{-3, 7}, {1, 7}}, colour(GLASS), 2);
  m.solid({{-3, 10}, {1, 10}, {1, 12}, {-3, 12}}, colour(TYRE));
}

void draw_atv(MarkerCanvas& m) {
  for (const auto& [x, y] :
       {std::pair{-7.0, -6.0}, std::pair{-7.0, 6.0}, std::pair{5.0, -6.0}, std::pair{5.0, 6.0}}) {
    m.solid({{x - 2, y - 2}, {x + 2, y - 2}, {x + 2, y + 2}, {x - 2, y + 2}}, colour(TYRE));
  }
  m.solid({{-9, -3}, {7, -3}, {9, 0}, {7, 3}, {-9, 3}});
  m.line({{-6, -2}, {-6, 2}}, colour(GLASS), 2);
  m.line({{3, -4}, {2, 0}, {3, 4}}, colour(OUTLINE), 1);
  m.line({{-2, 0}, {0, 0}}, colour(GLASS), 2);
}

void draw_plane(MarkerCanvas& m) {
  // One concave outline, mirrored about the x axis: wing tips at y = -12 and 12, tail tips at -6
  // and 6.
  m.solid({{-11, -2}, {-8, -2}, {-9, -6}, {-6, -6}, {-3, -2}, {0, -2}, {-3, -12},
           {1, -12},  {5, -2},  {9, -1},  {10, 0},  {9, 1},   {5, 2},  {1, 12},
           {-3, 12},  {0, 2},   {-3, 2},  {-6, 6},  {-9, 6},  {-8, 2}, {-11, 2}});
  m.line({{4, 0}, {7, 0}}, colour(GLASS), 2);
}

void draw_boat(MarkerCanvas& m) {
  m.solid({{-10, -5}, {3, -5}, {10, 0}, {3, 5}, {-10, 5}});
  m.solid({{-6, -3}, {1, -3}, {4, 0}, {1, 3}, {-6, 3}}, colour(GLASS));
  m.line({{-9, -3}, {-9, 3}}, colour(OUTLINE), 1);
}

void draw_bicycle(MarkerCanvas& m) {
  m.wheel(-7, 4, 3.5);
  m.wheel(6, 4, 3.5);
  // The frame is one continuous polyline, so it runs along the rear stay twice; with nothing
  // blending, the second stroke leaves no trace.
  m.line({{-7, 4}, {-3, -2}, {1, 4}, {-7, 4}, {-3, -2}, {4, -2}, {1, 4}, {6, 4}, {4, -4}, {7, -4}},
         m.kind_colour(), 2);
  m.line({{-5, -4}, {-1, -4}}, colour(OUTLINE), 1);
  m.line({{-3, -4}, {-3, -2}}, colour(OUTLINE), 1);
}

void draw_wheelbarrow(MarkerCanvas& m) {
  m.solid({{5, -1.5}, {10, -1.5}, {10, 1.5}, {5, 1.5}}, colour(TYRE));
  m.line({{-11, -6}, {-3, -4}}, m.kind_colour(), 2);
  m.line({{-11, 6}, {-3, 4}}, m.kind_colour(), 2);
  // Drawn after the handles, so that the tray covers their front ends.
  m.solid({{-5, -5}, {3, -4}, {6, 0}, {3, 4}, {-5, 5}});
  m.solid({{-2, -3}, {2, -2}, {3, 0}, {2, 2}, {-2, 3}}, colour(GLASS));
}

void draw_glyph(MarkerCanvas& m, std::string_view shape) {
  if (shape == "car") return draw_car(m);
  if (shape == "motorcycle") return draw_motorcycle(m, false);
  if (shape == "sidecar") return draw_motorcycle(m, true);
  if (shape == "atv") return draw_atv(m);
  if (shape == "plane") return draw_plane(m);
  if (shape == "boat") return draw_boat(m);
  if (shape == "bicycle") return draw_bicycle(m);
  if (shape == "wheelbarrow") return draw_wheelbarrow(m);
  draw_arrow(m);  // "arrow" and every shape without a glyph of its own
}

}  // namespace

// An unknown kind throws, so marker_image fails for it before anything is drawn.
std::string_view marker_colour(std::string_view kind) {
  if (kind == "local") return "#38bdf8";
  if (kind == "squad") return "#5ee9ad";
  if (kind == "shared") return "#c4a2ff";
  if (kind == "owned") return "#f0abfc";
  throw core::LookupError("no marker colour for kind \"" + std::string(kind) + "\"");
}

cv::Mat marker_image(std::string_view kind, double angle, int size, std::string_view shape) {
  constexpr std::string_view WAYPOINT_PREFIX = "waypoint_";
  // Waypoint icons come back as they are, without using the angle. The prefix counts for shared
  // markers only; with another kind such a shape falls through to the arrow.
  if (kind == "shared" && shape.starts_with(WAYPOINT_PREFIX)) {
    return waypoint_image(shape.substr(WAYPOINT_PREFIX.size()), size);
  }
  MarkerCanvas m(size, angle, parse_colour(marker_colour(kind)).scalar());
  // Largest disc first, as each one overwrites the middle of the last. What remains is a dark ring
  // from 8 to 12, a light ring from 6 to 8 and the kind colour inside. Shape and angle have no
  // effect here.
  if (kind == "shared") {
    m.disc(12, colour("#091522dd"));
    m.disc(8, colour("#f2f8ffff"));
    m.disc(6, m.kind_colour());
  } else {
    m.disc(14, colour("#081323a0"));
    draw_glyph(m, shape);
    // The tip at 15 lies ahead of the vehicle glyphs and pokes out of the backing disc of radius
    // 14.
    if (is_vehicle(shape)) m.line({{11, -3}, {15, 0}, {11, 3}}, colour(OUTLINE), 2);
  }
  return lanczos_resize(m.canvas(), {size, size});
}

int marker_heading(double angle) {
  if (!std::isfinite(angle)) throw core::ValueError("marker heading must be finite");
  const double degrees = angle * (180.0 / std::numbers::pi);  // one rounding, as degrees() does
  // Snaps to multiples of 3 degrees, giving 0 to 357. 359 degrees rounds to 360, which fmod takes
  // to 0. fmod keeps the sign, so -0.1 radians (about -5.7 degrees) gives -6, and the next line
  // makes it 354.
  double heading = std::fmod(core::round_half_even(degrees / 3.0) * 3.0, 360.0);
  if (heading < 0) heading += 360.0;
  return static_cast<int>(heading);
}

}  // namespace wendral::map
