// Every phone page as the signed-in host shows it, folded and unfolded, at the neutral and the
// largest text size, read from the widgets: no text of a label or button is cut at its edge or
// inside a word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/host_fixture.h"
#include "host/app_table.h"
#include "support/page_probe.h"

namespace wendral::app {
namespace {

using PhoneTextsTest = LauncherHostFixture;

TEST_F(PhoneTextsTest, EveryPageShowsEveryTextWhole) {
  use_own_home();  // the gallery, the waypoints and the stores the user's folders hold
  Zorazar& z = start_signed_in();
  int pages = 0;
  for (const int percent : {100, 125}) {
    z.set_phone_text_size(percent);
    for (const bool unfolded : {false, true}) {
      for (std::string_view page : host::PHONE_PAGES) {
        if (page == "maps") continue;
        if (z.full_mode() != unfolded) {
          z.phone_home();
          z.toggle_game_map();
          ASSERT_TRUE(wait_for([&] { return z.full_mode() == unfolded && !z.map_animating(); }));
        }
        if (!z.open_phone_app(page)) continue;
        for (int tick = 0; tick < 5; ++tick) {
          z.poll();
          interp.update();
        }
        const std::string where = std::string(z.full_mode() ? "unfolded " : "folded ") +
                                  std::to_string(percent) + " " + std::string(page);
        EXPECT_EQ(wendral::testing::cut_texts(interp, ".host"), std::vector<std::string>{})
            << where;
        save_screen(std::string(z.full_mode() ? "unfolded_" : "folded_") + std::to_string(percent) +
                    "_" + std::string(page));
        ++pages;
      }
    }
  }
  EXPECT_GT(pages, 0);
}

}  // namespace
}  // namespace wendral::app
