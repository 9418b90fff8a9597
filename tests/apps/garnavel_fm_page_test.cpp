// The radio player page in the real page engine under Xvfb, driven through the radio app and
// script evaluation, against the loopback HTTPS server standing in for the radio.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "apps/garnavel_fm_app.h"
#include "core/build_hosts.h"
#include "core/json_text.h"
#include "garnavel_fm_screen.h"
#include "host/web_pages.h"
#include "support/https_server.h"
#include "support/support_repair_ui.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tk_environment.h"
#include "support_tools/support_host.h"
#include "web_helper_processes.h"
// Last: Xlib's macros would break the headers above.
#include "x_input.h"

namespace wendral::apps {
namespace {

using core::Json;
using test_support::HttpReply;
using test_support::HttpsServer;
using namespace std::chrono_literals;

// The page is a document of its own origin: the radio's replies allow any origin to read them.
HttpReply api(const Json& body, std::chrono::milliseconds delay = 0ms) {
  HttpReply reply = HttpReply::json(core::to_json_text(body, core::COMPACT_JSON));
  reply.headers.push_back({"Access-Control-Allow-Origin", "*"});
  reply.delay = delay;
  return reply;
}
HttpReply raw(int status, std::string type, std::string body) {
  HttpReply reply = HttpReply::text(std::move(body), status);
  reply.headers = {{"Content-Type", std::move(type)}, {"Access-Control-Allow-Origin", "*"}};
  return reply;
}

Json station(const std::string& code, const Json& name, const Json& listen_url,
             const Json& extra = {}) {
  Json row = {{"is_public", true}, {"shortcode", code}, {"name", name}, {"listen_url", listen_url}};
  if (extra.is_object()) row.update(extra);
  return row;
}

// A PNG of `width` by `height` pixels of one colour.
std::string png(int width, int height) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(
      cv::imencode(".png", cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 40, 200)), bytes));
  return {bytes.begin(), bytes.end()};
}

// A WAV file of silence: 8 kHz, 8 bits, mono.
std::string silence(int seconds) {
  const std::uint32_t samples = static_cast<std::uint32_t>(seconds) * 8000;
  std::string wav = "RIFF";
  const auto put32 = [&wav](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  const auto put16 = [&wav](std::uint16_t value) {
    wav.push_back(static_cast<char>(value & 0xff));
    wav.push_back(static_cast<char>(value >> 8));
  };
  put32(36 + samples);
  wav += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(8000);
  put16(1);
  put16(8);
  wav += "data";
  put32(samples);
  wav.append(samples, static_cast<char>(0x80));
  return wav;
}

class RadioHost : public support::testing::SupportHost {
 public:
  using SupportHost::SupportHost;
  platform::WebPage* radio_web_page() override { return radio ? radio->web() : nullptr; }
  GarnavelFmApp* radio = nullptr;
};

class RadioPlayerPage : public testing::TkTest {
 protected:
  RadioPlayerPage() {
    test::radio_screen(host, interp, 520);
    server.reply("GET", "/api/stations",
                 api(Json::array({station("first", "First FM", streams + "first"),
                                  station("night", "Night Owl", streams + "night")})));
    server.reply("GET", "/api/nowplaying", api(Json::array()));
    server.reply("GET", "/api/nowplaying/first", api({{"is_online", true}}));
    server.reply("GET", "/api/nowplaying/night", api({{"is_online", true}}));
  }

  // The radio app with the real engine, shown at `width` by `height`; waits for the page's
  // script to have run and its first discovery and now-playing call to have ended.
  void open(int width = 320, int height = 520, bool stations = true) {
    GarnavelFmOptions options;
    options.profile_directory = profile.path() / "garnavel_fm";
    options.create_page = engine();
    radio.emplace(host, std::move(options));
    host.radio = &*radio;
    if (!stations) radio->open_player_next();
    radio->on_open("garnavel_fm");
    interp.call({host.screen.path(), "configure", "-width", width, "-height", height});
    ASSERT_TRUE(radio->show(host.screen, width, height));
    ASSERT_NE(radio->web(), nullptr) << "no page engine";
    ASSERT_TRUE(
        pump_until([&] { return radio->web()->ready() || radio->web()->creation_failed(); }));
    ASSERT_FALSE(radio->web()->creation_failed());
    ASSERT_TRUE(wait_for("typeof wanted !== 'undefined' && !discovering && !updating"));
  }

  // The engine as the program makes it, with the test seam: every connection of the page goes to
  // the loopback server, whose certificate the test CA issued for the radio's host.
  platform::WebPageFactory engine() {
    return host::web_page_factory(interp,
                                  {.helper = WENDRAL_WEB_HELPER,
                                   .test_ca = test_support::TestCa::shared().ca_file(),
                                   .test_route = "127.0.0.1:" + std::to_string(server.port())});
  }

  // The value of a script expression in the page.
  Json eval(const std::string& expression) {
    std::optional<std::string> result;
    std::optional<std::string> error;
    radio->web()->evaluate(
        expression, [&](const std::string& value) { result = value; },
        [&](const std::string& message) { error = message; });
    if (!pump_until([&] { return result || error; })) {
      ADD_FAILURE() << "no answer to " << expression;
      return nullptr;
    }
    if (error) {
      ADD_FAILURE() << expression << ": " << *error;
      return nullptr;
    }
    return core::parse_json(*result);
  }
  // Runs statements in the page.
  void run(const std::string& statements) { eval("(() => {" + statements + "\n;return true;})()"); }
  // The texts of the elements with these ids, in one evaluation.
  Json texts(const std::vector<std::string>& ids) {
    return eval(core::to_json_text(Json(ids), core::COMPACT_JSON) +
                ".map((id) => document.getElementById(id).textContent)");
  }
  Json text(const std::string& id) { return texts({id}).at(0); }
  bool wait_for(const std::string& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (eval("!!(" + condition + ")") != Json(true)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "still not " << condition;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::size_t requests(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.path == path;
    return count;
  }
  // Each station entry as [code, name, aria-pressed, badge classes, badge text, DJ text, DJ
  // hidden].
  Json entries() {
    return eval(
        "[...document.querySelectorAll('#station-list .station-choice')].map((e) => {"
        "const badge = e.querySelector('.station-status'), dj = e.querySelector('.station-dj');"
        "return [e.dataset.station, e.querySelector('.station-name').textContent,"
        " e.getAttribute('aria-pressed'), badge.className, badge.textContent, dj.textContent, "
        "dj.hidden];})");
  }
  void click(const std::string& selector) {
    run("document.querySelector('" + selector + "').click()");
  }

  HttpsServer server;
  const std::string origin = "https://" + std::string(core::build_hosts::RADIO_HOST);
  const std::string streams = origin + "/listen/";  // where the stations' streams are
  RadioHost host{interp};
  test_support::TempDir profile{"radio-page"};
  std::optional<GarnavelFmApp> radio;
};

TEST_F(RadioPlayerPage, StationRowsAndTheirStatuses) {
  const std::string long_code(100, 'c');
  server.reply(
      "GET", "/api/stations",
      api(Json::array({
          station("text-true", "Skipped", streams + "a", {{"is_public", "true"}}),
          station("one", "Skipped", streams + "a", {{"is_public", 1}}),
          station(".dot", "Skipped", streams + "a"),
          station(std::string(101, 'c'), "Skipped", streams + "a"),
          station("dup", "No stream", "https://elsewhere.invalid/listen/dup"),
          station("dup", "Dup second", streams + "dup"),
          station("dup", "Dup third", streams + "dup3"),
          // Refused listen addresses fall back to the first acceptable default mount, then the
          // first acceptable mount.
          station(
              "mounts", "  ", origin + "/listen/a#",
              {{"mounts", Json::array({{{"url", "https://user@" + origin.substr(8) + "/listen/m0"}},
                                       {{"url", streams + "m1"}},
                                       {{"url", origin + "/other/m2"}, {"is_default", true}},
                                       {{"url", streams + "m3"}, {"is_default", 1}}})}}),
          station(
              "first-mount", false, origin + "/stream",
              {{"mounts", Json::array({{{"url", streams + "f1"}}, {{"url", streams + "f2"}}})}}),
          station("too-long", "Long", streams + std::string(2048, 'x')),
          station(long_code, std::string(100, 'N'), streams + "c"),
          station("night", "Night Owl", streams + "night"),
          station("dj", "DJ Hour", streams + "dj"),
          station("off", "Off Air FM", streams + "off"),
      })));
  server.reply(
      "GET", "/api/nowplaying",
      api(Json::array({
          {{"station", {{"shortcode", "night"}}},
           {"is_online", true},
           {"live", {{"is_live", false}}}},
          {{"station", {{"shortcode", "dj"}}},
           {"is_online", true},
           {"live", {{"is_live", true}, {"streamer_name", "  Kay  "}}}},
          {{"station", {{"shortcode", "off"}}},
           {"is_online", false},
           {"live", {{"is_live", true}}}},
          {{"station", {{"shortcode", "dup"}}}, {"is_online", 1}},
          {{"station", {{"shortcode", "mounts"}}}, {"is_online", true}, {"live", {{"is_live", 1}}}},
          {{"station", {{"shortcode", "first-mount"}}}, {"is_online", "true"}},
      })));
  open();
  ASSERT_TRUE(wait_for("document.querySelector('.station-status').textContent !== 'Checking…'"));

  EXPECT_EQ(eval("stations.map((s) => [s.code, s.stream])"),
            Json::array(
                {Json::array({"dup", streams + "dup"}), Json::array({"mounts", streams + "m3"}),
                 Json::array({"first-mount", streams + "f1"}),
                 Json::array({long_code, streams + "c"}), Json::array({"night", streams + "night"}),
                 Json::array({"dj", streams + "dj"}), Json::array({"off", streams + "off"})}));
  const std::string unknown = "station-status unknown";
  EXPECT_EQ(
      entries(),
      Json::array(
          {Json::array({"dup", "Dup second", "false", unknown, "Status unavailable", "", true}),
           Json::array({"mounts", "mounts", "false", "station-status on-air", "On air", "", true}),
           Json::array(
               {"first-mount", "first-mount", "false", unknown, "Status unavailable", "", true}),
           Json::array(
               {long_code, std::string(80, 'N'), "false", unknown, "Status unavailable", "", true}),
           Json::array({"night", "Night Owl", "true", "station-status on-air", "On air", "", true}),
           Json::array(
               {"dj", "DJ Hour", "false", "station-status live-dj", "Live DJ", "Kay", false}),
           Json::array(
               {"off", "Off Air FM", "false", "station-status off-air", "Off air", "", true})}));
  // The saved station is selected although it is not first.
  EXPECT_EQ(texts({"discovery-status", "station-picker", "title", "status"}),
            (Json{"7 public stations", "Night Owl ▾", "Night Owl", "Press Play to tune in."}));
  EXPECT_EQ(
      eval("[document.getElementById('play').textContent, document.getElementById('play').disabled,"
           " document.getElementById('stations-panel').hidden,"
           " document.getElementById('station-picker').getAttribute('aria-expanded')]"),
      (Json{"▶ Play live", false, false, "true"}));
  // The app's playback poll takes the station from the page.
  EXPECT_TRUE(pump_until([&] { return host.radio_station == "Night Owl"; }));
  EXPECT_EQ(radio->station_code(), "night");
  save_screen("stations");

  // A failed status refresh leaves every badge unavailable.
  server.reply("GET", "/api/nowplaying", raw(200, "application/json", "not json"));
  run("updateStationStatuses()");
  ASSERT_TRUE(
      wait_for("!statusesUpdating && [...document.querySelectorAll('.station-status')]"
               ".every((b) => b.textContent === 'Status unavailable')"));
  EXPECT_EQ(eval("document.querySelector('[data-station=dj] .station-dj').hidden"), Json(true));
}

TEST_F(RadioPlayerPage, EmptyListsAndFailedDiscoveries) {
  server.reply("GET", "/api/stations", raw(500, "application/json", "[]"));
  open();
  EXPECT_EQ(
      texts({"discovery-status", "status", "station-picker"}),
      (Json{"Could not refresh stations. Try again shortly.",
            "Could not load stations. Open the station picker to retry.", "Loading stations…"}));

  // The saved station is gone: the first is taken, and one station is counted in the singular.
  server.reply("GET", "/api/stations",
               api(Json::array({station("solo", "Solo", streams + "solo")})));
  run("discoverStations()");
  ASSERT_TRUE(wait_for("!discovering"));
  EXPECT_EQ(texts({"discovery-status", "station-picker", "status"}),
            (Json{"1 public station", "Solo ▾", "Press Play to tune in."}));

  // With a station selected a failure (not an array) keeps the list and the status line.
  for (const HttpReply& reply :
       {api({{"stations", Json::array()}}), raw(200, "text/html", "<html>")}) {
    server.reply("GET", "/api/stations", reply);
    run("discoverStations()");
    ASSERT_TRUE(wait_for("!discovering"));
    EXPECT_EQ(texts({"discovery-status", "status"}),
              (Json{"Could not refresh stations. Try again shortly.", "Press Play to tune in."}));
    EXPECT_EQ(eval("stations.length"), Json(1));
  }

  server.reply(
      "GET", "/api/stations",
      api(Json::array({station("x", "No stream", origin + "/x"), Json(nullptr), Json("row")})));
  run("discoverStations()");
  ASSERT_TRUE(wait_for("!discovering"));
  EXPECT_EQ(texts({"discovery-status", "status", "station-picker", "title"}),
            (Json{"0 public stations", "No public stations available. Refresh to check again.",
                  "Choose station ▾", "GarnavelWave"}));
  EXPECT_EQ(eval("document.getElementById('play').disabled"), Json(true));
  EXPECT_EQ(eval("document.getElementById('station-list').children.length"), Json(0));
}

// The open station panel covers the page: nothing beneath it shows through, nor at its rounded
// corners, where the station picker begins ("Loading stations…" while no list came), folded and
// unfolded.
TEST_F(RadioPlayerPage, TheOpenStationPanelLetsNothingOfThePageThrough) {
  server.reply("GET", "/api/stations", raw(500, "application/json", "[]"));
  for (const auto& [shape, width, height] :
       {std::tuple{"folded", 218, 431}, std::tuple{"unfolded", 668, 653}}) {
    SCOPED_TRACE(shape);
    open(width, height);
    ASSERT_EQ(text("station-picker"), Json("Loading stations…"));
    ASSERT_EQ(eval("document.getElementById('stations-panel').hidden"), Json(false));
    // The picker's box, and the panel's corner and inner spacing.
    const Json box = eval(
        "(() => { const p = document.getElementById('station-picker').getBoundingClientRect();"
        " const panel = document.getElementById('stations-panel'), s = getComputedStyle(panel);"
        " const r = panel.getBoundingClientRect();"
        " return [p.left, p.top, p.right, r.left + parseFloat(s.borderTopLeftRadius),"
        " r.top + parseFloat(s.borderTopLeftRadius), r.top + parseFloat(s.paddingTop)]"
        ".map(Math.round); })()");
    const auto at = [&](std::size_t i) { return box.at(i).get<int>(); };
    const int left = at(0), top = at(1), right = at(2);
    const int corner_x = at(3), corner_y = at(4), content_top = at(5);
    ASSERT_LT(top, content_top);
    // Between the panel's edge and its content: the panel's own colour beyond its rounded
    // corner; in the corner the page's dark backdrop, never a stroke of the picker's light text.
    const auto covered = [&] {
      const test_support::ScreenPixels pixels = window_pixels(host.screen.path());
      const auto colour = pixels.pixel(right - 1, content_top - 1);
      for (int y = top; y < content_top; ++y) {
        for (int x = left; x < right; ++x) {
          const auto shown = pixels.pixel(x, y);
          if (x >= corner_x || y >= corner_y) {
            if (shown != colour) return false;
          } else if (*std::max_element(shown.begin(), shown.end()) > 90) {
            return false;
          }
        }
      }
      return true;
    };
    EXPECT_TRUE(pump_until(covered, 5s));
    save_screen(shape);
  }
}

TEST_F(RadioPlayerPage, NowPlayingRefreshAndCover) {
  const std::string cover = origin + "/art/cover.png";
  server.reply("GET", "/art/cover.png", raw(200, "image/png", png(60, 40)));
  server.reply("GET", "/api/nowplaying/night",
               api({{"now_playing",
                     {{"song", {{"title", "Moonlight"}, {"artist", "The Owls"}, {"art", cover}}}}},
                    {"is_online", true},
                    {"live", {{"is_live", true}}}}));
  open(320, 520, false);
  ASSERT_TRUE(
      wait_for("artworkThumbnail !== '' && document.getElementById('ambient-art').complete"));
  EXPECT_EQ(texts({"title", "artist", "badge"}), (Json{"Moonlight", "The Owls", "LIVE DJ"}));
  EXPECT_EQ(
      eval("[document.getElementById('art').hidden, document.getElementById('ambient-art').hidden,"
           " document.getElementById('ambient-art').getAttribute('src'),"
           " document.getElementById('art').crossOrigin, "
           "document.getElementById('stations-panel').hidden]"),
      (Json{false, false, cover, "anonymous", true}));
  run("const image = new Image(); image.onload = () => { window.thumbnailSize = "
      "[image.naturalWidth,"
      " image.naturalHeight]; }; image.src = artworkThumbnail");
  ASSERT_TRUE(wait_for("window.thumbnailSize"));
  EXPECT_EQ(
      eval("[...window.thumbnailSize, artworkThumbnail.startsWith('data:image/png;base64,')]"),
      (Json{28, 28, true}));
  // The strip gets what the page shows.
  EXPECT_TRUE(pump_until(
      [&] { return !host.radio_calls.empty() && host.radio_calls.back().title == "Moonlight"; }));
  save_screen("now_playing");

  // The timer's refresh with the same cover leaves it alone; no second image request.
  const std::size_t covers = requests("/art/cover.png");
  server.reply("GET", "/api/nowplaying/night",
               api({{"now_playing", {{"song", {{"title", "Dawn"}, {"art", cover}}}}},
                    {"is_online", "yes"},
                    {"live", {{"is_live", false}}}}));
  run("updateTrack()");
  ASSERT_TRUE(wait_for("!updating"));
  EXPECT_EQ(texts({"title", "artist", "badge"}), (Json{"Dawn", "Garnavel Radio", "ON AIR"}));
  EXPECT_NE(eval("artworkThumbnail"), Json(""));
  EXPECT_EQ(requests("/art/cover.png"), covers);

  // Live without being online is off air; a cover of another origin is dropped.
  server.reply("GET", "/api/nowplaying/night",
               api({{"now_playing", {{"song", {{"art", "https://elsewhere.invalid/c.png"}}}}},
                    {"is_online", false},
                    {"live", {{"is_live", true}}}}));
  run("updateTrack()");
  ASSERT_TRUE(wait_for("!updating"));
  EXPECT_EQ(texts({"badge", "title"}), (Json{"OFF AIR", "Night Owl"}));
  EXPECT_EQ(eval("[document.getElementById('art').hidden, "
                 "document.getElementById('art').hasAttribute('src'),"
                 " document.getElementById('ambient-art').hidden, artworkThumbnail]"),
            (Json{true, false, true, ""}));

  // A null reply and a failing one: the badge says so, the texts stay.
  for (const HttpReply& reply : {api(nullptr), raw(503, "application/json", "{}")}) {
    run("document.getElementById('badge').textContent = 'x'");
    server.reply("GET", "/api/nowplaying/night", reply);
    run("updateTrack()");
    ASSERT_TRUE(wait_for("!updating"));
    EXPECT_EQ(texts({"badge", "title"}), (Json{"INFO UNAVAILABLE", "Night Owl"}));
  }

  // A cover that fails to load is hidden and not asked for again.
  const std::string broken = origin + "/art/broken.png";
  server.reply("GET", "/art/broken.png", raw(404, "text/plain", "gone"));
  server.reply("GET", "/api/nowplaying/night",
               api({{"now_playing", {{"song", {{"title", "Dusk"}, {"art", broken}}}}},
                    {"is_online", true}}));
  run("updateTrack()");
  ASSERT_TRUE(wait_for("!updating && document.getElementById('art').getAttribute('src') === '" +
                       broken + "'"));
  ASSERT_TRUE(pump_until([&] { return requests("/art/broken.png") == 1; }));
  ASSERT_TRUE(wait_for("document.getElementById('art').complete"));
  run("updateTrack()");
  ASSERT_TRUE(wait_for("!updating"));
  EXPECT_EQ(
      eval("[document.getElementById('art').hidden, document.getElementById('ambient-art').hidden,"
           " document.getElementById('ambient-art').hasAttribute('src'), artworkThumbnail]"),
      (Json{true, true, false, ""}));
  EXPECT_EQ(requests("/art/broken.png"), 1U);
}

TEST_F(RadioPlayerPage, OneCallOfEachKindAndStationChanges) {
  open();
  // A second discovery or start while one runs does nothing.
  const std::size_t discoveries = requests("/api/stations");
  run("discoverStations(); discoverStations();");
  ASSERT_TRUE(wait_for("!discovering"));
  EXPECT_EQ(requests("/api/stations"), discoveries + 1);

  // A slow now-playing call: a second refresh is dropped while it runs.
  server.reply(
      "GET", "/api/nowplaying/first",
      api({{"now_playing", {{"song", {{"title", "Late"}}}}}, {"is_online", true}}, 1500ms));
  click("[data-station=first]");
  EXPECT_EQ(eval("[updating, document.getElementById('stations-panel').hidden]"),
            (Json{true, true}));
  run("updateTrack(); updateTrack();");
  ASSERT_TRUE(pump_until([&] { return requests("/api/nowplaying/first") >= 1; }));
  // A change of station while it runs starts the new station's call at once, resets the badge
  // and drops the late reply.
  const std::size_t night = requests("/api/nowplaying/night");
  run("document.getElementById('badge').textContent = 'ON AIR'; stationPanelOpen(true)");
  EXPECT_EQ(eval("document.querySelector('[data-station=night]').click(),"
                 " document.getElementById('badge').textContent"),
            "RADIO");
  ASSERT_TRUE(wait_for("!updating"));
  EXPECT_EQ(requests("/api/nowplaying/night"), night + 1);
  std::this_thread::sleep_for(1600ms);
  ASSERT_TRUE(wait_for("true"));
  EXPECT_EQ(requests("/api/nowplaying/first"), 1U);
  EXPECT_EQ(texts({"title", "badge"}), (Json{"Night Owl", "ON AIR"}));

  // Choosing the selected station again only closes the panel.
  run("stationPanelOpen(true); document.getElementById('status').textContent = 'unchanged'");
  const Json revision = eval("metadataRevision");
  click("[data-station=night]");
  EXPECT_EQ(eval("[metadataRevision, document.getElementById('stations-panel').hidden, updating]"),
            (Json{revision, true, false}));
  EXPECT_EQ(text("status"), "unchanged");
  EXPECT_EQ(requests("/api/nowplaying/night"), night + 1);

  // Back and the picker close and open the panel.
  click("#station-picker");
  EXPECT_EQ(eval("[document.getElementById('stations-panel').hidden,"
                 " document.getElementById('station-picker').getAttribute('aria-expanded')]"),
            (Json{false, "true"}));
  click("#close-stations");
  EXPECT_EQ(eval("document.getElementById('stations-panel').hidden"), Json(true));
}

// Without a sound device playing may fail; either way the page must say what happened.
TEST_F(RadioPlayerPage, PlaybackSaysWhatHappened) {
  server.reply("GET", "/listen/night", raw(200, "audio/wav", silence(20)));
  server.reply("GET", "/listen/first", raw(404, "text/plain", "no stream"));
  open(320, 520, false);
  EXPECT_EQ(
      eval("(() => { const before = attempt; document.getElementById('play').click(); startRadio();"
           " return [document.getElementById('status').textContent,"
           " document.getElementById('play').textContent, document.getElementById('play').disabled,"
           " wanted, starting, attempt - before]; })()"),
      (Json{"Connecting to Night Owl…", "■ Stop radio", false, true, true, 1}));
  ASSERT_TRUE(wait_for("!starting"));
  const Json state = eval(
      "[wanted, document.getElementById('status').textContent,"
      " document.getElementById('play').textContent, audio.hasAttribute('src')]");
  if (state[0] == Json(true)) {
    EXPECT_TRUE(state[1] == "Listening live." || state[1] == "Buffering…") << state;
    EXPECT_EQ(state[2], "■ Stop radio");
    EXPECT_TRUE(
        pump_until([&] { return !host.radio_calls.empty() && host.radio_calls.back().playing; }));
  } else {
    EXPECT_TRUE(state[1] == "Could not connect. Press Play to retry." ||
                state[1] == "Stream interrupted. Press Play to reconnect.")
        << state;
    EXPECT_EQ(state[2], "▶ Play live");
    EXPECT_EQ(state[3], false);
  }
  save_screen("playback");
  // Stop: one press while wanted; after a failure the first press starts again, the second stops.
  run(state[0] == Json(true)
          ? "document.getElementById('play').click()"
          : "document.getElementById('play').click(); document.getElementById('play').click()");
  EXPECT_EQ(eval("[wanted, starting, document.getElementById('status').textContent,"
                 " document.getElementById('play').textContent, audio.hasAttribute('src')]"),
            (Json{false, false, "Radio stopped.", "▶ Play live", false}));

  // A stream that cannot be had: a failure text, nothing wanted, the element emptied.
  run("stationPanelOpen(true)");
  click("[data-station=first]");
  click("#play");
  ASSERT_TRUE(wait_for("!wanted && !starting", 15s));
  const Json failed = eval(
      "[document.getElementById('status').textContent,"
      " document.getElementById('play').textContent, audio.hasAttribute('src')]");
  EXPECT_TRUE(failed[0] == "Could not connect. Press Play to retry." ||
              failed[0] == "Stream interrupted. Press Play to reconnect.")
      << failed;
  EXPECT_EQ(failed[1], "▶ Play live");
  EXPECT_EQ(failed[2], false);
}

TEST_F(RadioPlayerPage, ShortViewAndMarquee) {
  open(320, 240, false);
  EXPECT_EQ(eval("[getComputedStyle(document.getElementById('play')).padding,"
                 " getComputedStyle(document.getElementById('status')).marginTop,"
                 " getComputedStyle(document.getElementById('status')).marginBottom,"
                 " getComputedStyle(document.body).paddingTop, "
                 "getComputedStyle(document.querySelector('.note')).display]"),
            (Json{"9px", "6px", "6px", "8px", "none"}));

  // A line too long for its box slides to its end and back at 24 px a second.
  run("document.getElementById('title').textContent = 'W'.repeat(60); refreshMarquee('title');"
      "window.motion = document.getElementById('title').getAnimations()[0]");
  const Json motion = eval(
      "(() => { const s = document.getElementById('title'); const d = s.scrollWidth - "
      "s.parentElement.clientWidth;"
      " const t = window.motion.effect.getTiming();"
      " return [d, t.duration, t.iterations === Infinity, t.easing,"
      " window.motion.effect.getKeyframes().map((k) => [k.offset, k.transform])]; })()");
  const double distance = motion[0].get<double>();
  ASSERT_GT(distance, 1);
  const double travel = distance / 24;
  const double cycle = 2 * travel + 3 * 1.2;
  EXPECT_NEAR(motion[1].get<double>(), cycle * 1000, 1);
  EXPECT_EQ(motion[2], true);
  EXPECT_EQ(motion[3], "linear");
  const double offsets[] = {
      0, 1.2 / cycle, (1.2 + travel) / cycle, (2.4 + travel) / cycle, (2.4 + 2 * travel) / cycle,
      1};
  const double shifts[] = {0, 0, -distance, -distance, 0, 0};
  ASSERT_EQ(motion[4].size(), 6U);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(motion[4][i][0].get<double>(), offsets[i], 1e-6) << i;
    const std::string shift = motion[4][i][1].get<std::string>();
    EXPECT_NEAR(std::stod(shift.substr(shift.find('(') + 1)), shifts[i], 1e-6) << shift;
  }
  // The same text in the same box keeps its motion; a short text stands still.
  EXPECT_EQ(eval("refreshMarquee('title'), document.getElementById('title').getAnimations()[0] === "
                 "window.motion"),
            Json(true));
  EXPECT_EQ(eval("document.getElementById('title').textContent = 'Short', refreshMarquee('title'),"
                 " document.getElementById('title').getAnimations().length"),
            Json(0));
  save_screen("short");
}

TEST_F(RadioPlayerPage, CatalogRefreshStartsADiscovery) {
  open();
  const std::size_t discoveries = requests("/api/stations");
  const std::size_t statuses = requests("/api/nowplaying");
  server.reply("GET", "/api/stations",
               api(Json::array({station("night", "Night Owl", streams + "night"),
                                station("first", "First FM", streams + "first"),
                                station("third", "Third", streams + "third")})));
  support::testing::Surface surface(host);
  support::RepairServices services;
  services.installation_id = [] { return std::optional<std::string>(); };
  services.journal_path = profile.path() / "repairs.sqlite3";
  support::SupportRepairs repairs(surface, std::move(services));
  EXPECT_EQ(repairs.local_action("catalogs"),
            "Catalog refresh requested. Open the apps to see updated listings; saved orders and "
            "playback were kept.");
  ASSERT_TRUE(wait_for("!discovering && !statusesUpdating"));
  EXPECT_EQ(requests("/api/stations"), discoveries + 1);
  EXPECT_GE(requests("/api/nowplaying"), statuses + 1);
  EXPECT_EQ(texts({"discovery-status", "station-picker"}),
            (Json{"3 public stations", "Night Owl ▾"}));
}

// The page keeps the keyboard after a click, wherever the pointer rests then: the volume slider
// clicked, then the arrow keys pressed with the pointer off the program's window.
TEST_F(RadioPlayerPage, AClickIntoThePageGivesItTheKeys) {
  open(320, 520, false);
  test::XInput user;
  ASSERT_TRUE(user.open());
  const Json box = eval(
      "(() => { const r = document.getElementById('volume').getBoundingClientRect();"
      " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
  const std::string page_host = *radio->page_host_path();
  user.click(interp, page_host, box.at(0).get<int>(), box.at(1).get<int>());
  ASSERT_TRUE(pump_until([&] { return user.focus_inside(test::x_window(interp, page_host)); }));
  ASSERT_TRUE(wait_for("document.hasFocus() && document.activeElement.id === 'volume'"));
  const int clicked = std::stoi(eval("document.getElementById('volume').value").get<std::string>());
  user.move_to_screen(1600, 900);
  user.key(XK_Right);
  user.key(XK_Right);
  const std::string expected = std::to_string(clicked + 2);
  EXPECT_TRUE(wait_for("document.getElementById('volume').value === '" + expected + "'"))
      << eval("document.getElementById('volume').value");
  EXPECT_EQ(text("level"), Json(expected + "%"));
  save_screen("volume");
}

// In a window like the phone's (override-redirect: no window manager and not Tk's focus command
// hands it the X focus; on this bare server the keyboard follows the pointer), beside an entry of
// the program: the keys typed over the page are the entry's until a click into the page, whose
// volume slider then takes the arrow keys; once the app hides they are the program's again, also
// over the page shown again, which shows no focused slider.
TEST_F(RadioPlayerPage, ThePageHasTheKeysFromAClickIntoItUntilTheAppHides) {
  tk::destroy(interp, host.screen.path());
  tk::create_widget(interp, tk::WidgetKind::toplevel, ".phone", {"-bg", "#0b1420"});
  interp.call({"wm", "overrideredirect", ".phone", 1});
  interp.call({"wm", "geometry", ".phone", "+30+30"});
  host.screen = tk::Canvas::create(interp, ".phone.screen",
                                   {"-highlightthickness", 0, "-bd", 0, "-width", 320});
  tk::pack(host.screen);
  const tk::Widget entry = tk::create_widget(interp, tk::WidgetKind::entry, ".phone.entry", {});
  tk::pack(entry, {"-fill", "x"});
  // As the program's entries do: a press takes the keys.
  interp.bind_add(entry.path(), "<Button-1>", [&] { tk::focus_force(entry); });
  test::XInput user;
  ASSERT_TRUE(user.open());
  user.keys_follow_pointer();
  open(320, 520, false);
  if (HasFatalFailure()) return;
  const std::string page_host = *radio->page_host_path();
  const Json box = eval(
      "(() => { const r = document.getElementById('volume').getBoundingClientRect();"
      " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
  const auto over_slider = [&] {
    user.move_to(interp, page_host, box.at(0).get<int>(), box.at(1).get<int>());
  };
  const auto volume = [&] { return eval("document.getElementById('volume').value"); };
  const auto entry_text = [&] { return entry.call({"get"}).to_string(); };
  // Past the end of the entry's text, so that typing appends.
  const auto press_entry = [&] {
    user.click(interp, entry.path(),
               static_cast<int>(tk::winfo(interp, "width", entry.path()).to_int()) - 4, 5);
  };
  const auto settle = [&] {
    const auto until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < until) interp.update();
  };

  press_entry();
  ASSERT_TRUE(pump_until([&] { return tk::focus_get(interp) == entry.path(); }));
  over_slider();
  user.type("ab");
  user.key(XK_Right);
  EXPECT_TRUE(pump_until([&] { return entry_text() == "ab"; })) << entry_text();
  settle();
  EXPECT_EQ(volume(), Json("35"));
  EXPECT_EQ(eval("document.hasFocus()"), Json(false));
  save_screen("entry-over-page");

  over_slider();
  user.press();
  user.release();
  ASSERT_TRUE(pump_until([&] { return user.focus_inside(test::x_window(interp, page_host)); }));
  ASSERT_TRUE(wait_for("document.hasFocus() && document.activeElement.id === 'volume'"));
  const Json clicked = volume();
  user.key(XK_Right);
  EXPECT_TRUE(wait_for("document.getElementById('volume').value === '" +
                       std::to_string(std::stoi(clicked.get<std::string>()) + 1) + "'"));
  save_screen("page-clicked");
  // The pointer leaves the phone: Tk gives the keyboard back to the pointer (PointerRoot). Back
  // over the page, the keys are still the page's: no press took them.
  user.move_to_screen(1600, 900);
  settle();
  over_slider();
  user.key(XK_Right);
  EXPECT_TRUE(wait_for("document.getElementById('volume').value === '" +
                       std::to_string(std::stoi(clicked.get<std::string>()) + 2) + "'"));

  // Another app opens: the radio hides, its sound and page live on, and a press on the entry
  // takes the keys.
  radio->hide();
  press_entry();
  user.type("c");
  EXPECT_TRUE(pump_until([&] { return entry_text() == "abc"; })) << entry_text();
  ASSERT_TRUE(radio->show(host.screen, 320, 520));
  over_slider();
  settle();
  EXPECT_EQ(eval("document.hasFocus()"), Json(false));
  // The arrow moves the entry's insertion cursor, not the slider.
  const Json before = volume();
  user.key(XK_Left);
  user.type("d");
  EXPECT_TRUE(pump_until([&] { return entry_text() == "abdc"; })) << entry_text();
  settle();
  EXPECT_EQ(volume(), before);
  EXPECT_FALSE(user.focus_inside(test::x_window(interp, page_host)));
  save_screen();
}

// A player whose helper stops answering shows the note and "Retry player" like one that failed
// to start; the retry brings a new player.
TEST_F(RadioPlayerPage, AStoppedHelperShowsTheNoteAndRetryStartsANewOne) {
  open();
  const std::vector<pid_t> helpers = helper_processes();
  ASSERT_EQ(helpers.size(), 1U);
  ::kill(helpers.back(), SIGSTOP);
  ASSERT_TRUE(pump_until([&] { return radio->failure_shown(); }, 20s));
  EXPECT_TRUE(radio->web()->creation_failed());
  EXPECT_TRUE(pump_until([&] { return helper_processes().empty(); }));
  // The X server takes the dead helper's window away a moment after the helper ended: the
  // screen is saved once the note is shown alone.
  test::XInput user;
  const std::string page_host = *radio->page_host_path();
  EXPECT_TRUE(pump_until([&] { return user.foreign_children(interp, page_host) == 0; }));
  // Then the host draws over what the window left, once its exposure arrives.
  const auto settled = std::chrono::steady_clock::now() + 200ms;
  pump_until([&] { return std::chrono::steady_clock::now() > settled; });
  save_screen("stopped");
  radio->retry();
  EXPECT_FALSE(radio->failure_shown());
  ASSERT_TRUE(pump_until([&] { return radio->web()->ready(); }));
  EXPECT_TRUE(wait_for("typeof wanted !== 'undefined' && !discovering && !updating"));
  EXPECT_FALSE(radio->failure_shown());
  save_screen("recovered");
}

}  // namespace
}  // namespace wendral::apps
