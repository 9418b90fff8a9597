// Payloads that arrive over the broker: phone messages, live and squad locations, bank notices
// and the ride packets of two ride engines (one driving, one asking for a ride).
//
// Input: a choice byte, then the topic on the first line and the payload after it. For rides the
// rest is a series of steps: a command line (a packet, a changed copy of the last packet sent, or a
// player's action; its second byte moves the clock, a third marks a packet retained), followed by
// the lines the command takes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

struct Packet {
  std::string topic;
  std::string payload;
};

// A rider and a driver joined by an in-memory broker, so that their own packets carry a ride
// through its states while the input adds packets of its own and changed copies of theirs.
class RidePair {
 public:
  RidePair() {
    driver_ = engine(DRIVER);
    rider_ = engine(RIDER);
    frame();
    driver_->set_available(true, true, core::Json(3));
    frame();
  }

  // One step of the input: a command line, and for packets their topic and payload lines.
  void step(fuzz::FuzzInput& input) {
    const std::string_view command = input.line();
    const char verb = command.empty() ? 'p' : command.front();
    now_ += command.size() > 1 ? static_cast<unsigned char>(command[1]) % 8 : 0;
    switch (verb) {
      case 'p': {  // a packet of the input to both phones
        const std::string topic(input.line());
        deliver_to_both(Packet{topic, std::string(input.line())}, command.size() > 2);
        break;
      }
      case 'x': {  // the last packet sent, with the next line written over part of it
        const std::string_view patch = input.line();
        Packet changed = last_;
        if (!changed.payload.empty()) {
          const std::size_t at = patch.empty() ? 0 : patch.front() % changed.payload.size();
          changed.payload.replace(at, std::min(patch.size(), changed.payload.size() - at), patch);
        }
        deliver_to_both(changed, false);
        break;
      }
      // The players' own actions; refusing one is their documented answer.
      case 'r':
        documented([&] {
          rider_->request(rides::Quote{at_, now_, 2500, 0, TARGET, "Harbour"});
        });
        break;
      case 'a': documented([&] { driver_->accept(); }); break;
      case 'd': documented([&] { driver_->decline(); }); break;
      case 'k': documented([&] { driver_->pickup(); }); break;
      case 'c': documented([&] { driver_->complete(); }); break;
      case 'e': documented([&] { rider_->end_early(core::Json("Safety")); }); break;
      case 'q': documented([&] { rider_->cancel(); }); break;
      case 'm': documented([&] { rider_->send_chat(core::Json(std::string(input.line()))); }); break;
      case 'n': documented([&] { driver_->send_chat(core::Json(std::string(input.line()))); }); break;
      case 't': at_ = TARGET; break;  // both phones drive to the destination
      default: break;
    }
    frame();
  }

 private:
  std::unique_ptr<rides::Dispatch> engine(const std::string& address) {
    rides::DispatchOptions options;
    options.clock = [this] { return now_; };
    options.new_id = [this] {
      std::string id = std::to_string(++ids_);
      return std::string(32 - id.size(), 'e') + id;
    };
    return std::make_unique<rides::Dispatch>(
        address,
        [this](std::string_view topic, std::string_view payload, bool) {
          outbox_.push_back(Packet{std::string(topic), std::string(payload)});
          return true;
        },
        core::Json{{"offer_seconds", 20}}, options);
  }

  // The ride app calls these without a handler: a bad packet is refused, never thrown.
  void deliver_to_both(const Packet& packet, bool retained) {
    for (rides::Dispatch* phone : {driver_.get(), rider_.get()}) {
      phone->receive(packet.topic, packet.payload, retained);
    }
  }

  // Inputs, then every queued packet to the phones its topic reaches, then the timers.
  void frame() {
    rider_->environment(true, true, rides::OwnFix{at_.first, at_.second, 0, now_}, "Mira");
    driver_->environment(true, true, rides::OwnFix{at_.first + 500, at_.second, 0, now_}, "Dan");
    deliver();
    rider_->tick();
    driver_->tick();
    deliver();
  }

  void deliver() {
    for (int round = 0; round < 8 && !outbox_.empty(); ++round) {
      std::vector<Packet> packets = std::move(outbox_);
      outbox_.clear();
      for (const Packet& packet : packets) {
        last_ = packet;
        for (rides::Dispatch* phone : {driver_.get(), rider_.get()}) {
          if (packet.topic.find("/drivers/") != std::string::npos ||
              packet.topic.find("/inbox/" + phone->address() + "/") != std::string::npos) {
            phone->receive(packet.topic, packet.payload, false);
          }
        }
      }
    }
  }

  static constexpr std::pair<double, double> TARGET{201'000, 1000};
  double now_ = NOW;
  std::pair<double, double> at_{1000, 1000};
  int ids_ = 0;
  std::vector<Packet> outbox_;
  Packet last_;
  std::unique_ptr<rides::Dispatch> driver_;
  std::unique_ptr<rides::Dispatch> rider_;
};

void ride_packets(fuzz::FuzzInput& input) {
  RidePair pair;
  for (int steps = 0; steps < 64 && !input.empty(); ++steps) pair.step(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t choice = input.choice();
  if (choice % 5 == 4) {
    ride_packets(input);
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
