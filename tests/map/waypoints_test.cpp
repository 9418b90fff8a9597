/*
 * Checks how waypoint names are cleaned or refused, and how the store saves, lists, edits and
 * deletes waypoints in one SQLite file per Steam id. The name tests call waypoint_name directly
 * and compare the cleaned text or the refusal text. The store tests run in a temporary home
 * folder, so a save creates real files that a test can then inspect, change with raw SQL or
 * damage. Refusals are compared as whole texts, because the text tells which of several checks
 * stopped the call.
 */
#include "map/waypoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "core/os_calls.h"
#include "platform/scoped_environment.h"
#include "store/connection.h"
#include "support/damaged_file.h"
#include "support/temp_dir.h"

namespace wendral::map {
namespace {

// The same text answers an empty name, an overlong one and one with a tab or line break, so the
// message alone does not tell these apart.
constexpr const char* LENGTH = "Enter a waypoint name (1–60 characters).";

// Turns the outcome into text, so accepted and refused values compare alike: "(accepted)" comes
// back when nothing is thrown. An exception of another type passes through and fails the test.
std::string refusal(std::string_view value) {
  try {
    waypoint_name(value);
  } catch (const WaypointError& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST(WaypointName, WhiteSpaceCollapsesAndControlsAreRefused) {
  EXPECT_EQ(waypoint_name("  Old   bunker  "), "Old bunker");
  EXPECT_EQ(waypoint_name("Old\u00a0bunker"), "Old bunker");
  // U+3000 and the line separator U+2028 together become one space, so U+2028 counts as white
  // space and not as a refused line break.
  EXPECT_EQ(waypoint_name("a\u3000\u2028b"), "a b");
  EXPECT_EQ(waypoint_name("keep\u007f\u0080"), "keep\u007f\u0080");  // no white space
  EXPECT_EQ(waypoint_name(std::string(60, 'x')), std::string(60, 'x'));
  EXPECT_EQ(waypoint_name(std::string(20, ' ') + "\u00e9" + std::string(20, ' ')), "\u00e9");
  // 60 characters of two bytes each fit: the limit counts code points.
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\u00e9";
  // These 60 letters take 120 bytes, which a limit on bytes would refuse.
  EXPECT_EQ(waypoint_name(accents), accents);
  // Tab, line feed and carriage return are refused even at the end of the name, where trimming
  // would have removed them. Four blanks are refused because nothing is left after trimming.
  for (std::string_view refused :
       {std::string_view("Old\tbunker"), std::string_view("Old\nbunker"),
        std::string_view("bunker\r"), std::string_view(""), std::string_view("    ")}) {
    EXPECT_EQ(refusal(refused), LENGTH) << refused;
  }
  EXPECT_EQ(refusal(std::string(61, 'x')), LENGTH);
  EXPECT_EQ(refusal(accents + "e"), LENGTH);
  // The bytes ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids. The name is short
  // enough, so the check of the encoding is the one that answers.
  EXPECT_EQ(refusal("bad \xed\xa0\x80 surrogate"), "The waypoint name contains unsupported text.");
  // The length rule comes first.
  EXPECT_EQ(refusal(std::string(61, 'x') + "\xff"), LENGTH);
}

}  // namespace
}  // namespace wendral::map

namespace wendral::map {
namespace {

using api::PlayerIdentity;

class WaypointStoreTest : public ::testing::Test {
 protected:
  // The store member is already constructed when this body runs, yet its files appear under this
  // home, so it must look the variable up when it is used and not when it is built.
  WaypointStoreTest() { environment.set(core::os::HOME_VARIABLE, home.path().string()); }

  static PlayerIdentity account(std::string discord, std::string steam = "76561197960265729") {
    PlayerIdentity identity;
    identity.discord_id = std::move(discord);
    identity.steam_id = std::move(steam);
    return identity;
  }
  // The folder is named after the Steam id alone, so accounts that differ only in their Discord id
  // share this file and are kept apart by its rows.
  std::filesystem::path file() const {
    return home.path() / ".gvl-wendral" / "phones" / "76561197960265729" / "waypoints.sqlite3";
  }
  static std::vector<std::string> labels(const std::vector<api::Destination>& waypoints) {
    std::vector<std::string> out;
    for (const auto& w : waypoints) out.push_back(w.label);
    return out;
  }
  // Runs SQL on the store's file directly.
  void sql(const std::string& script) {
    // The folder may not exist yet when a test writes the file before the first save.
    std::filesystem::create_directories(file().parent_path());
    // The connection is a temporary that ends with this statement, so it is gone before the store
    // opens the file again.
    store::Connection(file()).execute_script(script);
  }
  // Runs the call and gives its refusal text. Inside the fixture this name hides the free function
  // above, and it catches core::ValueError instead of WaypointError.
  template <class F>
  static std::string refusal(F&& call) {
    try {
      call();
    } catch (const core::ValueError& error) {
      return error.what();
    }
    return "(accepted)";
  }

  // Declaration order matters: the folder is made first and destroyed last, after the store and
  // the environment.
  test_support::TempDir home{"waypoints"};
  platform::testing::ScopedEnvironment environment;
  WaypointStore store;
  std::optional<PlayerIdentity> me = account("11");
};

TEST_F(WaypointStoreTest, SavedWaypointsListByNameAndKeepTheirForm) {
  EXPECT_TRUE(store.load(me).empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".gvl-wendral"));  // load creates nothing
  // save returns the waypoint as stored, with its new id and the cleaned name, so no load is
  // needed to learn them.
  const api::Destination bravo = store.save(me, "  Bravo   camp ", 10, -20.5);
  EXPECT_TRUE(std::filesystem::exists(file()));
  EXPECT_TRUE(is_saved_id(bravo.id));
  EXPECT_EQ(bravo.label, "Bravo camp");
  EXPECT_EQ(bravo.name, "Bravo camp");
  EXPECT_EQ(bravo.region, "Saved waypoints");
  EXPECT_EQ(bravo.icon, "dot");
  EXPECT_EQ(bravo.x, 10.0);
  EXPECT_EQ(bravo.y, -20.5);
  EXPECT_FALSE(bravo.radius.has_value());
  store.save(me, "charlie", 0, 0, std::nullopt, "tent");
  store.save(me, "alpha", 0, 0);
  store.save(me, "\u00c9cole", 0, 0);  // beyond A to Z: after every ASCII letter
  store.save(me, "zulu", 0, 0);
  const std::vector<api::Destination> listed = store.load(me);
  // The order ignores ASCII case: by plain byte values "Bravo camp" would come before "alpha",
  // since B is 0x42 and a is 0x61.
  EXPECT_EQ(labels(listed),
            (std::vector<std::string>{"alpha", "Bravo camp", "charlie", "zulu", "\u00c9cole"}));
  EXPECT_EQ(listed[1], bravo);
  EXPECT_EQ(listed[2].icon, "tent");
  EXPECT_EQ(store.load(std::nullopt), std::vector<api::Destination>{});
}

TEST_F(WaypointStoreTest, NamesAreUniquePerAccountAfterCaseFolding) {
  // Case folding turns ß into ss, so "Straße" and "STRASSE" both become "strasse". Lower-casing
  // alone would keep the ß and let both names in.
  const api::Destination base = store.save(me, "Stra\u00dfe", 1, 2);
  const std::string duplicate = "A waypoint with that name already exists. Choose another name.";
  EXPECT_EQ(refusal([&] { store.save(me, "STRASSE", 0, 0); }), duplicate);
  EXPECT_EQ(refusal([&] { store.save(me, "stra\u00dfe", 0, 0); }), duplicate);
  const std::optional<PlayerIdentity> other = account("22");
  EXPECT_EQ(store.save(other, "STRASSE", 0, 0).label, "STRASSE");  // another account, same file
  // Renaming to its own name in other letter case changes the same row.
  EXPECT_EQ(store.save(me, "STRASSE", 1, 2, base.id).id, base.id);
  EXPECT_EQ(labels(store.load(me)), std::vector<std::string>{"STRASSE"});
  EXPECT_EQ(labels(store.load(other)), std::vector<std::string>{"STRASSE"});
}

TEST_F(WaypointStoreTest, EditsKeepTheIdAndTheIconUnlessGivenOne) {
  const api::Destination saved = store.save(me, "Base", 1, 2, std::nullopt, "house");
  // Without an icon argument an edit keeps "house", whereas a new waypoint saved that way gets the
  // dot.
  const api::Destination moved = store.save(me, "Home base", 3, 4, saved.id);
  EXPECT_EQ(moved.id, saved.id);
  EXPECT_EQ(moved.icon, "house");
  EXPECT_EQ(store.save(me, "Home base", 3, 4, saved.id, "fuel").icon, "fuel");
  EXPECT_EQ(store.load(me).at(0).icon, "fuel");
  // Another account cannot change it, and a deleted one cannot come back.
  EXPECT_EQ(refusal([&] { store.save(account("22"), "x", 0, 0, saved.id); }),
            "That waypoint is no longer saved for this account.");
  store.remove(me, saved.id);
  EXPECT_EQ(refusal([&] { store.save(me, "x", 0, 0, saved.id); }),
            "That waypoint is no longer saved for this account.");
  // The refused edit must not have inserted a row under the old id.
  EXPECT_TRUE(store.load(me).empty());
  store.remove(me, saved.id);  // not stored: no error
}

TEST_F(WaypointStoreTest, ValidationOrderBeforeTheFileIsTouched) {
  // An id is "saved:" and 32 characters. This one has the length but capital letters, and the next
  // is one character short.
  const std::string upper = "saved:" + std::string(32, 'A');
  const std::string short_id = "saved:" + std::string(31, 'a');
  const std::string good_id = "saved:" + std::string(32, 'a');
  // Calls carry several faults at once, and the expected text shows which check runs first:
  // account, name, location, id, icon. The first call fails all five, the second has an account
  // but a tab in the name, and the third has a good name but NAN as x.
  const struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { store.save(std::nullopt, "", NAN, 0, "", "x"); },
       "Sign in to your linked account to save waypoints."},
      {[&] { store.save(me, "a\tb", NAN, 0, "", "x"); },
       "Enter a waypoint name (1–60 characters)."},
      {[&] { store.save(me, "ok", NAN, 0, "", "x"); }, "Invalid shared location."},
      {[&] { store.save(me, "ok", 10000000.5, 0); }, "Invalid shared location."},
      {[&] { store.save(me, "ok", 0, 0, "", "x"); }, "Select a saved waypoint to edit."},
      {[&] { store.save(me, "ok", 0, 0, upper); }, "Select a saved waypoint to edit."},
      {[&] { store.save(me, "ok", 0, 0, short_id); }, "Select a saved waypoint to edit."},
      {[&] { store.save(me, "ok", 0, 0, good_id, "Star"); },
       "Choose an icon from the waypoint picker."},
      {[&] { store.save(account("1", "76561197960265728"), "ok", 0, 0); },
       "A public individual Steam account is required."},
      {[&] { store.remove(std::nullopt, good_id); }, "Select a saved waypoint to delete."},
      {[&] { store.remove(me, upper); }, "Select a saved waypoint to delete."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.call), c.message);
  // A refused call must leave no trace, not even the folder.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".gvl-wendral"));
  store.remove(me, good_id);  // no file: nothing created
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".gvl-wendral"));
  // The limit itself is allowed on both axes, while 10000000.5 above is refused.
  EXPECT_EQ(store.save(me, "edge", 10000000, -10000000).x, 10000000.0);
}

TEST_F(WaypointStoreTest, SevenColumnFilesReadAsDotAndGainTheIconOnSave) {
  // The table has no icon column, and name_key is filled in by hand with the folded name.
  sql("CREATE TABLE waypoints(id TEXT PRIMARY KEY,discord TEXT NOT NULL,steam TEXT NOT NULL,"
      "name TEXT NOT NULL,name_key TEXT NOT NULL,x REAL NOT NULL,y REAL NOT NULL,"
      "UNIQUE(discord,steam,name_key));"
      "INSERT INTO waypoints VALUES('" +
      std::string(32, 'b') + "','11','76561197960265729','Old','old',5,6);");
  const std::vector<api::Destination> old = store.load(me);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].icon, "dot");
  EXPECT_EQ(old[0].x, 5.0);
  store.remove(me, "saved:" + std::string(32, 'c'));  // delete leaves the schema alone
  // This save has to add the icon column, and the old row must stay readable afterwards.
  store.save(me, "New", 0, 0, std::nullopt, "flag");
  const std::vector<api::Destination> both = store.load(me);
  ASSERT_EQ(both.size(), 2u);
  // "New" sorts before "Old", so the first entry is the one with the flag.
  EXPECT_EQ(both[0].icon, "flag");
  EXPECT_EQ(both[1].icon, "dot");
}

TEST_F(WaypointStoreTest, OneBadRowFailsTheWholeLoad) {
  const std::string read_failed = "Could not read saved waypoints. Your saved locations were kept.";
  store.save(me, "Good", 1, 1);
  // One fault each: a tab in the name, x = 20000000 beyond the limit of 10000000, an id in
  // capitals, and text where a number belongs, which SQLite keeps as text even in a REAL column.
  for (const std::string& bad :
       {"('" + std::string(32, 'd') + "','11','76561197960265729','a\tb','x',0,0,'dot')",
        "('" + std::string(32, 'd') + "','11','76561197960265729','Far','far',20000000,0,'dot')",
        "('" + std::string(32, 'D') + "','11','76561197960265729','Upper','upper',0,0,'dot')",
        "('" + std::string(32, 'd') + "','11','76561197960265729','Text','text','east',0,'dot')"}) {
    sql("INSERT INTO waypoints(id,discord,steam,name,name_key,x,y,icon) VALUES" + bad);
    EXPECT_EQ(refusal([&] { store.load(me); }), read_failed) << bad;
    // Removing the bad row must bring the list back, which shows that the refusal came from that
    // row and that the good one was kept.
    sql("DELETE FROM waypoints WHERE name<>'Good'");
    EXPECT_EQ(store.load(me).size(), 1u);
  }
  // A stored icon that is no key reads as the dot, and an edit without an icon rewrites it.
  sql("UPDATE waypoints SET icon='castle'");
  const api::Destination good = store.load(me).at(0);
  EXPECT_EQ(good.icon, "dot");
  // A file that lacks the table: load fails, save repairs the table.
  sql("DROP TABLE waypoints");
  // A missing table is reported as a read failure; an empty list would look as if nothing had ever
  // been saved.
  EXPECT_EQ(refusal([&] { store.load(me); }), read_failed);
  EXPECT_EQ(store.save(me, "Fresh", 0, 0).label, "Fresh");
}

// Neither a retry nor a restart mends a file that is no database: every operation names it and
// what stays refused, instead of the texts that promise the list was kept or that a later try
// works, and the file is left as it is for whoever mends it.
TEST_F(WaypointStoreTest, ADamagedFileIsNamedByEveryOperationAndLeftAsItIs) {
  // Saved first, so that the folder exists and the edit and delete below have a real id.
  const api::Destination good = store.save(me, "Good", 1, 1);
  const std::string damaged = test_support::write_damaged_file(file());
  // Built from file(), since the temporary folder is part of the text.
  const std::string named = "Could not read the saved waypoints file waypoints.sqlite3 in " +
                            file().parent_path().string() +
                            ". Saved waypoints cannot be shown or changed while it cannot be "
                            "read. Report this through Settings \u2192 Report a problem.";
  EXPECT_EQ(refusal([&] { store.load(me); }), named);
  EXPECT_EQ(refusal([&] { store.save(me, "x", 0, 0); }), named);
  EXPECT_EQ(refusal([&] { store.save(me, "Better", 2, 2, good.id); }), named);
  EXPECT_EQ(refusal([&] { store.remove(me, good.id); }), named);
  EXPECT_EQ(test_support::read_text_file(file()), damaged);
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"waypoints.sqlite3"});  // no journal left either
}

TEST_F(WaypointStoreTest, UnwritableFolderIsASaveFailure) {
  // A plain file under this name stops the folder from being created whoever runs the test; taking
  // away write permission would not stop root.
  test_support::write_text_file(home.path() / ".gvl-wendral", "a file where the folder goes");
  EXPECT_EQ(refusal([&] { store.save(me, "x", 0, 0); }),
            "Could not save the waypoint. Try again shortly.");
}

}  // namespace
}  // namespace wendral::map
