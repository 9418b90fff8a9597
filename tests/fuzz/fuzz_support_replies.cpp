// What the support tools read from outside: repair offers (their JSON and the whole offer
// check), the updates manifest with its release and licence, published agreement files, download
// addresses and the Steam library folders file (VDF).
//
// Input: a choice byte, then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/unicode_text.h"
#include "fuzz/fuzz_input.h"
#include "support/app_updates.h"
#include "support/download_address.h"
#include "support/eula_terms.h"
#include "support/repair_protocol.h"
#include "support/system_specs_windows.h"

namespace {

using namespace wendral;
using fuzz::documented;
using fuzz::json_or_null;
using fuzz::require;

constexpr std::string_view OWNER = "76561198000000001";
constexpr std::string_view INSTALLATION = "0123456789abcdef0123456789abcdef";
constexpr std::string_view KEY = "038696ac0a81dcee3a27ca5c611e26b1a2f5246adb92f3edc11f751fa78b85e1";

void offer(std::string_view text) {
  documented([&] {
    const core::Json packet = support::parse_offer_json(text);
    // The canonical form reads back to itself: signatures are checked over it.
    documented([&] {
      const std::string canonical = support::canonical(packet);
      require(support::canonical(support::parse_offer_json(canonical)) == canonical,
              "canonical form is stable");
    });
    support::verify(packet, OWNER, "1.5.2", INSTALLATION, KEY, 1'800'000'000.0);
  });
}

void manifest(const core::Json& data) {
  documented([&] { support::read_release(data, ""); });
  documented([&] { support::read_release(data, "-admin"); });
  documented([&] { support::read_license(data, ""); });
  if (data.is_object()) {
    documented([&] { support::version_parts(data.value("version", core::Json())); });
  }
}

void address(std::string_view url) {
  documented([&] {
    const support::UrlParts parts = support::split_url(url);
    support::url_port(parts);
  });
  support::download_host_address(url);
  documented([&] { support::installer_url(core::Json(std::string(url))); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t choice = input.choice();
  switch ((choice & 0x0f) % 6) {
    case 0: offer(input.rest()); break;
    case 1: manifest(json_or_null(input.rest())); break;
    case 2: documented([&] { support::publication_fields(input.rest()); }); break;
    case 3: documented([&] { support::decode_utf8_text(input.rest()); }); break;
    case 4: address(input.rest()); break;
    case 5: {
      // The files are read only as UTF-8 (read_small); the keys are the module's own patterns.
      const std::string_view text = input.rest();
      if (!core::is_valid_utf8(text)) break;
      support::system_specs_windows::vdf_values(text, choice & 0x80 ? "installdir" : "(?:path|[0-9]+)");
      break;
    }
  }
  return 0;
}
