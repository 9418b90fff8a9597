/*
 * Exercises ride payments at three levels: validating the values of a request, judging a reply
 * against what the caller expects, and whole calls against a scripted bank server. The first two
 * levels call the functions directly and work from tables of cases. The call tests script a reply
 * first, send through the payment functions, then inspect both the returned PaymentReply and the
 * requests the server recorded. A state such as reserved or settled is expected where HTTP code,
 * receipt status and receipt contents agree, and a disagreement between them yields "unknown".
 */
#include "bank/rovik_payments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bank/bank_test_support.h"
#include "core/json_values.h"

namespace wendral::bank {
namespace {

using core::Json;
using namespace testing;
using test_support::HttpReply;
using test_support::ReplyFault;

const std::string DRIVER = "76561198000000009";
const std::string RESERVE_PATH = "/api/v2/wendral/rovik_reserve";
const std::string SETTLE_PATH = "/api/v2/wendral/rovik_settle";
const std::string KEY = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string MISMATCH =
    "The payment receipt did not match this ride. Contact staff before continuing.";
const std::string NO_RECEIPT = "No valid payment receipt arrived. Keep the original request.";

// Turns a thrown PaymentError into its text and status so that tables can compare it. A call that
// returns normally gives an empty text and no status, which is how a case says "accepted". An
// exception of another type is not caught here and fails the test.
std::pair<std::string, std::optional<int>> refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const PaymentError& error) {
    return {error.what(), error.status()};
  }
  return {"", std::nullopt};
}

// The defaults describe one consistent ride: 100 coins from STEAM_ID to DRIVER under rv_1. The
// amount is Json rather than an integer so that a case can send "100", 100.0 or true and test the
// type as well as the value.
Json receipt(const std::string& status, Json amount = 100, const std::string& rider = STEAM_ID,
             const std::string& driver = DRIVER) {
  return Json{{"rovik_id", "rv_1"},          {"status", status},
              {"amount", amount},            {"rider_steam_id", rider},
              {"driver_steam_id", driver}};
}

TEST(RidePaymentRules, HandlesReferencesAndBodies) {
  // The handle is 32 lowercase hex digits, the same for the same account on each call and
  // different for the two accounts compared here.
  const std::string handle = address(Json(STEAM_ID));
  EXPECT_EQ(handle.size(), 32u);
  EXPECT_EQ(handle, address(Json(STEAM_ID)));
  EXPECT_NE(handle, address(Json(DRIVER)));
  EXPECT_EQ(handle.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A Steam ID must be a string of exactly 17 digits. The cases are 16 digits, 18 digits, a
  // leading space, a trailing newline, and the right digits sent as a JSON number. The newline has
  // its own case because some pattern matchers let an end anchor match just before it.
  for (const Json& bad : {Json("7656119800000000"), Json("765611980000000011"),
                          Json(" " + STEAM_ID), Json(STEAM_ID + "\n"), Json(76561198000000001)})
    EXPECT_EQ(refusal([&] { address(bad); }),
              std::make_pair(std::string("A linked Steam account is required."),
                             std::optional<int>(400)))
        << bad.dump();

  // One and 128 characters are the accepted ends of the length range; the empty string and 129
  // characters fall just outside it. A dot, a space, accented letters and a number instead of a
  // string are refused too.
  EXPECT_EQ(reservation_id(Json("a")), "a");
  EXPECT_EQ(reservation_id(Json(std::string(128, 'Z'))), std::string(128, 'Z'));
  for (const Json& bad : {Json(""), Json(std::string(129, 'a')), Json("a.b"), Json("a b"),
                          Json("\u00e9t\u00e9"), Json(5)})
    EXPECT_EQ(refusal([&] { reservation_id(bad); }).first, "Invalid ride payment reference.");

  const std::string driver_text = "Choose a different driver's Varuroz bank ID or Steam ID.";
  const std::string amount_text = "Ride fares must be whole coins from 1 to 1,000,000,000.";
  // An empty error means reserve_body must accept the pair.
  struct Case {
    Json driver;
    Json amount;
    std::string error;
  };
  // A driver may be a positive bank ID, as a number or a digit string, or a Steam ID other than
  // the rider's own. Zero is refused in each spelling, so "000" fails while "0042" passes. Amounts
  // are accepted at 1 and 1,000,000,000 and refused at 0 and 1,000,000,001. The value 12.0 is
  // refused although it is whole, because the amount must be a JSON integer.
  const std::vector<Case> cases = {
      {5, 1, ""},
      {"5", 1'000'000'000, ""},
      {"0042", 100, ""},
      {0, 100, driver_text},
      {-5, 100, driver_text},
      {"0", 100, driver_text},
      {"000", 100, driver_text},
      {"12a", 100, driver_text},
      {"", 100, driver_text},
      {true, 100, driver_text},
      {STEAM_ID, 100, driver_text},
      {DRIVER, 0, amount_text},
      {DRIVER, 1'000'000'001, amount_text},
      {DRIVER, 12.0, amount_text},
      {DRIVER, true, amount_text},
  };
  for (const Case& c : cases) {
    const auto error = refusal([&] {
      const Json body = reserve_body(Json(STEAM_ID), c.driver, c.amount);
      // Reached when the body was accepted. Comparing the JSON text shows that the driver is
      // carried over exactly as given: "0042" keeps its quotes and zeros, and 5 stays a number.
      EXPECT_EQ(core::to_json_text(body["driver_id"]), core::to_json_text(c.driver));
    });
    EXPECT_EQ(error.first, c.error) << c.driver.dump() << " " << c.amount.dump();
  }
  // The rider is reported first.
  EXPECT_EQ(refusal([] { reserve_body(Json("x"), Json(true), Json(0)); }).first,
            "A linked Steam account is required.");
}

TEST(RidePaymentReplies, VerdictTable) {
  struct Case {
    // Empty when no HTTP status arrived, which is distinct from an error status.
    std::optional<int> http;
    std::optional<Json> payload;
    PaymentExpectation expected;
    std::string state;
    std::string message;
  };
  // The members are amount, rider, driver, reservation and final status, and an empty one is not
  // compared. With no driver given, a receipt naming 76561198000000007 is accepted under `reserve`
  // but is a mismatch under `by_steam`. A receipt whose driver is the rider is refused even under
  // `reserve`.
  const PaymentExpectation reserve{100, STEAM_ID, std::nullopt, std::nullopt, std::nullopt};
  const PaymentExpectation by_steam{100, STEAM_ID, DRIVER, std::nullopt, std::nullopt};
  const PaymentExpectation settle{100, STEAM_ID, DRIVER, "rv_1", "settled"};
  const PaymentExpectation refund{100, STEAM_ID, DRIVER, "rv_1", "refunded"};
  Json no_reference = receipt("rejected");
  no_reference.erase("rovik_id");
  // The same status can mean different things under different HTTP codes: "reserved" counts with
  // 200 but is unconfirmed with 202 or 302, and "rejected" is final with 404 but not with 401.
  // That keeps a refused login from being read as a refused payment. The amount must be the
  // integer 100, so "100", 100.0 and true are all mismatches.
  const std::vector<Case> cases = {
      {200, receipt("reserved"), reserve, "reserved",
       "Fare reserved; the driver has not been paid."},
      {200, receipt("settled"), settle, "settled", "Driver payment confirmed."},
      {200, receipt("settled"), refund, "unknown",
       "The payment outcome is unconfirmed. Keep the saved reference."},
      {202, receipt("review_required"), reserve, "review_required",
       "This payment needs staff review."},
      {202, receipt("debit_confirmed"), reserve, "pending",
       "Payment is pending. No replacement or compensation was sent."},
      {202, receipt("reserved"), reserve, "unknown",
       "The payment outcome is unconfirmed. Keep the saved reference."},
      {404, receipt("rejected"), reserve, "rejected", "The bank rejected this request."},
      {401, receipt("rejected"), reserve, "unknown",
       "The payment outcome is unconfirmed. Keep the saved reference."},
      {302, receipt("reserved"), reserve, "unknown",
       "The payment outcome is unconfirmed. Keep the saved reference."},
      {409, no_reference, reserve, "unknown",
       "The bank reported a conflict or pending operation. Check the saved reference with staff."},
      {429, Json::object(), reserve, "unknown",
       "Bank requests are limited. Wait before checking again."},
      {200, receipt("reserved", "100"), reserve, "unknown", MISMATCH},
      {200, receipt("reserved", 100.0), reserve, "unknown", MISMATCH},
      {200, receipt("reserved", true), reserve, "unknown", MISMATCH},
      {200, receipt("reserved", 100, STEAM_ID, STEAM_ID), reserve, "unknown", MISMATCH},
      {200, receipt("reserved", 100, STEAM_ID, "76561198000000007"), reserve, "reserved",
       "Fare reserved; the driver has not been paid."},
      {200, receipt("reserved", 100, STEAM_ID, "76561198000000007"), by_steam, "unknown", MISMATCH},
      {200, receipt("reserved", 100, DRIVER, STEAM_ID), reserve, "unknown", MISMATCH},
      {502, std::nullopt, reserve, "unknown", NO_RECEIPT},
      {200, Json::array(), reserve, "unknown", NO_RECEIPT},
  };
  for (const Case& c : cases) {
    const PaymentReply reply = parse_reply(c.payload, c.http, c.expected);
    const std::string label = c.payload ? c.payload->dump() : "none";
    EXPECT_EQ(reply.state, c.state) << c.http.value_or(0) << " " << label;
    EXPECT_EQ(reply.message, c.message) << c.http.value_or(0) << " " << label;
    // The HTTP status is passed through unchanged whatever the verdict; the 0 in the labels merely
    // stands for a missing one.
    EXPECT_EQ(reply.http, c.http);
    // Receipt fields are filled only by a readable, matching receipt.
    EXPECT_EQ(reply.rovik_id.empty(), c.message == MISMATCH || c.message == NO_RECEIPT ||
                                          c.payload == no_reference || c.http == 429);
  }
  // Pins the exact text of the rebuilt receipt, including member order, spacing and the amount as
  // an integer.
  const PaymentReply reserved = parse_reply(receipt("reserved"), 200, reserve);
  EXPECT_EQ(core::to_json_text(reserved.receipt()),
            R"({"rovik_id": "rv_1", "status": "reserved", "amount": 100, )"
            R"("rider_steam_id": "76561198000000001", "driver_steam_id": "76561198000000009"})");
}

// A settle whose reservation the bank had already refunded to its rider (staff released it) is
// over: the checked "refunded" answer is its outcome, deviating from the settle's expected state,
// with words that say the driver was not paid. Every check still holds it open, and a refund
// answered "settled" stays unconfirmed.
TEST(RidePaymentReplies, ASettleAnsweredRefundedClosesRefundedDeviatingFromTheExpectedState) {
  // The two expectations differ in the final status alone, so the last case isolates the direction
  // of the disagreement.
  const PaymentExpectation settle{100, STEAM_ID, DRIVER, "rv_1", "settled"};
  const PaymentExpectation refund{100, STEAM_ID, DRIVER, "rv_1", "refunded"};
  const std::string unconfirmed = "The payment outcome is unconfirmed. Keep the saved reference.";
  Json other_reference = receipt("refunded");
  other_reference["rovik_id"] = "rv_2";
  // The cases after the first each change one thing from a valid refund answer, such as 101 coins
  // for 100, rv_2 for rv_1, or HTTP 202 for 200. A failure therefore points to the check that was
  // lost.
  const struct {
    std::string name;
    std::optional<int> http;
    Json payload;
    PaymentExpectation expected;
    std::string state;
    std::string message;
  } cases[] = {
      {"checked", 200, receipt("refunded"), settle, "refunded",
       "This fare was already refunded to the rider; your settle moved nothing and you were not "
       "paid. Nothing is left to check."},
      {"another amount", 200, receipt("refunded", 101), settle, "unknown", MISMATCH},
      {"another rider", 200, receipt("refunded", 100, "76561198000000077"), settle, "unknown",
       MISMATCH},
      {"another driver", 200, receipt("refunded", 100, STEAM_ID, "76561198000000077"), settle,
       "unknown", MISMATCH},
      {"another reservation", 200, other_reference, settle, "unknown", MISMATCH},
      {"no final status", 202, receipt("refunded"), settle, "unknown", unconfirmed},
      {"a refund answered settled", 200, receipt("settled"), refund, "unknown", unconfirmed},
  };
  for (const auto& c : cases) {
    const PaymentReply reply = parse_reply(c.payload, c.http, c.expected);
    EXPECT_EQ(reply.state, c.state) << c.name;
    EXPECT_EQ(reply.message, c.message) << c.name;
  }
}

// GoogleTest builds the fixture anew for each test, so scripted replies and recorded requests do
// not carry over. `body` and `row` describe the same payment from the rider's and the driver's
// side.
class RidePaymentCalls : public ::testing::Test {
 protected:
  Json body = reserve_body(Json(STEAM_ID), Json(DRIVER), Json(100));
  Json row = {{"driver_steam_id", DRIVER},
              {"rider_steam_id", STEAM_ID},
              {"rovik_id", "rv_1"},
              {"amount", 100}};
  BankServer bank;
};

TEST_F(RidePaymentCalls, ReserveSendsTheSavedBodyAndKeyAndCopiesOnlySafeMembers) {
  // A receipt that matches the request, with extra members added to test what is copied: a message
  // holding the access token, an overlong error text and a member the caller does not know.
  Json payload = receipt("reserved");
  payload["message"] = "token " + TOKEN + " seen";
  payload["error"] = std::string(5000, 'e');
  payload["extra"] = "dropped";
  payload["rovik_id"] = "rv_1";
  HttpReply reply = HttpReply::json(payload.dump());
  reply.headers = {{"Retry-After", "120"}};
  bank.server.reply("POST", RESERVE_PATH, reply);
  const PaymentReply result = send_reserve(bank.access(), identity(), body, KEY);
  EXPECT_EQ(result.state, "reserved");
  EXPECT_EQ(result.rovik_id, "rv_1");
  // Retry-After is read as a number of seconds.
  EXPECT_EQ(result.retry_after, 120.0);
  // The token is replaced inside the text and the rest of the message survives, while the
  // 5000-character error is cut to 1200.
  EXPECT_EQ(result.response["message"], "token [redacted] seen");
  EXPECT_EQ(result.response["error"].get<std::string>().size(), 1200u);
  EXPECT_FALSE(result.response.contains("extra"));
  const auto requests = bank.server.requests();
  // The account look-up comes before the payment, making two requests. ASSERT stops the test here
  // because the lines below index into the list.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, ACCOUNT_PATH);
  EXPECT_EQ(requests[1].path, RESERVE_PATH);
  // The saved key goes out unchanged, since a repeat must carry the same key for the bank to
  // recognise it as the same request.
  EXPECT_EQ(requests[1].header("Idempotency-Key"), KEY);
  EXPECT_EQ(requests[1].header("Accept"), "application/json");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("x-api-key"), TOKEN);
  EXPECT_TRUE(core::json_equal(Json::parse(requests[1].body), body));
}

TEST_F(RidePaymentCalls, RefusalsSendNothing) {
  // Each refusal starts from valid arguments and spoils one: an added member, another rider's
  // body, then a key of 15 characters.
  Json extra = body;
  extra["note"] = 1;
  Json other = reserve_body(Json(OTHER_STEAM_ID), Json(DRIVER), Json(100));
  const std::string saved = "The saved reservation does not match this account.";
  EXPECT_EQ(refusal([&] { send_reserve(bank.access(), identity(), extra, KEY); }).first, saved);
  EXPECT_EQ(refusal([&] { send_reserve(bank.access(), identity(), other, KEY); }).first, saved);
  EXPECT_EQ(refusal([&] { send_reserve(bank.access(), identity(), body, std::string(15, 'k')); })
                .first,
            "Invalid saved payment key.");
  // The caller is the recorded driver here, so the unknown action "pay" is the cause of the
  // refusal. The next check reverses this, with a valid action from someone who is not the driver.
  EXPECT_EQ(refusal([&] { send_final(bank.access(), identity(DRIVER.substr(0, 3), DRIVER), "pay", row); }),
            std::make_pair(std::string("Invalid final payment action."), std::optional<int>(400)));
  EXPECT_EQ(refusal([&] { send_final(bank.access(), identity(), "settle", row); }),
            std::make_pair(std::string("Only the recorded driver can finalize this fare."),
                           std::optional<int>(403)));
  // Not even the account look-up was sent, so these checks run before any traffic.
  EXPECT_TRUE(bank.server.requests().empty());
}

TEST_F(RidePaymentCalls, FinalActionsNameTheReservationAndJudgeTheAction) {
  // The look-up has to answer for DRIVER because this call is made by the driver, not by the
  // default identity.
  bank.server.reply("GET", ACCOUNT_PATH, HttpReply::json(account_reply(DRIVER)));
  bank.server.reply("POST", SETTLE_PATH, HttpReply::json(receipt("settled").dump()));
  const PaymentReply settled = send_final(bank.access(), identity("123", DRIVER), "settle", row);
  EXPECT_EQ(settled.state, "settled");
  const auto requests = bank.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The reservation ID is the whole body; amount, rider and driver are not sent, though the row
  // holds them.
  EXPECT_EQ(requests[1].body, R"({"rovik_id": "rv_1"})");
  EXPECT_EQ(requests[1].header("Idempotency-Key"), std::nullopt);
}

TEST_F(RidePaymentCalls, DropsStallsAndPagesAreOpenOutcomes) {
  const std::string no_reply =
      "The reply did not arrive. Money may have moved. Check the original saved request.";
  // The server closes the connection without answering, so the caller cannot tell whether the bank
  // acted. The reply therefore has no HTTP status and a text that warns of moved money, instead of
  // an error thrown.
  bank.server.reply("POST", RESERVE_PATH, HttpReply::with_fault(ReplyFault::close_without_reply));
  PaymentReply dropped = send_reserve(bank.access(), identity(), body, KEY);
  EXPECT_EQ(dropped.http, std::nullopt);
  EXPECT_EQ(dropped.message, no_reply);
  EXPECT_EQ(dropped.retry_after, 0.0);

  bank.server.reply("POST", RESERVE_PATH, HttpReply::text("<html>Bad gateway</html>", 502));
  const PaymentReply html = send_reserve(bank.access(), identity(), body, KEY);
  // An answer did arrive this time, so its 502 is kept and the text differs from that of a lost
  // reply. The HTML page is not JSON and leaves the response empty.
  EXPECT_EQ(html.http, 502);
  EXPECT_EQ(html.message, NO_RECEIPT);
  EXPECT_TRUE(html.response.empty());

  // A stalled reply ended by shutdown is an open outcome too.
  bank.server.reply("POST", RESERVE_PATH, HttpReply::with_fault(ReplyFault::stall));
  std::stop_source stop;
  // The stop token is set on a separate access value, so the later call through bank.access() does
  // not use it.
  BankAccess stopping = bank.access();
  stopping.stop = stop.get_token();
  // send_reserve blocks this thread on the stalled reply, so the stop has to come from another
  // one. The 300 ms delay gives the call time to get under way first.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  const PaymentReply stalled = send_reserve(stopping, identity(), body, KEY);
  // Joined before `stop` goes out of scope, since the thread holds a reference to it and
  // destroying a joinable std::thread ends the program.
  stopper.join();
  EXPECT_EQ(stalled.http, std::nullopt);
  EXPECT_EQ(stalled.message, no_reply);

  // The body is a receipt that would count as reserved under 200, so the 302 alone makes the
  // outcome unknown. Getting 302 back also shows that the redirect was not followed.
  HttpReply moved = HttpReply::json(receipt("reserved").dump(), 302);
  moved.headers = {{"Location", "https://example.invalid/"}, {"Retry-After", "-4"}};
  bank.server.reply("POST", RESERVE_PATH, moved);
  const PaymentReply redirect = send_reserve(bank.access(), identity(), body, KEY);
  EXPECT_EQ(redirect.http, 302);
  EXPECT_EQ(redirect.state, "unknown");
  // A negative Retry-After of -4 becomes 0, the same value as when the header is absent.
  EXPECT_EQ(redirect.retry_after, 0.0);
}

}  // namespace
}  // namespace wendral::bank
