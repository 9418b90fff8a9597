#include "messaging/phone_history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "messaging/phone_history_import.h"
#include "store/store_error.h"
#include "store/transaction.h"
#include "support/faulty_store.h"
#include "support/latch.h"
#include "support/slow_sync_vfs.h"
#include "support/temp_dir.h"

namespace wendral::messaging {
namespace {

using core::Json;
using test_support::TempDir;

constexpr const char* OWN = "0000000001";
constexpr const char* ANA = "0000000002";
constexpr const char* BO = "0000000003";
constexpr const char* CY = "0000000004";

std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "accepted";
}

Message received(const std::string& id_digit, const std::string& sender, const std::string& time,
                 const std::string& text = "hello") {
  Message m;
  m.id = std::string(32, id_digit[0]);
  m.sender = sender;
  m.recipient = OWN;
  m.time = time;
  m.message = text;
  return m;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    StoreOptions options;
    options.clock = &clock;
    store.emplace(dir / "phones" / "x" / "messages.sqlite3", OWN, options);
  }
  StoredMessage row(const std::string& id) {
    for (const auto& m : store->snapshot(std::nullopt, 200, 1000).conversations) {
      if (m.last.id == id) return m.last;
    }
    auto db = store->open();
    auto r = db.query_row("SELECT state, unread, location_icon FROM messages WHERE id=?", {id});
    StoredMessage out;
    if (r) {
      out.id = id;
      out.state = (*r)["state"].text();
      out.unread = (*r)["unread"].integer() != 0;
      out.location_icon = (*r)["location_icon"].text();
    }
    return out;
  }
  TempDir dir{"wendral-msg-store"};
  core::FakeClock clock{1'767'225'600.0};  // 2026-01-01T00:00:00Z
  std::optional<MessageStore> store;
};

// Two connections setting up a new history at once (the messaging worker's and a reader's):
// neither fails, and the later columns are added once.
TEST(MessageStoreSchema, TwoOpeningsAtOnceBothSucceed) {
  for (int round = 0; round < 30; ++round) {
    TempDir dir("wendral-msg-schema");
    const auto path = dir / "phones" / "x" / "messages.sqlite3";
    test_support::Latch ready(2);
    std::array<std::string, 2> errors;
    const auto open = [&](std::string& error) {
      ready.arrive_and_wait();
      try {
        MessageStore store(path, OWN);
      } catch (const std::exception& e) {
        error = e.what();
      }
    };
    std::thread first(open, std::ref(errors[0]));
    std::thread second(open, std::ref(errors[1]));
    first.join();
    second.join();
    ASSERT_EQ(errors, (std::array<std::string, 2>{})) << "round " << round;
  }
}

TEST_F(StoreTest, SavesOnceAndHonoursBlocksAndCutOffs) {
  EXPECT_EQ(store->history_recovery(), std::nullopt);  // not the account's canonical path
  Message m = received("a", ANA, "2026-01-01T00:00:01.000Z");
  EXPECT_TRUE(store->save(m));
  m.message = "changed";
  EXPECT_FALSE(store->save(m, false, true));
  EXPECT_TRUE(row(m.id).unread);

  store->set_blocked(BO, true);
  const Message from_blocked = received("b", BO, "2026-01-01T00:00:02.000Z");
  EXPECT_FALSE(store->save(from_blocked));
  clock.advance(10);
  store->set_blocked(BO, false);                                             // cut-off: now
  EXPECT_FALSE(store->save(from_blocked));                                   // its ID stays ignored
  EXPECT_FALSE(store->save(received("c", BO, "2026-01-01T00:00:10.000Z")));  // at the cut-off
  EXPECT_TRUE(store->save(received("d", BO, "2026-01-01T00:00:10.001Z")));

  Message pin = received("e", CY, "2026-01-01T00:00:03.000Z");
  pin.location_x = 1;
  pin.location_y = 2;
  pin.location_icon = "castle";
  EXPECT_TRUE(store->save(pin, false, true));
  EXPECT_EQ(row(pin.id).location_icon, "dot");
  EXPECT_FALSE(row(pin.id).unread);

  Message out = received("f", ANA, "2026-01-01T00:00:04.000Z");
  EXPECT_EQ(refusal([&] { store->save(out, true); }), "Message does not belong to this phone.");
  std::swap(out.sender, out.recipient);
  out.recipient = BO;
  store->set_blocked(BO, true);
  EXPECT_EQ(refusal([&] { store->save(out, true); }), "Unblock this contact before sending.");
}

TEST_F(StoreTest, QueueSharedIsAllOrNone) {
  store->contact(ANA, "Ana");
  store->contact(BO, "Bo");
  EXPECT_EQ(refusal([&] { store->queue_shared(Json::array(), "hi"); }),
            "Choose between 1 and 100 saved contacts.");
  EXPECT_EQ(refusal([&] { store->queue_shared(Json(std::vector<std::string>(101, ANA)), "hi"); }),
            "Choose between 1 and 100 saved contacts.");
  EXPECT_EQ(refusal([&] {
              store->queue_shared(Json{ANA, CY}, "hi");
            }),
            "Choose unblocked saved contacts. Your selection may have changed.");
  EXPECT_EQ(store->queue_shared(Json{ANA, ANA, "000-000-0002"}, "hi").size(), 1u);

  // A failing insert in the middle rolls back every row of the call.
  test_support::FaultyStore faults;
  StoreOptions options;
  options.open = faults.options();
  MessageStore watched(store->path(), OWN, options);
  const int before = faults.count(store::StoreStep::step);
  watched.queue_shared(Json{ANA, BO}, "first");
  const int steps = faults.count(store::StoreStep::step) - before;
  faults.fail(store::StoreStep::step, steps);  // the second insert
  EXPECT_THROW(watched.queue_shared(Json{ANA, BO}, "second"), store::StoreError);
  EXPECT_EQ(store->queued(32).size(), 3u);  // "hi" once, "first" twice, nothing of "second"
}

// A batch's writes are one transaction: nothing of them is seen beside the store before
// commit_batch(), which commits them with one commit. A write that fails inside is rolled back
// alone; a commit that fails leaves the batch to be committed again; a failure that ended the whole
// transaction fails the batch's later writes and its commit, and the store goes on without it.
TEST_F(StoreTest, ABatchCommitsItsWritesTogetherAndAFailedWriteAlone) {
  test_support::FaultyStore faults;
  StoreOptions options;
  options.open = faults.options();
  MessageStore watched(store->path(), OWN, options);
  store::Connection beside = watched.open();
  const auto held = [&](const Message& m) {
    return beside.query_row("SELECT 1 FROM messages WHERE id=?", {m.id}).has_value();
  };
  const Message a = received("a", BO, "2026-01-01T00:00:01.000Z");
  const Message b = received("b", BO, "2026-01-01T00:00:02.000Z");
  const Message c = received("c", CY, "2026-01-01T00:00:03.000Z");
  watched.contact(ANA, "Ana");
  watched.contact(BO, "Bo");
  const int commits = faults.count(store::StoreStep::commit);
  watched.begin_batch();
  EXPECT_TRUE(watched.save(a));
  const int before = faults.count(store::StoreStep::step);
  watched.queue_shared(Json{ANA, BO}, "first");
  const int steps = faults.count(store::StoreStep::step) - before;
  faults.fail(store::StoreStep::step, steps);  // the second insert, after the first
  EXPECT_THROW(watched.queue_shared(Json{ANA, BO}, "second"), store::StoreError);
  EXPECT_TRUE(watched.save(c));
  watched.mark_read(BO);
  EXPECT_FALSE(held(a)) << "seen before the batch committed";
  faults.fail(store::StoreStep::commit);
  EXPECT_THROW(watched.commit_batch(), store::StoreError);
  EXPECT_TRUE(watched.in_batch());
  watched.commit_batch();
  EXPECT_FALSE(watched.in_batch());
  EXPECT_EQ(faults.count(store::StoreStep::commit) - commits, 2) << "one commit, tried twice";
  EXPECT_TRUE(held(a));
  EXPECT_TRUE(held(c));
  EXPECT_EQ(watched.queued(32).size(), 2u) << "both of the first call, neither of the second";
  EXPECT_FALSE(row(a.id).unread);
  EXPECT_TRUE(row(c.id).unread);

  // SQLite ends the transaction itself after some failures: the batch's writes are gone, and so
  // is the batch; the next write outside it commits on its own.
  watched.begin_batch();
  EXPECT_TRUE(watched.save(b));
  watched.db().execute("ROLLBACK");  // as SQLite does after a full disk
  EXPECT_THROW(watched.save(received("d", BO, "2026-01-01T00:00:04.000Z")), store::DatabaseError);
  EXPECT_THROW(watched.commit_batch(), store::DatabaseError);
  EXPECT_FALSE(watched.in_batch());
  EXPECT_FALSE(held(b));
  EXPECT_TRUE(watched.save(b));
  EXPECT_TRUE(held(b));
}

TEST_F(StoreTest, QueuedOrderAndSentMarks) {
  store->contact(ANA, "Ana");
  store->queue_shared(Json{ANA}, "m0");
  clock.advance(1);
  store->queue_shared(Json{ANA}, "m1");
  store->queue_shared(Json{ANA}, "m2");  // the same time: ID order decides
  auto queued = store->queued();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].message, "m0");
  EXPECT_LT(queued[1].id, queued[2].id);
  store->mark_sent(queued[0].id);
  EXPECT_TRUE(store->save(received("a", ANA, "2026-01-01T00:00:01.000Z")));
  store->mark_sent(std::string(32, 'a'));  // a received message never becomes "sent"
  EXPECT_EQ(row(std::string(32, 'a')).state, "received");
  EXPECT_EQ(store->queued(1).size(), 1u);
  EXPECT_EQ(store->queued(32).size(), 2u);
  store->set_blocked(ANA, true);
  EXPECT_TRUE(store->queued(32).empty());  // cancelled
}

TEST_F(StoreTest, ContactsPolicyAndDeletion) {
  EXPECT_EQ(refusal([&] { store->contact(OWN, "Me"); }), "This is your own phone number.");
  EXPECT_EQ(refusal([&] { store->contact(ANA, "Ana\t"); }),
            "Enter a contact name (1–48 characters).");
  store->contact(ANA, "  Ana  ");
  store->contact(ANA, std::string(48, 'a') + " ");
  store->contact(BO, "Bo\x7f");
  EXPECT_EQ(store->contact_name(ANA), std::string(48, 'a'));
  EXPECT_EQ(refusal([&] { store->edit_contact(CY, OWN, "x"); }),
            "The original contact no longer exists. Add it again.");
  EXPECT_EQ(refusal([&] { store->edit_contact(ANA, BO, "x"); }),
            "That number already belongs to a saved contact. Edit that contact instead.");
  EXPECT_EQ(refusal([&] { store->edit_contact(ANA, OWN, "x"); }),
            "Enter another person's number and a contact name (1-48 characters).");

  store->set_sharing(ANA, true);
  EXPECT_TRUE(store->save(received("a", ANA, "2026-01-01T00:00:01.000Z")));
  store->edit_contact(ANA, CY, "Cy");  // A's messages stay under A; A's sharing ends
  EXPECT_FALSE(store->is_contact(ANA));
  EXPECT_EQ(store->policy(ANA), (PeerPolicy{ANA, false, false, true, 0.0}));
  EXPECT_EQ(store->policy(CY), (PeerPolicy{CY, false, false, false, 0.0}));
  EXPECT_EQ(store->snapshot(std::string(ANA)).messages.size(), 1u);

  EXPECT_EQ(refusal([&] { store->set_sharing("0000000009", true); }),
            "Save and unblock this contact before sharing live location.");
  store->remove_contact("0000000009");  // never saved: still owes a clear
  EXPECT_TRUE(store->policy("0000000009").needs_clear);
  store->location_cleared("0000000009");
  EXPECT_FALSE(store->policy("0000000009").needs_clear);

  store->set_blocked(BO, false);  // not blocked: nothing written
  EXPECT_EQ(store->policy(BO).ignore_before, 0.0);

  clock.advance(5);
  store->delete_conversation(ANA);
  EXPECT_FALSE(store->save(received("a", ANA, "2026-01-01T00:00:01.000Z")));  // same ID
  EXPECT_FALSE(store->save(received("b", ANA, "2026-01-01T00:00:04.000Z")));  // earlier time
  EXPECT_TRUE(store->save(received("c", ANA, "2026-01-01T00:00:06.000Z")));
  EXPECT_TRUE(store->save_app_notification({"app:coffra:1", "2026-01-01T00:00:00Z", "You"}));
  EXPECT_FALSE(store->save_app_notification({"app:coffra:1", "2026-01-01T00:00:00Z", "You"}));
  store->delete_conversation(std::string(COFFRA));
  EXPECT_FALSE(store->save_app_notification({"app:coffra:1", "2026-01-01T00:00:00Z", "You"}));
  EXPECT_EQ(store->policy(COFFRA).number, COFFRA);
  EXPECT_EQ(store->open()
                .query_row("SELECT COUNT(*) FROM phone_peers WHERE number=?", {std::string(COFFRA)})
                ->at(0)
                .integer(),
            0);
}

TEST_F(StoreTest, SnapshotLimitsAndOrder) {
  store->contact(BO, "bo");
  store->contact(ANA, "Bo");
  store->contact(CY, "al");
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(store->save(received(std::string(1, "01234"[i]), ANA,
                                     "2026-01-01T00:00:0" + std::to_string(i) + ".000Z")));
  }
  EXPECT_TRUE(store->save(received("9", BO, "2026-01-01T00:00:09.000Z")));
  EXPECT_TRUE(store->save(received("8", BO, "2026-01-01T00:00:09.000Z")));  // same time
  const StoreSnapshot s = store->snapshot(std::string(ANA), 3, 1);
  EXPECT_EQ(s.number, OWN);
  ASSERT_EQ(s.contacts.size(), 3u);
  EXPECT_EQ(s.contacts[0].number, CY);
  EXPECT_EQ(s.contacts[1].number, ANA);  // "Bo" and "bo" sort as equal, then by number
  ASSERT_EQ(s.conversations.size(), 1u);
  EXPECT_TRUE(s.more_conversations);
  EXPECT_EQ(s.conversations[0].last.id, std::string(32, '9'));
  EXPECT_EQ(s.conversations[0].unread_count, 2);
  ASSERT_EQ(s.messages.size(), 3u);
  EXPECT_TRUE(s.more_messages);
  EXPECT_EQ(s.messages.front().id, std::string(32, '2'));
  EXPECT_EQ(s.messages.back().id, std::string(32, '4'));
  EXPECT_EQ(s.unread, 7);
  EXPECT_FALSE(store->snapshot(std::string(ANA), 5).more_messages);
  EXPECT_TRUE(store->snapshot(std::string(ANA), 0).more_messages);
  EXPECT_TRUE(store->snapshot(std::string("")).messages.empty());
}

// The conversations and unread counts of a snapshot as reading every message gives them: each
// peer's newest message with the sum of its `unread`, newest first, and every unread message.
struct CountedSnapshot {
  std::vector<std::pair<std::string, std::int64_t>> conversations;  // newest id, unread_count
  std::int64_t unread = 0;
  bool operator==(const CountedSnapshot&) const = default;
};
void PrintTo(const CountedSnapshot& s, std::ostream* out) {
  *out << s.unread << " unread in";
  for (const auto& [id, unread] : s.conversations) *out << " " << id.substr(0, 4) << ":" << unread;
}
CountedSnapshot counted(const StoreSnapshot& s) {
  CountedSnapshot c{{}, s.unread};
  for (const Conversation& v : s.conversations)
    c.conversations.emplace_back(v.last.id, v.unread_count);
  return c;
}
CountedSnapshot read_from_every_message(store::Connection& db) {
  CountedSnapshot c;
  for (const auto& row :
       db.query("SELECT m.id, (SELECT SUM(unread) FROM messages WHERE peer=m.peer) AS unread_count "
                "FROM messages m WHERE m.rowid=(SELECT n.rowid FROM messages n WHERE n.peer=m.peer "
                "ORDER BY n.time DESC,n.id DESC LIMIT 1) ORDER BY m.time DESC,m.id DESC")) {
    c.conversations.emplace_back(row["id"].text(), row["unread_count"].integer());
  }
  c.unread = db.query_row("SELECT COUNT(*) FROM messages WHERE unread=1")->at(0).integer();
  return c;
}

// The snapshot reads the peers and their unread counts from counts the store keeps beside the
// messages, so that its cost does not grow with them (a flood's store holds millions of unread
// rows); after every kind of write, the store's own and another connection's, they are what
// reading every message gives.
TEST_F(StoreTest, SnapshotCountsStayThoseOfEveryMessageThroughEveryWrite) {
  store::Connection beside = store->open();
  store->contact(ANA, "Ana");
  const auto insert_beside = [&](const std::string& id, const std::string& peer, int unread) {
    beside.execute(
        "INSERT INTO messages (id,sender,recipient,time,message,peer,outgoing,unread,state) "
        "VALUES (?,?,?,'2026-01-01T00:01:00.000Z','beside',?,0,?,'received')",
        {id, peer, OWN, peer, unread});
  };
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"received", [&] { store->save(received("1", ANA, "2026-01-01T00:00:01.000Z")); }},
      {"received again", [&] { store->save(received("1", ANA, "2026-01-01T00:00:01.000Z")); }},
      {"received read",
       [&] { store->save(received("2", ANA, "2026-01-01T00:00:02.000Z"), false, true); }},
      {"from another", [&] { store->save(received("3", BO, "2026-01-01T00:00:03.000Z")); }},
      {"a notice",
       [&] {
         store->save_app_notification({"app:coffra:1", "2026-01-01T00:00:04Z", "In"});
       }},
      {"sent",
       [&] { store->save(new_message(OWN, ANA, "out", std::nullopt, std::nullopt, clock), true); }},
      {"read", [&] { store->mark_read(ANA); }},
      {"read, none unread", [&] { store->mark_read(ANA); }},
      {"blocked", [&] { store->set_blocked(BO, true); }},
      {"deleted", [&] { store->delete_conversation(BO); }},
      {"the notices deleted", [&] { store->delete_conversation(std::string(COFFRA)); }},
      {"a batch",
       [&] {
         store->begin_batch();
         store->save(received("4", CY, "2026-01-01T00:00:05.000Z"));
         store->save(received("5", ANA, "2026-01-01T00:00:06.000Z"));
         store->commit_batch();
       }},
      {"a batch rolled back",
       [&] {
         store->begin_batch();
         store->save(received("6", CY, "2026-01-01T00:00:07.000Z"));
         store->db().execute("ROLLBACK");
         EXPECT_THROW(store->commit_batch(), store::DatabaseError);
       }},
      {"another connection's insert", [&] { insert_beside(std::string(32, '7'), CY, 1); }},
      {"another connection's reads",
       [&] { beside.execute("UPDATE messages SET unread=0 WHERE peer=?", {CY}); }},
      {"another connection's unread again",
       [&] { beside.execute("UPDATE messages SET unread=1 WHERE id=?", {std::string(32, '7')}); }},
      {"a message moved to another peer",
       [&] {
         beside.execute("UPDATE messages SET peer=? WHERE id=?", {BO, std::string(32, '7')});
       }},
      {"another connection's delete",
       [&] { beside.execute("DELETE FROM messages WHERE peer=?", {CY}); }},
      {"everything deleted", [&] { beside.execute("DELETE FROM messages"); }},
  };
  for (const auto& [name, write] : writes) {
    write();
    EXPECT_EQ(counted(store->snapshot(std::nullopt, 200, 200)), read_from_every_message(beside))
        << "after " << name;
  }
  EXPECT_TRUE(store->snapshot().conversations.empty());
}

// The snapshot is taken once per burst of a flood, and one that takes long puts the next off for
// longer: its work (SQLite's virtual machine steps, counted in hundreds) is the same for a store
// of 16 peers whose unread messages grow from 250 each to 1,250 each, the open conversation's
// included (its newest 200 are read either way). Reading every message for the conversations and
// the unread count did about five times the work there.
TEST_F(StoreTest, ASnapshotsWorkDoesNotGrowWithTheUnreadMessages) {
  store::Connection beside = store->open();
  int serial = 0;
  const auto flood = [&](int each) {
    store::Transaction tx(beside);
    for (int m = 0; m < each; ++m) {
      for (int p = 0; p < 16; ++p, ++serial) {
        char id[33];
        std::snprintf(id, sizeof id, "%032d", serial);
        const std::string peer = "00000001" + std::to_string(10 + p);
        beside.execute(
            "INSERT INTO messages (id,sender,recipient,time,message,peer,outgoing,unread,state) "
            "VALUES (?,?,?,?,'flood',?,0,1,'received')",
            {std::string(id), peer, OWN, "2026-01-01T00:00:00.000Z" + std::to_string(serial),
             peer});
      }
    }
    tx.commit();
  };
  const auto work = [&] {
    long steps = 0;
    sqlite3_progress_handler(
        store->db().handle(), 100,
        [](void* count) {
          ++*static_cast<long*>(count);
          return 0;
        },
        &steps);
    const StoreSnapshot s = store->snapshot(std::string("0000000110"), 200, 200);
    sqlite3_progress_handler(store->db().handle(), 0, nullptr, nullptr);
    EXPECT_EQ(s.unread, serial);
    EXPECT_EQ(s.conversations.size(), 16u);
    return steps;
  };
  flood(250);
  const long small = work();
  flood(1000);
  const long large = work();
  EXPECT_LT(large, small * 3 / 2) << small << " hundred steps at 4,000 messages";
}

// The messaging worker commits what a held delivery waits for: while checkpoints are deferred, a
// commit only appends to the log (one sync), and the copy into the file, with its own syncs, waits
// for checkpoint_if_due(). A store that does not defer them checkpoints inside a commit once its
// log passes SQLite's threshold.
TEST(DeferredCheckpoints, ACommitOnlyAppendsToTheLogAndTheCheckpointWaitsForItsCall) {
  TempDir dir{"wendral-msg-checkpoint"};
  const test_support::SlowSyncVfs disk(std::chrono::microseconds(0));
  MessageStore deferred(dir / "deferred.sqlite3", OWN);
  MessageStore automatic(dir / "automatic.sqlite3", OWN);
  deferred.defer_checkpoints();
  const std::string text(1500, 'x');
  long deferred_most = 0;
  long automatic_most = 0;
  bool checkpointed = false;
  int number = 0;
  const auto batch = [&](MessageStore& store) -> long {
    store.begin_batch();
    for (int i = 0; i < 20; ++i, ++number) {
      Message m = received("a", BO, "2026-01-01T00:00:01.000Z", text);
      m.id = std::to_string(1'000'000 + number) + std::string(25, 'a');
      EXPECT_TRUE(store.save(m));
    }
    const long before = disk.syncs();
    store.commit_batch();
    return disk.syncs() - before;
  };
  // 20 messages of 1.5 kB are some 8 pages of 4 kB: 200 batches pass 1,000 pages more than once.
  for (int round = 0; round < 200; ++round) {
    deferred_most = std::max(deferred_most, batch(deferred));
    automatic_most = std::max(automatic_most, batch(automatic));
    if (round == 0) {
      EXPECT_FALSE(deferred.checkpoint_if_due()) << "the log is short yet";
    }
    const long before = disk.syncs();
    if (deferred.checkpoint_if_due()) {
      checkpointed = true;
      EXPECT_GE(disk.syncs() - before, 3) << "the log's sync, the file's, the fresh log's header";
    }
  }
  EXPECT_EQ(deferred_most, 1) << "a deferring store's commit syncs the log alone";
  EXPECT_GE(automatic_most, 3) << "an automatic checkpoint rides on some commit";
  EXPECT_TRUE(checkpointed);
  auto reader = deferred.open();
  EXPECT_EQ((*reader.query_row("SELECT count(*) AS n FROM messages"))["n"].integer(), 4000);
}

TEST(MemoryStore, OneDatabaseForTheStoresLife) {
  MessageStore store(std::string(MEMORY_PATH), OWN);
  EXPECT_EQ(store.history_recovery(), std::nullopt);
  EXPECT_TRUE(store.save(received("a", ANA, "2026-01-01T00:00:00.000Z")));
  EXPECT_FALSE(store.save(received("a", ANA, "2026-01-01T00:00:00.000Z")));
  store.contact(ANA, "Ana");
  const StoreSnapshot snapshot = store.snapshot(std::string(ANA));
  ASSERT_EQ(snapshot.messages.size(), 1u);
  EXPECT_EQ(snapshot.unread, 1);
  ASSERT_EQ(snapshot.contacts.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(MEMORY_PATH));
  store.close();
  EXPECT_THROW(store.is_contact(ANA), std::logic_error);
}

TEST(StoreUpgrade, OlderTablesGainColumnsInOrder) {
  TempDir dir("wendral-msg-upgrade");
  const auto path = dir / "messages.sqlite3";
  {
    store::Connection db(path);
    db.execute_script(
        "CREATE TABLE messages (id TEXT PRIMARY KEY, sender TEXT NOT NULL, recipient TEXT NOT "
        "NULL, time TEXT NOT NULL, message TEXT NOT NULL, peer TEXT NOT NULL, outgoing INTEGER "
        "NOT NULL, unread INTEGER NOT NULL, state TEXT NOT NULL);"
        "INSERT INTO messages VALUES ('" +
        std::string(32, 'a') +
        "','0000000002','0000000001','2026-01-01T00:00:00.000Z','hi','0000000002',0,1,"
        "'received');");
  }
  MessageStore upgraded(path, OWN);
  auto db = upgraded.open();
  const auto columns = db.query("PRAGMA table_info(messages)");
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(c["name"].text());
  EXPECT_EQ(names,
            (std::vector<std::string>{"id", "sender", "recipient", "time", "message", "peer",
                                      "outgoing", "unread", "state", "location_x", "location_y",
                                      "location_icon", "contact_number", "contact_name"}));
  const StoreSnapshot snapshot = upgraded.snapshot(std::string("0000000002"));
  const auto old = snapshot.messages.at(0);
  EXPECT_EQ(old.location_icon, "dot");
  EXPECT_EQ(old.location_x, std::nullopt);
  // The conversation counts of an older history are counted once, at its first opening.
  ASSERT_EQ(snapshot.conversations.size(), 1u);
  EXPECT_EQ(snapshot.conversations[0].unread_count, 1);
  EXPECT_EQ(snapshot.unread, 1);
  EXPECT_EQ(db.query_row("PRAGMA journal_mode")->at(0).text(), "wal");
}

}  // namespace
}  // namespace wendral::messaging
