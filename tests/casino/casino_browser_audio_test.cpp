/*
 * Drives the browser audio renderer against a fake page, so that the test decides when and how a
 * script is answered. A request goes into the renderer's queue, a timer pass in the Tk event loop
 * takes it up and evaluates a script, and the answer handed to the stored callback decides whether
 * the request ends. Passes need real waiting plus an event loop update, while timeouts follow a
 * fake clock that stands still until it is advanced. The last tests reach the renderer through the
 * blocking output, the shared effects player and the online casino app.
 */
#include "casino/casino_browser_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "casino/casino_online.h"
#include "core/base64.h"
#include "core/errors.h"
#include "support/fake_host.h"
#include "support/tk_environment.h"

namespace wendral::casino {
namespace {

using core::Json;

// The page as the renderer sees it: keeps the page's state (done, error) the way the audio page
// does, records each script and holds its answer until the test gives it.
struct ScriptPage {
  // Both callbacks outlive the evaluate call, so a test can answer after later passes, a cancel or
  // a rebind.
  struct Evaluation {
    std::string script;
    std::function<void(const std::string&)> on_result;
    std::function<void(const std::string&)> on_error;
  };
  std::vector<platform::WebPageOptions> created;
  std::vector<Evaluation> evaluations;
  std::vector<std::string> runs;
  // The defaults describe a working page. With `refuse` the factory throws and no page exists;
  // with `failed` a page is created and then reports the failure through creation_failed().
  bool ready = true;
  bool failed = false;
  bool refuse = false;
  int destroys = 0;
};

// Shares ownership of the record with the fixture, so scripts, callbacks and the destroy count
// stay readable after the renderer has dropped its page.
class FakePage final : public platform::WebPage {
 public:
  explicit FakePage(std::shared_ptr<ScriptPage> page) : page_(std::move(page)) {}
  bool ready() const override { return page_->ready; }
  bool creation_failed() const override { return page_->failed; }
  void load(std::string_view) override {}
  void reload() override {}
  bool can_go_back() const override { return false; }
  void go_back() override {}
  void evaluate(std::string_view script, std::function<void(const std::string&)> on_result,
                std::function<void(const std::string&)> on_error) override {
    page_->evaluations.push_back({std::string(script), std::move(on_result), std::move(on_error)});
  }
  void run(std::string_view script) override { page_->runs.emplace_back(script); }
  void follow_frame() override {}
  void release_keyboard() override {}
  void destroy() override { ++page_->destroys; }

 private:
  std::shared_ptr<ScriptPage> page_;
};

// Builds the page's answer: state(1) gives {"done": 1, "error": "", "ready": true}, which ends the
// request with id 1. The error text is pasted in without JSON escaping, so it must hold no quotes
// or backslashes.
std::string state(int done, std::string_view error = "") {
  return R"({"done": )" + std::to_string(done) + R"(, "error": ")" + std::string(error) +
         R"(", "ready": true})";
}

class RendererTest : public wendral::testing::TkTest {
 protected:
  RendererTest() {
    // This body runs after `renderer` is constructed. The values still reach it because `facts` is
    // shared and the profile folder is worked out later, when a page is made. With no local app
    // data folder set, that path is derived from the home folder.
    facts->values.localappdata = std::nullopt;
    facts->values.home_folder = "/home/player";
  }
  RendererServices services() {
    RendererServices s;
    s.pages = [page =
                   page](platform::WebPageOptions options) -> std::unique_ptr<platform::WebPage> {
      // Refusing comes before the options are recorded, so `created` holds only the options of
      // pages that were handed out.
      if (page->refuse) throw platform::PlatformUnavailable("no engine");
      page->created.push_back(std::move(options));
      return std::make_unique<FakePage>(page);
    };
    s.facts = facts;
    s.clock = &clock;
    s.events = [this](std::string_view name, const Json& fields) {
      // Flattens an event to one comparable string: the bare name when there are no fields,
      // otherwise the name, a space and the fields as JSON, as in started {"request_id":1}.
      events.push_back(std::string(name) + (fields.empty() ? "" : " " + fields.dump()));
    };
    return s;
  }
  // One 50 ms pass of the renderer's timer.
  void pass(int count = 1) {
    for (int i = 0; i < count; ++i) {
      // The sleep outlasts the timer interval so that the pass is due, and update() then runs it
      // on this thread. The renderer's timer does nothing between calls, which lets a test count
      // scripts per pass. At 50 ms an interval, pass(2) sleeps at least 120 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(Renderer::PASS_MS + 10));
      interp.update();
    }
  }
  // Submits a clip that reads the fixture's `gain` live, so a change shows in a later script. It
  // expects the queue to have room; a test that wants a refusal must go through an output or
  // player instead. The id is only meaningful once a pass has started the request.
  std::shared_ptr<Request> request(std::function<bool()> cancel = [] { return false; }) {
    auto made = std::make_shared<Request>(
        melody("stop"), [this] { return gain.load(); }, std::move(cancel),
        clock.monotonic_seconds());
    EXPECT_TRUE(renderer.submit(made));
    return made;
  }
  void answer(std::size_t index, const std::string& text) {
    // Indexes run over the scripts of the whole test, across rebinds. at() throws if the script
    // was never sent, so a missing pass ends the test there.
    page->evaluations.at(index).on_result(text);
  }
  tk::Toplevel window(const std::string& path) { return tk::Toplevel::create(interp, path); }

  std::shared_ptr<ScriptPage> page = std::make_shared<ScriptPage>();
  std::shared_ptr<platform::FakeSystemFacts> facts = std::make_shared<platform::FakeSystemFacts>();
  core::FakeClock clock;
  std::vector<std::string> events;
  std::atomic<double> gain{1.0};
  // Must stay the last member: services() hands out `page`, `facts`, the address of `clock` and a
  // callback into `events`, so these have to exist before the renderer and be destroyed after it.
  Renderer renderer{services()};
};

TEST_F(RendererTest, PlaysARequestWithTheExactScripts) {
  renderer.bind(window(".audio"));
  const auto first = request();
  pass();
  ASSERT_EQ(page->created.size(), 1U);
  ASSERT_EQ(page->evaluations.size(), 1U);
  EXPECT_EQ(page->evaluations[0].script,
            "play(1,\"" + core::encode_base64(*melody("stop")) + "\",1.0);state()");
  pass();  // an answer is outstanding: nothing more is sent
  EXPECT_EQ(page->evaluations.size(), 1U);
  answer(0, state(0));
  // The clip has already been started, so the new gain goes out as a volume script rather than a
  // second play.
  gain = 0.37;
  pass();
  ASSERT_EQ(page->evaluations.size(), 2U);
  EXPECT_EQ(page->evaluations[1].script, "volume(0.37);state()");
  // `done` now equals the request's id, 1, which ends it inside the callback, without another
  // pass. The earlier answer with 0 left it running.
  answer(1, state(1));
  EXPECT_TRUE(first->finished());
  EXPECT_FALSE(first->error());
  EXPECT_EQ(renderer.current(), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"initializing", R"(started {"request_id":1})"}));

  // The page failed the next clip: only that request ends with its text.
  const auto second = request();
  pass();
  answer(2, state(2, "Audio output suspended"));
  EXPECT_EQ(second->error(), "Audio output suspended");
  EXPECT_FALSE(renderer.failed());
  EXPECT_EQ(events.back(), R"(failed {"reason":"Audio output suspended"})");
}

TEST_F(RendererTest, AnswersInEveryShapeAndBrokenOnes) {
  renderer.bind(window(".audio"));
  const std::string object = state(1);
  // Each dump() wraps the answer in one more layer of JSON string quoting, so the renderer has to
  // unwrap none, one or two layers before it finds the object.
  const std::string as_text = Json(object).dump();
  const std::string text_of_text = Json(as_text).dump();
  for (const std::string& shape : {object, as_text, text_of_text}) {
    const auto made = request();
    pass();
    const std::size_t index = page->evaluations.size() - 1;
    // The only digit 1 in each shape is the value of `done`, so replacing it adapts the answer to
    // this round's request without disturbing the quoting.
    answer(index, std::regex_replace(shape, std::regex("1"), std::to_string(made->id)));
    EXPECT_TRUE(made->finished()) << shape;
  }
  // Not ready, or not an object: only the outstanding answer is cleared.
  const auto held = request();
  pass();
  // The held request is the fourth started, so 4 would end it if the answer were accepted; `ready`
  // being false makes the renderer disregard it. Each such answer frees the next pass to send
  // another script, which the following step relies on.
  answer(page->evaluations.size() - 1, R"({"done": 4, "ready": false})");
  EXPECT_FALSE(renderer.pending());
  pass();
  answer(page->evaluations.size() - 1, "[4]");
  EXPECT_FALSE(held->finished());
  pass();
  answer(page->evaluations.size() - 1, "{");
  EXPECT_EQ(held->error(), "Invalid browser audio response");
  EXPECT_TRUE(renderer.failed());
  // A failed script evaluation fails the renderer too; later requests drain one per pass.
  const auto after = request();
  const auto later = request();
  pass();
  EXPECT_EQ(after->error(), "Casino browser audio unavailable");
  EXPECT_FALSE(later->finished());
  pass();
  EXPECT_EQ(later->error(), "Casino browser audio unavailable");
}

TEST_F(RendererTest, CreationFailureFailsEveryRequestWithoutWaiting) {
  page->refuse = true;  // as on Linux
  renderer.bind(window(".audio"));
  const auto first = request();
  const auto second = request();
  const auto third = request();
  // The first pass tries to create the page and gives its request the specific reason. The next
  // two passes end one request each with the general text, and the failure is reported as an event
  // only once.
  pass();
  EXPECT_EQ(first->error(), "WebView2 creation failed");
  pass(2);
  EXPECT_EQ(second->error(), "Casino browser audio unavailable");
  EXPECT_EQ(third->error(), "Casino browser audio unavailable");
  EXPECT_EQ(events, (std::vector<std::string>{R"(failed {"reason":"WebView2 creation failed"})"}));

  // A view that reports its failure once ready does the same.
  page->refuse = false;
  page->failed = true;
  // Binding to another root clears the failed state, so creation is attempted again instead of the
  // request being drained with the general text.
  renderer.bind(window(".audio2"));
  const auto fourth = request();
  pass();
  EXPECT_EQ(fourth->error(), "WebView2 creation failed");
}

TEST_F(RendererTest, PageSettingsAndRefusedNavigation) {
  renderer.bind(window(".audio"));
  request();
  pass();
  ASSERT_EQ(page->created.size(), 1U);
  const platform::WebPageOptions& options = page->created[0];
  EXPECT_EQ(options.html, HTML);
  EXPECT_EQ(options.profile_directory,
            std::filesystem::path("/home/player/AppData/Local/Garnavel Wendral/casino_audio"));
  EXPECT_FALSE(options.focus_on_create);
  EXPECT_TRUE(options.autoplay_without_gesture);
  EXPECT_FALSE(options.default_context_menus);
  EXPECT_TRUE(options.allow_navigation("about:blank"));
  EXPECT_TRUE(options.allow_navigation(page_address()));
  EXPECT_FALSE(options.allow_navigation("https://example.invalid/"));
  // One extra character is enough for refusal, so the page's address is matched whole and not as a
  // prefix.
  EXPECT_FALSE(options.allow_navigation(page_address() + "x"));
  EXPECT_EQ(page_address(), "data:text/html;charset=utf-8;base64," + core::encode_base64(HTML));
  EXPECT_TRUE(
      HTML.starts_with("<!DOCTYPE html><meta http-equiv=\"Content-Security-Policy\" "
                       "content=\"default-src 'none'; script-src 'unsafe-inline'; "
                       "connect-src 'none'; media-src 'none'; base-uri 'none'\">"));
  // The frame is placed inside the window but out of sight: starting at -10 with a size of 2, it
  // ends at -8 on both axes.
  const std::string frame = options.frame;
  EXPECT_EQ(interp.call({"place", "info", frame}).to_string(),
            "-in .audio -x -10 -relx 0 -y -10 -rely 0 -width 2 -relwidth {} -height 2 "
            "-relheight {} -anchor nw -bordermode inside");
}

TEST_F(RendererTest, CancelledRequestsAreStoppedAndLateAnswersOnlyClearPending) {
  renderer.bind(window(".audio"));
  std::atomic<bool> cancel{false};
  const auto made = request([&] { return cancel.load(); });
  pass();
  answer(0, state(0));
  // This pass leaves script 1 unanswered when the cancel comes. The stop therefore goes through
  // run(), which takes no answer and need not wait for the outstanding one.
  pass();
  cancel = true;
  pass();
  EXPECT_EQ(page->runs, (std::vector<std::string>{"stop()"}));
  EXPECT_TRUE(made->finished());
  EXPECT_FALSE(made->error());
  EXPECT_TRUE(renderer.pending());
  // The request has already ended, so this matching `done` has nothing left to finish and only
  // allows the next script.
  answer(1, state(1));
  EXPECT_FALSE(renderer.pending());
}

TEST_F(RendererTest, RebindingEndsEveryRequestAndIdsKeepRising) {
  const tk::Toplevel first_root = window(".audio");
  renderer.bind(first_root);
  renderer.bind(first_root);  // the same root: no second chain of passes
  const auto playing = request();
  pass();
  const auto queued = request();
  // Both requests end inside bind(), with no pass in between: the one being played and the one
  // still in the queue.
  renderer.bind(window(".audio2"));
  EXPECT_EQ(playing->error(), "Audio closed");
  EXPECT_EQ(queued->error(), "Audio closed");
  EXPECT_EQ(page->destroys, 1);
  EXPECT_FALSE(tk::window_exists(interp, page->created[0].frame));
  answer(0, state(1));  // an answer of the old binding changes nothing
  EXPECT_FALSE(renderer.pending());

  const auto next = request();
  pass();
  EXPECT_EQ(page->created.size(), 2U);
  // Ids are given when a request is started, not when it is submitted. `playing` took 1, `queued`
  // never started and used none, so this one gets 2.
  EXPECT_EQ(next->id, 2U);
  EXPECT_EQ(page->evaluations.size(), 2U);  // one chain of passes, one script

  // A child's destruction changes nothing; the root's ends everything.
  tk::create_widget(interp, tk::WidgetKind::frame, ".audio2.child").destroy();
  EXPECT_FALSE(next->finished());
  tk::destroy(interp, ".audio2");
  EXPECT_EQ(next->error(), "Audio closed");
  // Submitting still succeeds without a root, but no passes run any more, so the request just
  // stays in the queue.
  const auto orphan = request();
  pass(2);
  EXPECT_FALSE(orphan->finished());
}

TEST_F(RendererTest, OutputTimesOutRefusesWhenFullAndReturnsOnCancel) {
  // Never bound: the output gives up after 12 s of the renderer's clock.
  BrowserOutput output(renderer);
  std::atomic<bool> done{false};
  // play() blocks this thread and the fake clock does not move by itself, so a second thread has
  // to advance it. At one second per 5 ms step, the 12 s limit is reached after about 60 ms of
  // real time.
  std::thread advance([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      clock.advance(1.0);
    }
  });
  try {
    output.play(
        melody("stop"), [] { return 1.0; }, [] { return false; });
    ADD_FAILURE() << "played";
  } catch (const core::OsError& error) {
    EXPECT_STREQ(error.what(), "Casino browser audio timed out");
  }
  done = true;
  advance.join();
  EXPECT_EQ(events, (std::vector<std::string>{"timeout"}));

  // Seven more requests join the timed-out one, which no pass has removed, and fill the queue's
  // eight places.
  for (int i = 1; i < 8; ++i) request();  // the timed-out one keeps its place
  EXPECT_THROW(output.play(
                   melody("stop"), [] { return 1.0; }, [] { return false; }),
               AudioQueueFull);
  while (renderer.queue().try_pop()) {
  }
  // The clock is no longer being advanced, so a timeout cannot be what ends this call; only the
  // cancel callback can.
  const auto start = std::chrono::steady_clock::now();
  output.play(
      melody("stop"), [] { return 1.0; }, [] { return true; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST_F(RendererTest, SharedPlayerPlaysThroughThePageAndSurvivesAFullQueue) {
  // This player has a renderer of its own, sharing `page` and `events` with the fixture's. The
  // fixture's renderer is never bound here, so the recorded scripts all come from the shared one.
  SharedEffects shared(services());
  shared.bind(window(".audio"));
  ASSERT_TRUE(shared.play([] { return melody("win"); }));
  // The effect reaches the renderer's queue on its own time, so the test polls for the script,
  // giving up after 40 passes, about 2.4 s.
  for (int i = 0; i < 40 && page->evaluations.empty(); ++i) pass();
  ASSERT_EQ(page->evaluations.size(), 1U);
  EXPECT_TRUE(page->evaluations[0].script.starts_with(
      "play(1,\"" + core::encode_base64(*melody("win")).substr(0, 40)));
  answer(0, state(1));
  // The queue-full error ends only that effect.
  for (int i = 0; i < 8; ++i) {
    // Fills the queue directly, with no pass in between to empty it. These requests are already
    // cancelled, so later passes remove them without playing them.
    shared.renderer().submit(std::make_shared<Request>(
        melody("stop"), [] { return 1.0; }, [] { return true; }, clock.monotonic_seconds()));
  }
  EXPECT_TRUE(shared.play([] { return melody("stop"); }));
  for (int i = 0; i < 40 && shared.effects().unfinished() > 0; ++i) pass();
  EXPECT_EQ(shared.effects().unfinished(), 0U);
  pass(10);  // the cancelled requests drain
  EXPECT_TRUE(shared.play([] { return melody("loss"); }));
  for (int i = 0; i < 40 && page->evaluations.size() < 2; ++i) pass();
  ASSERT_EQ(page->evaluations.size(), 2U);
  // The first clip had id 1 and the eight cancelled requests used 2 to 9, so this clip is 10. The
  // refused effect never entered the queue and took no id.
  EXPECT_TRUE(page->evaluations[1].script.starts_with("play(10,"));
  shared.close();
}

// The online casino, built as the host builds it (the host alone), binds the host's player to
// the root: a cue then reaches the page within a few passes.
TEST_F(RendererTest, TheOnlineCasinoBindsTheHostsPlayerWhenBuilt) {
  class Host final : public wendral::testing::FakeHostBase {
   public:
    Host(tk::Interp& interp, SharedEffects& effects) : FakeHostBase(interp), effects_(effects) {}
    host::CasinoSound* casino_sound() override { return &effects_; }

   private:
    SharedEffects& effects_;
  };
  // Host and app both reach this player by reference, so it is declared first and destroyed last.
  // Nothing here calls bind() on it; the script can only appear if building the app did.
  SharedEffects shared(services());
  Host host(interp, shared);
  OnlineCasinoApp app(host);
  ASSERT_NE(app.sound(), nullptr);
  ASSERT_TRUE(app.sound()->play("win"));
  for (int i = 0; i < 40 && page->evaluations.empty(); ++i) pass();
  ASSERT_EQ(page->evaluations.size(), 1U);
  EXPECT_TRUE(page->evaluations[0].script.starts_with(
      "play(1,\"" + core::encode_base64(*melody("win")).substr(0, 40)));
  answer(0, state(1));
  for (int i = 0; i < 40 && shared.effects().unfinished() > 0; ++i) pass();
  EXPECT_EQ(shared.effects().unfinished(), 0U);
  app.close();
  shared.close();
}

}  // namespace
}  // namespace wendral::casino
