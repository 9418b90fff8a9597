// Replies of the bank's clients: transfers and the balance card, the squad bank, ride payments and
// the feature operations and reads. The reply checks decide what a journal row becomes, so each
// must answer any reply with a verdict (or its documented refusal) and nothing else.
//
// Input: a choice byte (low bits: the parser; high bits: the HTTP status), then lines. Where a
// check compares the reply with the saved request, the saved body comes first; the reply body is
// everything after the last field the parser takes. A saved body reaches a reply check only once
// it passed the check its send makes before anything leaves, so the others are dropped here too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/account_identity.h"
#include "bank/bank_client.h"
#include "bank/rovik_payments.h"
#include "bank/squad_bank_client.h"
#include "bank/wendral_features.h"
#include "bank/wendral_records.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace wendral;
using fuzz::documented;
using fuzz::json_or_none;
using fuzz::json_or_null;

constexpr int STATUSES[] = {200, 202, 400, 401, 403, 404, 409, 500};

api::PlayerIdentity player() {
  api::PlayerIdentity identity;
  identity.discord_id = "123456789012345678";
  identity.steam_id = "76561198000000001";
  identity.squad_id = "5";
  return identity;
}

bank::PaymentExpectation expectation(std::uint8_t choice) {
  bank::PaymentExpectation expected;
  expected.amount = 250;
  expected.rider = std::string(31, 'a') + "1";
  if (choice & 0x80) {
    expected.driver = std::string(31, 'b') + "2";
    expected.rovik_id = std::string(32, 'c');
    expected.state = "settled";
  }
  return expected;
}

// Whether `check` accepts (returns without its documented refusal).
template <typename Check>
bool passes(Check&& check) {
  bool accepted = false;
  documented([&] {
    check();
    accepted = true;
  });
  return accepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t choice = input.choice();
  const int status = STATUSES[(choice >> 4) & 7];
  switch ((choice & 0x0f) % 8) {
    case 0: {  // a transfer: saved body, reply
      const core::Json body = json_or_null(input.line());
      if (!passes([&] { bank::saved_transfer_body(body, player().steam_id); })) break;
      bank::parse_reply(json_or_none(input.rest()), status, body, player());
      break;
    }
    case 1: {
      const auto payload = json_or_null(input.rest());
      documented([&] { bank::bank_card(payload, "76561198000000001"); });
      documented([&] { bank::parse_balance(payload); });
      break;
    }
    case 2: {  // a squad operation: operation, saved body, reply
      const std::string operation(input.line());
      core::Json body;
      if (!passes([&] { body = bank::request_body(operation, json_or_null(input.line())); })) break;
      bank::parse_reply(json_or_none(input.rest()), status, operation, body, 5);
      break;
    }
    case 3:
      bank::parse_reply(json_or_none(input.rest()), status, expectation(choice));
      break;
    case 4: {  // a feature operation: kind, saved body, resource, reply
      const std::string kind(input.line());
      const core::Json body = json_or_null(input.line());
      const std::string resource(input.line());
      if (!passes([&] { bank::spec(kind, body, resource); })) break;
      bank::receipt(kind, body, resource, json_or_none(input.rest()), status, player(),
                    std::string("key-0000000000001"));
      break;
    }
    case 5: {  // a feature read: kind, page
      const std::string kind(input.line());
      const core::Json page = json_or_null(input.rest());
      documented([&] { bank::validate_read(kind, page); });
      break;
    }
    case 6: {
      const core::Json page = json_or_null(input.rest());
      documented([&] { bank::tracking_catalog(page, "server1"); });
      break;
    }
    case 7: {
      const core::Json row = json_or_null(input.rest());
      documented([&] { bank::tracking_record(row); });
      documented([&] { bank::share_record(row); });
      documented([&] { bank::sos_record(row); });
      break;
    }
  }
  return 0;
}
