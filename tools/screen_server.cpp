// The loopback community server of the tests, for looking at the program by hand: it answers the
// account lookup, the player snapshots of one signed-in player and an empty vehicle list,
// streams a fresh snapshot every second, and writes where it listens to a file the screen
// session reads.
//   screen_server <servers.json>     runs until it is ended (SIGTERM / SIGINT)
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "core/json_text.h"
#include "support/https_server.h"
#include "support/snapshot_entries.h"

namespace {

using wendral::core::Json;
using wendral::test_support::HttpReply;

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

// The signed-in player near the middle of the stand-in map, phone on, in light rain.
std::string snapshot() {
  const Json weather{
      {"controllerFound", true},  {"worldMatched", true},          {"identityStable", true},
      {"ambiguous", false},       {"baseAirTemperatureRaw", 18.5}, {"waterTemperatureRaw", 12.5},
      {"rainIntensityRaw", 0.25}, {"snowIntensityRaw", 0},         {"windIntensityRaw", 0.4},
      {"fogDensityRaw", 0.05},    {"relativeHumidityRaw", 0.8},    {"windDirectionRaw", 90}};
  Json me = wendral::test_support::player_entry("76561198000000001", -120000, -140000, "Ansel");
  me["location"]["yaw"] = 35.0;
  return Json{{"timestampUnix", static_cast<double>(std::time(nullptr))},
              {"players", Json::array({me})},
              {"weather", weather}}
      .dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screen_server <servers.json>\n");
    return 2;
  }
  std::signal(SIGTERM, request_stop);
  std::signal(SIGINT, request_stop);
  wendral::test_support::HttpsServer server;
  server.reply("GET", "/api/v2/wendral/get_data",
               HttpReply::json(R"({"isActive": true, "discord_id": "123", "role_ids": [7],
                   "Player": {"IsLinked": true, "SteamID": 76561198000000001, "SquadID": "12"}})"));
  server.handle("GET", "/api/v2/wendral/players/server1",
                [](const auto&) { return HttpReply::json(snapshot()); });
  const auto stream = server.stream("GET", "/api/v2/wendral/players/server1/stream", 200,
                                    {{"Content-Type", "text/event-stream"}});
  // No owned vehicles; the stream stays open and quiet.
  server.reply("GET", "/api/v2/wendral/vehicles/server1", HttpReply::json(R"({"vehicles": []})"));
  const auto vehicles = server.stream("GET", "/api/v2/wendral/vehicles/server1/stream", 200,
                                      {{"Content-Type", "text/event-stream"}});
  const auto route = server.route("localhost");
  std::ofstream(argv[1]) << Json{{"port", route.port}, {"ca_file", route.ca_file}}.dump() << "\n";
  while (stop_requested == 0) {
    stream->push("event: player_snapshot\ndata: " + snapshot() + "\n\n");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  stream->finish();
  vehicles->finish();
  return 0;
}
