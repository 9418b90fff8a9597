#include "phone/dark_scrollbar.h"

#include <gtest/gtest.h>

#include "support/tk_environment.h"

namespace wendral::phone {
namespace {

class DarkScrollbarTest : public testing::TkTest {
 protected:
  // A 200-pixel-tall frame with a listbox at the left and the bar at the right.
  void build(int rows) {
    frame.emplace(tk::create_widget(interp, tk::WidgetKind::frame, ".holder",
                                    {"-width", 120, "-height", 200}));
    tk::Widget list(interp, ".holder.list");
    interp.call({"listbox", list.path(), "-height", 1, "-width", 10});
    for (int i = 0; i < rows; ++i) list.call({"insert", "end", "row " + std::to_string(i)});
    tk::pack(list, {"-side", "left", "-fill", "both", "-expand", 1});
    listbox.emplace(list);
    bar.emplace(dark_scrollbar(*frame, list, {.bg = "#101923", .thumbcolor = "#46c8f3"}));
    frame->call({"configure", "-height", 200});
    interp.call({"pack", "propagate", frame->path(), 0});
    show(*frame);
  }
  tk::Coords thumb() const { return bar->coords(1); }
  std::string thumb_state() const { return bar->itemcget(1, "-state").to_string(); }
  // Reports a view to the bar as the scroller would.
  void report(double first, double last) {
    interp.call({listbox->cget("-yscrollcommand"), first, last});
  }
  double view_first() const { return listbox->call({"yview"}).to_double_list().at(0); }

  std::optional<tk::Widget> frame;
  std::optional<tk::Widget> listbox;
  std::optional<tk::Canvas> bar;
};

TEST_F(DarkScrollbarTest, BarIsSixPixelsWideAtTheRightWithOneThumb) {
  build(3);
  EXPECT_EQ(bar->cget("-width").to_int(), 6);
  EXPECT_EQ(bar->cget("-bg").to_string(), "#101923");
  EXPECT_EQ(bar->itemcget(1, "-fill").to_string(), "#46c8f3");
  EXPECT_EQ(bar->find_withtag("all").size(), 1u);
  EXPECT_EQ(tk::winfo(interp, "height", bar->path()).to_int(), 200);
  EXPECT_EQ(thumb_state(), "hidden");  // three rows fit
}

TEST_F(DarkScrollbarTest, ThumbFollowsTheViewAndKeepsItsMinimumHeight) {
  build(3);
  const struct {
    double first, last;
    tk::Coords coords;
    const char* state;
  } cases[] = {
      {0.0, 1.0, {1, 0, 5, 200}, "hidden"},
      {0.0, 0.999, {1, 0, 5, 199.8}, "normal"},  // 0.999 itself still shows the thumb
      {0.5, 0.55, {1, 100, 5, 118}, "normal"},   // 10 px visible fraction: 18 px thumb
      {0.95, 1.0, {1, 190, 5, 200}, "normal"},   // clipped at the bar's end
      {0.25, 0.75, {1, 50, 5, 150}, "normal"},
  };
  for (const auto& c : cases) {
    report(c.first, c.last);
    const tk::Coords coords = thumb();
    ASSERT_EQ(coords.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(coords[i], c.coords[i], 1e-6) << c.first;
    EXPECT_EQ(thumb_state(), c.state) << c.first;
  }
}

TEST_F(DarkScrollbarTest, ResizingRescalesTheThumbToTheNewHeight) {
  build(200);
  listbox->call({"yview", "moveto", 0.5});
  frame->call({"configure", "-height", 400});
  interp.update();
  const std::vector<double> view = listbox->call({"yview"}).to_double_list();
  const tk::Coords coords = thumb();
  EXPECT_NEAR(coords[1], view[0] * 400, 1e-6);
  EXPECT_NEAR(coords[3], std::max(view[0] * 400 + 18, view[1] * 400), 1e-6);
}

TEST_F(DarkScrollbarTest, PressAndDragMoveTheView) {
  build(200);
  interp.update();
  const tk::Coords start = thumb();
  ASSERT_EQ(thumb_state(), "normal");
  const double height = start[3] - start[1];
  // A press in the trough centres the thumb on the pointer.
  tk::event_generate(*bar, "<Button-1>", {"-x", 3, "-y", 100});
  interp.update();
  EXPECT_NEAR(view_first(), (100 - height / 2) / 200, 0.01);
  // A press on the thumb keeps the grab point; dragging moves the view with the pointer.
  const tk::Coords grabbed = thumb();
  const int y = static_cast<int>(grabbed[1] + 2);
  tk::event_generate(*bar, "<Button-1>", {"-x", 3, "-y", y});
  interp.update();
  EXPECT_NEAR(thumb()[1], grabbed[1], 1.0);
  tk::event_generate(*bar, "<B1-Motion>", {"-x", 3, "-y", y + 20, "-state", 256});
  interp.update();
  EXPECT_NEAR(thumb()[1], grabbed[1] + 20, 1.0);
  // Past the end the scroller clamps.
  tk::event_generate(*bar, "<B1-Motion>", {"-x", 3, "-y", 1000, "-state", 256});
  interp.update();
  EXPECT_NEAR(listbox->call({"yview"}).to_double_list().at(1), 1.0, 1e-9);
}

TEST_F(DarkScrollbarTest, CanvasScrollerScrollsSixteenPixelsPerUnit) {
  tk::Widget holder = tk::create_widget(interp, tk::WidgetKind::frame, ".holder2");
  tk::Canvas scroll = tk::Canvas::create(interp, ".holder2.scroll");
  tk::pack(scroll, {"-side", "left"});
  dark_scrollbar(holder, scroll);
  EXPECT_EQ(scroll.cget("-yscrollincrement").to_int(), 16);
}

// Without a trough colour of its own the bar takes its scroller's background: a light page
// gets no dark strip at its edge (a departure from the phone's dark trough as the default).
TEST_F(DarkScrollbarTest, TheTroughIsTheScrollersOwnColourUnlessOneIsGiven) {
  tk::Widget holder = tk::create_widget(interp, tk::WidgetKind::frame, ".holder3");
  tk::Canvas light = tk::Canvas::create(interp, ".holder3.light", {"-background", "#eaf0ec"});
  DarkScrollbarColours thumb_only;
  thumb_only.thumbcolor = "#60766c";
  EXPECT_EQ(dark_scrollbar(holder, light, thumb_only).cget("-bg").to_string(), "#eaf0ec");
  EXPECT_EQ(dark_scrollbar(holder, light).cget("-bg").to_string(), "#eaf0ec");
  EXPECT_EQ(dark_scrollbar(holder, light, {.bg = "#101923"}).cget("-bg").to_string(), "#101923");
}

}  // namespace
}  // namespace wendral::phone
