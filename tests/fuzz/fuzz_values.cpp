// Texts of single values from outside: dates, Retry-After, decimals, base64, JSON, colours,
// pasted coordinates and UTF-8 repair. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/api_json.h"
#include "api/wendral_api.h"
#include "core/base64.h"
#include "core/decimal.h"
#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "fuzz/fuzz_input.h"
#include "map/colour_text.h"
#include "map/waypoint_coordinates.h"

namespace {

using namespace wendral;
using fuzz::documented;
using fuzz::require;

// Runs the optional-returning reader and the throwing one on the same text. The flag is set only
// after the second returns, so a refusal leaves it false and the two results can be compared.
void iso_dates(std::string_view text) {
  const bool parsed = core::parse_iso_datetime(text).has_value();
  bool required = false;
  documented([&] {
    core::require_iso_datetime(text);
    required = true;
  });
  require(parsed == required, "both ISO readers agree");
}

void decimals(std::string_view text) {
  const auto value = core::Decimal::try_parse(text);
  // Run even when the first reader found no value, so the throwing reader's refusals are exercised
  // too.
  documented([&] { core::Decimal::parse(text); });
  if (!value) return;
  // Its own text reads back as the same number.
  const std::string shown = value->to_string();
  // Compares printed text with printed text, since the input may spell the same number
  // differently. This parse is not wrapped, so a refusal of the class's own output fails the run.
  require(core::Decimal::parse(shown).to_string() == shown, "decimal text round trip");
  // Each call has its own wrapper, so a refusal by one does not skip the next.
  documented([&] { value->quantize(2); });
  documented([&] { value->round_to_int64(); });
  documented([&] { value->to_minor_units(2); });
  value->to_integral();
  value->ceiling();
  value->to_double();
}

void base64(std::string_view text) {
  const auto bytes = core::decode_base64_strict(text);
  if (!bytes) return;
  const auto again = core::decode_base64_strict(core::encode_base64(*bytes));
  // Compares bytes, not text; a second decode that yields nothing fails as well.
  require(again && *again == *bytes, "base64 round trip");
}

void retry_after(std::string_view text) {
  const auto delay = api::retry_after_value(text, 1'800'000'000.0);
  // No delay is a valid answer; a delay must lie between zero and one day, and NaN fails both
  // comparisons.
  require(!delay || (*delay >= 0.0 && *delay <= 86'400.0), "Retry-After clamped");
}

void utf8(std::string_view text) {
  const std::string repaired = core::decode_utf8_replacing(text);
  require(core::is_valid_utf8(repaired), "repaired text is UTF-8");
  // Repair must leave valid text untouched, while broken text only has to come out valid.
  if (core::is_valid_utf8(text)) require(repaired == text, "valid text kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t choice = input.choice();
  const std::string_view text = input.rest();
  // A first byte of 27 gives 3, the decimals. Changing the divisor or the case order sends saved
  // inputs to other parsers.
  switch (choice % 12) {
    case 0: iso_dates(text); break;
    case 1: core::parse_http_date(text); break;
    case 2: retry_after(text); break;
    case 3: decimals(text); break;
    case 4:
      // These three run unwrapped with their results dropped, so an exception from one ends the
      // run.
      core::parse_decimal_text(text);
      core::parse_whole_number(text);
      api::parse_real_text(text);
      break;
    case 5: base64(text); break;
    case 6: documented([&] { core::parse_json(text); }); break;
    case 7: documented([&] { api::parse_api_json(text); }); break;
    case 8:
      documented([&] { api::parse_api_json(text, api::NonFiniteLiterals::null); });
      break;
    case 9: documented([&] { map::parse_colour(text); }); break;
    case 10: documented([&] { map::parse_coordinates(text); }); break;
    case 11: utf8(text); break;
  }
  return 0;
}
