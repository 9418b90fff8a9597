// The loopback community server of the tests, for looking at the program by hand: it answers the
// account lookup, the player snapshots of one signed-in player and an empty vehicle list,
// streams a fresh snapshot every second (and keeps the quiet vehicle stream alive with a comment
// heartbeat, as the community server does), and writes where it listens to a file the screen
// session reads. With a count, that many squadmates stand around the player.
//   screen_server <servers.json> [<squadmates>]     runs until it is ended (SIGTERM / SIGINT)
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// The signed-in player near the middle of the stand-in map, phone on, in light rain, and the
// squadmates on a ring around them.
std::string snapshot(int squadmates) {
  const Json weather{
      {"controllerFound", true},  {"worldMatched", true},          {"identityStable", true},
      {"ambiguous", false},       {"baseAirTemperatureRaw", 18.5}, {"waterTemperatureRaw", 12.5},
      {"rainIntensityRaw", 0.25}, {"snowIntensityRaw", 0},         {"windIntensityRaw", 0.4},
      {"fogDensityRaw", 0.05},    {"relativeHumidityRaw", 0.8},    {"windDirectionRaw", 90}};
  Json me = wendral::test_support::player_entry("76561198000000001", -120000, -140000, "Ansel");
  me["location"]["yaw"] = 35.0;
  Json players = Json::array({me});
  for (int i = 0; i < squadmates; ++i) {
    const double angle = 6.283185307179586 * i / squadmates;
    players.push_back(wendral::test_support::player_entry(
        std::to_string(76561198000000100LL + i), -120000 + 8000 * std::cos(angle),
        -140000 + 8000 * std::sin(angle), "Mate " + std::to_string(i + 1)));
  }
  return Json{{"timestampUnix", static_cast<double>(std::time(nullptr))},
              {"players", players},
              {"weather", weather}}
      .dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: screen_server <servers.json> [<squadmates>]\n");
    return 2;
  }
  const int squadmates = argc == 3 ? std::max(0, std::atoi(argv[2])) : 0;
  std::signal(SIGTERM, request_stop);
  std::signal(SIGINT, request_stop);
  wendral::test_support::HttpsServer server;
  server.reply("GET", "/api/v2/wendral/get_data",
               HttpReply::json(R"({"isActive": true, "discord_id": "123", "role_ids": [7],
                   "Player": {"IsLinked": true, "SteamID": 76561198000000001, "SquadID": "12"}})"));
  server.handle("GET", "/api/v2/wendral/players/server1",
                [squadmates](const auto&) { return HttpReply::json(snapshot(squadmates)); });
  const auto stream = server.stream("GET", "/api/v2/wendral/players/server1/stream", 200,
                                    {{"Content-Type", "text/event-stream"}});
  // No owned vehicles; the stream stays open, with only heartbeats.
  server.reply("GET", "/api/v2/wendral/vehicles/server1", HttpReply::json(R"({"vehicles": []})"));
  const auto vehicles = server.stream("GET", "/api/v2/wendral/vehicles/server1/stream", 200,
                                      {{"Content-Type", "text/event-stream"}});
  const auto route = server.route("localhost");
  std::ofstream(argv[1]) << Json{{"port", route.port}, {"ca_file", route.ca_file}}.dump() << "\n";
  // A stream with no bytes for 25 s counts as broken: the program would reconnect (and say so)
  // every 25 s, which no player sees beside a live server.
  constexpr int HEARTBEAT_SECONDS = 10;
  for (int second = 0; stop_requested == 0; ++second) {
    stream->push("event: player_snapshot\ndata: " + snapshot(squadmates) + "\n\n");
    if (second % HEARTBEAT_SECONDS == 0) vehicles->push(": heartbeat\n\n");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  stream->finish();
  vehicles->finish();
  return 0;
}
