// The map view: background loading, the follow and free cameras, the coalesced render with its two
// caches, the player markers, the HUD hand-over, notices, and the pointer handling with the
// context menu.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "api/snapshot_freshness.h"
#include "app/app_config.h"
#include "app/host_diagnostics.h"
#include "app/zorazar.h"
#include "core/json_values.h"
#include "core/mailbox.h"
#include "core/release_features.h"
#include "core/unicode_text.h"
#include "core/worker.h"
#include "map/map_orientation.h"
#include "map/zone_overlay.h"
#include "messaging/messages_app.h"
#include "overlay/hotkey_bindings.h"
#include "overlay/tray_menu.h"
#include "races/races_app.h"
#include "rides/rovik_app.h"
#include "shop/phone_supplies.h"
#include "tk/fonts.h"

namespace wendral::app {

namespace {

// Each new request restarts this wait, so requests closer together than 16 ms push the render back
// until they pause.
constexpr int RENDER_DELAY_MS = 16;
// Canvas pixels beyond each edge within which a marker is still made, so that an icon whose centre
// has just left the canvas does not vanish while part of it would show.
constexpr int MARKER_MARGIN = 16;
constexpr double FALLBACK_CENTRE = 9600;  // world x and y shown before any position

// A position marked stale; a record without the mark counts as current.
bool stale(const api::PlayerRecord& record) {
  return record.position_current.has_value() && !*record.position_current;
}

// The fields the heading-up rotation reads, as the record it takes.
core::Json rotation_record(const api::PlayerRecord* record) {
  // No record gives an empty object rather than null, so the rotation code is handed an object in
  // both cases.
  if (record == nullptr) return core::Json::object();
  core::Json fields = {{"x", record->x}, {"y", record->y}, {"yaw", record->yaw}};
  // The key is left out when the freshness is unknown, which keeps "not told" apart from "not
  // current".
  if (record->position_current) fields["position_current"] = *record->position_current;
  return fields;
}

// Runs of white space collapsed to one space, none at the ends.
std::string single_spaced(std::string_view text) {
  // A gap is only remembered here and written before the next visible character. Leading space
  // finds the output still empty and trailing space has no character after it, so neither is
  // written: "  a \t b " gives "a b", and text of nothing but white space gives an empty string.
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

const std::vector<std::string>& vehicle_kinds() {
  static const std::vector<std::string> kinds{"car",   "sidecar", "boat",        "motorcycle",
                                              "plane", "atv",     "wheelbarrow", "bicycle"};
  return kinds;
}

// A kind outside the list, an empty one included, becomes "car", so the marker cache and the HUD
// are handed one of the eight listed names.
std::string vehicle_kind(const std::string& kind) {
  return std::find(vehicle_kinds().begin(), vehicle_kinds().end(), kind) != vehicle_kinds().end()
             ? kind
             : "car";
}

}  // namespace

// ---- Loading ----

void Zorazar::load_default_map() {
  // A map_image that is absent or not a string becomes an empty path and takes the same branch as
  // a file that is not there.
  const auto it = config_.find("map_image");
  const std::string path = it != config_.end() && it->is_string() ? it->get<std::string>() : "";
  std::error_code error;
  // The overload with an error code does not throw, so a path the file system cannot examine ends
  // in the notice too.
  if (path.empty() || !std::filesystem::exists(path, error)) {
    show_notice("Map asset missing \u00b7 Check assets/maps");
    return;
  }
  load_map(path);
}

// Starts a load and returns at once. The outcome travels through the mailbox to poll_map, and the
// present map stays on show until a new image has arrived there.
void Zorazar::load_map(const std::filesystem::path& path) {
  status_ = "Loading map\u2026";
  // Each load gets its own number, which its result carries back. If load 5 starts while load 4 is
  // still running, the result of 4 no longer equals map_generation_ and poll_map drops it,
  // whichever finishes first.
  const std::uint64_t generation = ++map_generation_;
  // The path, the layers and the rotation are captured as values before the worker starts, so the
  // job reads neither config_ nor any other member.
  core::run_worker(
      "wendral-map",
      [path, generation, layers = core::json_member_or_null(config_, "layers"),
       rotation = map_rotation_degrees(config_)] {
        return load_map_images(path, layers, rotation, generation);
      },
      [generation](const std::exception_ptr& error) {
        // An exception in the job becomes a result without an image; poll_map reads the null image
        // as failure and shows the message.
        return MapLoadResult{generation, nullptr, {}, core::error_message(error)};
      },
      [results = map_results_](MapLoadResult result) {
        // The callback holds its own copy of map_results_ instead of this, so handing over a
        // result does not touch the Zorazar object.
        results->queue.try_push(std::move(result));
      });
}

// Takes at most one result per call and does nothing when the mailbox is empty, so it has to be
// called repeatedly for a load to finish. Exceptions are recorded here and do not reach the
// caller, including those from the render.
void Zorazar::poll_map() {
  if (closed_) return;
  try {
    if (std::optional<MapLoadResult> result = map_results_->queue.try_pop()) {
      if (result->generation == map_generation_) {
        // A failed load changes the status text only; the previous image, layers and caches remain
        // in use.
        if (!result->image) {
          status_ = "Map error: " + result->error;
        } else {
          source_image_ = std::move(result->image);
          map_layers_ = std::move(result->layers);
          // The old map's composite goes now, not after the new one is built beside it.
          composite_.release();
          composite_key_.reset();
          viewport_key_.reset();
          render();
          // An image together with an error text means that the map itself loaded but something
          // about its layers did not, so the map is shown and the text becomes a warning.
          if (!result->error.empty()) status_ = "Layer warning: " + result->error;
        }
      }
    }
  } catch (const std::exception& error) {
    record_fault("error.tk_callback", error);
  }
}

// ---- Cameras ----

const map::MapCalibration& Zorazar::calibration() const {
  // Read once: the configuration stays as it was read, and the map asks for every point it draws.
  if (!calibration_) calibration_ = map::MapCalibration::from_json(config_.at("calibration"));
  return *calibration_;
}

double Zorazar::canvas_width() const {
  return static_cast<double>(tk::window_width(interp_, canvas_.path()));
}

double Zorazar::canvas_height() const {
  return static_cast<double>(tk::window_height(interp_, canvas_.path()));
}

// Sets map_rotation_, scale_ and offset_, which world_pixel, map_world_point and the viewport key
// read afterwards. It needs source_image_ to be set, and has to run before anything is placed on
// the map in the same render.
void Zorazar::update_camera() {
  const double w = source_image_->cols;
  const double h = source_image_->rows;
  const map::MapCalibration& cal = calibration();
  const api::PlayerRecord* record = tracked_record();
  map_rotation_ = settings_.player_up ? map::player_rotation(rotation_record(record), cal, {w, h},
                                                             yaw_offset_degrees(config_))
                                      : 0.0;
  const double cw = canvas_width();
  const double ch = canvas_height();
  // The free camera ignores the player's position and returns early, so last_center_ keeps the
  // last centre of the follow camera for the return to it.
  if (full_mode_) {
    const map::Size2 viewport{std::max(1.0, cw), std::max(1.0, ch)};
    if (full_camera_needs_fit_) {
      // The screen inside the unfolded frame once the window has settled at its rectangle: a
      // window-sized target would never equal the canvas, and every update would fit again.
      const map::Size2 target = [&] {
        if (!full_map_rectangle_ || !phone_shell_) return viewport;
        const phone::ScreenSize screen = phone_shell_->viewport_size(
            full_map_rectangle_->width, full_map_rectangle_->height, true);
        return map::Size2{static_cast<double>(screen.width), static_cast<double>(screen.height)};
      }();
      // During the animation the map is fitted to whatever size the canvas has at the moment, and
      // the flag stays set, so the fit is repeated until the canvas equals the target. From then
      // on resize takes over and the user's pan and zoom are no longer replaced by a fit.
      full_camera_.reset({w, h}, map_animating_ ? viewport : target);
      full_camera_needs_fit_ = map_animating_ || !(viewport == target);
    } else {
      full_camera_.resize({w, h}, viewport);
    }
    scale_ = full_camera_.scale;
    offset_ = {full_camera_.offset.x, full_camera_.offset.y};
    return;
  }
  const double units = follow_world_units_per_pixel(config_);
  // Screen pixels per image pixel: the world width over the image width gives world units per
  // image pixel, and dividing by the world units per screen pixel gives the scale. With 19200
  // units across 4800 image pixels and 2 units per screen pixel, 19200 / 4800 / 2 = 2.
  scale_ = std::fabs(cal.right - cal.left) / w / units;
  map::MapPoint centre;
  // The centre is the tracked player if the position is current, else the last centre used, else
  // the fixed fallback. A position going stale therefore freezes the view where it was instead of
  // making it jump.
  if (record != nullptr && !stale(*record)) {
    centre = map::world_uv(record->x, record->y, cal);
  } else if (last_center_) {
    centre = *last_center_;
  } else {
    centre = map::world_uv(FALLBACK_CENTRE, FALLBACK_CENTRE, cal);
  }
  last_center_ = centre;
  // The canvas position of the image's top left corner before rotation, chosen so that the centre
  // lands in the middle of the canvas. For a canvas 400 wide, u = 0.5, w = 4800 and scale 2, the x
  // offset is 200 - 4800 = -4600.
  offset_ = {cw / 2.0 - centre.u * w * scale_, ch / 2.0 - centre.v * h * scale_};
}

// ---- Render ----

void Zorazar::schedule_render() {
  if (render_job_) interp_.after_cancel(*render_job_);
  render_job_ = interp_.after(RENDER_DELAY_MS, [this] {
    // The job has fired, so its id is forgotten first; otherwise render_screen would try to cancel
    // a timer that is already spent.
    render_job_.reset();
    render();
  });
}

void Zorazar::render() {
  if (closed_) return;
  render_screen();
  // After every render, so the covers follow what the screen now shows.
  phone_activity_->sync();
}

// Goes from the most covering page to the least: gate, boot screen, phone app, then map. Each of
// the first three returns early, so the map caches are touched only when the map is really on
// show.
void Zorazar::render_screen() {
  ++screen_renders_;
  // Cleared here and set again on the last line, so a render that returns early or throws leaves
  // redraw_player_markers refusing its shortcut.
  map_drawn_.reset();
  scale_phone_text();
  // A direct render also serves the pending request, so the scheduled one is cancelled rather than
  // drawing the same thing again.
  if (render_job_) interp_.after_cancel(*render_job_);
  render_job_.reset();
  if (!map_available()) {
    draw_phone_gate();
    return;
  }
  if (phone_apps_.supplies != nullptr) phone_apps_.supplies->deactivate();
  if (ensure_phone_boot()) return;
  // First render after the gate: its items go, and the gate, the HUD and the viewport are all
  // marked for a fresh draw, since what they remember drawing no longer matches the canvas.
  if (gated_) {
    canvas_.delete_items("phone_gate");
    gate_->invalidate();
    hud_->invalidate();
    viewport_key_.reset();
    gated_ = false;
  }
  if (phone_app_ != "maps") {
    draw_phone_app();
    return;
  }
  // Until the first image has loaded there is nothing to project onto, so the HUD is drawn alone.
  if (!source_image_) {
    draw_hud();
    return;
  }
  update_camera();
  // The composite depends on the loaded map and the two layer switches, not on the camera, so
  // panning, zooming and turning reuse it and repeat only the viewport step.
  const CompositeKey composite_key{map_generation_, roads_, grid_};
  if (composite_key_ != composite_key) {
    // The old composite goes first, so that two are never held together.
    composite_key_.reset();
    composite_.release();
    composite_ = build_composite(*source_image_, map_layers_, roads_, grid_);
    ++composite_builds_;
    // Stored after the build, with the key emptied beforehand, so an exception during the build
    // cannot leave a key that matches an empty composite.
    composite_key_ = composite_key;
    // The viewport key holds the camera and the zone revision but nothing of the composite, so a
    // new composite has to invalidate it by hand.
    viewport_key_.reset();
  }
  const int cw = std::max(1, static_cast<int>(canvas_width()));
  const int ch = std::max(1, static_cast<int>(canvas_height()));
  // The players, the route and the HUD first: the frame's pixels, sent to the X server after
  // them, would otherwise be outstanding while their text is measured (see tk/x_connection.h).
  draw_players();
  // A new zone list from the GPS repaints the viewport.
  const ViewportKey viewport_key{{cw, ch, offset_.first, offset_.second, scale_, map_rotation_},
                                 zones_revision_};
  if (viewport_key_ != viewport_key) {
    map::render_viewport(composite_, viewport_key.view, OUTSIDE_MAP_RGB, viewport_);
    if (!zone_records_.empty()) {
      map::paint_zones(
          viewport_, zone_records_,
          [this](double x, double y) {
            const auto [px, py] = world_pixel(x, y);
            return map::Point2{px, py};
          },
          map_rotation_);
    }
    ++viewport_builds_;
    const std::span<const std::uint8_t> pixels(viewport_.data,
                                               viewport_.total() * viewport_.elemSize());
    // The Tk photo is kept while the size stays the same and only its pixels are replaced; a
    // changed canvas size needs a new one.
    if (!photo_ || photo_->width() != cw || photo_->height() != ch) {
      photo_.emplace(interp_, cw, ch);
    }
    photo_->put(tk::PixelFormat::rgb, pixels, cw, ch, static_cast<int>(viewport_.step));
    if (!map_item_) {
      map_item_ = canvas_.create_item(tk::ItemKind::image, {0, 0},
                                      {"-anchor", "nw", "-tags", "map", "-image", photo_->name()});
    } else {
      canvas_.itemconfigure(*map_item_, {"-image", photo_->name()});
    }
    // The players were drawn before the map, and a newly created canvas item lies on top, so
    // without this the first map image would cover them.
    canvas_.lower("map");
    // Stored only once the pixels are in place, so a paint that throws is tried again at the next
    // render.
    viewport_key_ = viewport_key;
  }
  map_drawn_ = tracked_drawn();
}

// What a marker-only redraw compares with the last full render: which player is tracked, where
// they stand and face, and whether the position is current. Other players are left out, so their
// moves alone do not call for a full render.
Zorazar::TrackedDrawn Zorazar::tracked_drawn() const {
  TrackedDrawn drawn{tracked_id_, std::nullopt, std::nullopt};
  if (const api::PlayerRecord* record = tracked_record()) {
    drawn.position = std::array{record->x, record->y, record->yaw};
    drawn.position_current = record->position_current;
  }
  return drawn;
}

// The shortcut for when only other players have moved: it replaces the markers and leaves the map
// image alone. False means that nothing was drawn and the caller still needs a full render.
bool Zorazar::redraw_player_markers() {
  // Anything that reset the viewport (another page, a resize, a setting) or moved the camera
  // since the last full render needs that render again.
  if (closed_ || !map_drawn_ || !viewport_key_ || render_job_ || phone_app_ != "maps" || gated_ ||
      map_animating_ || !source_image_ || !map_available() ||
      (phone_boot_ && (!phone_powered_ || phone_boot_->active())) ||
      *map_drawn_ != tracked_drawn()) {
    return false;
  }
  // Compares the camera and canvas of the painted image with the present ones. Markers placed by a
  // changed camera would otherwise sit beside their places on the old image.
  const map::Viewport& view = viewport_key_->view;
  if (view.width != std::max(1, static_cast<int>(canvas_width())) ||
      view.height != std::max(1, static_cast<int>(canvas_height())) ||
      view.offset_x != offset_.first || view.offset_y != offset_.second || view.scale != scale_ ||
      view.rotation != map_rotation_) {
    return false;
  }
  ++marker_redraws_;
  if (phone_apps_.supplies != nullptr) phone_apps_.supplies->deactivate();
  // The stacking order a full render gives: the vehicles, then the new markers, then the GPS
  // overlay on top of everything else, the markers raised over a route, the HUD last. The
  // vehicles and the overlay have not changed, so they are only raised, not drawn again.
  canvas_.raise("owned_vehicle");
  canvas_.retire("player");
  draw_player_markers();
  canvas_.delete_retired("player");
  canvas_.raise("gps");
  if (gps_->players_over_route()) canvas_.raise("player");
  draw_hud();
  return true;
}

// World to canvas in three steps: calibration to image fractions, scale and offset to the unturned
// canvas, then the turn about the canvas centre. It needs source_image_ and the camera values of
// the last update_camera; map_world_point is the inverse.
std::pair<double, double> Zorazar::world_pixel(double x, double y) const {
  const map::MapPoint uv = map::world_uv(x, y, calibration());
  const double w = source_image_->cols;
  const double h = source_image_->rows;
  return rotate_map_point(offset_.first + uv.u * w * scale_, offset_.second + uv.v * h * scale_);
}

// ---- Markers ----

void Zorazar::draw_players() {
  // The old markers go once the new ones are made, so their colours and GCs stay loaded.
  canvas_.retire("player");
  canvas_.retire("owned_vehicle");
  // When another page covers the map no new markers are made, and the deletes below then simply
  // take the old ones away.
  if (!draw_page_over_map() && source_image_) {
    vehicle_tracking_->draw();  // beneath the player markers
    draw_player_markers();
    // The GPS overlay goes over the players; it raises them again and redraws the HUD.
    gps_->draw();
  }
  canvas_.delete_retired("player");
  canvas_.delete_retired("owned_vehicle");
}

void Zorazar::draw_player_markers() {
  const double cw = canvas_width();
  const double ch = canvas_height();
  const double yaw_offset = yaw_offset_degrees(config_);
  for (const auto& [user_id, record] : players_) {
    // A stale position gets no marker, the tracked player's own included.
    if (stale(record)) continue;
    const double px = record.x;
    const double py = record.y;
    const auto [x, y] = world_pixel(px, py);
    if (x < -MARKER_MARGIN || x > cw + MARKER_MARGIN || y < -MARKER_MARGIN ||
        y > ch + MARKER_MARGIN) {
      continue;
    }
    const double a = (record.yaw + yaw_offset) * std::numbers::pi / 180.0;
    // The heading is measured on the canvas, by projecting a second point one world unit ahead of
    // the player. The arrow thus follows the calibration's axis directions and the map rotation
    // without a separate correction for either.
    const auto [hx, hy] = world_pixel(px + std::cos(a), py + std::sin(a));
    const double angle = std::atan2(hy - y, hx - x);
    const bool local = tracked_id_ && user_id == *tracked_id_;
    const std::string kind = local ? "local" : "squad";
    // The tracked player is drawn as an arrow even when mounted. Others become their vehicle while
    // mounted, with "car" for an unlisted kind, and an arrow on foot.
    const std::string shape =
        !local && record.mounted ? vehicle_kind(record.vehicle_kind) : "arrow";
    const tk::Photo& image = marker_cache().get(kind, angle, shape);
    canvas_.create_item(tk::ItemKind::image, {x, y},
                        {"-image", image.name(), "-anchor", "center", "-tags",
                         tk::make_list({"player", "marker_" + kind, "marker_" + shape})});
    if (!local && record.is_squadmate) {
      std::string name = single_spaced(record.name);
      if (name.empty()) name = single_spaced(user_id);
      // Keeps the label's anchor 12 pixels inside the canvas, then sets it beside the icon on the
      // side facing the middle. With a canvas 400 wide and x = 395 the anchor is clamped to 388,
      // shifted to 374, and the text runs left from there. The inner maximum keeps the upper bound
      // from falling below 12 on a very narrow canvas.
      double label_x = std::min(std::max(12.0, x), std::max(12.0, cw - 12));
      const bool west = label_x < cw / 2;
      label_x += west ? 14 : -14;
      const tk::Obj font = tk::font_value(interp_, {.family = "Segoe UI", .size = 9, .bold = true});
      // The name is drawn twice, first a dark copy one pixel to the right and down, so it stays
      // readable over light parts of the map.
      canvas_.create_item(tk::ItemKind::text, {label_x + 1, y + 2},
                          {"-text", name, "-anchor", west ? "nw" : "ne", "-font", font, "-fill",
                           "#0c1420", "-tags", "player"});
      canvas_.create_item(tk::ItemKind::text, {label_x, y + 1},
                          {"-text", name, "-anchor", west ? "nw" : "ne", "-font", font, "-fill",
                           "#b0f9d5", "-tags", "player"});
    }
  }
  draw_contact_locations();
}

map::MarkerCache& Zorazar::marker_cache() {
  // Made on first use and kept, so later draws ask the same cache for their images.
  if (!marker_cache_) marker_cache_.emplace(map::make_marker_cache(interp_));
  return *marker_cache_;
}

void Zorazar::build_gps() {
  gps::GpsOptions options;
  // Captures the credential store's handle instead of this, so fetching zones does not reach back
  // into the window object.
  options.fetch_zones = [store = credential_store_](const core::Json& live_feed) {
    return api::fetch_zones(live_feed, api::credential_store_reader(*store));
  };
  // The controller is given the address of clock_, so clock_ has to outlive gps_.
  options.clock = &clock_;
  gps_ = std::make_unique<gps::GPSController>(*this, std::move(options));
}

// The zones as the overlay reads them, from the GPS's newest zone list.
void Zorazar::paint_gps_zones() {
  // Rebuilds the list from nothing. Nothing is painted here: the new revision below makes the
  // viewport key differ, and the next full render then paints the zones into the image.
  zone_records_.clear();
  for (const api::Destination& zone : gps_->state().zones) {
    core::Json record{
        {"region", zone.region}, {"shape_type", zone.shape_type}, {"x", zone.x}, {"y", zone.y}};
    // Sizes and colour are optional; an absent one is left out of the record instead of being
    // written as null or zero.
    if (zone.radius) record["radius"] = *zone.radius;
    if (zone.size_x) record["size_x"] = *zone.size_x;
    if (zone.size_y) record["size_y"] = *zone.size_y;
    if (zone.color) record["color"] = *zone.color;
    zone_records_.push_back(std::move(record));
  }
  zones_revision_ = gps_->state().zones_revision;
}

// ---- HUD ----

// The HUD and the gate fit their texts with the font copy the phone's text size will show.
overlay::TextScale Zorazar::text_scale() {
  // Both functions look at phone_text_fonts_ when they are called, so the HUD may be built before
  // the fonts exist. Until then the font passes through unchanged at 100 percent.
  return {[this](const tk::Obj& font) {
            return phone_text_fonts_
                       ? tk::Obj::from_string(phone_text_fonts_->font(font.to_string()))
                       : font;
          },
          [this] { return phone_text_fonts_ ? phone_text_fonts_->percent() : 100; }};
}

void Zorazar::build_hud() {
  overlay::HudCallbacks callbacks;
  callbacks.on_navigate = [this] { open_navigation(); };
  callbacks.on_orientation = [this] { toggle_map_orientation(); };
  callbacks.on_steering = [this] { toggle_boat_steering(); };
  hud_ = std::make_unique<overlay::OverlayHUD>(
      interp_, canvas_, std::move(callbacks),
      [](const core::Json& bindings, std::string_view fold, bool unfolded) {
        return overlay::key_tips(bindings, fold, unfolded);
      },
      text_scale());
}

overlay::HudValues Zorazar::hud_values() const {
  overlay::HudValues values;
  fill_hud_values(values);
  return values;
}

// Every field is set, so that the refresh can fill the same values again: the texts and the
// bindings are then copied only where they changed, with no allocation when none did.
void Zorazar::fill_hud_values(overlay::HudValues& values) const {
  values.width = std::max(1, static_cast<int>(canvas_width()));
  values.height = std::max(1, static_cast<int>(canvas_height()));
  const api::PlayerRecord* record = tracked_record();
  // Emptied first because the values may be left over from an earlier refresh; without a current
  // position the old sector and keypad would otherwise stay on show.
  values.sector.reset();
  values.keypad.reset();
  if (record != nullptr && !stale(*record)) {
    const map::SectorCell cell = map::sector_keypad(record->x, record->y);
    values.sector = cell.sector;
    values.keypad = cell.keypad;
  }
  if (values.hotkeys != hotkey_bindings_) values.hotkeys = hotkey_bindings_;
  values.connection_text = connection_status_;
  // The connected state is read from the start of the status text, so rewording that text
  // elsewhere changes this flag as well.
  values.connected = connection_status_.starts_with("Connected");
  values.snapshot_age = snapshot_age(snapshot_unix_, snapshot_received_, clock_.wall_seconds(),
                                     clock_.monotonic_seconds());
  // A record whose position freshness is tracked tells its own age, none when never observed.
  if (record != nullptr && record->freshness) {
    values.snapshot_age = api::position_age(*record, clock_);
  }
  values.pinned = settings_.topmost;
  values.expanded = full_mode_;
  values.player_up = settings_.player_up;
  // Canvas y grows downwards, so minus a quarter turn points straight up; this holds until an
  // image is loaded.
  values.north_angle = -std::numbers::pi / 2;
  if (source_image_) {
    // North is found by projecting two points 100 world units apart in y and taking the angle
    // between them, which brings in the map rotation. On an unturned map with north at the top, nx
    // equals x and ny is smaller than y, which gives the same minus a quarter turn as above.
    const auto [x, y] = world_pixel(FALLBACK_CENTRE, FALLBACK_CENTRE);
    const auto [nx, ny] = world_pixel(FALLBACK_CENTRE, FALLBACK_CENTRE + 100);
    values.north_angle = std::atan2(ny - y, nx - x);
  }
  values.gps_destination.reset();
  if (const gps::DestinationPtr& destination = gps_->state().destination) {
    values.gps_destination = destination->label;
  }
  values.gps_message = gps_->message_text();
  values.steering_available = core::release_features::STEERING_ASSIST_ENABLED &&
                              record != nullptr && record->mounted &&
                              (record->vehicle_kind == "boat" || record->vehicle_kind == "plane");
  // Without a record the card falls back to "boat", while a record with an unlisted kind gives
  // "car".
  values.steering_kind = record != nullptr ? vehicle_kind(record->vehicle_kind) : "boat";
  values.steering_status.clear();
  if (core::release_features::STEERING_ASSIST_ENABLED && boat_steering_ && flight_assist_) {
    // An active flight assist has its status shown; otherwise the boat steering's status is used,
    // even when that is idle.
    values.steering_status =
        flight_assist_->active() ? flight_assist_->status() : boat_steering_->status();
  }
  values.show_key_tips = settings_.show_key_tips;
  values.fold_hotkey = fold_hotkey();
  values.notice.reset();
  // A timed notice goes before the stale location message, which comes back by itself once the
  // time is up. The notice is only ignored then, not cleared, as this method is const.
  if (notice_ && clock_.monotonic_seconds() < notice_until_) {
    values.notice = notice_;
  } else if (record != nullptr && stale(*record)) {
    values.notice = "Your live location is unavailable";
  }
}

// More than a test: it draws the gate or the app page itself, and may bring up the boot screen.
// True means that the canvas belongs to that page and the caller must not draw map content over
// it.
bool Zorazar::draw_page_over_map() {
  if (!map_available()) {
    draw_phone_gate();
    return true;
  }
  if (ensure_phone_boot()) return true;
  if (phone_app_ != "maps") {
    draw_phone_app();
    return true;
  }
  return false;
}

void Zorazar::draw_hud() {
  hud_top_.reset();
  if (closed_) return;
  if (draw_page_over_map()) return;
  const overlay::HudValues values = hud_values();
  hud_->draw(values);
  if (phone_apps_.races != nullptr) phone_apps_.races->draw_overlay();
  // Comes last so that the phone frame lies above both the HUD and the races overlay just drawn.
  raise_phone_chrome();
}

bool Zorazar::toggle_boat_steering() {
  // The one switch of the steering assistance (HUD card and shortcut); the public edition has none.
  if (!core::release_features::STEERING_ASSIST_ENABLED || !boat_steering_ || !flight_assist_) {
    return false;
  }
  // Asked before the vehicle is looked at, so an active flight assist can still be switched off
  // after the player has left the plane or the record is gone.
  if (flight_assist_->active()) return flight_assist_->toggle();
  const api::PlayerRecord* record = tracked_record();
  if (record != nullptr && record->vehicle_kind == "plane" && record->mounted) {
    // Boat steering is stopped before flight assist is toggled, so that the two do not steer at
    // the same time.
    boat_steering_->stop("Flight assist selected");
    return flight_assist_->toggle();
  }
  return boat_steering_->toggle();
}

bool Zorazar::steering_active() const {
  return (boat_steering_ && boat_steering_->active()) ||
         (flight_assist_ && flight_assist_->active());
}

std::uintptr_t Zorazar::game_window() const {
  // The window found with the displays is preferred, and zero there means none. The result can
  // still be zero if game_hwnd_ is zero too.
  return displays_.game_hwnd != 0 ? displays_.game_hwnd : game_hwnd_;
}

// ---- Pointer handling ----

std::pair<double, double> Zorazar::rotate_map_point(double x, double y, bool inverse) const {
  // A map that is not turned leaves every point where it is, without asking Tk for the pivot.
  if (map_rotation_ == 0) return {x, y};
  // Turns about the canvas centre. The inverse negates the angle and takes a pointer position back
  // to the unturned canvas, the frame in which offset_ and scale_ apply.
  const map::Point2 pivot{canvas_width() / 2.0, canvas_height() / 2.0};
  const map::Point2 turned =
      map::rotate_point(x, y, pivot, inverse ? -map_rotation_ : map_rotation_);
  return {turned.x, turned.y};
}

void Zorazar::toggle_map_orientation() {
  settings_.player_up = !settings_.player_up;
  viewport_key_.reset();
  save_window_state();
  render();
}

tk::Flow Zorazar::start_pan(const tk::Event& event) {
  // "current" is Tk's tag for the item under the pointer. A press on one of the three HUD buttons
  // stops here, so it neither starts a drag nor closes the context menu.
  const auto current = canvas_.gettags("current");
  for (const std::string& tag : current) {
    if (tag == "navigate" || tag == "map_orientation" || tag == "boat_steering") {
      return tk::Flow::stop;
    }
  }
  // Any other press closes the open menu, even where no pan can begin.
  dismiss_map_context();
  if (full_mode_ && phone_app_ == "maps" && !map_animating_ && map_available()) {
    tk::focus(canvas_);
    drag_point_ = {event.x, event.y};
    canvas_.configure({"-cursor", "fleur"});
  }
  return tk::Flow::proceed;
}

void Zorazar::pan_map(const tk::Event& event) {
  if (!full_mode_ || phone_app_ != "maps" || !map_available() || !drag_point_) return;
  // The camera's offset belongs to the unturned map, so both ends of the move are turned back
  // first. On a map turned by 90 degrees, a drag of 10 pixels sideways becomes a vertical move of
  // 10; without this the map would slide off at an angle to the pointer.
  const auto [x, y] = rotate_map_point(event.x, event.y, true);
  const auto [px, py] = rotate_map_point(drag_point_->first, drag_point_->second, true);
  // The user's own view: a fit still waiting for the window to settle no longer replaces it.
  full_camera_needs_fit_ = false;
  full_camera_.pan(x - px, y - py);
  // Each event moves the map by the step since the previous one, so the reference point has to
  // advance or earlier steps would be added again.
  drag_point_ = {event.x, event.y};
  schedule_render();
}

void Zorazar::stop_pan() {
  drag_point_.reset();
  canvas_.configure({"-cursor", full_mode_ && phone_app_ == "maps" ? "hand2" : ""});
}

tk::Flow Zorazar::zoom_map(const tk::Event& event) {
  // On the home page the wheel scrolls the launcher's grid instead, once the boot screen is over.
  if (phone_app_ == "home" && map_available() && !phone_boot_active()) {
    return launcher_->scroll(event);
  }
  if (!full_mode_ || phone_app_ != "maps" || map_animating_ || !map_available() || !source_image_) {
    return tk::Flow::proceed;
  }
  const auto [x, y] = rotate_map_point(event.x, event.y, true);
  full_camera_needs_fit_ = false;
  // A standard wheel notch is 120, so a delta of 120 is one step in and -240 is two steps out. The
  // pointer is passed in the unturned frame, like the camera's own offset.
  full_camera_.zoom_at(
      x, y, event.delta / 120.0,
      {static_cast<double>(source_image_->cols), static_cast<double>(source_image_->rows)},
      {std::max(1.0, canvas_width()), std::max(1.0, canvas_height())});
  schedule_render();
  return tk::Flow::stop;
}

// ---- Context menu ----

std::optional<map::WorldPoint> Zorazar::map_world_point(double x, double y) const {
  // The scale is a divisor below, so zero, negative and non-finite values are turned away first.
  if (!source_image_ || !std::isfinite(scale_) || scale_ <= 0) return std::nullopt;
  if (x < 0 || x > canvas_width() || y < 0 || y > canvas_height()) return std::nullopt;
  const double width = source_image_->cols;
  const double height = source_image_->rows;
  const auto [ux, uy] = rotate_map_point(x, y, true);
  // Undoes the camera's placement: with offset -4600, scale 2 and an image 4800 wide, x = 200
  // gives (200 + 4600) / 9600 = 0.5, the middle of the image.
  const double u = (ux - offset_.first) / (scale_ * width);
  const double v = (uy - offset_.second) / (scale_ * height);
  // A point can lie on the canvas and yet beside the image, for instance in a corner of a turned
  // map, and then has no world position.
  if (u < 0 || u > 1 || v < 0 || v > 1) return std::nullopt;
  return map::uv_world(u, v, calibration());
}

// The point is fixed when the menu opens, and the entries act on that point even if the camera has
// moved since. Every path returns stop, so the event goes no further.
tk::Flow Zorazar::map_context_menu(const tk::Event& event) {
  if (!full_mode_ || phone_app_ != "maps" || map_animating_ || !map_available() ||
      ensure_phone_boot() || placement_kind_) {
    return tk::Flow::stop;
  }
  const std::optional<map::WorldPoint> point = map_world_point(event.x, event.y);
  if (!point) {
    show_notice("Choose a point on the island map");
    return tk::Flow::stop;
  }
  dismiss_map_context();
  tk::Widget menu = overlay::create_phone_menu(interp_, root_.path(), "map_menu");
  const std::string path = menu.path();
  // Kept so that the next press, the next menu or a chosen entry can close this one through
  // dismiss_map_context.
  map_context_ = menu;
  const map::WorldPoint at = *point;
  const auto add = [&](const char* label, std::function<void()> command, bool enabled) {
    const std::string name =
        interp_.widget_command(path, [command = std::move(command)] { command(); });
    menu.call({"add", "command", "-label", label, "-command", name, "-state",
               enabled ? "normal" : "disabled"});
  };
  add(
      "Set GPS here", [this, at] { navigate_to_point(at); }, true);
  add(
      "Save waypoint...", [this, at] { save_map_point(at); }, true);
  add(
      "Clear GPS",
      [this] {
        dismiss_map_context();
        gps_->clear();
      },
      gps_->state().destination != nullptr || gps_->state().waypoint != nullptr);
  // The same pattern as the entries above: the point is captured by value, because the entry can
  // be chosen after this function has returned.
  add(
      "Rovik to here", [this, at] { request_ride_to_point(at); }, true);
  add(
      "Share location\u2026", [this, at] { share_map_point(at); }, true);
  try {
    interp_.call({"tk_popup", path, event.x_root, event.y_root});
  } catch (const tk::TclError& error) {
    record_fault("error.tk_callback", error);
  }
  try {
    // Releases the grab whether or not the popup succeeded, so the menu does not go on holding the
    // pointer; an error here means there is nothing left to release.
    interp_.call({"grab", "release", path});
  } catch (const tk::TclError&) {
  }
  return tk::Flow::stop;
}

// May be called with no menu open. The handle is dropped even when Tk reports an error, so a menu
// that is already destroyed is not tried again.
void Zorazar::dismiss_map_context() {
  if (!map_context_) return;
  try {
    map_context_->call({"unpost"});
    map_context_->destroy();
  } catch (const tk::TclError&) {
    // Already gone.
  }
  map_context_.reset();
}

// The shared first step of the four point actions. It closes the menu and then checks the state
// again, because the view may have folded, changed page or begun placing something since the menu
// was opened.
bool Zorazar::begin_point_action() {
  dismiss_map_context();
  return full_mode_ && phone_app_ == "maps" && !map_animating_ && map_available() &&
         !placement_kind_.has_value();
}

bool Zorazar::navigate_to_point(const map::WorldPoint& point) {
  if (!begin_point_action()) return false;
  return gps_->set_waypoint(point.x, point.y);
}

bool Zorazar::save_map_point(const map::WorldPoint& point) {
  if (!begin_point_action() || navigation_screen_ == nullptr) return false;
  return navigation_screen_->begin_save(point.x, point.y);
}

bool Zorazar::share_map_point(const map::WorldPoint& point) {
  if (!begin_point_action() || phone_apps_.messages == nullptr) return false;
  return phone_apps_.messages->begin_map_share(core::Json::array({point.x, point.y}));
}

bool Zorazar::request_ride_to_point(const map::WorldPoint& point) {
  if (!begin_point_action() || phone_apps_.rovik == nullptr) return false;
  phone_apps_.rovik->choose_destination(point.x, point.y);
  // True means that the request was handed to the app; unlike the other actions, it reports no
  // outcome from the app itself.
  return true;
}

}  // namespace wendral::app
