// The course builder: the form and the course a player lays out before paying for a new race.
// Nothing is sent from here: the review turns the form into a checked creation body and hands it
// to the confirmation page, whose "Confirm payment" goes the paid-action road.
#include <algorithm>
#include <cmath>

#include "api/wendral_api.h"
#include "core/numbers.h"
#include "map/coordinates.h"
#include "map/waypoint_coordinates.h"
#include "races/race_client.h"
#include "races/races_app.h"

namespace wendral::races {
namespace {

// Array order is the order the type button steps through. These are the raw form values; only the
// button's caption shows them with spaces.
constexpr std::array<std::string_view, 3> TYPES{"point_to_point", "checkpoint", "circuit"};
// Both limits are inclusive and apply after the entered metres are multiplied by 100: "1" gives
// 100 and is accepted, "0.5" gives 50 and is refused.
constexpr double MIN_RADIUS = 100.0;     // world units: 1 m
constexpr double MAX_RADIUS = 100000.0;  // world units: 1,000 m

// Rounds to the nearest whole number, ties to even, so 2.5 becomes 2 and 3.5 becomes 4; the cast
// alone would cut toward zero.
std::string whole_text(double value) {
  return core::group_digits(static_cast<std::int64_t>(core::round_half_even(value)));
}

}  // namespace

// `key` must already be in form_, because the lookup's result is used directly; the same holds for
// set_form_text and entry.
std::string RacesApp::form_text(std::string_view key) const {
  return form_.find(key)->second->get();
}

void RacesApp::set_form_text(std::string_view key, std::string_view text) {
  form_.find(key)->second->set(text);
}

// Ignored while a request is running. The form and points_ are left alone, so a course laid out
// earlier is still there; only the confirmation, the local test and the map view are dropped.
void RacesApp::create() {
  if (!available() || !busy_.empty()) return;
  if (test_mode_) stop_local_test(false);
  page_ = "create";
  confirmation_.reset();
  camera_ = map::MapCamera();
  redraw();
  // The builder's map wants the whole phone.
  if (!host_.full_mode()) host_.toggle_game_map();
}

// The index wraps: "circuit" is 2, and (2 + 1) % 3 leads back to "point_to_point". An unknown text
// counts as index 0. The type is not part of show()'s key, so redraw() is needed to make the laps
// field come or go.
void RacesApp::cycle_type() {
  const std::string current = form_text("type");
  std::size_t index = 0;
  for (std::size_t i = 0; i < TYPES.size(); ++i) {
    if (TYPES[i] == current) index = i;
  }
  set_form_text("type", TYPES[(index + 1) % TYPES.size()]);
  redraw();
}

// Numbers start at 1 and match the numbers map_markers() draws in the circles.
std::string RacesApp::point_text() const {
  if (points_.empty()) return "No checkpoints yet.";
  std::string text;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    const double x = points_[i]["x"].get<double>();
    const double y = points_[i]["y"].get<double>();
    if (i > 0) text += "\n";
    text += std::to_string(i + 1) + ". " + map::whatsector(x, y) + " \u00b7 " + whole_text(x) +
            ", " + whole_text(y);
  }
  return text;
}

// Takes world units and returns whether the point was appended. Each branch sets or clears error_
// and then reaches status(), so a success also wipes the message of an earlier refusal.
bool RacesApp::add_point(double x, double y) {
  bool added = false;
  const std::optional<double> metres = core::parse_decimal_text(form_text("radius"));
  if (!metres) {
    error_ = "Enter the checkpoint radius as a number.";
  } else if (const double radius = *metres * 100.0;
             !std::isfinite(radius) || radius < MIN_RADIUS || radius > MAX_RADIUS) {
    // The radius is in world units here: 5 metres is 500. NaN would slip through both comparisons,
    // hence the separate finite test.
    error_ = "Use a checkpoint radius from 1 to 1,000 metres.";
  } else if (points_.size() >= MAX_COURSE_POINTS) {
    // The number is written out in the text, so it has to be changed together with
    // MAX_COURSE_POINTS.
    error_ = "The course limit is 200 checkpoints.";
  } else {
    // Each point keeps the radius that stood in the field when it was added; editing the field
    // later affects only points added afterwards.
    points_.push_back(core::Json{{"x", x}, {"y", y}, {"radius", radius}});
    error_.clear();
    // Label and markers are updated in place. A redraw() would destroy and rebuild the page and
    // lose its scroll position.
    if (course_label_ && course_label_->exists()) course_label_->configure({"-text", point_text()});
    map_markers();
    added = true;
  }
  status();
  return added;
}

// Text that cannot be parsed leaves the course unchanged and puts the parser's message on the
// status line.
void RacesApp::paste() {
  api::LocationPoint point;
  try {
    point = map::parse_coordinates(form_text("coordinates"));
  } catch (const std::exception& error) {
    error_ = error.what();
    status();
    return;
  }
  add_point(point.x, point.y);
}

void RacesApp::add_current() {
  if (const std::optional<Position> here = position()) {
    add_point(here->x, here->y);
    return;
  }
  error_ = "Waiting for your live position.";
  status();
}

void RacesApp::undo() {
  // Must come before the erase: size() - 1 on an unsigned zero would wrap to a huge index.
  if (points_.empty()) return;
  points_.erase(points_.size() - 1);
  if (course_label_ && course_label_->exists()) course_label_->configure({"-text", point_text()});
  map_markers();
}

// Returns false with the reason on the status line when creation_body() rejects the form, and the
// builder stays open. True means only that the confirmation was asked for.
bool RacesApp::review_create() {
  FormValues values;
  for (const auto& [name, variable] : form_) values.emplace(name, variable->get());
  core::Json body;
  try {
    body = creation_body(values, points_, api::server_name(access().config), server_now());
  } catch (const api::WendralError& error) {
    error_ = error.what();
    status();
    return false;
  }
  // Amounts are read from the checked body and not from the form, so the player confirms the
  // numbers the body carries.
  const auto coins = [&body](std::string_view name) {
    return core::group_digits(body.at(std::string(name)).get<std::int64_t>());
  };
  // The leading empty string is the path; confirmation_card() treats an empty path as a payment.
  ask_confirmation({"", body, "Publish " + body.at("name").get<std::string>() + "?",
                    "Pay " + coins("initial_pot") + " coins into the prize pot. Entry costs " +
                        coins("buy_in") + " per attempt. Funding is not refunded."});
  return true;
}

// Runs inside show(), after body_ has been created. The fields are tied to variables in form_, so
// typed text survives each rebuild of the page.
void RacesApp::creation() {
  const tk::Widget box = card(*body_);
  label(box, "Build a course", 21, ACCENT);
  entry(box, "name", "Race name");
  entry(box, "info", "Description");
  std::string type = form_text("type");
  std::replace(type.begin(), type.end(), '_', ' ');
  button(box, "Type: " + type, [this] { cycle_type(); });
  entry(box, "initial_pot", "Your starting prize funding (coins)");
  entry(box, "buy_in", "Entry fee per attempt (coins)");
  entry(box, "attempt_limit", "Maximum attempts per player");
  entry(box, "hours", "Closes in hours (maximum 168)");
  if (form_text("type") == "circuit") entry(box, "laps", "Laps");
  entry(box, "radius", "Checkpoint radius (metres)");
  label(box,
        "Click the map to add markers in order. Scroll to zoom; drag to pan. Marker 1 is the "
        "start; circuits return to it.",
        11, MUTED);
  map_panel(box, true);
  course_label_ = label(box, point_text(), 11, INK);
  entry(box, "coordinates", "Or paste checkpoint coordinates");
  button(box, "Add pasted coordinates", [this] { paste(); });
  button(box, "Add my current location", [this] { add_current(); });
  button(box, "Undo last checkpoint", [this] { undo(); });
  button(box, "Review race & funding", [this] { review_create(); }, true);
}

}  // namespace wendral::races
