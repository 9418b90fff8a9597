#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/colour_contrast.h"
#include "settings/settings_dialog.h"
#include "settings/settings_host.h"
#include "support/tk_environment.h"

namespace wendral::settings {
namespace {

using core::Json;
using testing::SettingsHost;

TEST(SettingsGeometry, InlinePanelSlimThumbAndPopupPlace) {
  EXPECT_EQ(inline_panel(400), (InlinePanel{0, 400}));
  EXPECT_EQ(inline_panel(500), (InlinePanel{0, 500}));
  EXPECT_EQ(inline_panel(600), (InlinePanel{50, 500}));
  EXPECT_EQ(inline_panel(501), (InlinePanel{0.5, 500}));

  // Short content hides the thumb; near the end of a long page it may be under 18 pixels.
  EXPECT_TRUE(slim_thumb(0.0, 1.0, 300).hidden);
  EXPECT_FALSE(slim_thumb(0.0, 0.998, 300).hidden);
  EXPECT_EQ(slim_thumb(0.0, 0.01, 300), (SlimThumb{0, 18, false}));
  EXPECT_EQ(slim_thumb(0.97, 1.0, 300), (SlimThumb{291, 300, false}));

  const platform::Rect desktop{0, 0, 1920, 1080};
  struct Case {
    platform::Rect desktop;
    platform::Rect phone;
    platform::Rect popup;
  };
  const std::vector<Case> cases{
      {desktop, {1500, 200, 300, 600}, {1420, 242, 460, 562}},
      {desktop, {1800, 200, 300, 600}, {1444, 242, 460, 562}},
      {desktop, {1500, 200, 301, 600}, {1420, 242, 460, 562}},
      // Monitors left of and above the primary one clamp against the desktop's own edges.
      {{-1920, -200, 3840, 1280}, {-1950, -300, 300, 600}, {-1904, -184, 460, 562}},
      // A low desktop: the height still fits and y lies between top + 16 and top + 22.
      {{0, 0, 1920, 600}, {100, 100, 300, 400}, {20, 22, 460, 562}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(popup_rectangle(c.desktop, c.phone, 562), c.popup) << c.phone.x << "," << c.phone.y;
  }
}

class SettingsViewsTest : public testing::TkTest {
 protected:
  void SetUp() override {
    phone = tk::Toplevel::create(interp, ".phone", {"-bg", "#000000"});
    phone->set_geometry("420x760+40+40");
    canvas = tk::Canvas::create(interp, ".phone.screen",
                                {"-width", 420, "-height", 760, "-highlightthickness", 0});
    tk::pack(*canvas, {"-fill", "both", "-expand", 1});
    host.screen = *canvas;
    interp.update();
  }

  void show_page(int width = 420, int height = 760) {
    model.show_inline(*canvas, width, height, [this] { ++backs; });
    interp.update();
  }

  // Every widget of a Tk class below a widget, in tree order.
  std::vector<std::string> widgets_of(const std::string& path, std::string_view kind) {
    std::vector<std::string> found;
    std::function<void(const std::string&)> walk = [&](const std::string& widget) {
      if (tk::winfo(interp, "class", widget).to_string() == kind) found.push_back(widget);
      for (const std::string& child : tk::winfo(interp, "children", widget).to_string_list()) {
        walk(child);
      }
    };
    walk(path);
    return found;
  }

  // How far the slider's handle stands out from its trough: the largest contrast between a pixel
  // of the handle and the pixel of the same row in the trough well away from it.
  double handle_contrast(const std::string& scale) {
    const test_support::ScreenPixels pixels = window_pixels(scale);
    const tk::Widget widget(interp, scale);
    const std::vector<double> centre =
        widget.call({"coords"}).to_double_list();  // the handle's centre
    const int x = static_cast<int>(centre.at(0));
    const int half = static_cast<int>(widget.cget("-sliderlength").to_int()) / 2;
    const int away = x > pixels.width / 2 ? x - 3 * half : x + 3 * half;
    const auto rgb = [&](int column, int row) {
      const auto [red, green, blue] = pixels.pixel(column, row);
      return core::Rgb{red, green, blue};
    };
    double most = 1.0;
    for (int row = 0; row < pixels.height; ++row) {
      for (int column = x - half + 1; column < x + half - 1; ++column) {
        most = std::max(most, core::contrast_ratio(rgb(column, row), rgb(away, row)));
      }
    }
    return most;
  }

  // Every label text below a widget, in tree order.
  std::vector<std::string> texts(const std::string& path) {
    std::vector<std::string> found;
    std::function<void(const std::string&)> walk = [&](const std::string& widget) {
      const std::string kind = tk::winfo(interp, "class", widget).to_string();
      if (kind == "Label" || kind == "Button") {
        found.push_back(interp.call({widget, "cget", "-text"}).to_string());
      }
      for (const std::string& child : tk::winfo(interp, "children", widget).to_string_list()) {
        walk(child);
      }
    };
    walk(path);
    return found;
  }
  bool has_text(const std::string& path, std::string_view text) {
    const auto all = texts(path);
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  SettingsHost host{interp};
  OverlaySettings model{host};
  std::optional<tk::Toplevel> phone;
  std::optional<tk::Canvas> canvas;
  int backs = 0;
};

TEST_F(SettingsViewsTest, PageMountsOnceMovesCheaplyAndSavesOnlyWhenTakenDown) {
  host.host_settings.opacity = 0.5;
  show_page(600, 700);
  ASSERT_TRUE(model.inline_window());
  EXPECT_EQ(canvas->coords(*model.inline_window()), (tk::Coords{50, 0}));
  EXPECT_EQ(canvas->itemcget(*model.inline_window(), "-width").to_int(), 500);
  EXPECT_EQ(canvas->find_withtag("phone_settings").size(), 1U);
  EXPECT_EQ(model.variable("transparency_text").get(), "50%");
  EXPECT_EQ(model.variable("inline_pin_text").get(), "Always on top: On");
  save_screen("top");

  // A repeated show moves and resizes; it refreshes nothing.
  host.host_settings.opacity = 1.0;
  const std::string frame = model.inline_frame()->path();
  show_page(420, 760);
  EXPECT_EQ(canvas->coords(*model.inline_window()), (tk::Coords{0, 0}));
  EXPECT_EQ(canvas->itemcget(*model.inline_window(), "-height").to_int(), 760);
  EXPECT_EQ(model.variable("transparency_text").get(), "50%");
  EXPECT_EQ(host.saves, 0);

  model.hide_inline();
  EXPECT_EQ(host.saves, 1);
  EXPECT_TRUE(canvas->find_withtag("phone_settings").empty());
  model.hide_inline();
  EXPECT_EQ(host.saves, 1);
  // Mounted again: the same widgets, refreshed once.
  show_page();
  EXPECT_EQ(model.inline_frame()->path(), frame);
  EXPECT_EQ(model.variable("transparency_text").get(), "0%");
  EXPECT_EQ(host.saves, 1);
}

TEST_F(SettingsViewsTest, PageHoldsTheSectionsOfThisEdition) {
  show_page();
  const std::string body = model.inline_body()->path();
  for (const char* title : {"Layout", "Transparency", "Phone text size", "Units", "Keys & tips",
                            "Help & display mode", "App & updates", "Help & diagnostics"}) {
    EXPECT_TRUE(has_text(body, title)) << title;
  }
  EXPECT_EQ(has_text(body, "Admin access"), core::release_features::STAFF_ENABLED);
  EXPECT_EQ(has_text(body, "Clear steering shortcut"), builds_steering_clear());
  EXPECT_EQ(model.controls().hotkey_buttons.size(), shortcut_row_count());

  // The buttons reach the host.
  model.controls().layout_button->call({"invoke"});
  model.controls().full_layout_button->call({"invoke"});
  EXPECT_EQ(host.placements, 1);
  EXPECT_EQ(host.full_placements, 1);
}

// The transparency slider's handle, a gap in the track when drawn flat in the page's colour, is
// drawn as the text-size slider's, in the page and in the window alike.
TEST_F(SettingsViewsTest, TransparencyHandleIsDrawnAsTheTextSizeHandle) {
  const auto check = [&](const std::string& body) {
    const std::vector<std::string> scales = widgets_of(body, "Scale");
    ASSERT_EQ(scales.size(), 2U) << body;
    const tk::Widget transparency(interp, scales[0]);
    const tk::Widget text_size(interp, scales[1]);
    ASSERT_EQ(transparency.cget("-to").to_double(), 90.0);
    ASSERT_EQ(text_size.cget("-to").to_double(), 125.0);
    for (const char* option : {"-background", "-troughcolor", "-activebackground", "-borderwidth",
                               "-sliderrelief", "-sliderlength"}) {
      EXPECT_EQ(transparency.cget(option).to_string(), text_size.cget(option).to_string())
          << body << " " << option;
    }
    // What the screen shows: each handle's edges stand out from the trough by 3:1 or more.
    EXPECT_GE(handle_contrast(text_size.path()), 3.0) << body;
    EXPECT_GE(handle_contrast(transparency.path()), 3.0) << body;
  };
  host.host_settings.opacity = 0.5;
  show_page();
  check(model.inline_body()->path());
  save_screen("page");
  // The window opens above the page.
  ASSERT_EQ(model.show(), tk::Flow::stop);
  interp.update();
  check(model.popup_body()->path());
  save_screen("window");
}

TEST_F(SettingsViewsTest, WheelScrollsTheBodyOneUnitPerEvent) {
  show_page(420, 300);
  const tk::Canvas scroller = *model.inline_scroller();
  interp.update();
  const auto top = [&] { return scroller.call({"canvasy", 0}).to_double(); };
  EXPECT_EQ(top(), 0.0);
  // Over a scale, far down the page: the binding made at build time covers it.
  const std::string scale = model.controls().scale->path();
  tk::event_generate(tk::Widget(interp, scale), "<MouseWheel>", {"-delta", -600});
  EXPECT_EQ(top(), 18.0);
  tk::event_generate(tk::Widget(interp, scale), "<MouseWheel>", {"-delta", 0});
  EXPECT_EQ(top(), 18.0);
  tk::event_generate(tk::Widget(interp, scale), "<MouseWheel>", {"-delta", 120});
  EXPECT_EQ(top(), 0.0);
  // A press on the bar away from the thumb centres the thumb under the pointer; a drag follows.
  const std::vector<std::string> children =
      tk::winfo(interp, "children", model.inline_frame()->path()).to_string_list();
  const std::string bar_path = children.front();
  ASSERT_EQ(tk::winfo(interp, "class", bar_path).to_string(), "Canvas");
  const double height = tk::winfo(interp, "height", bar_path).to_double();
  tk::event_generate(tk::Widget(interp, bar_path), "<Button-1>", {"-x", 3, "-y", height / 2});
  interp.update();
  const double moved = scroller.call({"yview"}).to_double_list().front();
  EXPECT_GT(moved, 0.0);
  tk::event_generate(tk::Widget(interp, bar_path), "<B1-Motion>", {"-x", 3, "-y", 0});
  interp.update();
  EXPECT_LT(scroller.call({"yview"}).to_double_list().front(), moved);
  for (int i = 0; i < 20; ++i) {
    tk::event_generate(tk::Widget(interp, scale), "<MouseWheel>", {"-delta", -120});
  }
  interp.update();
  save_screen("scrolled");
}

TEST_F(SettingsViewsTest, PopupShowsAboveThePhoneAndSavesOnlyWhenItWasShown) {
  model.hide();
  EXPECT_EQ(host.saves, 0);
  show_page();
  EXPECT_EQ(model.show(), tk::Flow::stop);
  interp.update();
  ASSERT_TRUE(model.popup());
  EXPECT_TRUE(model.popup_shown());
  EXPECT_EQ(model.popup()->title(), "Vovurede Zaredov Odu Settings");
  ASSERT_TRUE(host.placed_window);
  EXPECT_EQ(host.placed_window->width, 460);
  // The popup's controls are the active ones now, though the page is still mounted.
  EXPECT_EQ(model.controls().scale->path(), model.popup_controls().scale->path());
  EXPECT_NE(model.controls().scale->path(), model.inline_controls().scale->path());
  EXPECT_EQ(has_text(model.popup_body()->path(), "Admin access"),
            core::release_features::STAFF_ENABLED);
  // Both views share the variables.
  model.variable("transparency").set("40");
  EXPECT_EQ(model.popup_controls().scale->call({"get"}).to_int(), 40);
  EXPECT_EQ(model.inline_controls().scale->call({"get"}).to_int(), 40);
  save_screen("popup");

  model.toggle();
  EXPECT_FALSE(model.popup_shown());
  EXPECT_EQ(host.saves, 1);
  model.hide();
  EXPECT_EQ(host.saves, 1);
  model.toggle();
  EXPECT_TRUE(model.popup_shown());
  // Escape (the back shortcut) hides the popup when no report page is open.
  EXPECT_EQ(model.popup_key_sequences().count("back"), 1U);
  model.popup_back();
  EXPECT_FALSE(model.popup_shown());
  // A popup destroyed from outside is built anew.
  model.popup()->destroy();
  model.toggle();
  EXPECT_TRUE(model.popup_shown());
}

}  // namespace
}  // namespace wendral::settings
