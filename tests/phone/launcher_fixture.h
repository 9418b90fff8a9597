// A phone screen canvas with a launcher on it, and ways to read its items back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "phone/phone_apps.h"
#include "support/tk_environment.h"

namespace wendral::phone {

// Opens the launcher's drawing helpers to the tests.
class TestApps : public PhoneApps {
 public:
  using PhoneApps::begin;
  using PhoneApps::box;
  using PhoneApps::icon;
  using PhoneApps::launch;
  using PhoneApps::PhoneApps;
  using PhoneApps::scroll_drag;
  using PhoneApps::scroll_press;
  using PhoneApps::text;
};

struct Rect {
  double left = 0, top = 0, right = 0, bottom = 0;
};

class LauncherTest : public testing::TkTest {
 protected:
  void SetUp() override {
    root.set_geometry("");
    canvas.emplace(tk::Canvas::create(interp, ".screen",
                                      {"-background", "#090c10", "-highlightthickness", 0,
                                       "-borderwidth", 0, "-width", 300, "-height", 620}));
    tk::pack(*canvas);
    interp.update();
    apps.emplace(
        *canvas, [this](std::string_view key) { opened.emplace_back(key); },
        [this] { ++scroll_calls; });
  }
  void TearDown() override {
    save_last_screen();
    apps.reset();
    testing::TkTest::TearDown();
  }

  // Gives the canvas window this size, as the phone's layout does.
  void resize(int width, int height) {
    canvas->configure({"-width", width, "-height", height});
    interp.update();
  }

  std::vector<tk::ItemId> items(std::string_view tag) const { return canvas->find_withtag(tag); }
  std::vector<tk::ItemId> all() const { return items("all"); }
  tk::Coords coords(tk::ItemId item) const { return canvas->coords(item); }
  std::string cget(tk::ItemId item, const char* option) const {
    return canvas->itemcget(item, option).to_string();
  }
  std::string type(tk::ItemId item) const { return canvas->type(item); }
  std::vector<std::string> tags(tk::ItemId item) const { return canvas->gettags(item); }
  // The pixel size of an item's font: Tk keeps the negative size it was given.
  int font_pixels(tk::ItemId item) const {
    const std::vector<tk::Obj> font = canvas->itemcget(item, "-font").to_list();
    return static_cast<int>(-font.at(1).to_int());
  }
  bool font_bold(tk::ItemId item) const {
    const std::vector<std::string> font = canvas->itemcget(item, "-font").to_string_list();
    return std::find(font.begin(), font.end(), "bold") != font.end();
  }
  // Text items carrying `tag` whose text is `text`.
  std::vector<tk::ItemId> texts(std::string_view content, std::string_view tag = "all") const {
    std::vector<tk::ItemId> found;
    for (tk::ItemId item : items(tag)) {
      if (type(item) == "text" && cget(item, "-text") == content) found.push_back(item);
    }
    return found;
  }
  std::optional<tk::ItemId> text_item(std::string_view content) const {
    const std::vector<tk::ItemId> found = texts(content);
    if (found.size() != 1) return std::nullopt;
    return found.front();
  }
  // The corners of a rounded box drawn by `box`: its points 2 and 5 are the top-right and
  // bottom-right corners, point 8 the bottom-left.
  Rect box_rect(tk::ItemId item) const {
    const tk::Coords c = coords(item);
    return {c.at(16), c.at(5), c.at(4), c.at(11)};
  }
  // A tile is the first item of its tag.
  Rect tile(std::string_view key) const {
    return box_rect(items("launch_" + std::string(key)).front());
  }
  double view_top() const { return canvas->call({"canvasy", 0}).to_double(); }
  static void expect_near(const tk::Coords& actual, const tk::Coords& expected,
                          double tolerance = 1e-6) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      EXPECT_NEAR(actual[i], expected[i], tolerance) << "coordinate " << i;
    }
  }
  void screen(std::string_view name) { save_screen(name); }

  tk::Toplevel root = tk::Toplevel::root(interp);
  std::optional<tk::Canvas> canvas;
  std::optional<TestApps> apps;
  std::vector<std::string> opened;
  int scroll_calls = 0;
};

}  // namespace wendral::phone
