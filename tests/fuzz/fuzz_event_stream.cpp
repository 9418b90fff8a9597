// The live streams as the server sends them: bytes in pieces, repaired to UTF-8, cut into lines,
// framed into events and decoded into player and vehicle snapshots, then read like the map does
// (players with their phones, weather and game time).
// The first byte chooses the piece sizes of the body and which stream frames it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/event_stream.h"
#include "api/game_time.h"
#include "api/player_records.h"
#include "api/weather_data.h"
#include "features/vehicle_client.h"
#include "features/vehicle_tracking.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace wendral;
using fuzz::documented;

// The body handed out in pieces of `piece` bytes (at most what the reader asks), so that line ends
// and UTF-8 sequences fall across reads.
class PiecewiseBody final : public api::ByteSource {
 public:
  PiecewiseBody(std::string_view body, std::size_t piece) : body_(body), piece_(piece) {}
  std::string read_some(std::size_t max_bytes) override {
    const std::size_t count = std::min({piece_, max_bytes, body_.size()});
    std::string out(body_.substr(0, count));
    body_.remove_prefix(count);
    return out;
  }

 private:
  std::string_view body_;
  std::size_t piece_;
};

void read_snapshot(const core::Json& snapshot, std::uint8_t choice) {
  api::parse_players(snapshot);
  api::parse_players(snapshot, std::string(choice & 0x40 ? "76561198000000001" : ""));
  api::read_weather(snapshot);
  api::read_game_time(snapshot);
}

void players(api::StreamLines& lines, std::size_t max_event_bytes, std::uint8_t choice) {
  api::SnapshotPayloads payloads([&] { return lines.next(); }, {}, max_event_bytes);
  documented([&] {
    while (const auto payload = payloads.next()) {
      if (const auto snapshot = api::decode_snapshot(*payload)) read_snapshot(*snapshot, choice);
    }
  });
}

void vehicles(api::StreamLines& lines, std::size_t max_event_bytes) {
  features::VehicleEvents events([&] { return lines.next(); }, {}, max_event_bytes);
  documented([&] {
    while (const auto event = events.next()) {
      features::parse_vehicles(features::decode_vehicle_event(*event));
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t choice = input.choice();
  constexpr std::size_t PIECES[] = {1, 2, 3, 7, 64, 4096, api::STREAM_READ_BYTES, 5};
  PiecewiseBody body(input.rest(), PIECES[choice & 7]);
  // Small limits now and then, so that the refusal of an over-long line or event is reached.
  const bool small = (choice & 0x10) != 0;
  api::StreamLines lines(body, {}, small ? 256 : api::MAX_STREAM_LINE_BYTES);
  const std::size_t max_event_bytes = small ? 512 : api::MAX_STREAM_EVENT_BYTES;
  if (choice & 0x08) {
    vehicles(lines, max_event_bytes);
  } else {
    players(lines, max_event_bytes, choice);
  }
  return 0;
}
