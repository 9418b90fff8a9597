/*
 * Tests how a FeaturePanel runs requests, redraws, shows receipts and keeps confirmations, using a
 * small subclass on a fake host. start() gives a function to a worker, and the result takes effect
 * only when the panel is polled, which settle() repeats until the panel is no longer busy. The
 * tests then read the panel's state or the texts of the real Tk widgets below ".phone". Host and
 * panel share one fake clock, so a cool-down passes only when a test advances it.
 */
#include <gtest/gtest.h>

#include "bank/bank_test_support.h"
#include "core/worker.h"
#include "features/feature_panels.h"
#include "features/feature_test_support.h"
#include "support/disabled_button.h"
#include "support/latch.h"

namespace wendral::features {
namespace {

using core::Json;

// Counts the calls of the two hooks, so a test can tell an answer that was taken in from a read
// that failed, even when nothing is redrawn.
class TestPanel : public FeaturePanel {
 public:
  using FeaturePanel::FeaturePanel;
  std::string title() const override { return "Tracking"; }
  int failed_reads = 0;
  int consumed = 0;

 protected:
  void read_failed() override { ++failed_reads; }
  void consume() override { ++consumed; }
  void content() override { label(*body_, "content page"); }
};

class FeaturePanelTest : public wendral::testing::TkTest {
 protected:
  // start() refuses a panel without an identity, so the fixture signs in at once.
  FeaturePanelTest() { panel.set_identity(bank::testing::identity()); }
  // The value is captured by copy, so the worker can use it after the caller's temporary is gone.
  std::function<RequestResult()> returning(Json value) {
    return [value] { return RequestResult(value); };
  }
  // Walks the widget tree depth first, a widget before its children, so texts come in creation
  // order for siblings. klass must be a Tk class with a -text option, since that option is read
  // from each match.
  std::vector<std::string> texts_of(std::string_view klass) {
    std::vector<std::string> texts;
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
      for (const tk::Obj& child : interp.call({"winfo", "children", path}).to_list()) {
        const std::string name = child.to_string();
        if (interp.call({"winfo", "class", name}).to_string() == klass)
          texts.push_back(interp.call({name, "cget", "-text"}).to_string());
        walk(name);
      }
    };
    walk(".phone");
    return texts;
  }

  // The order matters: the host needs the directory and the clock, the panel needs the host, and
  // destruction runs the other way round.
  test_support::TempDir dir{"feature-panel"};
  core::FakeClock clock;
  testing::PhoneHost host{interp, dir / "banking.sqlite3", clock};
  TestPanel panel{host, "TestPanel", PanelOptions{true, &clock}};
};

TEST_F(FeaturePanelTest, RequestsNeedAnAvailablePanelAndOneAtATime) {
  // The first request stays busy until a poll applies it, so the second start is refused even if
  // the worker has already finished.
  EXPECT_TRUE(panel.start(returning(Json::object())));
  EXPECT_FALSE(panel.start(returning(Json::object())));  // busy
  testing::settle(panel, panel, interp);

  TestPanel off(host, "TestPanel", PanelOptions{false, &clock});
  off.set_identity(bank::testing::identity());
  EXPECT_FALSE(off.start(returning(Json::object())));
  TestPanel anonymous(host, "TestPanel");
  EXPECT_FALSE(anonymous.start(returning(Json::object())));
  // The panel is idle and signed in here, so each refusal below comes from the one host flag set
  // at that moment; the flag is put back before the next is tried.
  host.available = false;
  EXPECT_FALSE(panel.start(returning(Json::object())));
  host.available = true;
  host.booting = true;  // nothing starts while the boot screen plays
  EXPECT_FALSE(panel.start(returning(Json::object())));
  host.booting = false;
  host.closed_flag = true;
  EXPECT_FALSE(panel.start(returning(Json::object())));
}

TEST_F(FeaturePanelTest, BusyCoverReadsTheRunningRequest) {
  // Holds the worker inside the request, so activity() is read while it is certainly running.
  test_support::Latch release(1);
  ASSERT_TRUE(panel.start(
      [&] {
        release.wait();
        return RequestResult(Json::object());
      },
      "read", true));
  const host::AppActivity running = panel.activity();
  EXPECT_TRUE(running.busy);
  EXPECT_TRUE(running.request_background);
  EXPECT_EQ(running.request_kind, "read");
  EXPECT_EQ(running.generation, static_cast<long long>(panel.generation()));
  EXPECT_EQ(running.actor, &panel);
  // The worker refers to the local latch, so the request has to finish before the test body ends.
  release.count_down();
  testing::settle(panel, panel, interp);
  EXPECT_FALSE(panel.activity().busy);
}

TEST_F(FeaturePanelTest, LateResultsOfAnEarlierAccountAreDropped) {
  test_support::Latch release(1);
  ASSERT_TRUE(panel.start([&] {
    release.wait();
    return RequestResult(Json{{"x", 1}});
  }));
  // The identity changes while the first answer is still held back, which makes that answer belong
  // to the wrong account.
  panel.set_identity(bank::testing::identity("999"));
  release.count_down();
  // The earlier account's answer is handed over (and the worker no longer waits on the latch of
  // this test's body) before the panel is asked about it.
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(30)));
  EXPECT_FALSE(panel.poll());
  EXPECT_FALSE(panel.loaded());

  // After close too.
  ASSERT_TRUE(panel.start(returning(Json{{"y", 2}})));
  const std::uint64_t before = panel.generation();
  panel.close();
  // close() moves the generation on by one, and the answer started under the earlier number is
  // then not applied.
  EXPECT_EQ(panel.generation(), before + 1);
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(30)));
  EXPECT_FALSE(panel.poll());
}

TEST_F(FeaturePanelTest, QuietBackgroundReadsAndFailedReads) {
  ASSERT_TRUE(panel.start(returning(Json::object()), "read", true));
  EXPECT_TRUE(testing::settle(panel, panel, interp));  // the first read counts, even empty
  ASSERT_TRUE(panel.start(returning(Json::object()), "read", true));
  EXPECT_FALSE(testing::settle(panel, panel, interp));  // same visible state: no redraw
  // The quiet second read went through consume() too; only the redraw was spared.
  EXPECT_EQ(panel.consumed, 2);
  ASSERT_TRUE(panel.start(returning(Json::object()), "read", false));
  EXPECT_TRUE(testing::settle(panel, panel, interp));  // in the foreground it counts

  ASSERT_TRUE(panel.start(
      []() -> RequestResult { throw api::WendralError("Service not available yet."); }));
  EXPECT_TRUE(testing::settle(panel, panel, interp));
  EXPECT_EQ(panel.failed_reads, 1);
  EXPECT_EQ(panel.error(), "Service not available yet.");
  EXPECT_TRUE(panel.loaded());
  // The text of a WendralError is shown as it stands, while another exception is replaced by a
  // general message, so "boom" does not reach the player.
  ASSERT_TRUE(panel.start([]() -> RequestResult { throw std::runtime_error("boom"); }));
  testing::settle(panel, panel, interp);
  EXPECT_EQ(panel.error(), "Could not load this service. Try again shortly.");
}

TEST_F(FeaturePanelTest, ScreenRebuildsOnlyForANewKey) {
  ASSERT_TRUE(panel.show(host.screen, 299, 540));
  // The whole panel is one canvas item, so an unchanged item id proves that it was not built
  // again.
  const std::vector<tk::ItemId> first = host.screen.find_withtag("phone_feature");
  ASSERT_EQ(first.size(), 1u);
  panel.show(host.screen, 299, 540);
  EXPECT_EQ(host.screen.find_withtag("phone_feature"), first);
  const auto title_size = [&] {
    // The title is the first label of the header.
    const std::string frame =
        interp.call({"winfo", "children", ".phone"}).to_list().at(0).to_string();
    const std::string header =
        interp.call({"winfo", "children", frame}).to_list().at(0).to_string();
    const std::string title =
        interp.call({"winfo", "children", header}).to_list().at(0).to_string();
    // The font is a Tk list of family, size and style, so index 1 is the size.
    return interp.call({"lindex", interp.call({title, "cget", "-font"}), 1}).to_int();
  };
  EXPECT_EQ(title_size(), 16);
  // One pixel more in width is a new key and also selects the larger layout: the title grows from
  // 16 to 20.
  panel.show(host.screen, 300, 540);
  EXPECT_NE(host.screen.find_withtag("phone_feature"), first);
  EXPECT_EQ(title_size(), 20);
  EXPECT_EQ(texts_of("Button"), (std::vector<std::string>{"Back", "Refresh"}));
  tk::Event half_notch;
  half_notch.delta = 60;
  EXPECT_EQ(panel.wheel(half_notch), tk::Flow::stop);

  // Error, busy and offline lines together, in that order.
  TestPanel offline(host, "TestPanel", PanelOptions{false, &clock});
  // Hidden first, so that the labels read below belong to the offline panel.
  panel.hide();
  offline.show(host.screen, 300, 540);
  const auto labels = texts_of("Label");
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Offline preview"), labels.end());
  testing::save_screen(interp, "FeaturePanel.Offline");
}

TEST_F(FeaturePanelTest, ReceiptRetryButtonFollowsTheCoolDown) {
  bank::FeatureLedger journal(*host.ledger);
  const api::PlayerIdentity player = bank::testing::identity();
  store::Row row = journal.prepare(player, "sos_accept", Json::object(), "s1");
  // The reply is made up on the spot: still pending, with status 202 and 12.2 seconds to wait
  // before the next check.
  row = journal.run(player, row.get<std::string>("id"), [](auto&&...) {
    return bank::FeatureReply{"pending", Json::object(), "Held.", 202, 12.2};
  });
  panel.show(host.screen, 300, 540);
  // The result of an operation shows its receipt.
  ASSERT_TRUE(panel.start([row] { return RequestResult(row); }, "operation"));
  testing::settle(panel, panel, interp);
  EXPECT_EQ(panel.page(), "receipt");
  const auto retry = [&] {
    std::pair<std::string, std::string> found;
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
      for (const tk::Obj& child : interp.call({"winfo", "children", path}).to_list()) {
        const std::string name = child.to_string();
        if (interp.call({"winfo", "class", name}).to_string() == "Button") {
          const std::string text = interp.call({name, "cget", "-text"}).to_string();
          // The prefix matches both texts of the button, "Check again in 13s" and "Check saved
          // request". With no such button the pair stays empty and the comparison fails.
          if (text.rfind("Check", 0) == 0) {
            found = {text, interp.call({name, "cget", "-state"}).to_string()};
            if (found.second == "disabled") {
              test_support::expect_readable_disabled(tk::Widget(interp, name));
            }
          }
        }
        walk(name);
      }
    };
    walk(".phone");
    return found;
  };
  // The wait of 12.2 seconds is rounded up to 13, so the button does not promise a check too
  // early.
  EXPECT_EQ(retry(), (std::pair<std::string, std::string>{"Check again in 13s", "disabled"}));
  testing::save_screen(interp, "FeaturePanel.ReceiptCoolingDown");
  clock.advance(13.0);
  // No request is running; this poll is what makes the panel notice that the clock has moved.
  panel.poll();
  EXPECT_EQ(retry(), (std::pair<std::string, std::string>{"Check saved request", "normal"}));
  // Back returns to the list and reads again.
  EXPECT_TRUE(panel.back());
  EXPECT_EQ(panel.page(), "list");
  testing::settle(panel, panel, interp);
  EXPECT_TRUE(panel.loaded());
  // From the list, Back leaves the panel and the host is asked to open "home".
  EXPECT_TRUE(panel.back());
  EXPECT_EQ(host.opened.back(), "home");
}

TEST_F(FeaturePanelTest, SubmitSavesBeforeSendingAndKeepsTheConfirmationOnRefusal) {
  EXPECT_FALSE(panel.submit());
  ASSERT_TRUE(panel.confirm("Accept?", "Detail", "sos_accept", Json{{"x", 1}}, "s1"));
  // The field x is not accepted for sos_accept, so saving is refused. The page and the
  // confirmation stay, and the player still sees what was to be sent.
  EXPECT_FALSE(panel.submit());
  EXPECT_EQ(panel.page(), "confirm");
  EXPECT_EQ(panel.error(), "Invalid saved request fields.");
  ASSERT_TRUE(panel.confirmation());
}

}  // namespace
}  // namespace wendral::features
