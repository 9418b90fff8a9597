// The GPS overlay on the map canvas and the popup of a host without a navigation page.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gps/gps_controller.h"
#include "gps_fixture.h"

namespace wendral::gps {
namespace {

class GpsDrawingTest : public test::GpsFixture {
 protected:
  // One world unit per metre and an identity view: world positions are canvas pixels.
  GPSController& drawer() {
    host.map_image = std::make_shared<cv::Mat>(1, 1, CV_8UC4);
    GPSController& controller = make({{"world_units_per_meter", 1}});
    host.available = true;
    return controller;
  }
  void add_saved(double x, double y, std::string name, std::string label = "Saved",
                 std::string icon = "house") {
    auto waypoint = std::make_shared<api::Destination>();
    waypoint->id = "saved:" + std::string(32, 'a');
    waypoint->label = label;
    waypoint->name = name;
    waypoint->x = x;
    waypoint->y = y;
    waypoint->icon = icon;
    gps->state_for_test().destinations.emplace_back(label + name, waypoint);
  }
  // Selects a destination without starting any work.
  void aim(double x, double y) {
    gps->state_for_test().destination = target(x, y);
    gps->state_for_test().info = map::navigation_info(200, 200, x, y, 1, 50);
  }
  std::size_t count(const char* tag) const { return items(tag).size(); }
  std::vector<tk::ItemId> lines() const {
    std::vector<tk::ItemId> out;
    for (tk::ItemId id : items("gps")) {
      if (host.screen.type(id) == "line") out.push_back(id);
    }
    return out;
  }
  std::size_t dashed() const {
    std::size_t n = 0;
    for (tk::ItemId id : lines())
      n += host.screen.itemcget(id, "-dash").to_string().empty() ? 0 : 1;
    return n;
  }
};

TEST_F(GpsDrawingTest, SavedWaypointsOnTheMapWithTheirLabels) {
  GPSController& controller = drawer();
  add_saved(-1, 100, "Gone");
  add_saved(400, 100, "Edge");    // the canvas width itself is drawn
  add_saved(200, 300, "Middle");  // exactly half the width: label to the left
  add_saved(50, 50, "", "Only label", "tent");
  controller.draw();
  EXPECT_EQ(count("saved_waypoint"), 9u);  // three markers with two texts each
  EXPECT_EQ(count("waypoint_tent"), 1u);
  std::vector<std::string> texts;
  for (tk::ItemId id : items("saved_waypoint")) {
    if (host.screen.type(id) != "text") continue;
    texts.push_back(host.screen.itemcget(id, "-text").to_string());
    if (texts.back() == "Middle") {
      EXPECT_EQ(host.screen.itemcget(id, "-anchor").to_string(), "ne");
      const tk::Coords at = host.screen.coords(id);
      // 19 pixels left of the point: clear of the 34-pixel marker (a departure from 12).
      EXPECT_TRUE(at == (tk::Coords{182, 302}) || at == (tk::Coords{181, 301}));
    }
  }
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Only label"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Gone"), 0);
  // The marker is the waypoint artwork from the host's marker cache.
  const tk::ItemId tent = items("waypoint_tent").at(0);
  EXPECT_EQ(host.screen.itemcget(tent, "-image").to_string(),
            host.marker_cache().get("shared", 0, "waypoint_tent").name());
}

TEST_F(GpsDrawingTest, WhatEachStateDraws) {
  GPSController& controller = drawer();
  add_saved(50, 60, "Home");
  place_player(200, 200);
  aim(300, 200);
  controller.draw();
  EXPECT_EQ(count("gps"), 3u + 3u);  // waypoint (3), ring and the distance label with its shadow
  const auto ovals = [&] {
    std::size_t n = 0;
    for (tk::ItemId id : items("gps")) n += host.screen.type(id) == "oval" ? 1 : 0;
    return n;
  };
  EXPECT_EQ(ovals(), 1u);

  host.page = "home";
  controller.draw();
  EXPECT_EQ(count("gps"), 0u);
  host.page = "maps";
  host.available = false;
  controller.draw();
  EXPECT_EQ(count("gps"), 0u);
  host.available = true;
  host.map_image.reset();
  controller.draw();
  EXPECT_EQ(count("gps"), 0u);
  host.map_image = std::make_shared<cv::Mat>(1, 1, CV_8UC4);
  place_player(200, 200, std::nullopt, false);
  controller.draw();
  EXPECT_EQ(count("gps"), 3u);  // the saved waypoint only
  place_player(200, 200);
  canvas_size(69, 400);
  controller.draw();
  EXPECT_EQ(count("gps"), 3u);
  canvas_size(70, 70);
  aim(35, 35);
  controller.draw();
  EXPECT_EQ(ovals(), 1u);
}

TEST_F(GpsDrawingTest, RouteSegmentsAndTheTwoDashedLegs) {
  GPSController& controller = drawer();
  place_player(200, 200);
  aim(390, 390);
  auto& state = controller.state_for_test();
  state.route_points = {{100, 100}, {300, 100}, {300, 300}};
  state.guidance = map::RoadGuidance{0, 60, "", 0};
  controller.draw();
  // Without progress: the whole route, a join leg only beyond 60 m, then the final leg.
  EXPECT_EQ(lines().size(), 2u + 1u);
  EXPECT_EQ(dashed(), 1u);
  state.guidance->distance_to_road_m = 60.5;
  controller.draw();
  EXPECT_EQ(dashed(), 2u);
  // The join leg ends at the projection from the guidance's segment: (200, 100).
  bool joined = false;
  for (tk::ItemId id : lines()) joined |= host.screen.coords(id) == tk::Coords{200, 200, 200, 100};
  EXPECT_TRUE(joined);

  // With progress: only the remaining route, joined at the progress point.
  state.progress_state =
      map::ProgressState{map::RoutePoint{300, 150}, 1, {{300, 150}, {300, 300}}, 250, 100, 0};
  controller.draw();
  EXPECT_EQ(lines().size(), 1u + 2u);
  // On the final leg: no route, the leg runs from the player.
  state.final_leg = true;
  controller.draw();
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(host.screen.coords(lines()[0]), (tk::Coords{200, 200, 390, 390}));
  // On water: route segments only.
  state.final_leg = false;
  state.mode = "water";
  controller.draw();
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_EQ(dashed(), 0u);
  // In the air: one straight line, whatever the route holds.
  state.mode = "air";
  controller.draw();
  EXPECT_EQ(count("air_route"), 1u);
  EXPECT_EQ(lines().size(), 1u);
  // Far-away points are clipped to the canvas; wholly outside ones draw nothing.
  state.mode = "road";
  state.progress_state.reset();
  state.guidance.reset();
  state.route_points = {{-5000, -5000}, {-4000, -5000}, {-4000, 200}, {5000, 200}};
  controller.draw();
  for (tk::ItemId id : lines()) {
    for (double v : host.screen.coords(id)) EXPECT_TRUE(v >= 0 && v <= 400) << v;
  }
  EXPECT_EQ(lines().size(), 2u);  // the last segment across the canvas and the final leg
}

TEST_F(GpsDrawingTest, RingInsideThePaddedViewArrowOutside) {
  GPSController& controller = drawer();
  place_player(200, 200);
  aim(30, 200);
  controller.draw();
  const auto shapes = [&](const char* type) {
    std::vector<tk::ItemId> out;
    for (tk::ItemId id : items("gps")) {
      if (host.screen.type(id) == type) out.push_back(id);
    }
    return out;
  };
  ASSERT_EQ(shapes("oval").size(), 1u);
  EXPECT_EQ(host.screen.coords(shapes("oval")[0]), (tk::Coords{21, 191, 39, 209}));
  // The shadow first, one pixel right and down, then the label 19 pixels below the point,
  // moved in from the canvas's left side as far as its width needs.
  ASSERT_EQ(shapes("text").size(), 2u);
  const tk::ItemId label = shapes("text").at(1);
  const tk::Coords at = host.screen.coords(label);
  EXPECT_EQ(host.screen.coords(shapes("text").at(0)), (tk::Coords{at.at(0) + 1, 220}));
  EXPECT_EQ(host.screen.itemcget(shapes("text").at(0), "-fill").to_string(), "#0c1420");
  EXPECT_EQ(at.at(1), 219);
  EXPECT_GE(at.at(0), 30);
  EXPECT_GE(host.screen.bbox(label).value().x1, 2);
  EXPECT_EQ(host.screen.itemcget(label, "-anchor").to_string(), "n");
  // Named for what it measures: the card's figures run along the route (a departure).
  EXPECT_EQ(host.screen.itemcget(label, "-text").to_string(), "0.17 km direct");
  aim(29, 200);
  controller.draw();
  EXPECT_TRUE(shapes("oval").empty());
  ASSERT_EQ(shapes("polygon").size(), 1u);
  const tk::Coords arrow = host.screen.coords(shapes("polygon")[0]);
  ASSERT_EQ(arrow.size(), 6u);
  EXPECT_NEAR(arrow[0], 18, 1e-6);  // the tip 12 pixels left of (30, 200)
  EXPECT_NEAR(arrow[1], 200, 1e-6);
  EXPECT_NEAR(arrow[2], 30 + 7.21, 0.01);
  // A player near the edge aims the arrow from the canvas centre; where the canvas ends below
  // it the label goes above the arrow (a departure from a label pressed onto it).
  place_player(390, 20);
  aim(200, 5000);
  controller.draw();
  const tk::Coords low = host.screen.coords(shapes("polygon").at(0));
  EXPECT_NEAR(low[1], 370 + 12, 1e-6);
  const tk::BBox above = host.screen.bbox(shapes("text").at(1)).value();
  EXPECT_LE(above.y2, 370 - 17);  // clear of the arrow's 12 pixels, and of a marker's 17
  EXPECT_GE(above.y1, 0);
}

// A saved waypoint that is the destination: its name, the distance and the marker each keep
// their own room, folded and unfolded, with the destination in the open and at the canvas's
// bottom (departures from labels 12 pixels off the point and a distance pressed onto both).
TEST_F(GpsDrawingTest, TheDestinationsNameDistanceAndMarkerKeepClearOfEachOther) {
  GPSController& controller = drawer();
  for (const auto& [shape, width, height] :
       {std::tuple{"folded", 218, 431}, std::tuple{"unfolded", 668, 653}}) {
    for (const double bottom_gap : {0.3, 0.0}) {
      SCOPED_TRACE(std::string(shape) + (bottom_gap > 0 ? " open" : " at the bottom"));
      canvas_size(width, height);
      const double x = 30;  // the distance is wider than the room left of the marker
      const double y = bottom_gap > 0 ? height * (1 - bottom_gap) : height - 31.0;
      gps->state_for_test().destinations.clear();
      add_saved(x, y, "Harbour");
      place_player(width / 2.0, height / 2.0);
      gps->state_for_test().destination = gps->state().destinations.at(0).second;
      gps->state_for_test().info = map::navigation_info(width / 2.0, height / 2.0, x, y, 1, 50);
      controller.draw();
      std::vector<std::pair<std::string, tk::BBox>> boxes;
      for (tk::ItemId id : items("gps")) {
        const std::string type = host.screen.type(id);
        const std::string text =
            type == "text" ? host.screen.itemcget(id, "-text").to_string() : type;
        boxes.emplace_back(text, host.screen.bbox(id).value());
      }
      ASSERT_EQ(boxes.size(), 6u);  // marker, name and shadow, ring, distance and shadow
      const auto overlap = [](const tk::BBox& a, const tk::BBox& b) {
        return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
      };
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
          const bool ring_on_marker = boxes[i].first == "image" && boxes[j].first == "oval";
          const bool name_and_shadow = boxes[i].first == boxes[j].first;
          if (ring_on_marker || name_and_shadow) continue;
          EXPECT_FALSE(overlap(boxes[i].second, boxes[j].second))
              << boxes[i].first << " over " << boxes[j].first;
        }
      }
      for (const auto& [what, box] : boxes) {
        EXPECT_TRUE(box.x1 >= 0 && box.x2 <= width && box.y1 >= 0 && box.y2 <= height) << what;
      }
      EXPECT_EQ(boxes.back().first,
                controller.distance_text(gps->state().info->distance_m) + " direct");
      save_screen(std::string(shape) + (bottom_gap > 0 ? "" : "_bottom"));
    }
  }
}

class GpsPopupTest : public test::GpsFixture {
 protected:
  void SetUp() override {
    interp.call({"wm", "geometry", ".", "401x700+1500+100"});
    interp.update();
  }
  std::vector<std::string> values() const { return gps->combo()->cget("-values").to_string_list(); }
};

TEST_F(GpsPopupTest, HostWithANavigationPageNeverGetsAPopup) {
  host.navigation_page = true;
  GPSController& controller = make();
  EXPECT_EQ(controller.toggle_popup(), tk::Flow::stop);
  EXPECT_EQ(host.navigation_toggles, std::vector<bool>{true});
  EXPECT_FALSE(controller.popup().has_value());
  EXPECT_EQ(controller.hide_popup(), tk::Flow::stop);
  controller.update_combo();
}

TEST_F(GpsPopupTest, ChoicesPinWinsAndPlacement) {
  GPSController& controller = make();
  controller.set_identity(test::identity("1"));
  controller.save_waypoint("Base", 10, 20);
  ASSERT_TRUE(controller.set_waypoint(100, 100));
  controller.toggle_popup();
  ASSERT_TRUE(controller.popup().has_value());
  EXPECT_EQ(interp.call({"wm", "state", ".gps_popup"}).to_string(), "normal");
  EXPECT_EQ(interp.call({"wm", "title", ".gps_popup"}).to_string(), "Vovurede Zaredov Odu GPS");
  EXPECT_EQ(values(), (std::vector<std::string>{"Base", controller.state().waypoint->label}));
  // 540 x 280, centred over the phone (floor division), a little below its top.
  ASSERT_TRUE(host.placed_window.has_value());
  EXPECT_EQ(*host.placed_window, (platform::Rect{1364, 142, 540, 280}));

  controller.choice().set("Nothing like it");
  controller.select();
  EXPECT_EQ(controller.state().destination, nullptr);
  controller.choice().set("Base");
  controller.select();
  EXPECT_EQ(controller.state().destination->label, "Base");
  // A pin whose label equals a saved waypoint's is listed twice, and wins.
  auto pin = std::make_shared<api::Destination>(*controller.state().waypoint);
  pin->label = "Base";
  controller.state_for_test().waypoint = pin;
  controller.update_combo();
  EXPECT_EQ(values(), (std::vector<std::string>{"Base", "Base"}));
  controller.select();
  EXPECT_EQ(controller.state().destination, pin);

  controller.toggle_popup();  // shown: hides
  EXPECT_EQ(interp.call({"wm", "state", ".gps_popup"}).to_string(), "withdrawn");
  // Monitors left of the primary one: negative coordinates, floor division toward minus
  // infinity: (401 - 540) // 2 is -70.
  host.desktop = {-1920, 0, 3840, 1080};
  interp.call({"wm", "geometry", ".", "401x700-1800+100"});
  interp.update();
  controller.toggle_popup();
  const int root_x = static_cast<int>(tk::winfo(interp, "rootx", ".").to_int());
  EXPECT_EQ(host.placed_window->x, root_x - 70);
  controller.hide_popup();
  host.desktop = {0, 0, 500, 300};
  controller.toggle_popup();
  EXPECT_EQ(*host.placed_window, (platform::Rect{16, 16, 468, 268}));
  // Denied access hides it; a rebuilt popup makes no style element twice.
  host.available = false;
  EXPECT_TRUE(controller.sync_access());
  EXPECT_EQ(interp.call({"wm", "state", ".gps_popup"}).to_string(), "withdrawn");
  host.available = true;
  controller.popup()->destroy();
  EXPECT_NO_THROW(controller.toggle_popup());
  EXPECT_EQ(interp.call({"wm", "state", ".gps_popup"}).to_string(), "normal");
}

}  // namespace
}  // namespace wendral::gps
