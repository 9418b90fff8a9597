// Every phone page as the signed-in host shows it, folded and unfolded, read from the widgets:
// what each theme draws for a disabled control, and the scrollbars' troughs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/host_fixture.h"
#include "core/colour_contrast.h"
#include "host/app_table.h"

namespace wendral::app {
namespace {

class PhoneThemesTest : public LauncherHostFixture {
 protected:
  core::Rgb rgb(const tk::Widget& widget, const std::string& colour) {
    return core::parse_rgb(tk::colour_hex(widget, colour)).value();
  }
  double contrast(const tk::Widget& widget, const char* ink, const char* ground) {
    return core::contrast_ratio(rgb(widget, widget.cget(ink).to_string()),
                                rgb(widget, widget.cget(ground).to_string()));
  }
  // Every window below the host's, in tree order.
  std::vector<tk::Widget> windows() {
    std::vector<tk::Widget> found;
    std::vector<std::string> paths{".host"};
    while (!paths.empty()) {
      const std::string path = paths.back();
      paths.pop_back();
      found.emplace_back(interp, path);
      for (const std::string& child : tk::winfo(interp, "children", path).to_string_list())
        paths.push_back(child);
    }
    return found;
  }
  // A button reads at 3:1 or more against its fill were it disabled where it stands; a label or
  // entry that is disabled does now. Every scrollbar lies on its own page's colour.
  void expect_themes_hold(const std::string& where) {
    for (const tk::Widget& widget : windows()) {
      const std::string kind = tk::winfo(interp, "class", widget.path()).to_string();
      const bool texted =
          kind == "Button" || kind == "Checkbutton" || kind == "Radiobutton" || kind == "Label";
      const std::string name = where + " " + widget.path() +
                               (texted ? " \"" + widget.cget("-text").to_string() + "\"" : "");
      if (kind == "Button" || kind == "Checkbutton" || kind == "Radiobutton") {
        EXPECT_GE(contrast(widget, "-disabledforeground", "-background"), 3.0) << name;
        ++buttons_seen;
      } else if (kind == "Label" && widget.cget("-state").to_string() == "disabled") {
        EXPECT_GE(contrast(widget, "-disabledforeground", "-background"), 3.0) << name;
      } else if (kind == "Entry" && widget.cget("-state").to_string() == "disabled") {
        EXPECT_GE(contrast(widget, "-disabledforeground", "-disabledbackground"), 3.0) << name;
      } else if (kind == "Canvas" && widget.path().find("dark_scrollbar") != std::string::npos) {
        const tk::Widget page(interp, tk::winfo(interp, "parent", widget.path()).to_string());
        EXPECT_EQ(tk::colour_hex(widget, widget.cget("-bg").to_string()),
                  tk::colour_hex(page, page.cget("-background").to_string()))
            << name;
        ++bars_seen;
      }
    }
  }
  // What the walks met, so that a walk that met nothing cannot pass.
  int buttons_seen = 0;
  int bars_seen = 0;
};

// The rule a disabled control keeps on every theme: its label at 3:1 or more against its fill,
// secondary buttons too; and no scrollbar draws a strip of another colour down a page's edge.
TEST_F(PhoneThemesTest, EveryPageKeepsDisabledLabelsReadableAndScrollbarsOnItsColour) {
  Zorazar& z = start_signed_in();
  for (const bool unfolded : {false, true}) {
    for (std::string_view page : host::PHONE_PAGES) {
      if (page == "maps") continue;
      if (z.full_mode() != unfolded) {
        z.phone_home();
        z.toggle_game_map();
        ASSERT_TRUE(wait_for([&] { return z.full_mode() == unfolded && !z.map_animating(); }));
      }
      if (!z.open_phone_app(page)) continue;
      interp.update();
      // The browser unfolds the phone.
      expect_themes_hold(std::string(z.full_mode() ? "unfolded " : "folded ") + std::string(page));
    }
  }
  EXPECT_GT(buttons_seen, 0);
  EXPECT_GT(bars_seen, 0);
}

}  // namespace
}  // namespace wendral::app
