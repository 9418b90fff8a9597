/*
 * Draws a small map of an offered ride: the way to the pickup, the trip, the two pins and the
 * driver. select takes over a new offer with straight lines and starts a background search for the
 * roads; poll collects the answer and ends offers no longer shown. draw repaints only when size,
 * map image, offer or revision has changed. A generation number raised with each change of offer
 * keeps a late answer from landing on the wrong ride.
 */
#include "rides/rovik_preview.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string_view>

#include "core/errors.h"
#include "core/worker.h"
#include "gps/gps_controller.h"
#include "host/host.h"
#include "map/colour_text.h"
#include "map/coordinates.h"
#include "map/navigation.h"
#include "map/viewport_render.h"
#include "tk/fonts.h"

namespace wendral::rides {
namespace {

constexpr std::string_view WORKER_NAME = "rovik-offer-roads";
constexpr std::string_view CANVAS_BACKGROUND = "#e5e9dd";
constexpr std::string_view OUTSIDE_MAP = "#243229";
constexpr std::string_view APPROACH_COLOUR = "#69b8ef";
constexpr std::string_view TRIP_COLOUR = "#c8f568";
constexpr std::string_view DROP_OFF_COLOUR = "#fff3c9";
constexpr std::string_view INK = "#172018";
constexpr double NO_MAP_SIZE = 1024;  // map pixel space of the fitting while no map is loaded
constexpr double PIN_RADIUS = 9;
constexpr double DOT_RADIUS = 4;
constexpr double DOT_CLEARANCE = 18;  // a driver closer than this to a pin is moved aside
constexpr double DOT_MARGIN = 7;      // a moved dot's centre stays this far inside the canvas

const std::vector<std::string> ROAD_TAGS{"rovik_offer_route", "rovik_offer_road"};
const std::vector<std::string> GAP_TAGS{"rovik_offer_route", "rovik_offer_gap"};
const std::vector<std::string> PIN_TAGS{"rovik_offer_pin"};
const std::vector<std::string> DRIVER_TAGS{"rovik_offer_driver"};
const std::vector<std::string> MAP_TAGS{"rovik_offer_map"};

// Thins out the points of a leg, so fitting and drawing handle fewer of them.
std::vector<map::RoutePoint> simplified(const map::RoadRoute& route) {
  return map::simplify_route(route.points, OFFER_LEG_TOLERANCE_WORLD);
}

// A pair [x, y] of numbers from the ride record, or none.
std::optional<map::RoutePoint> json_point(const core::Json& ride, const char* name) {
  const auto it = ride.find(name);
  if (it == ride.end() || !it->is_array() || it->size() != 2) return std::nullopt;
  const core::Json& x = (*it)[0];
  const core::Json& y = (*it)[1];
  if (!x.is_number() || !y.is_number()) return std::nullopt;
  return map::RoutePoint{x.get<double>(), y.get<double>()};
}

std::string json_text(const core::Json& ride, const char* name) {
  const auto it = ride.find(name);
  return it != ride.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// None without two usable points. A missing id or offer becomes an empty text and does not prevent
// a key. As the points belong to the key, a changed pickup or target counts as a new offer.
std::optional<OfferKey> offer_key(const core::Json& ride) {
  if (!ride.is_object()) return std::nullopt;
  const std::optional<map::RoutePoint> pickup = json_point(ride, "pickup");
  const std::optional<map::RoutePoint> target = json_point(ride, "target");
  if (!pickup || !target) return std::nullopt;
  return OfferKey{json_text(ride, "id"), json_text(ride, "offer"), *pickup, *target};
}

}  // namespace

// Works only on its arguments, so it can run off the main thread. If the trip has no route, the
// exception leaves before the approach is tried.
OfferRoads search_offer_roads(const map::RoadNetwork& network,
                              const std::optional<map::RoutePoint>& driver,
                              const map::RoutePoint& pickup, const map::RoutePoint& target) {
  OfferRoads roads;
  roads.trip = simplified(network.route(pickup, target));
  if (driver) {
    const map::RoadRoute approach = network.route(*driver, pickup);
    // Measured on the full route, before simplifying, which cuts corners and would shorten it.
    roads.approach_m = approach.total_distance_m();
    roads.approach = simplified(approach);
  }
  return roads;
}

// Finds the scale and offsets that centre the points. The margins are 19 pixels at each side and
// 14 above and below. For points (100, 100) and (300, 200) on a canvas of 438 by 228 the scale is
// min(400 / 200, 200 / 100) = 2 and the offsets are -181 and -186, so the first point lands at
// (19, 14).
OfferView fit_offer_view(std::span<const map::RoutePoint> map_points, int width, int height) {
  double left = std::numeric_limits<double>::infinity();
  double top = left;
  double right = -left;
  double bottom = -left;
  for (const map::RoutePoint& point : map_points) {
    left = std::min(left, point[0]);
    right = std::max(right, point[0]);
    top = std::min(top, point[1]);
    bottom = std::max(bottom, point[1]);
  }
  // Without points the bounds are still infinite, and their sum in the offsets would be no number.
  if (map_points.empty()) left = right = top = bottom = 0;
  const double w = width;
  const double h = height;
  // The 12 keeps points that lie on or near each other from dividing by zero or zooming in without
  // limit; the 1.0 keeps the scale positive on a tiny canvas.
  const double scale = std::min(std::max(1.0, w - 38) / std::max(12.0, right - left),
                                std::max(1.0, h - 28) / std::max(12.0, bottom - top));
  return {scale, w / 2 - (left + right) / 2 * scale, h / 2 - (top + bottom) / 2 * scale};
}

OfferPreview::OfferPreview(host::Host& app) : app_(app) {
  // Without a map host images_ stays null, and draw shows the offer on the plain background.
  if (const map::TaxiMapHost* maps = app_.taxi_map_host()) {
    images_ = std::make_unique<map::TaxiMapImages>(*maps);
  }
}

double OfferPreview::world_units_per_meter() const {
  const core::Json& config = app_.config();
  const auto gps = config.find("gps");
  if (gps == config.end() || !gps->is_object()) return 100;
  const auto units = gps->find("world_units_per_meter");
  if (units == gps->end() || !units->is_number()) return 100;
  const double value = units->get<double>();
  // The GPS refuses such a scale when it starts; the straight line must not become infinite.
  return std::isfinite(value) && value > 0 ? value : 100;
}

// A ride already selected keeps the driver position of its first select, so later movement changes
// nothing here. A ride without a usable key leaves the earlier offer in place.
void OfferPreview::select(const core::Json& ride,
                          const std::optional<std::pair<double, double>>& driver) {
  std::optional<OfferKey> key = offer_key(ride);
  if (key && key != key_) {
    key_ = std::move(key);
    ++generation_;
    ++revision_;
    driver_.reset();
    if (driver) driver_ = map::RoutePoint{driver->first, driver->second};
    // Copies of their own, since poll may clear key_ while draw still needs the points.
    pickup_ = key_->pickup;
    target_ = key_->target;
    approach_m_.reset();
    if (driver_) {
      // The straight-line distance serves until the search brings the one by road: 5000 world
      // units at 100 per meter give 50 m.
      approach_m_ = std::hypot((*driver_)[0] - (*pickup_)[0], (*driver_)[1] - (*pickup_)[1]) /
                    world_units_per_meter();
    }
    // With empty legs, paint draws dashed straight lines, so the previous offer's roads are not
    // shown for the new one.
    approach_.clear();
    trip_.clear();
    requested_ = false;
    // The road network is built for the preview whatever the GPS's own mode.
    if (gps::GPSController* gps = app_.gps()) gps->ensure_network(true);
  }
  // Outside the block above, so selecting the same offer again retries a search that found no road
  // network yet.
  start_roads();
}

void OfferPreview::start_roads() {
  // One search runs at a time, and each selected offer is searched once, even if no route is
  // found.
  if (closed_ || !key_ || requested_ || running_) return;
  gps::GPSController* gps = app_.gps();
  if (gps == nullptr) return;
  std::shared_ptr<const map::RoadNetwork> network = gps->state().network;
  if (!network) return;  // still building or failed: a later select or poll tries again
  running_ = true;
  requested_ = true;
  // The search gets copies of the points and a share of the network, and the answer goes into the
  // queue. No step uses `this`, so the preview may go away meanwhile.
  core::run_worker(
      WORKER_NAME,
      [network, driver = driver_, pickup = *pickup_, target = *target_]() -> std::optional<OfferRoads> {
        try {
          return search_offer_roads(*network, driver, pickup, target);
        } catch (const core::ValueError&) {
          return std::nullopt;  // no route on the pickup's roads, or a point that is no point
        }
      },
      [](const std::exception_ptr&) { return std::optional<OfferRoads>(); },
      [events = events_, generation = generation_](std::optional<OfferRoads> roads) {
        events->push({generation, std::move(roads)});
      });
}

// Returns true when an answer for the current offer came in, also one without roads, so the caller
// can refresh.
bool OfferPreview::poll(const core::Json& ride) {
  bool changed = false;
  if (key_) {
    const bool shown = ride.is_object() && json_text(ride, "state") == "offered" &&
                       json_text(ride, "id") == key_->ride_id &&
                       json_text(ride, "offer") == key_->offer_id;
    if (!shown) {
      // Clearing the key lets the same offer count as new if it comes back, and the raised
      // generation voids a search still running for it.
      key_.reset();
      ++generation_;
    }
  }
  while (std::optional<OfferRoadsEvent> event = events_->try_pop()) {
    // Cleared for stale answers too. If B is selected while A is being searched, B has to wait;
    // A's answer is discarded here, and start_roads below then begins the search for B.
    running_ = false;
    if (event->generation != generation_ || closed_) continue;
    // Without roads the straight distance and the dashed lines stay.
    if (event->roads) {
      approach_m_ = event->roads->approach_m;
      approach_ = std::move(event->roads->approach);
      trip_ = std::move(event->roads->trip);
    }
    ++revision_;
    changed = true;
  }
  start_roads();
  return changed;
}

// Creates the canvas one pixel wide and lets packing stretch it; the resulting <Configure> event
// brings the first drawing at the real width.
tk::Canvas OfferPreview::mount(const tk::Widget& parent, int height) {
  tk::Canvas canvas = tk::Canvas::create(
      app_.interp(), tk::child_path(parent, "offer_map"),
      {"-bg", CANVAS_BACKGROUND, "-height", height, "-width", 1, "-highlightthickness", 0});
  tk::pack(canvas, {"-fill", "x", "-pady", 5});
  // The binding can outlive the preview, so it checks a weak token before touching `this`.
  canvas.bind("<Configure>", [this, alive = std::weak_ptr<const bool>(alive_)] {
    if (alive.lock()) draw();
  });
  canvas_ = canvas;
  photo_.reset();
  // A new canvas is empty, so it must be painted even when size and offer equal those of the last
  // one.
  draw_key_.reset();
  return canvas;
}

// Keeps the offer and its roads, so a later mount can show them again.
void OfferPreview::detach() {
  canvas_.reset();
  photo_.reset();
  draw_key_.reset();
}

// Final: closed_ stops new searches and makes poll discard answers that still arrive.
void OfferPreview::close() {
  closed_ = true;
  ++generation_;
  detach();
  if (images_) images_->clear();
}

// May be called at any time; without a canvas or a first offer it does nothing.
void OfferPreview::draw() {
  if (!canvas_ || !canvas_->exists() || !pickup_) return;
  const tk::Canvas canvas = *canvas_;
  const map::SharedImage source = images_ ? images_->source() : nullptr;
  tk::Interp& interp = app_.interp();
  const int width = std::max(1, static_cast<int>(tk::winfo(interp, "width", canvas.path()).to_int()));
  const int height =
      std::max(1, static_cast<int>(tk::winfo(interp, "height", canvas.path()).to_int()));
  DrawKey key{width, height, source, revision_, key_};
  if (draw_key_ == key) return;
  // Remembered before drawing: a drawing that fails part-way is not repeated on every refresh.
  draw_key_ = std::move(key);
  paint(canvas, source, width, height);
}

void OfferPreview::paint(const tk::Canvas& canvas, const map::SharedImage& source, int width,
                         int height) {
  std::optional<map::MapCalibration> calibration;
  try {
    calibration = map::MapCalibration::from_json(app_.config().at("calibration"));
  } catch (const std::exception&) {
    calibration.reset();
  }
  const double map_width = source ? source->cols : NO_MAP_SIZE;
  const double map_height = source ? source->rows : NO_MAP_SIZE;
  // Turns world coordinates into map pixels. It dereferences the calibration, so the first call
  // must follow the check below.
  const auto xy = [&](const map::RoutePoint& point) {
    const map::MapPoint uv = map::world_uv(point[0], point[1], *calibration);
    return map::RoutePoint{uv.u * map_width, uv.v * map_height};
  };

  std::vector<map::RoutePoint> fitted;
  try {
    if (!calibration) throw core::ValueError("no calibration");
    fitted.push_back(xy(*pickup_));
    fitted.push_back(xy(*target_));
    if (driver_) fitted.push_back(xy(*driver_));
    // The roads count in the fit as well, so a detour beyond the two pins stays on the canvas.
    for (const auto* leg : {&approach_, &trip_}) {
      for (const map::RoutePoint& point : *leg) fitted.push_back(xy(point));
    }
  } catch (const std::exception&) {
    // Without a usable calibration nothing of the offer can be placed.
    canvas.delete_items("all");
    return;
  }
  const OfferView view = fit_offer_view(fitted, width, height);
  const auto project = [&](const map::RoutePoint& point) {
    const map::RoutePoint at = xy(point);
    return map::RoutePoint{at[0] * view.scale + view.offset_x, at[1] * view.scale + view.offset_y};
  };

  canvas.delete_items("all");
  if (source) {
    // Uses the same scale and offsets as `project`, which is what keeps the lines and pins on
    // their places on the map.
    map::render_viewport(*source, {width, height, view.offset_x, view.offset_y, view.scale, 0.0},
                         map::parse_colour(OUTSIDE_MAP).scalar(), pixels_);
    // The Tk image is kept between drawings and made anew only when the canvas size changes.
    if (!photo_ || photo_->width() != width || photo_->height() != height) {
      photo_.emplace(app_.interp(), width, height);
    }
    photo_->put(tk::PixelFormat::rgb,
                {pixels_.data, pixels_.step * static_cast<std::size_t>(pixels_.rows)}, width,
                height, static_cast<int>(pixels_.step));
    // Created first because Tk stacks later items above earlier ones: map, lines, pins, then the
    // driver.
    canvas.create_item(tk::ItemKind::image, {0, 0},
                       {"-anchor", "nw", "-image", photo_->name(), "-tags", MAP_TAGS});
  }

  const auto line = [&](const std::vector<map::RoutePoint>& points, std::string_view colour,
                        bool dashed) {
    // A Tk line needs at least two points.
    if (points.size() < 2) return;
    tk::Coords coords;
    coords.reserve(points.size() * 2);
    for (const map::RoutePoint& point : points) {
      const map::RoutePoint at = project(point);
      coords.push_back(at[0]);
      coords.push_back(at[1]);
    }
    if (dashed) {
      canvas.create_item(tk::ItemKind::line, coords,
                         {"-fill", colour, "-width", 3, "-dash", tk::make_list({4, 3}), "-tags",
                          GAP_TAGS});
    } else {
      canvas.create_item(tk::ItemKind::line, coords,
                         {"-fill", colour, "-width", 3, "-tags", ROAD_TAGS});
    }
  };
  // A road leg runs between the road points the search chose; dashes show the off-road ends.
  const auto leg = [&](const map::RoutePoint& start, const map::RoutePoint& end,
                       const std::vector<map::RoutePoint>& road, std::string_view colour) {
    // No road found, or none yet: the whole leg is one dashed line.
    if (road.empty()) {
      line({start, end}, colour, true);
      return;
    }
    line(road, colour, false);
    // For a start at (0, 0) and a road that begins at (5, 0), a dashed piece joins the two; if
    // they are equal, none is drawn.
    if (start != road.front()) line({start, road.front()}, colour, true);
    if (road.back() != end) line({road.back(), end}, colour, true);
  };
  if (driver_) leg(*driver_, *pickup_, approach_, APPROACH_COLOUR);
  leg(*pickup_, *target_, trip_, TRIP_COLOUR);

  // Tk reads a negative font size as pixels, so the letters keep their proportion to the pins,
  // which are also sized in pixels.
  const tk::Obj font = tk::font_value(app_.interp(), {"Segoe UI", -10, true});
  const map::RoutePoint pickup_at = project(*pickup_);
  const map::RoutePoint target_at = project(*target_);
  for (const auto& [at, fill, letter] : {std::tuple{pickup_at, TRIP_COLOUR, "P"},
                                         std::tuple{target_at, DROP_OFF_COLOUR, "D"}}) {
    const double x = at[0];
    const double y = at[1];
    canvas.create_item(tk::ItemKind::oval,
                       {x - PIN_RADIUS, y - PIN_RADIUS, x + PIN_RADIUS, y + PIN_RADIUS},
                       {"-fill", fill, "-outline", INK, "-width", 2, "-tags", PIN_TAGS});
    canvas.create_item(tk::ItemKind::text, {x, y},
                       {"-text", letter, "-fill", INK, "-font", font, "-tags", PIN_TAGS});
  }

  if (!driver_) return;
  const map::RoutePoint driver_at = project(*driver_);
  double x = driver_at[0];
  double y = driver_at[1];
  const auto near = [&](const map::RoutePoint& pin) {
    return std::hypot(x - pin[0], y - pin[1]) < DOT_CLEARANCE;
  };
  // A dot 5 pixels right of a pin at (100, 100) moves from (105, 100) to (123, 118), and a thin
  // line leads back to its true place. On a canvas 200 wide, a dot at x = 190 would move to 208
  // and is held at 193.
  if (near(pickup_at) || near(target_at)) {
    x = std::min(width - DOT_MARGIN, std::max(DOT_MARGIN, x + DOT_CLEARANCE));
    y = std::min(height - DOT_MARGIN, std::max(DOT_MARGIN, y + DOT_CLEARANCE));
    canvas.create_item(tk::ItemKind::line, {driver_at[0], driver_at[1], x, y},
                       {"-fill", APPROACH_COLOUR, "-width", 1, "-tags", DRIVER_TAGS});
  }
  canvas.create_item(tk::ItemKind::oval,
                     {x - DOT_RADIUS, y - DOT_RADIUS, x + DOT_RADIUS, y + DOT_RADIUS},
                     {"-fill", APPROACH_COLOUR, "-outline", INK, "-width", 1, "-tags", DRIVER_TAGS});
}

}  // namespace wendral::rides
