// Payloads that arrive over the broker: phone messages, live and squad locations, bank notices
// and the ride packets of two ride engines (one driving, one asking for a ride).
//
// Input: a choice byte, then the topic on the first line and the payload after it. For rides the
// rest is a series of topic and payload line pairs, each delivered to both engines before a tick.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "fuzz/fuzz_input.h"
#include "messaging/app_messages.h"
#include "messaging/live_location.h"
#include "messaging/phone_messages.h"
#include "messaging/squad_locations.h"
#include "rides/rovik_dispatch.h"

namespace {

using namespace wendral;
using fuzz::documented;

constexpr std::string_view OWN_NUMBER = "0000000002";
constexpr std::string_view OWN_STEAM = "76561197960265729";
constexpr double NOW = 1'800'000'000.0;

const std::string RIDER = std::string(31, 'a') + "1";
const std::string DRIVER = std::string(31, 'b') + "2";

std::unique_ptr<rides::Dispatch> ride_engine(const std::string& address) {
  rides::DispatchOptions options;
  options.clock = [] { return NOW; };
  options.new_id = [] { return std::string(32, 'e'); };
  auto engine = std::make_unique<rides::Dispatch>(
      address, [](std::string_view, std::string_view, bool) { return true; },
      core::Json{{"offer_seconds", 20}}, options);
  engine->environment(true, true, rides::OwnFix{1000, 1000, 0, NOW}, "Fuzz");
  return engine;
}

void ride_packets(fuzz::FuzzInput& input, std::uint8_t choice) {
  auto driver = ride_engine(DRIVER);
  auto rider = ride_engine(RIDER);
  driver->set_available(true, true, core::Json(3));
  // The rider knows the driver, so that its request offers the ride and waits for packets.
  const core::Json presence{{"version", 1}, {"address", DRIVER}, {"name", "Dan"},
                            {"x", 3000},    {"y", 1000},        {"cargo", true},
                            {"passenger_capacity", 3},          {"time", NOW}};
  rider->receive(std::string(rides::ROOT) + "/drivers/" + DRIVER,
                 core::to_json_text(presence, core::COMPACT_JSON), true);
  documented([&] {
    rider->request(rides::Quote{{1000, 1000}, NOW, 2500, 0, {201'000, 1000}, "Harbour"});
  });
  const bool retained = (choice & 0x80) != 0;
  while (!input.empty()) {
    const std::string_view topic = input.line();
    const std::string_view payload = input.line();
    // The ride app calls both without a handler: a bad packet is refused, never thrown.
    for (rides::Dispatch* engine : {driver.get(), rider.get()}) {
      engine->receive(topic, payload, retained);
      engine->tick();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t choice = input.choice();
  if (choice % 5 == 4) {
    ride_packets(input, choice);
    return 0;
  }
  const std::string_view topic = input.line();
  const std::string_view payload = input.rest();
  documented([&] {
    switch (choice % 5) {
      case 0: messaging::decode_message(topic, payload, OWN_NUMBER); break;
      case 1: messaging::decode_live(topic, payload, OWN_NUMBER, NOW); break;
      case 2: messaging::decode_squad_point(topic, payload, core::Json("42"), NOW); break;
      case 3: messaging::decode_app_notification(topic, payload, OWN_STEAM); break;
    }
  });
  return 0;
}
