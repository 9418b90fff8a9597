/*
 * Checks the bank client from the inside out: first the plain functions that build and check
 * transfer bodies and bank rows, then the calls that go over HTTP, then the reading of a
 * transfer's reply. The plain tests pass JSON straight in and compare the exact error text and
 * status. The call tests script replies by method and path on a server owned by the fixture, run
 * the client against it, and read the recorded requests to see what was sent and in what order.
 * Two error types matter throughout: BankError for the client's own verdicts, and
 * api::WendralError for a status the API answered with.
 */
#include "bank/bank_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bank/bank_test_support.h"
#include "core/json_values.h"

namespace wendral::bank {
namespace {

using core::Json;
using test_support::HttpReply;
using test_support::ReplyFault;
using namespace testing;

// These texts are compared whole, so a change of wording in the client has to be made here too.
const std::string AMOUNT_TEXT = "Enter a whole coin amount from 1 to 1,000,000,000.";
const std::string STEAM_TEXT = "Enter the recipient's 17-digit Steam ID.";
const std::string DIGITS_TEXT = "Enter a bank account number using digits only.";
// Shared by two causes that give the user the same message: an account check without a usable
// answer, and a token that is not in the store.
const std::string NOT_VERIFIED =
    "Could not verify your bank account. Check your saved token and connection.";

// The message and status of the BankError that `call` throws, or "" when it throws none.
template <typename Call>
std::pair<std::string, std::optional<int>> bank_error(Call call) {
  // Only BankError is caught. An exception of another type leaves this helper and fails the test,
  // so "" means that the call returned normally.
  try {
    call();
  } catch (const BankError& error) {
    return {error.what(), error.status()};
  }
  return {"", std::nullopt};
}

// A row with an empty error is a transfer that must be accepted. Both ends of the range are tried
// with their neighbours: 1 and 1,000,000,000 pass, 0 and 1,000,000,001 do not.
TEST(TransferBodies, AmountsAndRecipientsFollowTheRulesInOrder) {
  const std::string recipient = "76561198000000009";
  struct Case {
    Json recipient;
    Json amount;
    std::string error;
  };
  // The JSON type counts as well as the value: 5.0, true and "5" are refused as amounts, and a
  // Steam ID given as a number is refused although its 17 digits are right. The string IDs fail by
  // length (16 and 18 digits) or by one character. The Arabic-Indic row has 17 characters but 18
  // bytes, so a check that took any Unicode digit would let it through.
  const std::vector<Case> cases = {
      {recipient, 1, ""},
      {recipient, 1'000'000'000, ""},
      {recipient, 0, AMOUNT_TEXT},
      {recipient, 1'000'000'001, AMOUNT_TEXT},
      {recipient, 5.0, AMOUNT_TEXT},
      {recipient, true, AMOUNT_TEXT},
      {recipient, "5", AMOUNT_TEXT},
      {"7656119800000000", 5, STEAM_TEXT},
      {"765611980000000011", 5, STEAM_TEXT},
      {"7656119800000000a", 5, STEAM_TEXT},
      {"7656119800000000\xd9\xa3", 5, STEAM_TEXT},  // an Arabic-Indic digit
      {76561198000000009LL, 5, STEAM_TEXT},
      // Oneself is refused before the amount is looked at.
      {STEAM_ID, 0, "Choose someone other than yourself."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipient.dump() + " " + c.amount.dump());
    const auto [message, status] =
        bank_error([&] { transfer_body(c.recipient, c.amount, STEAM_ID); });
    EXPECT_EQ(message, c.error);
    // An accepted transfer throws nothing, so it has no status to compare.
    if (!c.error.empty()) {
      EXPECT_EQ(status, 400);
    }
  }
  // Sorted keys make the expected text independent of the order in which the body was filled.
  const Json body = transfer_body(recipient, 250, STEAM_ID);
  EXPECT_EQ(core::to_json_text(body, core::JsonStyle{.sort_keys = true}),
            R"({"amount": 250, "recipient_steam_id": "76561198000000009"})");
}

// Leading zeros do not hide one's own account: "00042" and "42" are the same number, so the
// transfer is refused. The body still carries the number as typed, zeros included.
TEST(TransferBodies, AccountNumbersCompareAsWholeNumbers) {
  EXPECT_EQ(bank_error([] { account_transfer_body("00042", 5, Json("42")); }).first,
            "Choose someone other than yourself.");
  EXPECT_EQ(account_transfer_body("00042", 5)["recipient_account_number"], "00042");
  // 32 digits compare exactly, beyond any machine integer.
  const std::string big(32, '9');
  // Compares 0 followed by 31 nines with 32 nines. A conversion that stopped at the largest
  // machine integer would find them equal and refuse the transfer as one to oneself.
  EXPECT_EQ(bank_error([&] { account_transfer_body("0" + big.substr(1), 5, Json(big)); }).first,
            "");
  // With the 32-digit number accepted above, the 33-digit one fixes the upper length. The number
  // 42 is refused because an account number has to be a JSON string.
  for (const Json& bad : {Json(std::string(33, '1')), Json(""), Json(42), Json("4 2")})
    EXPECT_EQ(bank_error([&] { account_number(bad); }).first, DIGITS_TEXT) << bad.dump();
}

// A saved body comes back as it was stored, so "007" keeps its zeros and a retry can send the same
// request again.
TEST(TransferBodies, SavedBodiesAreCheckedWithoutRewriting) {
  const Json steam = Json::parse(R"({"amount": 5, "recipient_steam_id": "76561198000000009"})");
  const Json reordered = Json::parse(R"({"recipient_steam_id": "76561198000000009", "amount": 5})");
  const Json account = Json::parse(R"({"recipient_account_number": "007", "amount": 5})");
  EXPECT_TRUE(core::json_equal(saved_transfer_body(steam, STEAM_ID), steam));
  EXPECT_TRUE(core::json_equal(saved_transfer_body(reordered, STEAM_ID), reordered));
  EXPECT_TRUE(core::json_equal(saved_transfer_body(account, STEAM_ID), account));
  struct Case {
    const char* body;
    std::string error;
  };
  // The shape is judged before the amount. A value that is no object, a body without a recipient
  // and one with a third member are invalid as a whole. Two members including a recipient pass
  // that step, so a missing amount, even one misspelt as "amont", gets the amount message.
  const std::vector<Case> cases = {
      {"[1, 2]", "Invalid saved transfer."},
      {R"({"amount": 5})", "Invalid saved transfer."},
      {R"({"amount": 5, "recipient_steam_id": "76561198000000009", "x": 1})",
       "Invalid saved transfer."},
      {R"({"recipient_steam_id": "76561198000000009", "recipient_account_number": "1"})",
       AMOUNT_TEXT},
      {R"({"recipient_steam_id": "76561198000000009", "amount": 0})", AMOUNT_TEXT},
      {R"({"recipient_steam_id": "76561198000000009", "amont": 5})", AMOUNT_TEXT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bank_error([&] { saved_transfer_body(Json::parse(c.body), STEAM_ID); }).first,
              c.error)
        << c.body;
}

TEST(BankCards, RowsAreCheckedByType) {
  auto card = [](const char* row) { return bank_card(Json::parse(row), STEAM_ID); };
  // A negative balance is a valid one. The ID appears twice in the card, as the number 42 and as
  // the text "42".
  EXPECT_EQ(card(R"({"Player": {"SteamID": "76561198000000001", "ID": 42, "Coins": -5}})"),
            (BankCard{42, STEAM_ID, -5, "42"}));
  const std::string account = "The bank returned an invalid account. Balance unavailable.";
  const std::string balance = "The bank returned an invalid balance. Try Refresh.";
  // A wrong or mistyped SteamID, or a row that is no object, gives the account message; a bad ID
  // or Coins gives the balance message, even though the ID is not the balance.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"Player": {"SteamID": 76561198000000001, "ID": 42, "Coins": 1}})", account},
      {R"({"Player": {"SteamID": "76561198000000002", "ID": 42, "Coins": 1}})", account},
      {R"([])", account},
      {R"({"Player": {"SteamID": "76561198000000001", "ID": 0, "Coins": 1}})", balance},
      {R"({"Player": {"SteamID": "76561198000000001", "ID": true, "Coins": 1}})", balance},
      {R"({"Player": {"SteamID": "76561198000000001", "ID": 4, "Coins": 1.5}})", balance},
  };
  for (const auto& [row, message] : cases) {
    const auto error = bank_error([&] { card(row); });
    EXPECT_EQ(error.first, message) << row;
    // The fault lies in the bank's data and not in a refused request, so the error carries no
    // status, unlike the 400 for bad input.
    EXPECT_EQ(error.second, std::nullopt);
  }
}

// GoogleTest builds a new fixture for each test, so scripted replies, recorded requests and
// changes to the token store do not carry over.
class BankCalls : public ::testing::Test {
 protected:
  BankServer bank;
};

// Only the bank row is scripted here; the account check is answered by what the fixture has set
// up. The check must come first, so that no balance is read for another account.
TEST_F(BankCalls, BalanceReadFollowsTheAccountCheck) {
  bank.server.reply(
      "GET", BANK_PATH,
      HttpReply::json(R"({"Player": {"SteamID": "76561198000000001", "ID": 7, "Coins": 900}})"));
  EXPECT_EQ(fetch_bank(bank.access(), identity()), (BankCard{7, STEAM_ID, 900, "7"}));
  const auto requests = bank.server.requests();
  // ASSERT ends the test here when a request is missing, before the indexing below could run past
  // the end.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, ACCOUNT_PATH);
  EXPECT_EQ(requests[1].path, BANK_PATH);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("x-api-key"), TOKEN);
    EXPECT_EQ(request.header("Cache-Control"), "no-store");
  }
}

TEST_F(BankCalls, AccountCheckFailures) {
  // Another Steam account behind the same token: 403, not retryable.
  bank.server.reply("GET", ACCOUNT_PATH, HttpReply::json(account_reply(OTHER_STEAM_ID)));
  auto error = bank_error([&] { fetch_bank(bank.access(), identity()); });
  EXPECT_EQ(error.first,
            "Your account changed. Sign in to the original account before checking this transfer.");
  EXPECT_EQ(error.second, 403);

  // HTML under 200 and a dropped connection are "could not verify", retryable.
  for (HttpReply reply : {HttpReply::text("<html>ok</html>"),
                          HttpReply::with_fault(ReplyFault::close_without_reply)}) {
    bank.server.reply("GET", ACCOUNT_PATH, reply);
    // Caught by hand because bank_error does not hand on retryable().
    try {
      account_headers(bank.access(), identity());
      ADD_FAILURE();
    } catch (const BankError& failure) {
      EXPECT_EQ(failure.what(), NOT_VERIFIED);
      EXPECT_TRUE(failure.retryable());
    }
  }

  // A refused reply stays the API's own error, with its status.
  bank.server.reply("GET", ACCOUNT_PATH, HttpReply::json(R"({"error": "Invalid key"})", 401));
  // With BankError caught first, it cannot be mistaken for the API's error, however the two types
  // are related.
  try {
    account_headers(bank.access(), identity());
    ADD_FAILURE();
  } catch (const BankError&) {
    ADD_FAILURE() << "a 401 is no bank error";
  } catch (const api::WendralError& failure) {
    EXPECT_EQ(failure.status(), 401);
    EXPECT_FALSE(failure.retryable());
  }

  // No stored token: nothing is sent.
  const std::size_t sent = bank.server.requests().size();
  bank.store.remove("Pandrix");
  EXPECT_EQ(bank_error([&] { account_headers(bank.access(), identity()); }).first, NOT_VERIFIED);
  EXPECT_EQ(bank.server.requests().size(), sent);
}

// A redirect is not followed: the 302 itself reaches the caller, and it is retryable where the 401
// above is not. A 200 whose body is not JSON is a BankError instead.
TEST_F(BankCalls, RedirectsAreRefusedStatuses) {
  bank.server.reply("GET", BANK_PATH, HttpReply::text("", 302));
  try {
    fetch_bank(bank.access(), identity());
    ADD_FAILURE();
  } catch (const BankError&) {
    ADD_FAILURE() << "a 302 is the API's refusal";
  } catch (const api::WendralError& failure) {
    EXPECT_EQ(failure.status(), 302);
    EXPECT_TRUE(failure.retryable());
  }
  bank.server.reply("GET", BANK_PATH, HttpReply::text("<html>", 200));
  EXPECT_EQ(bank_error([&] { fetch_bank(bank.access(), identity()); }).first,
            "Balance unavailable. Try Refresh shortly.");
}

// The saved transfer that the tests below send or hold a reply against. receipt() repeats its
// amount and recipient, so the two have to change together.
const Json BODY = Json::parse(R"({"amount": 100, "recipient_steam_id": "76561198000000009"})");
const std::string KEY = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string receipt(const std::string& status, const std::string& extra = "") {
  // The text in `extra` goes in just before the closing brace, so it has to start with its own
  // comma, as in `, "error": "dup"`. Nothing is escaped.
  return R"({"status": ")" + status +
         R"(", "operation_id": "op_1", "operation": "transfer", "amount": 100,
             "sender_steam_id": "76561198000000001", "recipient_steam_id": "76561198000000009")" +
         extra + "}";
}

// The account check goes out before the POST. The body is compared as text, so member order and
// spacing count too.
TEST_F(BankCalls, TransferSendsTheSavedBodyAndKeyAfterTheCheck) {
  bank.server.reply("POST", TRANSFER_PATH, HttpReply::json(receipt("completed")));
  const BankReply reply = send_transfer(bank.access(), identity(), BODY, KEY);
  EXPECT_EQ(reply, (BankReply{200, "completed", "completed", "op_1", "Transfer completed.", 0.0}));
  const auto requests = bank.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, ACCOUNT_PATH);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Idempotency-Key"), KEY);
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("x-api-key"), TOKEN);
  EXPECT_EQ(requests[1].body, R"({"amount": 100, "recipient_steam_id": "76561198000000009"})");
}

TEST_F(BankCalls, BadKeysAndBodiesSendNothing) {
  // Lengths of 15 and 129 lie just outside the limits, and 16 and 128 are accepted below. The two
  // keys with "." and "+" are 17 characters long, so only their last character can fail them.
  for (const std::string& key : {std::string(15, 'a'), std::string("abcdefghijklmnop."),
                                 std::string("abcdefghijklmnop+"), std::string(129, 'a')}) {
    const auto error = bank_error([&] { send_transfer(bank.access(), identity(), BODY, key); });
    EXPECT_EQ(error.first, "Invalid saved transfer reference.") << key;
    EXPECT_EQ(error.second, 400);
  }
  EXPECT_EQ(bank_error([&] {
              send_transfer(
                  bank.access(), identity(),
                  Json::parse(R"({"amount": 0, "recipient_steam_id": "76561198000000009"})"), KEY);
            }).first,
            AMOUNT_TEXT);
  // Not even the account check was sent: key and body are checked before any request.
  EXPECT_TRUE(bank.server.requests().empty());
  EXPECT_TRUE(valid_transfer_key(std::string(16, 'a')));
  EXPECT_TRUE(valid_transfer_key(std::string(128, 'Z')));
}

TEST_F(BankCalls, LostRepliesAndRetryAfter) {
  // A lost reply to the POST is returned as "unknown" and not thrown, because the bank may have
  // acted on the request. The same fault during the account check is a BankError, as nothing has
  // been transferred by then.
  bank.server.reply("POST", TRANSFER_PATH, HttpReply::with_fault(ReplyFault::close_without_reply));
  EXPECT_EQ(
      send_transfer(bank.access(), identity(), BODY, KEY),
      (BankReply{
          std::nullopt, "unknown", "", "",
          "The reply did not arrive. Coins may have moved. Check the original saved transfer.",
          0.0}));

  bank.server.reply("POST", TRANSFER_PATH, HttpReply::text("<html>Bad gateway</html>", 502));
  const BankReply html = send_transfer(bank.access(), identity(), BODY, KEY);
  EXPECT_EQ(html.http, 502);
  EXPECT_EQ(html.message, "No valid receipt arrived. The outcome is unknown.");

  // The delay is in seconds and kept from 0 to 86400, one day: "-5" becomes 0 and the far-off date
  // is cut to a day. Text that is neither a number nor a date counts as 0.
  const std::vector<std::pair<std::string, double>> delays = {
      {"30", 30.0}, {"-5", 0.0}, {"abc", 0.0}, {"Wed, 21 Oct 2099 07:28:00 GMT", 86400.0}};
  for (const auto& [header, expected] : delays) {
    HttpReply reply = HttpReply::json(receipt("reserved"), 202);
    reply.headers = {{"Retry-After", header}};
    bank.server.reply("POST", TRANSFER_PATH, reply);
    const BankReply pending = send_transfer(bank.access(), identity(), BODY, KEY);
    EXPECT_EQ(pending.state, "pending");
    EXPECT_EQ(pending.retry_after, expected) << header;
  }
}

TEST(TransferReplies, VerdictTable) {
  // For a receipt whose state does not belong with its HTTP status, such as "completed" under 201.
  const std::string unfamiliar =
      "The bank returned an unfamiliar state. Contact support before sending again.";
  // For a receipt that differs from the sent transfer in type or member name as well as in value:
  // 100.0 and true do not match the amount 100, and the right digits under
  // recipient_account_number do not match a Steam ID. An operation ID that is empty or holds a "."
  // ends here too.
  const std::string mismatch =
      "The receipt did not match this transfer. Contact support before sending again.";
  struct Case {
    int status;
    std::string payload;
    std::string state;
    std::string message;
  };
  // State and status are accepted only in pairs: completed with 200, reserved and review_required
  // with 202, rejected with 400 or 409. A rejected receipt stays one when it also has an "error"
  // member. In the error replies, a "status" of "", null, 0 or [] counts as no state, and the
  // message follows the HTTP status. A "sender" member may be absent, but one that is present,
  // even as null, has to be a valid card.
  const std::vector<Case> cases = {
      {200, receipt("completed"), "completed", "Transfer completed."},
      {201, receipt("completed"), "unknown", unfamiliar},
      {202, receipt("reserved"), "pending",
       "The transfer is recorded but completion is unconfirmed. Checking its saved request does "
       "not "
       "advance an interrupted operation."},
      {200, receipt("reserved"), "unknown", unfamiliar},
      {202, receipt("review_required"), "review_required",
       "The outcome needs staff review. Do not send a replacement transfer."},
      {200, receipt("review_required"), "unknown", unfamiliar},
      {400, receipt("rejected"), "rejected",
       "The bank rejected this transfer. No replacement request was sent."},
      {409, receipt("rejected", R"(, "error": "dup")"), "rejected",
       "The bank rejected this transfer. No replacement request was sent."},
      {200, receipt("rejected"), "unknown", unfamiliar},
      {409, R"({"error": "duplicate"})", "unknown",
       "The bank reported a key conflict or another pending operation. Contact support."},
      {500, R"({"error": "x"})", "unknown", "The bank could not confirm this transfer."},
      {400, R"({"error": "x", "status": ""})", "unknown",
       "The request was not accepted. Check the saved details with support."},
      {401, R"({"error": "x", "status": null})", "unknown",
       "Sign in again before checking this transfer."},
      {403, R"({"error": "x", "status": 0})", "unknown",
       "Account access denied. Check your token and linked account."},
      {429, R"({"error": "x", "status": []})", "unknown",
       "Bank requests are limited. Wait before checking again."},
      {502, "[1]", "unknown", "No valid receipt arrived. The outcome is unknown."},
      {200,
       R"({"status": "completed", "operation_id": "op_1", "operation": "transfer", "amount": 100.0,
                "sender_steam_id": "76561198000000001", "recipient_steam_id": "76561198000000009"})",
       "unknown", mismatch},
      {200,
       R"({"status": "completed", "operation_id": "op_1", "operation": "transfer", "amount": true,
                "sender_steam_id": "76561198000000001", "recipient_steam_id": "76561198000000009"})",
       "unknown", mismatch},
      {200,
       R"({"status": "completed", "operation_id": "op_1", "operation": "transfer", "amount": 100,
                "sender_steam_id": "76561198000000001", "recipient_account_number": "76561198000000009"})",
       "unknown", mismatch},
      {200,
       R"({"status": "completed", "operation_id": "op_1", "operation": "transfer", "amount": 100,
                "sender_steam_id": 76561198000000001, "recipient_steam_id": "76561198000000009"})",
       "unknown", mismatch},
      {200,
       R"({"status": "completed", "operation_id": "op.1", "operation": "transfer", "amount": 100,
                "sender_steam_id": "76561198000000001", "recipient_steam_id": "76561198000000009"})",
       "unknown", mismatch},
      {200, R"({"status": "completed", "operation_id": "", "operation": "transfer", "amount": 100,
                "sender_steam_id": "76561198000000001", "recipient_steam_id": "76561198000000009"})",
       "unknown", mismatch},
      {200, receipt("completed", R"(, "sender": null)"), "unknown",
       "The receipt contained an invalid sender card. Contact support."},
      {200,
       receipt("completed", R"(, "sender": {"SteamID": "76561198000000001", "ID": 3, "Coins": 1})"),
       "completed", "Transfer completed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.payload);
    const BankReply reply = parse_reply(Json::parse(c.payload), c.status, BODY, identity());
    EXPECT_EQ(reply.http, c.status);
    EXPECT_EQ(reply.state, c.state);
    EXPECT_EQ(reply.message, c.message);
    // parse_reply is given no headers here, so the delay stays at zero.
    EXPECT_EQ(reply.retry_after, 0.0);
  }
  // Only checked receipts name a server state; a bad sender card still names its operation.
  EXPECT_EQ(
      parse_reply(Json::parse(receipt("completed", R"(, "sender": 1)")), 200, BODY, identity())
          .operation_id,
      "op_1");
  EXPECT_EQ(parse_reply(Json::parse(R"({"error": "x"})"), 500, BODY, identity()).server_state, "");
  // An unfamiliar state is kept for display but cut to 100 characters, while the verdict is
  // "unknown" and the operation ID survives.
  const std::string long_state(150, 's');
  const BankReply cut = parse_reply(Json::parse(receipt(long_state)), 202, BODY, identity());
  EXPECT_EQ(cut.state, "unknown");
  EXPECT_EQ(cut.server_state, std::string(100, 's'));
  EXPECT_EQ(cut.operation_id, "op_1");
  const std::string long_id = std::string(129, 'a');
  std::string too_long = receipt("completed");
  // The 4 is the length of "op_1", whose first match is the ID's value; the member names before it
  // do not contain that text.
  too_long.replace(too_long.find("op_1"), 4, long_id);
  EXPECT_EQ(parse_reply(Json::parse(too_long), 200, BODY, identity()).message, mismatch);
  // No JSON at all gets the same message as a payload that is no object, even under 200.
  EXPECT_EQ(parse_reply(std::nullopt, 200, BODY, identity()).message,
            "No valid receipt arrived. The outcome is unknown.");
}

}  // namespace
}  // namespace wendral::bank
