#include "gps/gps_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "gps_fixture.h"
#include "support/damaged_file.h"
#include "support/path_labels.h"
#include "support/phone_screens.h"
#include "support/disabled_button.h"

namespace wendral::gps {
namespace {

class NavigationScreenTest : public test::GpsFixture {
 protected:
  void SetUp() override {
    make();
    gps->set_identity(test::identity("1"));
    make_screen();
  }
  // Opens the page as the host does and returns the screen.
  NavigationScreen& open() {
    host.open_phone_app("navigation");
    return *screen_part;
  }
  std::string text(std::string_view role) const {
    return screen_part->widget(role)->cget("-text").to_string();
  }
  std::string state(std::string_view role) const {
    return screen_part->widget(role)->cget("-state").to_string();
  }
  std::string window_id(std::string_view role) const {
    return tk::winfo(interp, "id", screen_part->widget(role)->path()).to_string();
  }
  int font_size(const tk::Widget& widget) const {
    return static_cast<int>(widget.cget("-font").to_list().at(1).to_int());
  }
  std::string title() const {
    return tk::Widget(interp, ".screen.phone_navigation.top.title").cget("-text").to_string();
  }
};

TEST_F(NavigationScreenTest, RebuildsOnlyWhenTheLayoutKeyChanges) {
  NavigationScreen& screen = open();
  ASSERT_TRUE(screen.visible());
  EXPECT_EQ(title(), "Waypoints");
  const std::string list = window_id("list");
  screen.show(host.screen, 400, 400);
  EXPECT_EQ(window_id("list"), list);  // same widgets, list refreshed
  screen.show(host.screen, 401, 400);
  EXPECT_NE(window_id("list"), list);
  EXPECT_EQ(host.screen.find_withtag("phone_navigation").size(), 1u);
  for (const auto& [width, scale] : {std::pair{400, 1.0}, {600, 1.2}, {800, 1.4}}) {
    screen.show(host.screen, width, 400);
    EXPECT_DOUBLE_EQ(screen.ui_scale(), scale) << width;
  }
  // 12.5 px goes to the even 12; 13.75 to 14.
  screen.show(host.screen, 625, 400);
  EXPECT_EQ(font_size(tk::Widget(interp, ".screen.phone_navigation.caption")), -12);
  EXPECT_EQ(font_size(*screen.widget("detail")), -14);
  screen.show(host.screen, 100, 400);
  EXPECT_EQ(screen.widget("detail")->cget("-wraplength").to_int(), 120);
  save_screen("narrow");
  // redraw while another page is open only forgets the key.
  host.page = "maps";
  const int draws = host.page_draws;
  screen.redraw();
  EXPECT_EQ(host.page_draws, draws);
  screen.hide();
  screen.hide();
  EXPECT_FALSE(screen.visible());
  EXPECT_TRUE(host.screen.find_withtag("phone_navigation").empty());
}

TEST_F(NavigationScreenTest, ListSearchSortPinAndButtons) {
  NavigationScreen& screen = open();
  EXPECT_EQ(text("detail"), "No saved waypoints. Save a map spot or your current location.");
  for (const char* role : {"go", "share", "edit", "delete", "pin"})
    EXPECT_EQ(state(role), "disabled");
  EXPECT_EQ(state("here"), "normal");
  // "Start navigation" before a waypoint is chosen: readable, and unlike its enabled look.
  test_support::expect_readable_disabled(*screen.widget("go"));
  save_screen("nothing_chosen");
  for (const char* name : {"Beta", "alpha2", "alpha", "Bunker", "old bunker"}) {
    gps->save_waypoint(name, 100000, -200000);
  }
  screen.refresh();
  EXPECT_EQ(screen.labels(),
            (std::vector<std::string>{"alpha", "alpha2", "Beta", "Bunker", "old bunker"}));
  EXPECT_EQ(text("detail"), "Select a waypoint above.");
  screen.query().set("  BUN ");
  EXPECT_EQ(screen.labels(), (std::vector<std::string>{"Bunker", "old bunker"}));
  screen.query().set("zzz");
  EXPECT_EQ(text("detail"), "No saved waypoints. Save a map spot or your current location.");
  screen.query().set("");

  // The pin under a label no waypoint uses, however often it must be suffixed.
  gps->save_waypoint("Map pin \u00b7 B2", 0, 0);
  gps->save_waypoint("Map pin \u00b7 B2 (current pin)", 0, 0);
  ASSERT_TRUE(gps->set_waypoint(0, 0));
  ASSERT_EQ(gps->state().waypoint->label, "Map pin \u00b7 B2");
  screen.refresh();
  const std::string pin_label = "Map pin \u00b7 B2 (current pin) (current pin)";
  const auto pin_row = std::find(screen.labels().begin(), screen.labels().end(), pin_label);
  ASSERT_NE(pin_row, screen.labels().end());
  screen.widget("list")->call(
      {"selection", "set", static_cast<int>(pin_row - screen.labels().begin())});
  screen.choose();
  EXPECT_EQ(state("go"), "normal");
  EXPECT_EQ(state("share"), "normal");
  EXPECT_EQ(state("edit"), "disabled");
  EXPECT_EQ(state("delete"), "disabled");
  EXPECT_EQ(state("pin"), "normal");
  EXPECT_EQ(text("detail"), "B2 / KP 7  \u00b7  Map pin \u00b7 B2");  // sector_keypad of (0, 0)
  // Selection survives typing; a removed pin falls back to no selection.
  screen.query().set("pin");
  EXPECT_EQ(*screen.selection(), pin_label);
  gps->clear();
  screen.refresh();
  EXPECT_EQ(state("go"), "disabled");
  ASSERT_TRUE(gps->set_waypoint(0, 0));
  screen.refresh();
  EXPECT_EQ(state("go"), "normal");  // the same label is selected again

  save_screen("list");

  // Navigation and sharing need the map.
  host.available = false;
  EXPECT_FALSE(screen.navigate());
  EXPECT_FALSE(screen.share());
  host.available = true;
  host.map_share_result = true;
  EXPECT_TRUE(screen.share());
  ASSERT_EQ(host.map_shares.size(), 1u);
  EXPECT_EQ(host.map_shares[0].name, "Map pin");
  EXPECT_TRUE(screen.navigate());
  EXPECT_EQ(host.page, "maps");
  EXPECT_EQ(gps->state().destination, gps->state().waypoint);
}

// A waypoint file that is no database: the list claims no empty list, the error line and the
// editor's refusal name the file and what to do instead of promising that a later try works, at
// the folded and the unfolded phone's size, and the file is left as it is.
TEST_F(NavigationScreenTest, ADamagedWaypointFileIsNamedAndNoEmptyListIsClaimed) {
  const std::filesystem::path file =
      home.path() / ".gvl-wendral" / "phones" / "76561197960265729" / "waypoints.sqlite3";
  const std::string damaged = test_support::write_damaged_file(file);
  const std::string named = "Could not read the saved waypoints file waypoints.sqlite3 in " +
                            file.parent_path().string() +
                            ". Saved waypoints cannot be shown or changed while it cannot be "
                            "read. Report this through Settings \u2192 Report a problem.";
  EXPECT_FALSE(gps->reload_waypoints());  // as opening the page does
  host.own_position = host::OwnPosition{10, 20, 0, 0};
  for (const auto& [width, height, look] : test_support::FOLDED_AND_UNFOLDED) {
    SCOPED_TRACE(look);
    canvas_size(width, height);
    NavigationScreen& screen = open();
    interp.update();
    // The folder's path is cut only after its separators where the line cannot hold it.
    test_support::expect_path_kept_whole(*screen_part->widget("error"), named);
    EXPECT_EQ(text("detail"), "");  // not "No saved waypoints. Save a map spot or ..."
    EXPECT_TRUE(screen.labels().empty());
    save_screen(std::string(look) + "_list");

    ASSERT_TRUE(screen.save_here());
    screen.name().set("Camp");
    EXPECT_FALSE(screen.save());
    interp.update();
    EXPECT_EQ(screen.page(), "edit");
    // Not "Could not save the waypoint. Try again shortly."
    test_support::expect_path_kept_whole(*screen_part->widget("error"), named);
    save_screen(std::string(look) + "_save");
    screen.back();
    test_support::expect_path_kept_whole(*screen_part->widget("error"), named);
  }
  EXPECT_EQ(test_support::read_text_file(file), damaged);
}

TEST_F(NavigationScreenTest, EditorRefusalsFailuresAndSaving) {
  NavigationScreen& screen = open();
  host.booting = true;
  EXPECT_FALSE(screen.begin_save(1, 2, "x"));
  host.booting = false;
  host.animating = true;
  EXPECT_FALSE(screen.begin_save(1, 2, "x"));
  host.animating = false;
  host.placing = true;
  EXPECT_FALSE(screen.begin_save(1, 2, "x"));
  host.placing = false;
  EXPECT_FALSE(screen.begin_save(std::nan(""), 2, "x"));
  EXPECT_FALSE(screen.begin_save(10000000.5, 2, "x"));
  EXPECT_EQ(screen.page(), "browse");
  EXPECT_TRUE(host.notices.empty());
  host.opens_pages = false;
  EXPECT_FALSE(screen.begin_save(123456.7, -98765.4, "Camp", "tent"));
  EXPECT_EQ(screen.page(), "edit");  // set, though the page could not open
  host.opens_pages = true;
  screen.back();

  ASSERT_TRUE(screen.begin_save(123456.7, -98765.4, "Camp", "tent"));
  EXPECT_EQ(title(), "Save waypoint");
  EXPECT_EQ(screen.icon_caption().get(), "Icon: Camp");
  EXPECT_EQ(screen.icon_buttons().size(), 10u);
  EXPECT_EQ(screen.icon_buttons().at("tent").cget("-bg").to_string(), "#2a465b");
  EXPECT_EQ(screen.icon_buttons().at("dot").cget("-bg").to_string(), SCREEN_PANEL);
  EXPECT_EQ(screen.icon_buttons().at("dot").cget("-width").to_int(), 30);
  const tk::Widget location(interp, ".screen.phone_navigation.holder.scroll.editor.location");
  const std::string sector = map::sector_keypad(123456.7, -98765.4).sector;
  EXPECT_EQ(
      location.cget("-text").to_string().substr(location.cget("-text").to_string().find('\n') + 1),
      "X: 123,457  Y: -98,765");
  screen.pick_icon("nonsense");
  EXPECT_EQ(screen.icon().get(), "dot");
  EXPECT_EQ(screen.icon_caption().get(), "Icon: Dot");
  screen.name().set("");
  EXPECT_FALSE(screen.save());
  EXPECT_EQ(screen.error().get(), "Enter a waypoint name (1–60 characters).");
  EXPECT_EQ(screen.page(), "edit");
  save_screen("no_name");
  screen.name().set("Camp");
  screen.query().set("zzz");
  ASSERT_TRUE(screen.save());
  EXPECT_EQ(screen.page(), "browse");
  EXPECT_EQ(screen.query().get(), "");
  EXPECT_EQ(*screen.selection(), "Camp");
  EXPECT_EQ(screen.widget("list")->call({"curselection"}).to_string(), "0");

  // Editing passes the id: the same waypoint changes.
  ASSERT_TRUE(screen.edit());
  EXPECT_EQ(title(), "Edit waypoint");
  screen.name().set("Camp two");
  ASSERT_TRUE(screen.save());
  ASSERT_EQ(gps->state().destinations.size(), 1u);
  EXPECT_EQ(gps->state().destinations[0].first, "Camp two");

  // Pasted coordinates.
  ASSERT_TRUE(screen.paste_coordinates());
  EXPECT_EQ(screen.page(), "coordinates");
  EXPECT_FALSE(screen.point().has_value());
  EXPECT_EQ(title(), "Save waypoint");
  EXPECT_FALSE(tk::window_exists(interp, ".screen.phone_navigation.holder.scroll.editor.location"));
  screen.coordinates().set("1;2");
  screen.name().set("Pasted");
  EXPECT_FALSE(screen.save());
  EXPECT_EQ(screen.error().get(),
            "Use X, Y[, Z], X Y [Z], or {X=... Y=... Z=...|P=... Y=... R=...}.");
  EXPECT_EQ(screen.coordinates().get(), "1;2");
  save_screen("bad_coordinates");
  screen.coordinates().set("{X=100 Y=200 Z=0|P=0 Y=90 R=0}");
  ASSERT_TRUE(screen.save());
  EXPECT_EQ(gps->saved("Pasted")->y, 200.0);

  // Deleting.
  EXPECT_FALSE(screen.delete_waypoint());  // not on the delete page
  ASSERT_TRUE(screen.ask_delete());
  EXPECT_EQ(title(), "Delete waypoint");
  save_screen("delete");
  host.available = false;
  EXPECT_FALSE(screen.delete_waypoint());
  host.available = true;
  ASSERT_TRUE(screen.delete_waypoint());
  EXPECT_EQ(screen.page(), "browse");
  EXPECT_FALSE(screen.selection().has_value());
  EXPECT_EQ(gps->saved("Pasted"), nullptr);
  // Back on the list leaves for the map.
  screen.back();
  EXPECT_EQ(host.page, "maps");
  EXPECT_EQ(screen.page(), "browse");
}

// Typed coordinates beyond the map's range were never shared: the form says what is wrong with
// the typed numbers (a named departure from the shared-location text), folded and unfolded.
TEST_F(NavigationScreenTest, TypedCoordinatesOutOfRangeSayWhatIsWrongWithThem) {
  for (const auto& [shape, width, height] :
       {std::tuple{"folded", 218, 431}, std::tuple{"unfolded", 668, 653}}) {
    SCOPED_TRACE(shape);
    canvas_size(width, height);
    NavigationScreen& screen = open();
    ASSERT_TRUE(screen.paste_coordinates());
    screen.name().set("Far away");
    screen.coordinates().set("20000000 150");
    EXPECT_FALSE(screen.save());
    EXPECT_EQ(text("error"), "X and Y must each be between -10,000,000 and 10,000,000.");
    EXPECT_EQ(screen.page(), "coordinates");
    save_screen(shape);
    screen.back();
    screen.back();
  }
}

TEST_F(NavigationScreenTest, EntryPointsAndTheWheel) {
  NavigationScreen& screen = open();
  EXPECT_FALSE(screen.save_here());
  EXPECT_EQ(screen.error().get(), "Waiting for your current location.");
  EXPECT_FALSE(screen.save_pin());
  host.own_position = host::OwnPosition{10, 20, 0, 0};
  ASSERT_TRUE(screen.save_here());
  EXPECT_EQ(screen.point(), (WorldPosition{10, 20}));
  screen.back();
  ASSERT_TRUE(gps->set_waypoint(30, 40));
  ASSERT_TRUE(screen.save_pin());
  EXPECT_EQ(screen.point(), (WorldPosition{30, 40}));
  EXPECT_EQ(screen.name().get(), "");  // the pin's label is not taken over
  // A notch over any editor widget scrolls one unit; a small delta does not.
  canvas_size(400, 200);
  screen.show(host.screen, 400, 200);
  interp.update();
  const tk::Canvas scroll = *screen.editor_canvas();
  const std::string name_entry = screen.widget("name_entry")->path();
  const double before = scroll.call({"yview"}).to_double_list()[0];
  tk::event_generate(tk::Widget(interp, name_entry), "<MouseWheel>", {"-delta", 60});
  interp.update();
  EXPECT_DOUBLE_EQ(scroll.call({"yview"}).to_double_list()[0], before);
  tk::event_generate(tk::Widget(interp, name_entry), "<MouseWheel>", {"-delta", -120});
  interp.update();
  EXPECT_GT(scroll.call({"yview"}).to_double_list()[0], before);
  EXPECT_EQ(scroll.call({"canvasy", 0}).to_double(), 16.0);
  save_screen("scrolled_editor");
  // Before an account, the editor does not open.
  gps.reset();
  host.gps_controller = nullptr;
  make();
  host.navigation->reset();
  EXPECT_FALSE(screen.begin_save(1, 2));
  EXPECT_EQ(host.notices,
            std::vector<std::string>{"Waiting for your linked account before saving waypoints"});
}

}  // namespace
}  // namespace wendral::gps
