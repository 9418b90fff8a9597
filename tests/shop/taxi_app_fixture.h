// What the taxi page tests share: the loopback catalog, a journal, a small world map, a phone
// screen, and readers for how a page's labels and buttons look and are packed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "phone/phone_geometry.h"
#include "phone/phone_shell.h"
#include "phone/phone_text_size.h"
#include "shop/taxis_app.h"
#include "shop_fixture.h"
#include "support/fake_host.h"
#include "support/tk_environment.h"
#include "tk/fonts.h"

namespace wendral::shop {

using ServerReply = test_support::HttpReply;

constexpr const char* CATALOG = R"({"taxiData":[
  {"enabled":true,"discordRoles":"Member","locationName":"Old_Town","locationPrice":"1250.50",
   "description":"Cobbled streets by the harbour.","locationPoints":"120000 60000 0"},
  {"enabled":true,"discordRoles":"Member","locationName":"Bunker","locationPrice":300,
   "cooldownMinutes":15,"locationPoints":"300000 150000 0"},
  {"enabled":true,"discordRoles":"RP","locationName":"Secret_Cove","locationPrice":90},
  {"enabled":true,"discordRoles":"Member, Premium Taxi","locationName":"Summit_Lodge",
   "locationPrice":"2.5E+6","locationPoints":"200000 100000 0"}]})";

// The world map of the tests: 400,000 by 200,000 units on a 1024 x 512 picture.
class TestMaps final : public map::TaxiMapHost {
 public:
  TestMaps() {
    cv::Mat image(512, 1024, CV_8UC3, cv::Scalar(38, 70, 52));
    for (int x = 0; x < 1024; x += 64)
      cv::line(image, {x, 0}, {x, 511}, cv::Scalar(90, 110, 80), 2);
    for (int y = 0; y < 512; y += 64)
      cv::line(image, {0, y}, {1023, y}, cv::Scalar(90, 110, 80), 2);
    cv::circle(image, {512, 256}, 120, cv::Scalar(40, 90, 160), -1);
    base = std::make_shared<const cv::Mat>(image);
  }
  map::SharedImage source_image() const override { return base; }
  map::SharedLayer map_layer(std::string_view) const override { return nullptr; }
  int map_generation() const override { return 1; }
  bool roads_shown() const override { return false; }
  bool grid_shown() const override { return false; }
  const core::Json& config() const override { return configuration; }

  map::SharedImage base;
  core::Json configuration = core::Json::parse(
      R"({"calibration": {"horizontal_axis": "x", "vertical_axis": "y", "left": 0, "right": 400000,
                          "top": 0, "bottom": 200000}})");
};

// A window's place relative to `origin` and its size, as Tk laid it out.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
};

inline Box box_of(tk::Interp& interp, const std::string& path, const std::string& origin) {
  const auto number = [&](const char* what, const std::string& of) {
    return static_cast<int>(tk::winfo(interp, what, of).to_int());
  };
  return {number("rootx", path) - number("rootx", origin),
          number("rooty", path) - number("rooty", origin), number("width", path),
          number("height", path)};
}

// Walks the page shown on `screen` (width x height at its top left corner) and checks, from Tk's
// geometry, that every label, button and entry got at least the size it asks for (its text is
// not cut), that every packed or gridded widget is on the screen (pack unmaps what finds no room;
// the scrolling list may run below the screen, never past its sides) and that no two sibling
// widgets overlap.
inline void expect_fits_the_screen(tk::Interp& interp, const tk::Canvas& screen, int width,
                                   int height) {
  const auto class_of = [&](const std::string& path) {
    return tk::winfo(interp, "class", path).to_string();
  };
  // `list`: the scrolling canvas the widget lies in, or empty.
  const std::function<void(const std::string&, const std::string&)> walk =
      [&](const std::string& parent, const std::string& list) {
        std::vector<std::pair<std::string, Box>> siblings;
        for (const std::string& child : tk::winfo(interp, "children", parent).to_string_list()) {
          const std::string manager = tk::winfo(interp, "manager", child).to_string();
          if (manager.empty()) continue;  // not laid out: taken off the page on purpose
          SCOPED_TRACE(child);
          if (tk::winfo(interp, "ismapped", child).to_int() == 0) {
            ADD_FAILURE() << "not on the screen: it found no room";
            continue;
          }
          const Box box = box_of(interp, child, screen.path());
          const std::string kind = class_of(child);
          if (kind == "Label" || kind == "Button" || kind == "Entry") {
            EXPECT_GE(box.width, tk::winfo(interp, "reqwidth", child).to_int()) << "cut";
            EXPECT_GE(box.height, tk::winfo(interp, "reqheight", child).to_int()) << "cut";
          }
          if (list.empty()) {
            EXPECT_TRUE(box.x >= 0 && box.right() <= width && box.y >= 0 && box.bottom() <= height)
                << "off the screen at " << box.x << "," << box.y << " " << box.width << "x"
                << box.height;
          } else {
            const Box view = box_of(interp, list, screen.path());
            EXPECT_TRUE(box.x >= view.x && box.right() <= view.right())
                << "past the list's sides at x " << box.x << " width " << box.width;
          }
          if (manager == "pack" || manager == "grid") {
            for (const auto& [other, seen] : siblings) {
              const bool apart = box.right() <= seen.x || seen.right() <= box.x ||
                                 box.bottom() <= seen.y || seen.bottom() <= box.y;
              EXPECT_TRUE(apart) << "over " << other;
            }
            siblings.emplace_back(child, box);
          }
          // A canvas holding a frame is a scrolling list.
          const bool scrolls =
              kind == "Canvas" && !tk::winfo(interp, "children", child).to_string_list().empty();
          walk(child, list.empty() && scrolls ? child : list);
        }
      };
  for (const tk::ItemId item : screen.find_withtag("all")) {
    if (screen.call({"type", item}).to_string() != "window") continue;
    const std::string page = screen.itemcget(item, "-window").to_string();
    if (page.empty()) continue;
    const Box box = box_of(interp, page, screen.path());
    EXPECT_EQ(box.x, 0);
    EXPECT_EQ(box.y, 0);
    EXPECT_EQ(box.width, width);
    EXPECT_EQ(box.height, height);
    walk(page, "");
  }
}

class TaxisAppTest : public testing::ShopPageTest {
 protected:
  TaxisAppTest() : ShopPageTest("wendral-taxis-app") {}

  void SetUp() override {
    ShopPageTest::SetUp();
    server_.reply("GET", "/api/v2/wendral/taxis", ServerReply::json(CATALOG));
    host_.taxi_maps = &maps_;
  }

  // The phone of phone() resized to the page shown on it, so that its saved screen is the page.
  void fit_phone(int width, int height) {
    interp.call({"wm", "geometry", ".phone", std::to_string(width) + "x" + std::to_string(height)});
    interp.update();
  }

  // Shows `app` as the host would and saves the screen as `card` and the phone it is on.
  using ScreenLook = std::function<void(TaxisApp& app, const std::string& card)>;
  struct Device {
    const char* name;
    int width, height;
    bool unfolded;
  };

  // The screen of a folded phone `phone_width` pixels wide (a taller rectangle locks to the
  // folded proportions at that width).
  static Device folded_phone(const char* name, int phone_width) {
    const std::optional<phone::Rect> outer =
        phone::lock_rectangle(phone::Rect{0, 0, phone_width, 10 * phone_width}, false, std::nullopt);
    const phone::ScreenSize size = phone::screen_size(outer->width, outer->height);
    return {name, size.width, size.height, false};
  }

  // Calls visit(device, look) on folded phones (the smallest, the default 300-pixel one and a
  // larger one) and on an unfolded phone, each at the smallest and the largest text size, with
  // the host's text-size pass run after every show. Every look is checked for what the screen
  // must never show: cut text, a control off the screen, widgets over one another.
  template <typename Visit>
  void each_device_and_text_size(const tk::Canvas& screen, Visit visit) {
    for (const Device& device :
         {folded_phone("folded_smallest", phone::MIN_FOLDED_WIDTH),
          folded_phone("folded_default", 300), Device{"folded_large", 360, 720, false},
          Device{"unfolded", 720, 740, true}}) {
      for (const int size : {85, 125}) {
        const std::string tag = std::string(device.name) + "_" + std::to_string(size);
        SCOPED_TRACE(tag);
        host_.unfolded = device.unfolded;
        host_.host_settings.phone_text_size = size;
        phone::PhoneTextSize text(interp, size);
        const ScreenLook look = [&](TaxisApp& app, const std::string& card) {
          app.show(screen, device.width, device.height);
          text.apply({screen});
          interp.update();
          save_screen(card + "_" + tag);
          SCOPED_TRACE(card);
          expect_fits_the_screen(interp, screen, device.width, device.height);
        };
        visit(device, look);
      }
    }
    host_.host_settings.phone_text_size = 100;
    host_.unfolded = false;
  }

  // Books `accepted` (the server takes it) and `unresolved` (the server fails), looking at the
  // confirmation and both receipts; the unresolved notice is dismissed at the end.
  void look_at_bookings(TaxisApp& app, const Taxi& accepted, const Taxi& unresolved,
                        const ScreenLook& look) {
    ASSERT_TRUE(app.select(accepted));
    look(app, "confirm");
    server_.reply("POST", "/api/v2/wendral/buytaxi",
                  ServerReply::json(R"({"success":true,"status":"Welcome"})"));
    ASSERT_TRUE(app.book());
    ASSERT_TRUE(settle(app, [&] { return app.receipt().has_value(); }));
    look(app, "receipt");
    ASSERT_TRUE(app.back());
    clock_.advance(3);  // the journal spaces purchases two seconds apart
    server_.reply("POST", "/api/v2/wendral/buytaxi", ServerReply::json(R"({"error":"Busy"})", 500));
    ASSERT_TRUE(app.select(unresolved));
    ASSERT_TRUE(app.book());
    ASSERT_TRUE(settle(app, [&] { return app.receipt().has_value(); }));
    look(app, "pending");
    clock_.advance(61);
    ASSERT_TRUE(app.dismiss_purchase());
  }

  TestMaps maps_;
  TaxisAppOptions options_{.enabled = true, .discoveries_path = dir_ / "taxi-discoveries.sqlite3"};
};

// How one label or button looks and sits in its parent.
struct Look {
  std::string text;
  int font_px = 0;
  bool bold = false;
  std::string family;
  std::string fg;
  double wrap = 0;
  int above = 0;
  int below = 0;

  bool operator==(const Look&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Look& look) {
  return out << "{\"" << look.text << "\" " << look.font_px << "px" << (look.bold ? " bold" : "")
             << " " << look.family << " " << look.fg << " wrap " << look.wrap << " pady "
             << look.above << "/" << look.below << "}";
}

// The options of `pack info` or `grid info`.
inline std::map<std::string, std::string> placement(tk::Interp& interp, const std::string& manager,
                                                    const std::string& path) {
  std::map<std::string, std::string> options;
  const std::vector<std::string> words = interp.call({manager, "info", path}).to_string_list();
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) options[words[i]] = words[i + 1];
  return options;
}

// Top and bottom of a -pady (or left and right of a -padx) value.
inline std::pair<int, int> pair_of(const std::string& value) {
  const std::vector<double> parts = tk::Obj::from_string(value).to_double_list();
  if (parts.size() == 1) return {int(parts[0]), int(parts[0])};
  return {int(parts.at(0)), int(parts.at(1))};
}

inline Look look_of(tk::Interp& interp, const std::string& path) {
  const tk::Widget widget(interp, path);
  Look look;
  look.text = widget.cget("-text").to_string();
  const std::vector<std::string> font = widget.cget("-font").to_string_list();
  look.family = font.at(0);
  look.font_px = -static_cast<int>(std::stoi(font.at(1)));
  look.bold = std::find(font.begin(), font.end(), "bold") != font.end();
  look.fg = widget.cget("-fg").to_string();
  look.wrap = widget.cget("-wraplength").to_double();
  const std::string manager = tk::winfo(interp, "manager", path).to_string();
  const auto [above, below] = pair_of(placement(interp, manager, path).at("-pady"));
  look.above = above;
  look.below = below;
  return look;
}

// Every widget packed in `parent`, in packing order.
inline std::vector<std::string> packed(tk::Interp& interp, const std::string& parent) {
  return interp.call({"pack", "slaves", parent}).to_string_list();
}

inline std::vector<Look> looks_of(tk::Interp& interp, const std::string& parent) {
  std::vector<Look> looks;
  for (const std::string& child : packed(interp, parent)) {
    const std::string widget_class = tk::winfo(interp, "class", child).to_string();
    if (widget_class != "Label" && widget_class != "Button") continue;
    // A picture (a map thumbnail) has no text to compare.
    if (!tk::Widget(interp, child).cget("-image").to_string().empty()) continue;
    looks.push_back(look_of(interp, child));
  }
  return looks;
}

// A label or button as a Part lays it out: size at 100 %, scaled by the page.
struct Expected {
  std::string text;
  double size = 0;
  std::string fg;
  bool bold = false;
  double wrap = 0;
  int above = 0;
  int below = 0;
  bool serif = false;
};

inline std::vector<Look> expected_looks(tk::Interp& interp, const std::vector<Expected>& rows,
                                        double scale) {
  std::vector<Look> looks;
  for (const Expected& row : rows) {
    looks.push_back({row.text, static_cast<int>(core::round_half_even(row.size * scale)), row.bold,
                     tk::resolve_font_family(interp, row.serif ? "Georgia" : "Segoe UI"), row.fg,
                     row.wrap, row.above, row.below});
  }
  return looks;
}

// The widget below `parent` (depth first) showing `text`, or empty.
inline std::string find_text(tk::Interp& interp, const std::string& parent,
                             const std::string& text) {
  for (const std::string& child : tk::winfo(interp, "children", parent).to_string_list()) {
    const std::string widget_class = tk::winfo(interp, "class", child).to_string();
    if ((widget_class == "Label" || widget_class == "Button") &&
        tk::Widget(interp, child).cget("-text").to_string() == text) {
      return child;
    }
    if (std::string found = find_text(interp, child, text); !found.empty()) return found;
  }
  return {};
}

}  // namespace wendral::shop
