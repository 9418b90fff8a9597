// The casino's hidden sound page in the real engine: a cue played through the host's shared
// player reaches the page, and the page answers for it (played, or refused by a system without a
// sound device; either way not a time-out and not a page that was never made).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "casino/casino_audio.h"
#include "casino/casino_browser_audio.h"
#include "host/web_pages.h"
#include "platform/system_facts.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::casino {
namespace {

using CasinoSoundPageTest = wendral::testing::TkTest;

TEST_F(CasinoSoundPageTest, ACueReachesThePageAndThePageAnswers) {
  const test_support::TempDir profile("casino-sound-page");
  auto facts = std::make_shared<platform::FakeSystemFacts>();
  facts->values.localappdata = profile.path().string();
  std::vector<std::string> events;
  RendererServices services;
  platform::WebEngineSettings engine;
  engine.helper = WENDRAL_WEB_HELPER;
  services.pages = host::web_page_factory(interp, engine);
  services.facts = facts;
  services.events = [&](std::string_view name, const core::Json& fields) {
    events.push_back(std::string(name) + (fields.empty() ? "" : " " + fields.dump()));
  };
  SharedEffects shared(std::move(services));
  shared.bind(tk::Toplevel::create(interp, ".casino_sound"));
  ASSERT_TRUE(shared.play([] { return melody("win"); }));

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (shared.effects().unfinished() > 0 && std::chrono::steady_clock::now() < until) {
    interp.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(shared.effects().unfinished(), 0U);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "initializing");
  const auto has = [&](std::string_view prefix) {
    return std::any_of(events.begin(), events.end(),
                       [&](const std::string& event) { return event.starts_with(prefix); });
  };
  // The page was made and took the request: it reported itself ready for it.
  EXPECT_TRUE(has("started"));
  EXPECT_FALSE(has("timeout"));
  EXPECT_FALSE(has("failed {\"reason\":\"WebView2 creation failed\"}"));
  shared.close();
}

}  // namespace
}  // namespace wendral::casino
