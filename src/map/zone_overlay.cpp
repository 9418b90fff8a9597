#include "map/zone_overlay.h"

#include <blake2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/errors.h"
#include "core/hex_colour.h"
#include "core/unicode_text.h"
#include "map/colour_text.h"

namespace wendral::map {
namespace {

constexpr double HUGE_COORDINATE = 1073741824.0;  // 2^30
constexpr int OUTLINE_WIDTH = 2;
constexpr int CIRCLE_POINTS = 96;

// The text form of a region attribute as the overlay reads it: text as it is, anything else by
// its JSON text; an absent or null region is empty.
std::string region_text(const core::Json& zone) {
  const auto found = zone.find("region");
  if (found == zone.end() || found->is_null()) return {};
  return core::json_text_form(*found);
}

const core::Json* attribute(const core::Json& zone, const char* name) {
  const auto found = zone.find(name);
  if (found == zone.end() || found->is_null()) return nullptr;
  return &*found;
}

// A number or numeric text as a double; booleans only where `allow_boolean` says.
std::optional<double> to_number(const core::Json* value, bool allow_boolean) {
  if (value == nullptr) return std::nullopt;
  if (value->is_boolean()) {
    if (!allow_boolean) return std::nullopt;
    return value->get<bool>() ? 1.0 : 0.0;
  }
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nullopt;
  const std::string text = core::strip(value->get<std::string>());
  // Decimal text only: strtod would also read hexadecimal.
  if (text.empty() || text.find_first_of("xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

bool is_hidden(const std::string& key) {
  return std::find(HIDDEN_REGIONS.begin(), HIDDEN_REGIONS.end(), key) != HIDDEN_REGIONS.end();
}

bool usable(double coordinate) {
  return std::isfinite(coordinate) && std::abs(coordinate) < HUGE_COORDINATE;
}

// Source-over of one colour through a coverage mask; `area` is where the mask lies in the image.
void blend(cv::Mat& viewport, const cv::Mat& mask, cv::Rect area, const Rgba& colour, int alpha) {
  const int keep = 255 - alpha;
  const int add[3] = {colour.red * alpha, colour.green * alpha, colour.blue * alpha};
  for (int y = 0; y < area.height; ++y) {
    const uchar* covered = mask.ptr<uchar>(y);
    auto* row = viewport.ptr<cv::Vec3b>(area.y + y) + area.x;
    for (int x = 0; x < area.width; ++x) {
      if (!covered[x]) continue;
      for (int c = 0; c < 3; ++c)
        row[x][c] = static_cast<uchar>((add[c] + row[x][c] * keep + 127) / 255);
    }
  }
}

// Whether the centre of pixel (px, py) lies inside the ellipse or rectangle inscribed in the box.
bool box_covers(const std::string& shape, double x1, double y1, double x2, double y2, double px,
                double py) {
  if (x2 <= x1 || y2 <= y1) return false;
  if (shape == "RECTANGLE") return px >= x1 && px < x2 && py >= y1 && py < y2;
  const double dx = (px - (x1 + x2) / 2) / ((x2 - x1) / 2);
  const double dy = (py - (y1 + y2) / 2) / ((y2 - y1) / 2);
  return dx * dx + dy * dy <= 1.0;
}

// The axis-aligned shape in its box, computed per pixel so that boxes far larger than the
// viewport cost no more than the viewport. The border is the band of 2 pixels inside the edge.
void paint_box(cv::Mat& viewport, const std::string& shape, double x1, double y1, double x2,
               double y2, const Rgba& colour) {
  // Bounds are clipped in double: a box wider than int would overflow cv::Rect.
  const double left = std::max(0.0, std::floor(x1));
  const double top = std::max(0.0, std::floor(y1));
  const double right = std::min(static_cast<double>(viewport.cols), std::ceil(x2) + 1);
  const double bottom = std::min(static_cast<double>(viewport.rows), std::ceil(y2) + 1);
  if (right <= left || bottom <= top) return;
  const cv::Rect area(cv::Point(static_cast<int>(left), static_cast<int>(top)),
                      cv::Point(static_cast<int>(right), static_cast<int>(bottom)));
  cv::Mat fill(area.size(), CV_8U, cv::Scalar(0));
  cv::Mat border(area.size(), CV_8U, cv::Scalar(0));
  const double w = OUTLINE_WIDTH;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const double px = area.x + x + 0.5;
      const double py = area.y + y + 0.5;
      if (!box_covers(shape, x1, y1, x2, y2, px, py)) continue;
      fill.at<uchar>(y, x) = 1;
      if (!box_covers(shape, x1 + w, y1 + w, x2 - w, y2 - w, px, py)) border.at<uchar>(y, x) = 1;
    }
  }
  blend(viewport, fill, area, colour, FILL_ALPHA);
  blend(viewport, border, area, colour, OUTLINE_ALPHA);
}

// The part of a polygon inside the viewport grown by a margin on every side (Sutherland-Hodgman).
// The margin keeps the border drawn along the cut edges outside the viewport, and the fill then
// walks only the viewport's scan lines however large the shape.
std::vector<Point2> clip_to_view(std::vector<Point2> polygon, const cv::Mat& viewport) {
  constexpr double MARGIN = 2 * OUTLINE_WIDTH;
  const double low_x = -MARGIN;
  const double low_y = -MARGIN;
  const double high_x = viewport.cols + MARGIN;
  const double high_y = viewport.rows + MARGIN;
  // Each edge of the clip box: whether a point is inside and where a segment crosses it.
  const auto clip = [&polygon](auto inside, auto cross) {
    std::vector<Point2> kept;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const Point2& from = polygon[(i + polygon.size() - 1) % polygon.size()];
      const Point2& to = polygon[i];
      if (inside(to)) {
        if (!inside(from)) kept.push_back(cross(from, to));
        kept.push_back(to);
      } else if (inside(from)) {
        kept.push_back(cross(from, to));
      }
    }
    polygon = std::move(kept);
  };
  const auto at_x = [](double x) {
    return [x](const Point2& a, const Point2& b) {
      return Point2{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)};
    };
  };
  const auto at_y = [](double y) {
    return [y](const Point2& a, const Point2& b) {
      return Point2{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y};
    };
  };
  clip([&](const Point2& p) { return p.x >= low_x; }, at_x(low_x));
  clip([&](const Point2& p) { return p.x <= high_x; }, at_x(high_x));
  clip([&](const Point2& p) { return p.y >= low_y; }, at_y(low_y));
  clip([&](const Point2& p) { return p.y <= high_y; }, at_y(high_y));
  return polygon;
}

void paint_polygon(cv::Mat& viewport, const std::vector<cv::Point>& points, const Rgba& colour) {
  const cv::Rect area(0, 0, viewport.cols, viewport.rows);
  cv::Mat fill(area.size(), CV_8U, cv::Scalar(0));
  cv::Mat border(area.size(), CV_8U, cv::Scalar(0));
  const std::vector<std::vector<cv::Point>> polygons{points};
  cv::fillPoly(fill, polygons, cv::Scalar(1), cv::LINE_8);
  cv::polylines(border, polygons, true, cv::Scalar(1), OUTLINE_WIDTH, cv::LINE_8);
  blend(viewport, fill, area, colour, FILL_ALPHA);
  blend(viewport, border, area, colour, OUTLINE_ALPHA);
}

// The zone's own colour when it is one the zone list accepts, else its region's colour.
Rgba zone_colour(const core::Json& zone) {
  const core::Json* own = attribute(zone, "color");
  const auto colour = own ? core::hex_colour_text(*own) : std::nullopt;
  return parse_colour(colour ? *colour : region_color(region_text(zone)));
}

}  // namespace

std::string region_key(std::string_view region) {
  return core::collapse_whitespace(core::case_fold(region));
}

std::string region_color(std::string_view region) {
  const std::string key = region_key(region);
  for (const auto& [name, colour] : REGION_COLORS) {
    if (name == key) return std::string(colour);
  }
  // The digest length is set in the parameter block: two bytes cut from a longer digest differ.
  std::uint8_t digest[2] = {0, 0};
  if (blake2b(digest, key.data(), nullptr, sizeof digest, key.size(), 0) != 0) {
    throw core::ValueError("BLAKE2b failed");
  }
  const unsigned number = (unsigned{digest[0]} << 8) | digest[1];
  return std::string(PALETTE[number % PALETTE.size()]);
}

std::optional<ZoneGeometry> zone_geometry(const core::Json& zone) {
  if (!zone.is_object()) return std::nullopt;
  const core::Json* shape_type = attribute(zone, "shape_type");
  std::string shape;
  if (shape_type != nullptr)
    shape =
        core::upper(shape_type->is_string() ? shape_type->get<std::string>() : shape_type->dump());
  const core::Json* rx_value = nullptr;
  const core::Json* ry_value = nullptr;
  if (shape == "CIRCLE") {
    rx_value = attribute(zone, "radius");
    if (rx_value == nullptr) rx_value = attribute(zone, "size_x");
    ry_value = rx_value;
  } else if (shape == "RECTANGLE") {
    rx_value = attribute(zone, "size_x");
    ry_value = attribute(zone, "size_y");
  } else {
    return std::nullopt;
  }
  const auto rx = to_number(rx_value, false);
  const auto ry = to_number(ry_value, false);
  const auto x = to_number(attribute(zone, "x"), true);
  const auto y = to_number(attribute(zone, "y"), true);
  if (!rx || !ry || !x || !y) return std::nullopt;
  if (!(*rx > 0) || !(*ry > 0)) return std::nullopt;
  if (!std::isfinite(*rx) || !std::isfinite(*ry) || !std::isfinite(*x) || !std::isfinite(*y))
    return std::nullopt;
  return ZoneGeometry{shape, *x, *y, *rx, *ry};
}

cv::Mat& paint_zones(cv::Mat& viewport, std::span<const core::Json> zones,
                     const WorldToViewport& project, double rotation) {
  if (viewport.type() != CV_8UC3) throw core::ValueError("the zone overlay draws on an RGB image");
  std::vector<std::pair<const core::Json*, ZoneGeometry>> selected;
  for (const core::Json& zone : zones) {
    if (zone.is_object() && is_hidden(region_key(region_text(zone)))) continue;
    if (auto geometry = zone_geometry(zone)) selected.emplace_back(&zone, std::move(*geometry));
  }
  std::stable_sort(selected.begin(), selected.end(), [](const auto& a, const auto& b) {
    return a.second.rx * a.second.ry > b.second.rx * b.second.ry;
  });

  for (const auto& [zone, g] : selected) {
    if (rotation != 0) {
      std::vector<Point2> outline;
      if (g.shape == "CIRCLE") {
        for (int i = 0; i < CIRCLE_POINTS; ++i) {
          const double theta = i * 2 * std::numbers::pi / CIRCLE_POINTS;
          outline.push_back(project(g.x + g.rx * std::cos(theta), g.y + g.ry * std::sin(theta)));
        }
      } else {
        outline = {project(g.x - g.rx, g.y - g.ry), project(g.x + g.rx, g.y - g.ry),
                   project(g.x + g.rx, g.y + g.ry), project(g.x - g.rx, g.y + g.ry)};
      }
      const bool all_usable = std::all_of(outline.begin(), outline.end(), [](const Point2& p) {
        return usable(p.x) && usable(p.y);
      });
      if (!all_usable) continue;
      outline = clip_to_view(std::move(outline), viewport);
      if (outline.empty()) continue;
      std::vector<cv::Point> points;
      for (const Point2& p : outline) {
        points.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
      }
      paint_polygon(viewport, points, zone_colour(*zone));
      continue;
    }
    const Point2 first = project(g.x - g.rx, g.y - g.ry);
    const Point2 second = project(g.x + g.rx, g.y + g.ry);
    const double x1 = std::min(first.x, second.x);
    const double x2 = std::max(first.x, second.x);
    const double y1 = std::min(first.y, second.y);
    const double y2 = std::max(first.y, second.y);
    if (!usable(x1) || !usable(x2) || !usable(y1) || !usable(y2)) continue;
    if (x2 < 0 || y2 < 0 || x1 >= viewport.cols || y1 >= viewport.rows) continue;
    paint_box(viewport, g.shape, x1, y1, x2, y2, zone_colour(*zone));
  }
  return viewport;
}

}  // namespace wendral::map
