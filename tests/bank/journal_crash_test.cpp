// The banking store's journals killed at each step of one request: the restarted journal shows
// the row (an unfinished lease lapses to "unknown"), a retry sends the saved body under the saved
// key, and the server settles that key once.
#include "support/journal_crash.h"

#include <gtest/gtest.h>

#include "bank/bank_history.h"
#include "bank/bank_test_support.h"
#include "bank/feature_ledger.h"
#include "bank/rovik_payment_history.h"
#include "bank/squad_bank_history.h"
#include "core/clock.h"
#include "core/json_text.h"

namespace wendral::bank {
namespace {

using core::Json;
using test_support::KillPoint;
using test_support::PostedReply;
using namespace testing;

const std::string RECIPIENT = "76561198000000009";
const std::string DRIVER = "76561198000000009";
// Longer than every journal's lease.
constexpr double PAST_LEASE_SECONDS = 91.0;

// The saved bodies' own layout: sorted keys, spaced.
std::string body_text(const Json& body) {
  // Child and parent both post through this function, so the text on the wire can be compared with
  // the saved body character for character.
  return core::to_json_text(body, core::JsonStyle{.sort_keys = true});
}

// A status other than 200 gives "unknown" without reading the body. A 200 must hold JSON with a
// "state" string, or this throws.
std::string reply_state(const PostedReply& reply) {
  return reply.status == 200 ? core::parse_json(reply.body).at("state").get<std::string>()
                             : "unknown";
}

BankReply bank_reply(const PostedReply& reply) {
  return BankReply{reply.status, reply_state(reply), reply_state(reply), "op_1", "sent", 0.0};
}

// The fixed ID sits between the two states here, while bank_reply puts both states first. The
// fields are filled by position, so the two initialisers can't be swapped.
SquadReply squad_reply(const PostedReply& reply) {
  return SquadReply{reply.status, reply_state(reply), "tx_1", reply_state(reply), "sent", 0.0};
}

FeatureReply feature_reply(const PostedReply& reply) {
  return FeatureReply{reply_state(reply), Json::object(), "sent", reply.status, 0.0};
}

// The rider, driver and amount repeat those of ride(), so the reply describes the same payment
// that was prepared.
PaymentReply payment_reply(const PostedReply& reply) {
  PaymentReply result;
  result.http = reply.status;
  result.state = reply_state(reply);
  result.server_state = result.state;
  result.rovik_id = "rv_1";
  result.rider_steam_id = STEAM_ID;
  result.driver_steam_id = DRIVER;
  result.amount = 100;
  result.message = "sent";
  return result;
}

Json ride() {
  return Json{{"id", "ride-1"},
              {"rider", address(Json(STEAM_ID))},
              {"driver", address(Json(DRIVER))},
              {"fare", {{"total", 100}}}};
}

// Where each journal's requests go on the loopback server.
const std::string TRANSFER_ROUTE = "/crash/transfer";
const std::string SQUAD_ROUTE = "/crash/squad";
const std::string FEATURE_ROUTE = "/crash/feature";
const std::string RIDE_ROUTE = "/crash/ride";
const std::string SETTLE_ROUTE = "/crash/ride-settle";

// The child and the parent derive the same path from the bench folder, which is how the parent's
// ledger finds the rows the killed process left.
std::filesystem::path store_file(const std::filesystem::path& folder) {
  return folder / "profile" / "banking.sqlite3";
}

// The options keep a pointer to the clock, so the clock must outlive the ledger built from them.
LedgerOptions ledger_options(const core::Clock& clock, store::OpenOptions open = {}) {
  return LedgerOptions{&clock, [] { return 0.0; }, std::move(open)};
}

// ---- The children: one request each, from saving to storing its outcome ----

class ChildStore {
 public:
  // Members are initialised in declaration order, and the ledger's arguments use both child and
  // clock, so those two must stay declared above bank.
  ChildStore() : bank(store_file(child.folder()), ledger_options(clock, child.store_options())) {}

  const test_support::CrashChild child;
  // Starts at the same default time as the parent's clock. A lease written here can therefore be
  // lapsed by advancing the parent's clock alone.
  const core::FakeClock clock;
  BankLedger bank;
  api::PlayerIdentity player = identity();
};

TEST(BankTransferCrash, Child) {
  // In an ordinary test run this body is skipped; it does its work only in the process that the
  // bench starts and kills.
  if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
  ChildStore store;
  const auto id = store.bank.prepare(store.player, RECIPIENT, 250).get<std::int64_t>("local_id");
  // The row is saved but run() has not begun, so a process killed here has neither leased the row
  // nor sent anything.
  store.child.reach(KillPoint::prepared);
  // run() supplies the saved body and key, and the callback posts exactly those, so the parent can
  // repeat the same request later.
  store.bank.run(store.player, id, [&](const Json& body, const std::string& key) {
    return bank_reply(store.child.post(TRANSFER_ROUTE, body_text(body), key));
  });
}

TEST(SquadBankCrash, Child) {
  if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
  ChildStore store;
  // Works on the store of the ledger it is given, so the squad request is saved in the file that
  // the parent opens.
  const SquadLedger squad(store.bank);
  const auto id = squad.prepare(store.player, Json(5), "addcoins", {{"amount", 5}})
                      .get<std::int64_t>("local_id");
  store.child.reach(KillPoint::prepared);
  squad.run(store.player, id, [&](const store::Row&, const Json& body, const std::string& key) {
    return squad_reply(store.child.post(SQUAD_ROUTE, body_text(body), key));
  });
}

TEST(FeatureCrash, Child) {
  if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
  ChildStore store;
  const FeatureLedger features(store.bank);
  // A feature row is identified by a string, unlike the numeric local_id of the other journals.
  // The parent's retry uses the same ID as the key.
  const auto id =
      features.prepare(store.player, "sos_confirm", Json::object(), "s1").get<std::string>("id");
  store.child.reach(KillPoint::prepared);
  features.run(
      store.player, id,
      [&](const std::string&, const Json& body, const std::string& key, const std::string&) {
        return feature_reply(store.child.post(FEATURE_ROUTE, body_text(body), key));
      });
}

TEST(RidePaymentCrash, Child) {
  if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
  ChildStore store;
  const PaymentLedger payments(store.bank);
  const auto id =
      payments.prepare(store.player, ride(), Json(DRIVER)).get<std::int64_t>("local_id");
  store.child.reach(KillPoint::prepared);
  // This callback is given no key of its own, so it reads request_key from the row.
  payments.run(store.player, id, "reserve", [&](const store::Row& row, const Json& body) {
    return payment_reply(
        store.child.post(RIDE_ROUTE, body_text(body), row.get<std::string>("request_key")));
  });
}

// The driver's copy of a reservation, then its settlement: the final action has no key of its
// own; the server settles it under the reservation.
TEST(RideSettlementCrash, Child) {
  if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
  ChildStore store;
  const PaymentLedger payments(store.bank);
  const api::PlayerIdentity driver = identity("456", DRIVER);
  // Stands in for the receipt of a finished reservation, so that handoff() can save the driver's
  // copy without any request being sent first.
  const Json receipt = payment_reply(PostedReply{200, R"({"state": "reserved"})"}).receipt();
  const auto id = payments.handoff(driver, ride(), receipt).get<std::int64_t>("local_id");
  store.child.reach(KillPoint::prepared);
  payments.run(driver, id, "settle", [&](const store::Row&, const Json& body) {
    // The key is left empty on purpose; the server recognises the settlement by the rovik_id in
    // the body.
    return payment_reply(store.child.post(SETTLE_ROUTE, body_text(body), ""));
  });
}

// ---- The parent: kill, restart, recover, retry ----

// What a test reads of a journal's one row.
struct Saved {
  std::string state;
  // Holds whatever the server settles the request by: the saved request key, the feature row's ID
  // or, for a settlement, the rovik_id.
  std::string key;
  std::string body;
};

// Runs the shared kill-and-recover sequence for one kill point. A test supplies how its journal
// reads its row and retries it, and crash() returns the row as it stands just before the final
// retry.
class BankStoreCrash : public ::testing::TestWithParam<KillPoint> {
 protected:
  // Kills `child` at the test's point with the server settling `route`; then checks what a
  // restarted journal (read through `saved`) shows before and after the lease lapsed, and that
  // `retry` (one run of the saved row) is refused unsent while the lease holds.
  Saved crash(const std::string& child, const std::string& route, const std::string& settled,
              const std::function<Saved()>& saved, const std::function<void()>& retry) {
    // The state is captured by value because the handler runs later, when requests arrive.
    bench.settle(route, [settled](const test_support::RecordedRequest&) {
      return test_support::HttpReply::json(core::to_json_text(Json{{"state", settled}}));
    });
    EXPECT_EQ(bench.kill_child(child, GetParam()), test_support::killed_by_sigkill);
    // Relies on the order of the enum: prepared and committed come before sending, so they leave
    // no post, while sending, settled and replied leave one.
    EXPECT_EQ(bench.posts().size(), GetParam() >= KillPoint::sending ? 1U : 0U);
    Saved row = saved();
    // Nothing was leased at this point, so the row is still unsent, and the caller may retry at
    // once without moving the clock.
    if (GetParam() == KillPoint::prepared) {
      EXPECT_EQ(row.state, "prepared");
      return row;
    }
    // The dead process's lease holds the row until it lapses: its request may still be out.
    EXPECT_EQ(row.state, "submitting");
    const std::size_t sent = bench.posts().size();
    // The refusal must come before the callback is reached. The post count, taken just before,
    // shows that no second request went out while the first might still be in progress.
    EXPECT_ANY_THROW(retry());
    EXPECT_EQ(bench.posts().size(), sent);
    clock.advance(PAST_LEASE_SECONDS);
    // Saved is a copy, so the row has to be read again to see the effect of the lapsed lease.
    row = saved();
    EXPECT_EQ(row.state, "unknown");
    return row;
  }
  PostedReply post(const std::string& route, const Json& body, const std::string& key) {
    return test_support::post_json(bench.server().port(), bench.ca_file(), route, body_text(body),
                                   key);
  }

  // The order matters: bank takes its path from bench and the address of clock, so both must be
  // constructed before it.
  test_support::CrashBench bench;
  core::FakeClock clock;
  BankLedger bank{store_file(bench.folder()), ledger_options(clock)};
  api::PlayerIdentity player = identity();
};

// The subclasses add nothing but a suite name, which lets each journal have its own test and its
// own instantiation over the kill points.
class BankTransferCrashTest : public BankStoreCrash {};
class SquadBankCrashTest : public BankStoreCrash {};
class FeatureCrashTest : public BankStoreCrash {};
class RidePaymentCrashTest : public BankStoreCrash {};
class RideSettlementCrashTest : public BankStoreCrash {};

TEST_P(BankTransferCrashTest, RecoveredTransferSettlesOnce) {
  const auto read = [&] {
    const store::Row row = bank.records(player).at(0);
    return Saved{row.get<std::string>("local_state"), row.get<std::string>("idempotency_key"),
                 row.get<std::string>("request_body")};
  };
  // Looks the row up afresh on each call, because the same lambda serves both the refused attempt
  // inside crash() and the final one.
  const auto retry = [&] {
    const auto id = bank.records(player).at(0).get<std::int64_t>("local_id");
    return bank.run(player, id, [&](const Json& body, const std::string& key) {
      return bank_reply(post(TRANSFER_ROUTE, body, key));
    });
  };
  const Saved saved = crash("BankTransferCrash.Child", TRANSFER_ROUTE, "completed", read, retry);
  // Another transfer waits for this one.
  EXPECT_THROW(bank.prepare(player, RECIPIENT, 5), BankError);
  // After a kill at sending or later, this is the second post of the same transfer: the child's
  // was the first. After prepared or committed it is the only one.
  EXPECT_EQ(retry().get<std::string>("local_state"), "completed");
  // Compares with the key and body read before the retry, so a retry that made a new key or
  // rebuilt the body differently would fail here.
  bench.expect_settled_once(saved.key, saved.body);
}

TEST_P(SquadBankCrashTest, RecoveredSquadRequestSettlesOnce) {
  const SquadLedger squad(bank);
  const auto read = [&] {
    const store::Row row = squad.records(player).at(0);
    return Saved{row.get<std::string>("state"), row.get<std::string>("request_key"),
                 row.get<std::string>("request_body")};
  };
  const auto retry = [&] {
    const auto id = squad.records(player).at(0).get<std::int64_t>("local_id");
    return squad.run(player, id, [&](const store::Row&, const Json& body, const std::string& key) {
      return squad_reply(post(SQUAD_ROUTE, body, key));
    });
  };
  const Saved saved = crash("SquadBankCrash.Child", SQUAD_ROUTE, "completed", read, retry);
  // The amount differs from the saved 5, so this is a new request and not a repeat. It is refused
  // because the recovered one is still unresolved.
  EXPECT_THROW(squad.prepare(player, Json(5), "addcoins", {{"amount", 6}}), BankError);
  EXPECT_EQ(retry().get<std::string>("state"), "completed");
  bench.expect_settled_once(saved.key, saved.body);
}

TEST_P(FeatureCrashTest, RecoveredFeatureRequestSettlesOnce) {
  const FeatureLedger features(bank);
  const auto read = [&] {
    const store::Row row = features.records(player).at(0);
    return Saved{row.get<std::string>("state"), row.get<std::string>("id"),
                 row.get<std::string>("body")};
  };
  const auto retry = [&] {
    // read().key is the row's ID here, so it serves both to find the row and as the key the retry
    // is checked against.
    return features.run(
        player, read().key,
        [&](const std::string&, const Json& body, const std::string& key, const std::string&) {
          return feature_reply(post(FEATURE_ROUTE, body, key));
        });
  };
  const Saved saved = crash("FeatureCrash.Child", FEATURE_ROUTE, "completed", read, retry);
  EXPECT_EQ(retry().get<std::string>("state"), "completed");
  bench.expect_settled_once(saved.key, saved.body);
}

TEST_P(RidePaymentCrashTest, RecoveredReservationSettlesOnce) {
  const PaymentLedger payments(bank);
  const auto read = [&] {
    const store::Row row = payments.records(player).at(0);
    return Saved{row.get<std::string>("state"), row.get<std::string>("request_key"),
                 row.get<std::string>("request_body")};
  };
  const auto retry = [&] {
    const auto id = payments.records(player).at(0).get<std::int64_t>("local_id");
    // The action is named again on the retry and must match the child's "reserve"; the key comes
    // from the saved row, as it did in the child.
    return payments.run(player, id, "reserve", [&](const store::Row& row, const Json& body) {
      return payment_reply(post(RIDE_ROUTE, body, row.get<std::string>("request_key")));
    });
  };
  const Saved saved = crash("RidePaymentCrash.Child", RIDE_ROUTE, "reserved", read, retry);
  // Preparing the same ride again hands back the saved row, not a new request.
  EXPECT_EQ(payments.prepare(player, ride(), Json(DRIVER)).get<std::string>("request_key"),
            saved.key);
  EXPECT_EQ(retry().get<std::string>("state"), "reserved");
  bench.expect_settled_once(saved.key, saved.body);
}

// Follows the same sequence as crash() but spells it out, because a settlement starts from a
// different saved state and is recognised by its body. It also checks that the other final action
// is refused.
TEST_P(RideSettlementCrashTest, RecoveredSettlementKeepsItsActionAndSettlesOnce) {
  const PaymentLedger payments(bank);
  const api::PlayerIdentity driver = identity("456", DRIVER);
  const auto read = [&] {
    const store::Row row = payments.records(driver).at(0);
    // There is no separate request key to read, so the rovik_id takes its place, and the expected
    // body is rebuilt from it: one object with that single field.
    return Saved{row.get<std::string>("state"), row.get<std::string>("rovik_id"),
                 body_text(Json{{"rovik_id", row.get<std::string>("rovik_id")}})};
  };
  // Tells the bench how to find the settling key in the body, since these posts carry an empty
  // one. Without it, the child's post and the retry could not be matched by reservation.
  const auto rovik_id = [](const test_support::RecordedRequest& request) {
    return core::parse_json(request.body).at("rovik_id").get<std::string>();
  };
  bench.settle(
      SETTLE_ROUTE,
      [](const test_support::RecordedRequest&) {
        return test_support::HttpReply::json(R"({"state": "settled"})");
      },
      rovik_id);
  EXPECT_EQ(bench.kill_child("RideSettlementCrash.Child", GetParam()),
            test_support::killed_by_sigkill);
  // The driver's copy is saved without a post, so the count covers the settlement alone: none for
  // prepared and committed, one from sending on.
  EXPECT_EQ(bench.posts().size(), GetParam() >= KillPoint::sending ? 1U : 0U);
  Saved saved = read();
  if (GetParam() == KillPoint::prepared) {
    EXPECT_EQ(saved.state, "reported_reserved");  // the driver's copy
  } else {
    EXPECT_EQ(saved.state, "submitting");
    clock.advance(PAST_LEASE_SECONDS);
    saved = read();
    EXPECT_EQ(saved.state, "unknown");
    // The choice made before the crash stands: the other final action is refused unsent.
    EXPECT_THROW(
        payments.run(driver, payments.records(driver).at(0).get<std::int64_t>("local_id"), "refund",
                     [](const store::Row&, const Json&) -> PaymentReply {
                       // Reaching this callback would mean the ledger had let the refund through,
                       // so it records a failure of its own besides the missing exception.
                       ADD_FAILURE() << "a refund was sent";
                       return {};
                     }),
        PaymentError);
  }
  const auto id = payments.records(driver).at(0).get<std::int64_t>("local_id");
  // Repeats the action chosen before the crash, which is accepted both from the untouched driver's
  // copy and from "unknown".
  const store::Row done =
      payments.run(driver, id, "settle", [&](const store::Row&, const Json& body) {
        return payment_reply(post(SETTLE_ROUTE, body, ""));
      });
  EXPECT_EQ(done.get<std::string>("state"), "settled");
  bench.expect_settled_once(saved.key, saved.body);
}

// Every point of a request: saved, leased, out, settled, answered.
const auto EVERY_STEP =
    ::testing::Values(KillPoint::prepared, KillPoint::committed, KillPoint::sending,
                      KillPoint::settled, KillPoint::replied);
// Each suite needs its own instantiation, or its test would run for no kill point. Five suites
// over five points give 25 parent tests, with the point in each test's name.
INSTANTIATE_TEST_SUITE_P(KillPoints, BankTransferCrashTest, EVERY_STEP,
                         test_support::KillPointNames());
INSTANTIATE_TEST_SUITE_P(KillPoints, SquadBankCrashTest, EVERY_STEP,
                         test_support::KillPointNames());
INSTANTIATE_TEST_SUITE_P(KillPoints, FeatureCrashTest, EVERY_STEP, test_support::KillPointNames());
INSTANTIATE_TEST_SUITE_P(KillPoints, RidePaymentCrashTest, EVERY_STEP,
                         test_support::KillPointNames());
INSTANTIATE_TEST_SUITE_P(KillPoints, RideSettlementCrashTest, EVERY_STEP,
                         test_support::KillPointNames());

}  // namespace
}  // namespace wendral::bank
