// The radio app on a fake host under Xvfb with a scripted page engine: the saved station, the
// start values, the open-view requests, the playback poll and the failure note.
#include "apps/garnavel_fm_app.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/build_hosts.h"
#include "core/unicode_text.h"
#include "fake_web_page.h"
#include "garnavel_fm_screen.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::apps {
namespace {

TEST(RadioStation, SavedCodesAreGuarded) {
  const std::pair<core::Json, std::string> cases[] = {
      {core::Json("ab-c.1_X"), "ab-c.1_X"},
      {core::Json(".hidden"), "garnavel_fm"},
      {core::Json(std::string(101, 'a')), "garnavel_fm"},
      {core::Json(std::string(100, 'a')), std::string(100, 'a')},
      {core::Json(7), "garnavel_fm"},
      {core::Json("a b"), "garnavel_fm"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(saved_station({{"radio_station", value}}), expected) << value.dump();
  }
  EXPECT_EQ(saved_station(core::Json::object()), "garnavel_fm");
  EXPECT_EQ(player_init_script("a\"b", false),
            "window.garnavelPreferredStation = \"a\\\"b\";window.garnavelOpenStations = false;");
}

TEST(RadioPage, OneDocumentWithItsPolicyAndNoMarkupFromData) {
  const std::string html(PLAYER_HTML);
  const std::string origin = "https://" + std::string(core::build_hosts::RADIO_HOST);
  EXPECT_EQ(STATIONS_URL, origin + "/api/stations");
  EXPECT_NE(
      html.find(
          "content=\"default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
          "connect-src " +
          origin + "; media-src " + origin + "; img-src " + origin +
          " data:; base-uri 'none'; form-action 'none'\""),
      std::string::npos);
  EXPECT_NE(html.find("const DISCOVERY = '" + std::string(STATIONS_URL) + "';"), std::string::npos);
  EXPECT_EQ(html.find("__ORIGIN__"), std::string::npos);
  EXPECT_EQ(html.find("__DISCOVERY__"), std::string::npos);
  EXPECT_EQ(html.find("innerHTML"), std::string::npos);
  // The data address carries exactly the document that is loaded.
  constexpr std::string_view prefix = "data:text/html;charset=utf-8;base64,";
  ASSERT_TRUE(PLAYER_DOCUMENT_URL.starts_with(prefix));
  const auto bytes = core::decode_base64_strict(PLAYER_DOCUMENT_URL.substr(prefix.size()));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), html);
}

class RadioAppTest : public testing::TkTest {
 protected:
  RadioAppTest() { test::radio_screen(host, interp, 560); }
  GarnavelFmApp& make() {
    GarnavelFmOptions options;
    options.create_page = test::fake_pages(pages);
    options.profile_directory = profile.path() / "garnavel_fm";
    radio.emplace(host, std::move(options));
    return *radio;
  }
  // Answers the newest evaluation with `json`.
  void answer(const std::string& json) {
    ASSERT_FALSE(pages->evaluations.empty());
    auto evaluation = pages->evaluations.back();
    evaluation.on_result(json);
  }
  void tick() { radio->poll_playback(); }

  testing::FakeHostBase host{interp};
  test_support::TempDir profile{"radio"};
  std::shared_ptr<test::PageScript> pages = std::make_shared<test::PageScript>();
  std::optional<GarnavelFmApp> radio;
};

TEST_F(RadioAppTest, StartValuesCarryTheFirstViewAndLaterRequestsRepeatUntilTaken) {
  make();
  EXPECT_EQ(radio->station_code(), "night");
  radio->open_player_next();
  radio->on_open("garnavel_fm");  // from the strip: the controls
  ASSERT_TRUE(radio->show(host.screen, 320, 560));
  ASSERT_EQ(pages->created.size(), 1U);
  EXPECT_EQ(pages->created[0].init_script,
            "window.garnavelPreferredStation = \"night\";window.garnavelOpenStations = false;");
  EXPECT_FALSE(pages->created[0].allow_navigation("https://example.com"));
  EXPECT_TRUE(pages->created[0].allow_navigation("about:blank"));
  EXPECT_TRUE(pages->created[0].allow_navigation(PLAYER_DOCUMENT_URL));
  EXPECT_EQ(pages->created[0].html, PLAYER_HTML);
  EXPECT_FALSE(pages->created[0].autoplay_without_gesture ||
               pages->created[0].default_context_menus || pages->created[0].focus_on_create);
  EXPECT_FALSE(radio->panel_request_pending());
  EXPECT_TRUE(pages->evaluations.empty());

  pages->ready = true;
  radio->on_open("garnavel_fm");  // from the tile: the station list, sent at once
  ASSERT_EQ(pages->evaluations.size(), 1U);
  EXPECT_NE(pages->evaluations[0].script.find("stationPanelOpen(true)"), std::string::npos);
  answer("false");  // the page's script is not there yet
  EXPECT_TRUE(radio->panel_request_pending());
  tick();  // sends the request again, then the playback poll
  ASSERT_EQ(pages->evaluations.size(), 3U);
  pages->evaluations[1].on_result("\"true\"");  // JSON text of JSON text
  EXPECT_FALSE(radio->panel_request_pending());
}

TEST_F(RadioAppTest, PlaybackResultsFeedTheStripAndSaveTheStationOnce) {
  make();
  ASSERT_TRUE(radio->show(host.screen, 320, 560));
  pages->ready = true;
  tick();
  ASSERT_EQ(pages->evaluations.size(), 1U);
  EXPECT_TRUE(radio->poll_pending());
  tick();  // one evaluation in flight at most
  EXPECT_EQ(pages->evaluations.size(), 1U);

  answer("null");  // the page's script has not run yet
  EXPECT_FALSE(radio->poll_pending());
  EXPECT_TRUE(host.radio_calls.empty());

  const std::string title = std::string(100, 't') + "\n  " + std::string(100, 'u');
  core::Json state = {{"playing", true},      {"title", title},
                      {"artist", " A  B "},   {"thumbnail", "data:image/png;base64,AA=="},
                      {"station", "morning"}, {"stationName", "Morning\nShow"}};
  for (int i = 0; i < 2; ++i) {
    tick();
    answer(core::to_json_text(state));
  }
  EXPECT_EQ(radio->station_code(), "morning");
  EXPECT_EQ(host.saves, 1);
  EXPECT_EQ(host.radio_station, "Morning Show");
  ASSERT_EQ(host.radio_calls.size(), 1U);  // unchanged states are not sent again
  EXPECT_EQ(host.radio_calls[0].title,
            core::cut_code_points(std::string(100, 't') + " " + std::string(100, 'u'), 180));
  EXPECT_EQ(host.radio_calls[0].artist, "A B");
  EXPECT_EQ(host.radio_art.back(), "data:image/png;base64,AA==");

  state["playing"] = 1;  // not a boolean: nothing changes
  state["station"] = ".bad";
  tick();
  answer(core::to_json_text(state));
  EXPECT_EQ(host.radio_calls.size(), 1U);
  state["playing"] = false;
  tick();
  answer(core::to_json_text(state));
  EXPECT_EQ(radio->station_code(), "morning");
  EXPECT_FALSE(host.radio_calls.back().playing);
  EXPECT_EQ(host.radio_art.back(), "");

  // A failed evaluation shows nothing playing until the next good result.
  state["playing"] = true;
  tick();
  answer(core::to_json_text(state));
  tick();
  pages->evaluations.back().on_error("time-out");
  EXPECT_FALSE(host.radio_calls.back().playing);
}

TEST_F(RadioAppTest, PowerLossClosesAndLateResultsAreDropped) {
  make();
  ASSERT_TRUE(radio->show(host.screen, 320, 560));
  pages->ready = true;
  tick();
  auto late = pages->evaluations.back();
  radio->hide();
  EXPECT_NE(radio->web(), nullptr);  // hidden, still playing
  host.available = false;
  tick();
  EXPECT_EQ(radio->web(), nullptr);
  EXPECT_FALSE(radio->built());
  late.on_result(R"({"playing": true, "title": "x", "station": "late"})");
  EXPECT_NE(radio->station_code(), "late");
  EXPECT_FALSE(radio->show(host.screen, 320, 560));
}

TEST_F(RadioAppTest, FailureNoteAndRetry) {
  make();
  pages->refuse_creation = true;
  ASSERT_TRUE(radio->show(host.screen, 320, 560));
  interp.update();
  EXPECT_TRUE(radio->failure_shown());
  save_screen();
  EXPECT_FALSE(radio->poll_job());
  pages->refuse_creation = false;
  radio->retry();
  EXPECT_FALSE(radio->failure_shown());
  ASSERT_NE(radio->web(), nullptr);
  EXPECT_TRUE(radio->poll_job());
  // A failure the engine reports later: the same note, and retry replaces the engine.
  pages->failed = true;
  pages->created.back().events.creation_failed("gone");
  EXPECT_TRUE(radio->failure_shown());
  radio->retry();
  EXPECT_EQ(pages->destroys, 1);
  EXPECT_EQ(pages->created.size(), 2U);
}

// The default factory, given no frame site (the app makes none of its own), refuses at once.
TEST_F(RadioAppTest, APageFactoryWithoutAFrameSiteShowsTheNote) {
  GarnavelFmOptions options;
  options.profile_directory = profile.path() / "garnavel_fm";
  radio.emplace(host, std::move(options));
  ASSERT_TRUE(radio->show(host.screen, 320, 560));
  interp.update();
  EXPECT_TRUE(radio->failure_shown());
}

}  // namespace
}  // namespace wendral::apps
