#include "tk/widgets.h"

#include <gtest/gtest.h>
#include <tk.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "support/tk_environment.h"
#include "tk/colors.h"
#include "tk/fonts.h"

namespace wendral::tk {
namespace {

using WidgetsTest = testing::TkTest;

TEST_F(WidgetsTest, OutsideTextIsShownLiterallyAndRunsNothing) {
  const std::filesystem::path marker = std::filesystem::path(::testing::TempDir()) / "tk_marker";
  std::filesystem::remove(marker);
  const std::string hostile = "[exec touch " + marker.string() + "] $env(HOME) {";

  const Canvas canvas = Canvas::create(interp, ".literal_canvas");
  // -tags takes a list, so a tag goes in as a one-element list, never as raw text.
  const ItemId text = canvas.create_item(ItemKind::text, {10, 10},
                                         {"-text", hostile, "-tags", make_list({hostile})});
  const Widget label =
      create_widget(interp, WidgetKind::label, ".literal_label", {"-text", hostile});
  const Widget entry = create_widget(interp, WidgetKind::entry, ".literal_entry");
  entry.call({"insert", "end", hostile});
  const Toplevel root = Toplevel::root(interp);
  const std::string old_title = root.title();
  root.set_title(hostile);
  interp.set_var("literal_value", hostile);
  clipboard_set(interp, hostile);
  font_measure(interp, "TkDefaultFont", hostile);
  interp.update();

  EXPECT_EQ(canvas.itemcget(text, "-text").to_string(), hostile);
  EXPECT_EQ(canvas.find_withtag(hostile), std::vector<ItemId>{text});
  EXPECT_EQ(label.cget("-text").to_string(), hostile);
  EXPECT_EQ(entry.call({"get"}).to_string(), hostile);
  EXPECT_EQ(root.title(), hostile);
  EXPECT_EQ(interp.get_var("literal_value")->to_string(), hostile);
  EXPECT_EQ(clipboard_get(interp), hostile);
  EXPECT_FALSE(std::filesystem::exists(marker));
  root.set_title(old_title);
}

TEST_F(WidgetsTest, CanvasItemsAreCreatedFoundStackedAndDeleted) {
  const Canvas canvas = Canvas::create(interp, ".items", {"-width", 200, "-height", 200});
  const Widget inner = create_widget(interp, WidgetKind::button, ".items.inner", {"-text", "in"});
  const struct {
    ItemKind kind;
    Coords coords;
    Args options;
    const char* type;
  } cases[] = {
      {ItemKind::line, {0, 0, 50, 50}, {"-fill", "red"}, "line"},
      {ItemKind::rectangle, {10, 10, 40, 30}, {"-outline", "blue"}, "rectangle"},
      {ItemKind::oval, {20, 20, 60, 60}, {}, "oval"},
      {ItemKind::polygon, {0, 0, 30, 0, 15, 20}, {"-fill", "green"}, "polygon"},
      {ItemKind::arc, {0, 0, 40, 40}, {"-extent", 90}, "arc"},
      {ItemKind::text, {5, 5}, {"-text", "hi"}, "text"},
      {ItemKind::image, {5, 5}, {}, "image"},
      {ItemKind::window, {100, 100}, {"-window", inner.path()}, "window"},
  };
  std::vector<ItemId> ids;
  for (const auto& item : cases) {
    const ItemId id =
        canvas.create_item(item.kind, item.coords, concat({"-tags", "shape"}, item.options));
    EXPECT_EQ(canvas.type(id), item.type);
    EXPECT_EQ(canvas.coords(id), item.coords);
    ids.push_back(id);
  }
  EXPECT_EQ(canvas.find_withtag("shape"), ids);

  const ItemId rectangle = ids[1];
  EXPECT_EQ(canvas.bbox(rectangle), (BBox{9, 9, 41, 31}));  // the outline adds a pixel each side
  EXPECT_FALSE(canvas.bbox("no_such_tag").has_value());
  canvas.set_coords(rectangle, {100, 100, 120, 110});
  canvas.move(rectangle, 5, -5);
  EXPECT_EQ(canvas.coords(rectangle), (Coords{105, 95, 125, 105}));
  canvas.itemconfigure(rectangle, {"-fill", "yellow"});
  EXPECT_EQ(canvas.itemcget(rectangle, "-fill").to_string(), "yellow");

  canvas.addtag("marked", rectangle);
  EXPECT_EQ(canvas.gettags(rectangle), (std::vector<std::string>{"shape", "marked"}));
  canvas.dtag(rectangle, "shape");
  EXPECT_EQ(canvas.gettags(rectangle), std::vector<std::string>{"marked"});

  canvas.raise(ids[0]);
  EXPECT_EQ(canvas.find_withtag("all").back(), ids[0]);
  canvas.lower(ids[0]);
  EXPECT_EQ(canvas.find_withtag("all").front(), ids[0]);
  canvas.raise_above(ids[0], ids[2]);
  const std::vector<ItemId> order = canvas.find_withtag("all");
  EXPECT_EQ(
      std::find(order.begin(), order.end(), ids[0]) - std::find(order.begin(), order.end(), ids[2]),
      1);

  const std::vector<ItemId> hits = canvas.find_overlapping(104, 94, 106, 96);
  EXPECT_NE(std::find(hits.begin(), hits.end(), rectangle), hits.end());

  canvas.set_scrollregion(0, 0, 400, 300);
  EXPECT_EQ(canvas.cget("-scrollregion").to_double_list(), (Coords{0, 0, 400, 300}));

  canvas.delete_items("shape");
  EXPECT_EQ(canvas.find_withtag("all"), std::vector<ItemId>{rectangle});
}

// Raising keeps its meaning (the raised items above all others, in their order), but sends
// nothing when they are there already: Tk would redraw them all the same. Items tagged topmost
// stay above whatever is raised or drawn later.
TEST_F(WidgetsTest, RaisingChangesTheOrderOnlyWhereItMustAndTopmostItemsStayOnTop) {
  const Canvas canvas = Canvas::create(interp, ".stack", {"-width", 200, "-height", 200});
  show(canvas);
  Display* display = Tk_Display(Tk_MainWindow(interp.raw()));
  const auto rectangle = [&](const std::vector<std::string>& tags) {
    return canvas.create_item(
        ItemKind::rectangle, {10, 10, 190, 190},
        {"-fill", "gray", "-tags", make_list(Args(tags.begin(), tags.end()))});
  };
  const ItemId map = rectangle({"map"});
  const ItemId hud = rectangle({"hud"});
  const ItemId corner = rectangle({"chrome", std::string(TOPMOST_TAG)});
  const ItemId hinge = rectangle({"chrome", std::string(TOPMOST_TAG)});
  interp.update();
  const auto sent_by = [&](const auto& step) {
    const unsigned long before = NextRequest(display);
    step();
    while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT) != 0) {
    }
    return NextRequest(display) - before;
  };

  // In place already: the chrome at the top, the HUD right below it.
  EXPECT_EQ(sent_by([&] { canvas.raise("chrome"); }), 0u);
  EXPECT_EQ(sent_by([&] { canvas.raise("hud"); }), 0u);
  EXPECT_EQ(canvas.find_withtag("all"), (std::vector<ItemId>{map, hud, corner, hinge}));

  // A raise below the chrome leaves the chrome on top.
  canvas.raise("map");
  EXPECT_EQ(canvas.find_withtag("all"), (std::vector<ItemId>{hud, map, corner, hinge}));

  // New items go on top; raising the chrome puts them below it, keeping their order.
  const ItemId first = rectangle({"marker"});
  const ItemId second = rectangle({"marker"});
  canvas.raise("chrome");
  EXPECT_EQ(canvas.find_withtag("all"),
            (std::vector<ItemId>{hud, map, first, second, corner, hinge}));

  // Without topmost items a raise is Tk's own.
  canvas.dtag("all", std::string(TOPMOST_TAG));
  canvas.raise("hud");
  EXPECT_EQ(canvas.find_withtag("all"),
            (std::vector<ItemId>{map, first, second, corner, hinge, hud}));
  EXPECT_NO_THROW(canvas.raise("no_such_tag"));
}

// A canvas's stacking revision moves with each call that may change its items, their order or
// their tags, and with a destroy; not with a look, a move or another option, nor with a change
// on another canvas.
TEST_F(WidgetsTest, TheStackingRevisionMovesWithWhatChangesTheItemsTheirOrderOrTheirTags) {
  const Canvas canvas = Canvas::create(interp, ".revision", {"-width", 100, "-height", 100});
  const Canvas other = Canvas::create(interp, ".revision_other");
  const ItemId low = canvas.create_item(ItemKind::rectangle, {0, 0, 10, 10}, {"-tags", "low"});
  const ItemId high = canvas.create_item(ItemKind::rectangle, {0, 0, 20, 20}, {"-tags", "high"});
  const auto moves = [&](const std::function<void()>& step) {
    const std::uint64_t before = interp.item_stacking_revision(canvas.path());
    step();
    return interp.item_stacking_revision(canvas.path()) != before;
  };
  EXPECT_FALSE(moves([&] { canvas.find_withtag("all"); }));
  EXPECT_FALSE(moves([&] { canvas.type(low); }));
  EXPECT_FALSE(moves([&] { canvas.move(low, 1, 1); }));
  EXPECT_FALSE(moves([&] { canvas.set_coords(low, {0, 0, 5, 5}); }));
  EXPECT_FALSE(moves([&] { canvas.itemconfigure(low, {"-fill", "red"}); }));
  EXPECT_FALSE(moves([&] { other.create_item(ItemKind::line, {0, 0, 1, 1}); }));
  EXPECT_TRUE(moves([&] { canvas.create_item(ItemKind::line, {0, 0, 1, 1}, {"-tags", "made"}); }));
  EXPECT_TRUE(moves([&] { canvas.raise_above(low, high); }));
  EXPECT_TRUE(moves([&] { canvas.lower(low); }));
  EXPECT_TRUE(moves([&] { canvas.addtag("extra", low); }));
  EXPECT_TRUE(moves([&] { canvas.dtag(low, "extra"); }));
  EXPECT_TRUE(moves([&] { canvas.itemconfigure(high, {"-tags", "top"}); }));
  EXPECT_TRUE(moves([&] { canvas.delete_items("made"); }));
  EXPECT_TRUE(moves([&] { other.destroy(); }));
}

TEST_F(WidgetsTest, AnEmbeddedFrameTakesTheCanvasWidthAndSetsTheScrollRegion) {
  const Canvas canvas =
      Canvas::create(interp, ".embed", {"-width", 240, "-height", 100, "-highlightthickness", 0});
  const Widget body = create_widget(interp, WidgetKind::frame, ".embed.body");
  const Widget tall =
      create_widget(interp, WidgetKind::frame, ".embed.body.tall", {"-width", 50, "-height", 700});
  pack(tall);
  embed_frame(canvas, body);
  show(canvas);  // as a page does: the canvas is mapped after its body was put in
  EXPECT_EQ(winfo(interp, "width", body.path()).to_int(), 240);
  EXPECT_EQ(canvas.bbox("all"), (BBox{0, 0, 240, 700}));
  EXPECT_EQ(canvas.cget("-scrollregion").to_double_list(), (Coords{0, 0, 240, 700}));

  // The page grows: the scroll region follows; the canvas widens: so does the frame.
  tall.configure({"-height", 900});
  canvas.configure({"-width", 300});
  interp.update();
  EXPECT_EQ(winfo(interp, "width", body.path()).to_int(), 300);
  EXPECT_EQ(canvas.cget("-scrollregion").to_double_list(), (Coords{0, 0, 300, 900}));
}

// Events the loop handles in 2.7 s (three of the caret's blink cycles) with the focus on an entry
// inside `parent`, which had the focus itself a moment before, as a page's window does when one
// of its fields is then clicked.
int events_around_a_focused_entry(Interp& interp, const Widget& parent) {
  interp.call({"pack", parent.path()});
  const Widget entry = create_widget(interp, WidgetKind::entry, parent.path() + ".entry");
  interp.call({"pack", entry.path()});
  interp.update();
  const auto run_for = [&interp](int ms) {
    bool done = false;
    interp.after(ms, [&done] { done = true; });
    int events = 0;
    while (!done) {
      Tcl_DoOneEvent(TCL_ALL_EVENTS);
      ++events;
    }
    return events;
  };
  focus_force(parent);
  run_for(150);
  focus_force(entry);
  interp.update();
  const int events = run_for(2700);
  interp.call({"destroy", parent.path()});
  return events;
}

TEST_F(WidgetsTest, ACanvasAroundAFocusedEntryRunsNoCaretTimer) {
  const int in_frame = events_around_a_focused_entry(
      interp, create_widget(interp, WidgetKind::frame, ".caret_frame"));
  const int in_canvas =
      events_around_a_focused_entry(interp, Canvas::create(interp, ".caret_canvas"));
  EXPECT_GE(in_frame, 6) << "the entry's own caret blinks";
  EXPECT_LE(in_canvas, in_frame + 2) << "events with the entry in a frame: " << in_frame;
}

TEST_F(WidgetsTest, WindowAttributes) {
  const Toplevel window = Toplevel::create(interp, ".attributes");
  window.set_geometry("120x80+10+20");
  window.set_topmost(true);
  window.set_alpha(0.5);
  window.set_override_redirect(true);
  interp.update();
  EXPECT_TRUE(interp.call({"wm", "attributes", window.path(), "-topmost"}).to_bool());
  EXPECT_TRUE(interp.call({"wm", "overrideredirect", window.path()}).to_bool());
  EXPECT_EQ(winfo(interp, "width", window.path()).to_int(), 120);
  // X11 has no colour keying: the call does nothing and says so.
  EXPECT_EQ(window.set_transparent_color("#ff00ff"), !interp.is_x11());

  bool asked_to_close = false;
  window.on_close([&] { asked_to_close = true; });
  interp.call({interp.call({"wm", "protocol", window.path(), "WM_DELETE_WINDOW"})});
  EXPECT_TRUE(asked_to_close);
  EXPECT_TRUE(window.exists());
}

// Read from Tk's records for what is asked on every tick; they answer as `winfo` does.
TEST_F(WidgetsTest, ViewabilityAndTheScreenAreaAnswerAsWinfoDoes) {
  const Toplevel window = Toplevel::create(interp, ".area");
  window.set_geometry("120x80+30+40");
  const Widget shown =
      create_widget(interp, WidgetKind::frame, ".area.shown", {"-width", 50, "-height", 20});
  const Widget unpacked = create_widget(interp, WidgetKind::frame, ".area.unpacked");
  const Widget inside = create_widget(interp, WidgetKind::frame, ".area.unpacked.inside");
  pack(shown, {"-side", "bottom"});
  pack(inside);
  interp.update();
  for (const std::string path :
       {".area", ".area.shown", ".area.unpacked", ".area.unpacked.inside"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_viewable(interp, path), winfo(interp, "viewable", path).to_bool());
    const ScreenArea area = screen_area(interp, path);
    EXPECT_EQ(area.left, winfo(interp, "rootx", path).to_int());
    EXPECT_EQ(area.top, winfo(interp, "rooty", path).to_int());
    EXPECT_EQ(area.width, winfo(interp, "width", path).to_int());
    EXPECT_EQ(area.height, winfo(interp, "height", path).to_int());
  }
  EXPECT_TRUE(is_viewable(interp, ".area.shown"));
  EXPECT_FALSE(is_viewable(interp, ".area.unpacked.inside")) << "its parent is not mapped";
  EXPECT_EQ(screen_area(interp, ".area.shown").width, 50);
  window.withdraw();
  interp.update();
  EXPECT_FALSE(is_viewable(interp, ".area.shown"));
  EXPECT_THROW(is_viewable(interp, ".area.none"), TclError);
  EXPECT_THROW(screen_area(interp, ".area.none"), TclError);
  destroy(interp, ".area");
}

// The padding beside a text counts screen distances in any unit: Tk's own button pads by "3m".
TEST_F(WidgetsTest, TheTextInsetReadsScreenDistancesInAnyUnit) {
  const Widget plain = create_widget(interp, WidgetKind::button, ".plain", {"-text", "Tk's own"});
  const auto pixels = [&](const char* option) {
    return interp.call({"winfo", "pixels", ".plain", plain.cget(option)}).to_int();
  };
  EXPECT_EQ(text_inset(plain),
            2 * (pixels("-borderwidth") + pixels("-padx") + pixels("-highlightthickness")));
  const Widget set = create_widget(interp, WidgetKind::label, ".set",
                                   {"-borderwidth", 2, "-padx", 5, "-highlightthickness", 1});
  EXPECT_EQ(text_inset(set), 16);
}

TEST_F(WidgetsTest, NamedFontsAndComboboxValues) {
  font_create(interp, "test_font", {"-family", "Helvetica", "-size", 10});
  font_configure(interp, "test_font", {"-size", 14, "-weight", "bold"});
  EXPECT_TRUE(font_exists(interp, "test_font"));
  EXPECT_EQ(interp.call({"font", "configure", "test_font", "-size"}).to_int(), 14);
  EXPECT_GT(font_measure(interp, "test_font", "wide text"), font_measure(interp, "test_font", "w"));
  // Every pixel size measures as Tk measures it, though sizes reported in whole points (Windows)
  // give neighbouring pixel sizes one description; a named font configured anew measures anew.
  for (int pixels = 10; pixels <= 20; ++pixels) {
    const Obj font = font_value(interp, FontSpec{"Segoe UI", -pixels, true});
    EXPECT_EQ(font_measure(interp, font, "ROULETTE"),
              interp.call({"font", "measure", font, "ROULETTE"}).to_int())
        << pixels;
    font_configure(interp, "test_font", {"-size", -pixels});
    EXPECT_EQ(font_measure(interp, "test_font", "ROULETTE"),
              interp.call({"font", "measure", "test_font", "ROULETTE"}).to_int())
        << pixels;
  }
  interp.call({"font", "delete", "test_font"});

  const std::vector<std::string> values{"one", "two words", "{three"};
  const Widget combo = create_widget(interp, WidgetKind::combobox, ".combo", {"-values", values});
  EXPECT_EQ(combo.cget("-values").to_string_list(), values);
}

// Items are deleted and created anew on every redraw; the colours they name must survive their
// last item, or each redraw frees them (a sync with the X server) and allocates them again.
TEST_F(WidgetsTest, ItemColoursOutliveTheirLastItem) {
  const Canvas canvas = Canvas::create(interp, ".colours_canvas");
  const Tk_Window main = Tk_MainWindow(interp.raw());
  const auto allocated = [&](const char* name) {
    const Obj colour = Obj::from_string(name);
    return Tk_GetColorFromObj(main, colour.get()) != nullptr;
  };
  for (int redraw = 0; redraw < 2; ++redraw) {
    const ItemId item = canvas.create_item(ItemKind::rectangle, {0, 0, 10, 10},
                                           {"-fill", "#123457", "-outline", "", "-tags", "badge"});
    canvas.itemconfigure(item, {"-activefill", "#123458"});
    canvas.delete_items("badge");
  }
  EXPECT_TRUE(allocated("#123457"));
  EXPECT_TRUE(allocated("#123458"));
  // A name Tk does not know still fails the item as it did, and is not kept.
  const std::size_t held = held_color_count(interp);
  EXPECT_THROW(canvas.create_item(ItemKind::rectangle, {0, 0, 10, 10}, {"-fill", "no such colour"}),
               TclError);
  EXPECT_EQ(held_color_count(interp), held);
  // Colours that keep changing are kept only up to the limit.
  for (std::size_t i = 0; i < HELD_COLORS_LIMIT + 10; ++i) {
    char name[8];
    std::snprintf(name, sizeof(name), "#%06zx", 0x200000 + i);
    canvas.create_item(ItemKind::line, {0, 0, 10, 10}, {"-fill", name, "-tags", "ramp"});
  }
  canvas.delete_items("ramp");
  EXPECT_EQ(held_color_count(interp), HELD_COLORS_LIMIT);
  canvas.destroy();
}

}  // namespace
}  // namespace wendral::tk
