// The race map of the detail page (read-only) and the builder (a click adds a checkpoint): the
// host's composited map under a free camera, the course, the run's next gate and the runner.
// The base picture is resampled only when the view changes, the markers only when they change.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "core/numbers.h"
#include "map/coordinates.h"
#include "map/viewport_render.h"
#include "races/race_client.h"
#include "races/races_app.h"
#include "races/races_app_parts.h"
#include "tk/fonts.h"

namespace wendral::races {
namespace {

// Two tags let the markers be deleted and drawn again while the base picture stays.
constexpr std::string_view BASE_TAG = "base";
constexpr std::string_view MARKERS_TAG = "markers";
constexpr std::string_view NEXT_GATE = "#ff9c6e";
constexpr std::string_view RUNNER = "#52cfff";
// The sum must exceed this value: moving by (3, 1) gives 4 and is still a click, (3, 2) gives 5
// and is a drag.
constexpr double DRAG_THRESHOLD = 4.0;  // pixels (|dx| + |dy|) before a press becomes a drag
constexpr double GATE_RADIUS_PX = 9.0;
constexpr double RUNNER_RADIUS_PX = 5.0;

// Seventeen significant digits tell any two doubles apart, so even the smallest camera move
// changes a key.
std::string number_key(double value) { return core::general_text(value, 17); }

}  // namespace

// Used by both pages; `editable` decides whether map_release() may add a point. The event handlers
// only pass on coordinates, while the view itself lives in camera_ and outlasts the canvas.
void RacesApp::map_panel(const tk::Widget& parent, bool editable) {
  // Only the height comes from this: a page width of 550 gives 485, 200 is raised to 150 and 800
  // is capped at 600. The width follows the parent through the pack fill.
  const int size = std::min(600, std::max(150, width_ - 65));
  const tk::Canvas canvas =
      tk::Canvas::create(host_.interp(), tk::child_path(parent, "map"),
                         {"-bg", BG, "-height", size, "-highlightthickness", 0});
  tk::pack(canvas, {"-fill", "x", "-pady", 8});
  map_widget_ = canvas;
  map_editable_ = editable;
  // The new canvas is empty, so keys left from an earlier one must not make draw_map() or
  // map_markers() skip their work.
  map_key_.reset();
  markers_key_.reset();
  // Tk reports the real size through this event, so the picture is drawn once the canvas has been
  // laid out and again after each resize.
  canvas.bind("<Configure>", [this](const tk::Event&) {
    draw_map();
    return tk::Flow::proceed;
  });
  canvas.bind("<MouseWheel>", [this](const tk::Event& event) {
    map_wheel(event.x, event.y, event.delta);
    return tk::Flow::stop;
  });
  canvas.bind("<ButtonPress-1>", [this](const tk::Event& event) {
    map_press(event.x, event.y);
    return tk::Flow::proceed;
  });
  canvas.bind("<B1-Motion>", [this](const tk::Event& event) {
    map_motion(event.x, event.y);
    return tk::Flow::proceed;
  });
  canvas.bind("<ButtonRelease-1>", [this](const tk::Event& event) {
    map_release(event.x, event.y);
    return tk::Flow::proceed;
  });
}

// Works in two stages with a key each: the base picture under map_key_, then the markers under
// markers_key_. It can be called often, since unchanged keys skip the drawing.
void RacesApp::draw_map() {
  if (!map_widget_ || !map_widget_->exists()) return;
  const tk::Canvas& canvas = *map_widget_;
  const map::SharedImage source = map_images_ ? map_images_->source() : nullptr;
  if (!source) {
    // "loading" serves as a key of its own: the notice is drawn once, and map_markers() stays away
    // while it stands.
    if (map_key_ != "loading") {
      map_key_ = "loading";
      map_photo_.reset();
      canvas.delete_items("all");
      canvas.create_item(tk::ItemKind::text, {10, 20},
                         {"-text", "Map image is loading\u2026", "-anchor", "w", "-fill", MUTED});
    }
    return;
  }
  tk::Interp& tcl = host_.interp();
  // Clamped to one pixel so that a canvas without a usable size never asks for an empty picture.
  const int width = std::max<int>(1, tk::winfo(tcl, "width", canvas.path()).to_int());
  const int height = std::max<int>(1, tk::winfo(tcl, "height", canvas.path()).to_int());
  // Must precede the key, which contains the camera's scale and offset as they stand after the
  // resize.
  camera_.resize({double(source->cols), double(source->rows)}, {double(width), double(height)});
  // The source enters by identity: a reload or a layer switch is a new image.
  const std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(source.get())) + "|" +
                          std::to_string(width) + "x" + std::to_string(height) + "|" +
                          number_key(camera_.scale) + "|" + number_key(camera_.offset.x) + "," +
                          number_key(camera_.offset.y);
  if (map_key_ != key) {
    map_key_ = key;
    // Only the part in view is resampled, straight into a viewport-sized picture.
    map::render_viewport(*source, {width, height, camera_.offset.x, camera_.offset.y,
                                   camera_.scale, 0.0},
                         cv::Scalar(0, 0, 0), map_pixels_);
    // The photo is reused while the size stays the same, as when panning, and only its pixels are
    // replaced.
    if (!map_photo_ || map_photo_->width() != width || map_photo_->height() != height)
      map_photo_.emplace(tcl, width, height);
    // The row step is passed along with the width, so padding bytes at the end of a row would not
    // shift the picture.
    map_photo_->put(tk::PixelFormat::rgb,
                    {map_pixels_.data, map_pixels_.step * static_cast<std::size_t>(map_pixels_.rows)},
                    width, height, static_cast<int>(map_pixels_.step));
    // Deleting everything takes the markers along, so their key is dropped too and the call to
    // map_markers() below draws them afresh.
    canvas.delete_items("all");
    markers_key_.reset();
    canvas.create_item(tk::ItemKind::image, {0, 0},
                       {"-image", map_photo_->name(), "-anchor", "nw", "-tags", BASE_TAG});
    canvas.lower(std::string(BASE_TAG));
  }
  map_markers();
}

// Called from draw_map() and directly from add_point() and undo(). It does nothing until a base
// picture is drawn, because the markers are placed through the camera that picture was made with.
void RacesApp::map_markers() {
  if (!map_widget_ || !map_widget_->exists() || !map_key_ || *map_key_ == "loading") return;
  const std::shared_ptr<const cv::Mat> image = host_.source_image();
  if (!image) return;
  // The builder shows the course being laid out; otherwise the loaded race's checkpoints are
  // shown, or none when the record has no such member.
  const core::Json shown = page_ == "create" ? points_
                           : detail_ && detail_->contains("checkpoints")
                               ? (*detail_)["checkpoints"]
                               : core::Json::array();
  const std::string type = page_ == "create" ? form_text("type")
                           : detail_           ? detail_->value("type", std::string())
                                               : std::string();
  const std::optional<Position> runner = position();
  std::ostringstream key;
  key << *map_key_ << "|" << type;
  for (const core::Json& gate : shown)
    key << "|" << number_key(gate["x"].get<double>()) << "," << number_key(gate["y"].get<double>())
        << "," << number_key(gate["radius"].get<double>());
  // "-" for no run keeps that case apart from a run whose next gate is 0.
  key << "|next:" << (run_ ? std::to_string(run_->next()) : "-");
  if (runner) key << "|at:" << number_key(runner->x) << "," << number_key(runner->y);
  if (markers_key_ == key.str()) return;
  markers_key_ = key.str();

  const tk::Canvas& canvas = *map_widget_;
  canvas.delete_items(std::string(MARKERS_TAG));
  std::optional<map::MapCalibration> calibration;
  try {
    calibration = map::MapCalibration::from_json(host_.config().at("calibration"));
  } catch (const std::exception&) {
    return;  // no usable calibration: nothing can be placed
  }
  // Goes from world position to a fraction of the picture, to image pixels, to canvas pixels: u =
  // 0.25 on a picture 4,000 pixels wide is pixel 1,000, which the camera then projects. A position
  // that cannot be converted gives nullopt.
  const auto screen = [&](double x, double y) -> std::optional<map::Point2> {
    try {
      const map::MapPoint uv = map::world_uv(x, y, *calibration);
      return camera_.project(uv.u * image->cols, uv.v * image->rows);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // All gates are projected before anything is drawn, so one that cannot be placed ends the
  // drawing without leaving a partial course.
  tk::Coords projected;
  for (const core::Json& gate : shown) {
    const std::optional<map::Point2> at = screen(gate["x"].get<double>(), gate["y"].get<double>());
    if (!at) return;
    projected.push_back(at->x);
    projected.push_back(at->y);
  }
  // Coordinates lie flat as x, y pairs, so four values are two gates, the least that makes a line.
  // A circuit repeats the first pair to close the loop: three gates become eight values.
  if (projected.size() >= 4) {
    tk::Coords line = projected;
    if (type == "circuit") {
      line.push_back(projected[0]);
      line.push_back(projected[1]);
    }
    canvas.create_item(tk::ItemKind::line, line,
                       {"-fill", ACCENT, "-width", 2, "-tags", MARKERS_TAG});
  }
  // A negative font size means pixels in Tk, so the digits keep their size beside the circles,
  // which are measured in pixels too.
  const tk::Obj number_font = tk::font_value(host_.interp(), {"Segoe UI", -11, true});
  for (std::size_t i = 0; i * 2 < projected.size(); ++i) {
    const double x = projected[i * 2];
    const double y = projected[i * 2 + 1];
    // Gate indices start at 0 and the printed numbers at 1: next() == 2 highlights the circle
    // marked 3.
    const bool next = run_ && run_->next() == i;
    canvas.create_item(tk::ItemKind::oval,
                       {x - GATE_RADIUS_PX, y - GATE_RADIUS_PX, x + GATE_RADIUS_PX,
                        y + GATE_RADIUS_PX},
                       {"-fill", BG, "-outline", next ? NEXT_GATE : ACCENT, "-width", 2, "-tags",
                        MARKERS_TAG});
    canvas.create_item(tk::ItemKind::text, {x, y},
                       {"-text", std::to_string(i + 1), "-fill", INK, "-font", number_font,
                        "-tags", MARKERS_TAG});
  }
  // Drawn last so that the runner lies above the line and the gates.
  if (runner) {
    if (const std::optional<map::Point2> at = screen(runner->x, runner->y)) {
      canvas.create_item(tk::ItemKind::oval,
                         {at->x - RUNNER_RADIUS_PX, at->y - RUNNER_RADIUS_PX,
                          at->x + RUNNER_RADIUS_PX, at->y + RUNNER_RADIUS_PX},
                         {"-fill", RUNNER, "-outline", INK, "-tags", MARKERS_TAG});
    }
  }
}

// One notch is a delta of 120 and zooms by 1.0 about the pointer. The division keeps fractions, so
// a touchpad's delta of 30 zooms by 0.25, whereas page scrolling needs whole notches.
void RacesApp::map_wheel(double x, double y, double delta) {
  const std::shared_ptr<const cv::Mat> image = host_.source_image();
  if (!image || !map_widget_ || !map_widget_->exists()) return;
  tk::Interp& tcl = host_.interp();
  const double width = std::max<double>(1, tk::winfo(tcl, "width", map_widget_->path()).to_int());
  const double height = std::max<double>(1, tk::winfo(tcl, "height", map_widget_->path()).to_int());
  camera_.zoom_at(x, y, delta / 120.0, {double(image->cols), double(image->rows)},
                  {width, height});
  draw_map();
}

void RacesApp::map_press(double x, double y) { map_drag_ = MapDrag{x, y, false}; }

// Pans by the distance since the stored point, which moves along with each step. Below the
// threshold that point stays at the press: from (100, 100), a move to (103, 101) does nothing and
// a following move to (104, 102) pans by (4, 2), so no distance is lost.
void RacesApp::map_motion(double x, double y) {
  if (!map_drag_) return;
  const double dx = x - map_drag_->x;
  const double dy = y - map_drag_->y;
  if (!map_drag_->moved && std::abs(dx) + std::abs(dy) <= DRAG_THRESHOLD) return;
  camera_.pan(dx, dy);
  map_drag_ = MapDrag{x, y, true};
  draw_map();
}

// The press is copied and cleared first, so each early return also ends the drag. Only a press
// that never became a drag, on an editable map, goes on to add a point.
void RacesApp::map_release(double x, double y) {
  const std::optional<MapDrag> press = map_drag_;
  map_drag_.reset();
  const std::shared_ptr<const cv::Mat> image = host_.source_image();
  if (!map_editable_ || !press || press->moved || !image) return;
  const map::Point2 at = camera_.unproject(x, y);
  // The camera can show space beside the picture; a click there has no place on the map and is
  // dropped.
  if (at.x < 0 || at.y < 0 || at.x > image->cols || at.y > image->rows) return;
  map::WorldPoint world;
  try {
    // The reverse of the path map_markers() uses: image pixel 1,000 of 4,000 is u = 0.25, which
    // the calibration turns into a world position.
    world = map::uv_world(at.x / image->cols, at.y / image->rows,
                          map::MapCalibration::from_json(host_.config().at("calibration")));
  } catch (const std::exception&) {
    return;
  }
  // The radius and course limit are checked there, so a click can still end in a message on the
  // status line.
  add_point(world.x, world.y);
}

// ---- Checkpoint navigation ----

void RacesApp::navigate() {
  // Without a run, or with one that has no gate left, the target is the start at index 0.
  std::size_t target = 0;
  if (run_ && run_->gate() != nullptr) target = run_->next();
  set_navigation(target);
  host_.open_phone_app("maps");
}

// `index` counts from 0 in the course points and must lie within them. Returns false, with the
// current destination unchanged, when no race is loaded, the app is unavailable or there is no GPS
// controller.
bool RacesApp::set_navigation(std::size_t index) {
  if (!detail_ || !available()) return false;
  gps::GPSController* gps = host_.gps();
  if (gps == nullptr) return false;
  const core::Json points = course_points(*detail_);
  const core::Json& gate = points.at(index);
  std::string title;
  // Gate 0 has three roles: the start without a run, the finish on the last lap, and the lap line
  // before that. With 3 laps, laps 1 and 2 give "Race lap line" and lap 3 "Race finish". On a
  // course that is no circuit the last point is the finish.
  if (index == 0) {
    title = !run_ ? "Race start" : run_->lap() >= run_->laps() ? "Race finish" : "Race lap line";
  } else if (run_ && !run_->circuit() && index + 1 == points.size()) {
    title = "Race finish";
  } else {
    // The start is not counted, so index 2 reads "Race checkpoint 2".
    title = "Race checkpoint " + std::to_string(index);
  }
  auto destination = std::make_shared<api::Destination>();
  destination->id = "race-" + selected_.value_or("") + "-" + std::to_string(index);
  destination->label = title + " \u00b7 " + parts::shown_member(*detail_, "name", "Race");
  destination->x = gate["x"].get<double>();
  destination->y = gate["y"].get<double>();
  destination->name = title;
  // The same object is kept here and handed to the GPS, which is what owns_navigation() compares.
  nav_destination_ = destination;
  gps->select_waypoint(destination);
  return true;
}

// Compares the shared object and not its contents: another destination at the same coordinates is
// not the race's own.
bool RacesApp::owns_navigation() const {
  const gps::GPSController* gps = host_.gps();
  return nav_destination_ && gps != nullptr && gps->state().destination == nav_destination_;
}

void RacesApp::clear_navigation() {
  // Only the race's own destination is taken back; one the user chose meanwhile stays.
  if (owns_navigation()) host_.gps()->clear();
  // Forgotten in either case, so a destination the user picked is not taken for the race's later.
  nav_destination_.reset();
}

}  // namespace wendral::races
