// The host's races entry: built in every edition but held off while racing is switched off.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/host_fixture.h"
#include "core/release_features.h"
#include "races/races_app.h"

namespace wendral::app {
namespace {

class RacesWiringTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    use_own_home();
    write_map(200, 200);
    write("config.json", R"({"map_image": "map.png",
      "calibration": {"horizontal_axis": "x", "vertical_axis": "y",
                      "left": 0, "right": 1000000, "top": 1000000, "bottom": 0},
      "live_feed": {"server": "server1"}})");
    host = std::make_unique<Zorazar>(interp, offline_options());
  }
};

TEST_F(RacesWiringTest, TheRacesAppIsBuiltButNeverAvailable) {
  static_assert(!core::release_features::RACING_ENABLED);
  auto* races = dynamic_cast<races::RacesApp*>(host->apps().app_for("races"));
  ASSERT_NE(races, nullptr);
  api::PlayerIdentity account;
  account.discord_id = "1";
  account.steam_id = "76561197960265729";
  races->set_identity(account);
  EXPECT_FALSE(races->available());
  EXPECT_FALSE(races->refresh());
  EXPECT_FALSE(host->open_phone_app("races"));
  EXPECT_FALSE(races->poll());
  races->draw_overlay();
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / ".gvl-wendral" / "phones" /
                                       account.steam_id / "races.sqlite3"));
}

}  // namespace
}  // namespace wendral::app
