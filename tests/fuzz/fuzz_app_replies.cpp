// Replies of the other services' clients: ride records received from the other phone, the shop
// and taxi catalogs and receipts, casino replies and table records, race records, zones and
// broker credentials.
//
// Input: a choice byte (low bits: the parser; high bits: the HTTP status or a flag), then lines;
// the reply body is everything after the last field the parser takes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/account_identity.h"
#include "api/wendral_mqtt_auth.h"
#include "api/zone_client.h"
#include "casino/blackjack_shoe.h"
#include "casino/casino_client.h"
#include "casino/casino_online.h"
#include "casino/casino_table_view.h"
#include "casino/slot_receipts.h"
#include "fuzz/fuzz_input.h"
#include "races/race_client.h"
#include "rides/rovik.h"
#include "shop/shop_client.h"
#include "shop/taxi_client.h"

namespace {

using namespace wendral;
using fuzz::documented;
using fuzz::json_or_null;

constexpr int STATUSES[] = {200, 202, 400, 403, 404, 409, 429, 503};

api::PlayerIdentity player() {
  api::PlayerIdentity identity;
  identity.discord_id = "123456789012345678";
  identity.steam_id = "76561198000000001";
  return identity;
}

void casino_reply(fuzz::FuzzInput& input, int status) {
  const std::string route(input.line());
  const core::Json saved = json_or_null(input.line());
  const core::Json earlier = json_or_null(input.line());
  const core::Json reply = json_or_null(input.rest());
  documented([&] {
    casino::check_reply(route, saved, earlier, reply, status);
    casino::terminal_reply(route, reply, status);
  });
}

// A live table record as the casino pages read it.
void casino_table(const core::Json& table) {
  const core::Json shoe = table.is_object() ? table.value("shoe", core::Json()) : core::Json();
  casino::blackjack_shoe::approximate_decks(shoe);
  casino::blackjack_shoe::shoe_label(shoe, true);
  casino::table_view::table_title(table, 320);
  casino::table_view::table_status(table, false);
  casino::table_view::you_of(table);
  casino::reply_message(table, "Try again.");
}

void race_record(const core::Json& row) {
  documented([&] { races::row_id(row); });
  documented([&] { races::row_id(row, "attempt"); });
  documented([&] { races::race_id(row); });
  documented([&] { races::timestamp(row); });
  documented([&] { races::course_points(row); });
  documented([&] { races::best_times(row); });
}

void credentials(const core::Json& record) {
  try {
    api::parse_credentials(record, player(), api::LeaseTimes{1'800'000'000.0, 100.0, 100.5});
  } catch (const api::CredentialError&) {
  }
}

void zones(const core::Json& payload) {
  try {
    api::parse_zones(payload);
  } catch (const core::TypeError&) {
  } catch (const core::LookupError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t choice = input.choice();
  const int status = STATUSES[(choice >> 4) & 7];
  switch ((choice & 0x0f) % 10) {
    case 0: documented([&] { rides::check_ride(json_or_null(input.rest())); }); break;
    case 1: documented([&] { shop::parse_packs(json_or_null(input.rest())); }); break;
    case 2: {
      const core::Json payload = json_or_null(input.rest());
      documented([&] { shop::parse_taxis(payload, (choice & 0x80) != 0); });
      break;
    }
    case 3: shop::parse_receipt(json_or_null(input.rest())); break;
    case 4: casino_reply(input, status); break;
    case 5: {  // machine, saved spin, reply
      const std::string machine(input.line());
      const core::Json body = json_or_null(input.line());
      casino::slot_receipts::valid(json_or_null(input.rest()), body, machine);
      break;
    }
    case 6: race_record(json_or_null(input.rest())); break;
    case 7: zones(json_or_null(input.rest())); break;
    case 8: credentials(json_or_null(input.rest())); break;
    case 9: casino_table(json_or_null(input.rest())); break;
  }
  return 0;
}
