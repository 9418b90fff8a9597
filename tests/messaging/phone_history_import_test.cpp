#include "messaging/phone_history_import.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/clock.h"

#include "core/errors.h"
#include "core/os_calls.h"
#include "store/store_error.h"
#include "support/environment.h"
#include "support/faulty_store.h"
#include "support/temp_dir.h"

namespace wendral::messaging {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr const char* STEAM = "76561197960265729";
constexpr const char* OWN = "0000000001";

// HOME and LOCALAPPDATA point into a temporary folder for one test.
class ImportTest : public ::testing::Test {
 protected:
  ImportTest() {
    for (const char* name : {core::os::HOME_VARIABLE, "LOCALAPPDATA"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    test_support::set_environment(core::os::HOME_VARIABLE, (dir / "home").string());
    test_support::set_environment("LOCALAPPDATA", (dir / "local").string());
  }
  ~ImportTest() override {
    for (const auto& [name, value] : saved_) {
      if (value) test_support::set_environment(name, *value);
      else test_support::unset_environment(name);
    }
  }

  // An older history at the earlier application folder, filled by `sql`.
  fs::path legacy(const std::string& sql) {
    const fs::path path = dir / "local" / "GVL ZoraZar" / "phones" / STEAM / "messages.sqlite3";
    fs::create_directories(path.parent_path());
    store::Connection db(path);
    db.execute_script(MESSAGE_SCHEMA);
    db.execute_script(
        "ALTER TABLE messages ADD COLUMN location_x REAL;"
        "ALTER TABLE messages ADD COLUMN location_y REAL;"
        "ALTER TABLE messages ADD COLUMN location_icon TEXT NOT NULL DEFAULT 'dot';"
        "ALTER TABLE messages ADD COLUMN contact_number TEXT;"
        "ALTER TABLE messages ADD COLUMN contact_name TEXT;");
    db.execute_script(sql);
    return path;
  }

  static std::string out_row(char id, const char* state, const char* icon,
                             const char* text = "hi") {
    return "INSERT INTO messages VALUES ('" + std::string(32, id) +
           "','0000000001','0000000002','2026-01-01T00:00:00.000Z','" + text +
           "','0000000002',1,0,'" + state + "',1.0,2.0,'" + icon + "',NULL,NULL);";
  }

  TempDir dir{"wendral-msg-import"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ImportTest, MergesOnceWithTheStoreWinning) {
  const fs::path own = stable_history_path(STEAM);
  {
    MessageStore store(own, OWN);  // nothing older yet
    EXPECT_EQ(store.history_recovery(), (RecoveryReport{0, 0, 0}));
    store.contact("0000000002", "Kept");
    auto db = store.open();
    db.execute_script(out_row('a', "queued", "dot") + out_row('b', "sent", "star") +
                      out_row('c', "cancelled", "dot"));
  }
  legacy(out_row('a', "sent", "tent") + out_row('b', "cancelled", "house") +
         out_row('c', "queued", "dot") + out_row('d', "queued", "dot", "other text") +
         out_row('e', "sent", "dot") +
         "INSERT INTO contacts VALUES ('0000000002','Old name');"
         "INSERT INTO contacts VALUES ('0000000003','New');"
         "INSERT INTO ignored_messages VALUES ('" + std::string(32, 'e') + "');");
  MessageStore store(own, OWN);
  EXPECT_EQ(store.history_recovery(), (RecoveryReport{1, 0, 0}));
  auto db = store.open();
  auto state = [&](char id) {
    auto r = db.query_row("SELECT state, location_icon FROM messages WHERE id=?",
                          {std::string(32, id)});
    return r ? (*r)["state"].text() + "/" + (*r)["location_icon"].text() : "none";
  };
  EXPECT_EQ(state('a'), "sent/tent");
  EXPECT_EQ(state('b'), "sent/star");
  EXPECT_EQ(state('c'), "cancelled/dot");
  EXPECT_EQ(state('d'), "queued/dot");  // a new message from the older copy
  EXPECT_EQ(state('e'), "none");        // ignored in the older copy
  EXPECT_EQ(store.contact_name("0000000002"), "Kept");
  EXPECT_EQ(store.contact_name("0000000003"), "New");

  MessageStore again(own, OWN);
  EXPECT_EQ(again.history_recovery(), (RecoveryReport{0, 0, 0}));
  EXPECT_EQ(db.query_row("SELECT COUNT(*) FROM history_imports")->at(0).integer(), 1);
}

TEST_F(ImportTest, OneBadRowFailsTheSourceUntilMended) {
  const fs::path source =
      legacy(out_row('a', "sent", "dot") +
             "INSERT INTO contacts VALUES ('0000000001','Me');");  // a contact of the own number
  const fs::path own = stable_history_path(STEAM);
  {
    MessageStore store(own, OWN);
    EXPECT_EQ(store.history_recovery(), (RecoveryReport{0, 1, 0}));
    EXPECT_EQ(store.queued(32).size(), 0u);
    EXPECT_TRUE(store.snapshot(std::string("0000000002")).messages.empty());
  }
  {
    store::Connection db(source);
    db.execute("DELETE FROM contacts");
  }
  MessageStore store(own, OWN);  // failed sources are tried again
  EXPECT_EQ(store.history_recovery(), (RecoveryReport{1, 0, 0}));
  EXPECT_EQ(store.snapshot(std::string("0000000002")).messages.size(), 1u);
  EXPECT_GE(std::distance(fs::directory_iterator(own.parent_path() / "recovery"),
                          fs::directory_iterator()),
            2);  // every attempt keeps its copy
}

TEST_F(ImportTest, ValidationTable) {
  const std::pair<std::string, std::string> bad_rows[] = {
      {"upper-case ID", "UPDATE messages SET id=upper(id)"},
      {"time without Z", "UPDATE messages SET time='2026-01-01T00:00:00.000'"},
      {"unread 2", "UPDATE messages SET unread=2"},
      {"received as sent", "UPDATE messages SET outgoing=0,recipient='0000000001',"
                           "sender='0000000002',state='sent'"},
      {"another phone", "UPDATE messages SET sender='0000000005'"},
      {"blocked 2", "INSERT INTO phone_peers VALUES ('0000000002',2,0,0,0)"},
      {"negative cut-off", "INSERT INTO phone_peers VALUES ('0000000002',0,0,0,-1)"},
  };
  const fs::path own = stable_history_path(STEAM);
  MessageStore store(own, OWN);
  for (const auto& [label, sql] : bad_rows) {
    const fs::path source = legacy(out_row('a', "sent", "dot") + sql + ";");
    ImportOptions options;
    options.sources = std::vector<fs::path>{source};
    EXPECT_EQ(migrate_legacy_history(store, STEAM, OWN, options), (RecoveryReport{0, 1, 0}))
        << label;
    fs::remove(source);
  }
  EXPECT_THROW(migrate_legacy_history(store, "76561197960265730", OWN), core::ValueError);
}

// A clock whose monotonic time jumps `step` seconds on every reading: each backup step seems to
// take that long.
class SlowClock final : public core::Clock {
 public:
  explicit SlowClock(double step) : step_(step) {}
  double wall_seconds() const override { return 1'700'000'000.0; }
  double monotonic_seconds() const override { return now_ += step_; }
  void sleep_seconds(double seconds) const override { now_ += seconds; }

 private:
  double step_;
  mutable double now_ = 0.0;
};

TEST_F(ImportTest, ACopyOfMoreThanTenSecondsFailsItsSourceAndKeepsThePartialCopy) {
  std::string rows;
  for (int i = 0; i < 3000; ++i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i);
    rows += "INSERT INTO messages VALUES ('" + std::string(id) +
            "','0000000001','0000000002','2026-01-01T00:00:00.000Z','" + std::string(200, 'x') +
            "','0000000002',1,0,'sent',NULL,NULL,'dot',NULL,NULL);";
  }
  const fs::path own = stable_history_path(STEAM);
  MessageStore store(own, OWN);  // before the older file exists: nothing imported yet
  const fs::path source = legacy("BEGIN;" + rows + "COMMIT;");  // far more than 128 pages
  const fs::path copies = dir / "copies";
  ImportOptions options;
  options.sources = std::vector<fs::path>{source};
  options.backup_directory = copies;
  const SlowClock slow(10.5);
  options.clock = &slow;
  EXPECT_EQ(migrate_legacy_history(store, STEAM, OWN, options), (RecoveryReport{0, 1, 0}));
  EXPECT_EQ(std::distance(fs::directory_iterator(copies), fs::directory_iterator()), 1);
  try {
    backup_history(source, dir / "direct.sqlite3", false, slow);
    ADD_FAILURE() << "the copy did not time out";
  } catch (const core::OsError& error) {
    EXPECT_STREQ(error.what(), "Phone history backup timed out.");
  }
  // Under ten seconds the same copy succeeds and the source is imported.
  const SlowClock quick(0.001);
  options.clock = &quick;
  EXPECT_EQ(migrate_legacy_history(store, STEAM, OWN, options), (RecoveryReport{1, 0, 0}));
}

TEST(CheckpointFallback, OnlyForOpenFailuresWithoutALog) {
  TempDir dir("wendral-msg-checkpoint");
  const fs::path source = dir / "messages.sqlite3";
  const store::DatabaseError cannot_open("cannot open", 14);
  EXPECT_TRUE(checkpoint_fallback_allowed(source, cannot_open));
  EXPECT_FALSE(checkpoint_fallback_allowed(source, store::DataError("constraint", 19)));
  test_support::write_text_file(source.string() + "-wal", "");
  EXPECT_FALSE(checkpoint_fallback_allowed(source, cannot_open));
#if !defined(_WIN32)
  // A log that is there but cannot be opened (a link to itself) is no absent log.
  fs::remove(source.string() + "-wal");
  fs::create_symlink(source.string() + "-wal", source.string() + "-wal");
  EXPECT_THROW(checkpoint_fallback_allowed(source, cannot_open), fs::filesystem_error);
#endif
}

// Only the listed kinds fail one source; an error of any other kind ends the import.
TEST_F(ImportTest, ErrorsOutsideTheListedKindsEndTheImport) {
  test_support::FaultyStore faults;
  StoreOptions store_options;
  store_options.open = faults.options();
  MessageStore store(stable_history_path(STEAM), OWN, store_options);
  ImportOptions options;
  options.sources = std::vector<fs::path>{legacy(out_row('a', "sent", "dot"))};
  faults.fail(store::StoreStep::commit, 2);  // the table's commit, then the merge's
  EXPECT_EQ(migrate_legacy_history(store, STEAM, OWN, options), (RecoveryReport{0, 1, 0}));
  faults.throw_after_commit(2);
  EXPECT_THROW(migrate_legacy_history(store, STEAM, OWN, options), test_support::SimulatedCrash);
}

TEST(HistoryPaths, KeysAndCandidates) {
  EXPECT_EQ(path_key("/b/vovurede zaredov odu/phones/1/messages.sqlite3"),
            path_key("/b/GVL ZoraZar/phones/1/messages.sqlite3"));
  EXPECT_NE(path_key("/b/Vovurede Zaredov Odu/Phones/1/messages.sqlite3"),
            path_key("/b/GVL ZoraZar/Phones/1/messages.sqlite3"));
  EXPECT_THROW(legacy_paths("0000000001"), core::ValueError);
}

}  // namespace
}  // namespace wendral::messaging
