#include "phone/phone_drag.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/tk_environment.h"

namespace wendral::phone {
namespace {

using platform::Rect;

// A 300 x 620 phone at (100, 50); its drag strip is the top 39 pixels.
class PhoneDragTest : public testing::TkTest {
 protected:
  void SetUp() override {
    root.set_geometry("300x620+100+50");
    shell.emplace(interp, root);
    interp.update();
    drag.emplace(
        interp, root, *shell, [this](const Rect& r) { commits.push_back(r); },
        [this](const Rect& r) { placed.push_back(r); },
        [this] {
          ++desktop_queries;
          return desktop;
        },
        [this] { return allowed; });
  }
  void TearDown() override {
    drag.reset();
    shell.reset();
    TkTest::TearDown();
  }
  static tk::Event at(int x, int y, int x_root, int y_root) {
    tk::Event event;
    event.x = x;
    event.y = y;
    event.x_root = x_root;
    event.y_root = y_root;
    return event;
  }
  std::string cursor() const { return shell->frame_canvas().cget("-cursor").to_string(); }
  // Puts the pointer over a chrome button drawn on the strip, as the canvas sees it.
  void hover_chrome_button() {
    shell->frame_canvas().create_item(tk::ItemKind::rectangle, {140, 5, 160, 25},
                                      {"-fill", "red", "-tags", "phone_home"});
    tk::event_generate(shell->frame_canvas(), "<Motion>", {"-x", 150, "-y", 15});
    interp.update();
  }

  tk::Toplevel root = tk::Toplevel::root(interp);
  std::optional<PhoneShell> shell;
  std::optional<PhoneWindowDrag> drag;
  std::vector<Rect> commits;
  std::vector<Rect> placed;
  Rect desktop{-1920, 0, 3840, 1080};
  int desktop_queries = 0;
  bool allowed = true;
};

TEST_F(PhoneDragTest, MovesOutsideTheDeadZoneAndCommitsOnce) {
  EXPECT_EQ(drag->start(at(20, 10, 120, 60)), tk::Flow::stop);
  EXPECT_EQ(cursor(), "fleur");
  EXPECT_EQ(drag->motion(at(0, 0, 122, 62)), tk::Flow::stop);  // 2 px both ways: no move
  EXPECT_TRUE(placed.empty());
  EXPECT_EQ(desktop_queries, 0);
  drag->motion(at(0, 0, 123, 60));  // 3 px on one axis is enough
  ASSERT_EQ(placed.size(), 1U);
  EXPECT_EQ(placed.back(), (Rect{103, 50, 300, 620}));
  drag->motion(at(0, 0, 123, 60));  // the same rectangle is not placed again
  EXPECT_EQ(placed.size(), 1U);
  EXPECT_EQ(desktop_queries, 2);  // one query a step
  drag->motion(at(0, 0, 220, 160));
  EXPECT_EQ(drag->finish(), tk::Flow::stop);
  EXPECT_EQ(commits, (std::vector<Rect>{{200, 150, 300, 620}}));
  EXPECT_EQ(cursor(), "");
  EXPECT_EQ(drag->finish(), tk::Flow::proceed);  // idle: nothing more
  EXPECT_EQ(commits.size(), 1U);
}

TEST_F(PhoneDragTest, ClampsToTheVirtualDesktopAndCommitsNothingWithoutAMove) {
  const struct {
    int x_root, y_root;
    Rect want;
  } cases[] = {
      {-5000, 60, {-1920, 50, 300, 620}},  // the left edge may be negative
      {9000, 60, {1620, 50, 300, 620}},    // the right edge of the desktop
      {120, -900, {100, 0, 300, 620}},
  };
  for (const auto& c : cases) {
    drag->start(at(20, 10, 120, 60));
    drag->motion(at(0, 0, c.x_root, c.y_root));
    drag->finish();
    EXPECT_EQ(commits.back(), c.want) << c.x_root << "," << c.y_root;
  }
  commits.clear();
  // Away and exactly back: nothing to commit. Pushed against an edge it is already at: same.
  drag->start(at(20, 10, 120, 60));
  drag->motion(at(0, 0, 220, 60));
  drag->motion(at(0, 0, 120, 60));
  drag->finish();
  desktop = {100, 50, 300, 620};
  drag->start(at(20, 10, 120, 60));
  drag->motion(at(0, 0, 60, 10));
  drag->finish();
  EXPECT_TRUE(commits.empty());
  // A window larger than the desktop is pinned to its left and top edges.
  desktop = {0, 0, 200, 400};
  drag->start(at(20, 10, 120, 60));
  drag->motion(at(0, 0, 500, 500));
  drag->finish();
  EXPECT_EQ(commits.back(), (Rect{0, 0, 300, 620}));
}

TEST_F(PhoneDragTest, RefusesPressesOffTheStripOnChromeOrWhileNotAllowed) {
  EXPECT_EQ(drag->start(at(20, 300, 120, 350)), tk::Flow::proceed);  // the bezel below the strip
  allowed = false;
  EXPECT_EQ(drag->start(at(20, 10, 120, 60)), tk::Flow::proceed);
  allowed = true;
  shell->set_chrome_action_pressed(true);
  EXPECT_EQ(drag->start(at(20, 10, 120, 60)), tk::Flow::proceed);
  drag->finish();  // every release clears the flag
  EXPECT_FALSE(shell->chrome_action_pressed());
  hover_chrome_button();
  EXPECT_EQ(cursor(), "hand2");
  EXPECT_EQ(drag->start(at(150, 15, 250, 65)), tk::Flow::proceed);
  EXPECT_FALSE(drag->active());
}

TEST_F(PhoneDragTest, CanDragTurningFalseEndsTheDragWithThePositionReached) {
  drag->start(at(20, 10, 120, 60));
  drag->motion(at(0, 0, 170, 60));
  allowed = false;
  EXPECT_EQ(drag->motion(at(0, 0, 400, 60)), tk::Flow::stop);
  EXPECT_FALSE(drag->active());
  EXPECT_EQ(commits, (std::vector<Rect>{{150, 50, 300, 620}}));
}

TEST_F(PhoneDragTest, HandlersAreAddedBesideExistingBindings) {
  int earlier = 0;
  tk::Canvas canvas = shell->frame_canvas();
  interp.bind(canvas.path(), "<Leave>", [&] { ++earlier; });
  PhoneWindowDrag second(
      interp, root, *shell, [](const Rect&) {}, [](const Rect&) {}, [this] { return desktop; });
  canvas.configure({"-cursor", "fleur"});
  tk::event_generate(canvas, "<Leave>");
  interp.update();
  EXPECT_EQ(earlier, 1);
  EXPECT_EQ(cursor(), "");
}

}  // namespace
}  // namespace wendral::phone
