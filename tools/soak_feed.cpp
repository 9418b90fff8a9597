/*
 * Forks a child process that plays the community server and the message broker on loopback, and
 * gives the parent a handle to steer and end it. Two pipes join them, carrying one line of text
 * per item: player moves and a final "quit" go down, the ports with the certificate file and later
 * the run's summary come up. The child's loop runs on a steady clock, pushing snapshots and
 * publishing the squadmate's messages between commands. The loop and the HTTP handlers share the
 * player's position and the tick under one mutex. Construct the handle while the process has a
 * single thread, since it forks.
 */
#include "soak_feed.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "api/phone_address.h"
#include "api/wendral_mqtt_auth.h"
#include "core/release_features.h"
#include "core/token_prefixes.h"
#include "messaging/phone_messages.h"
#include "support/broker_lease.h"
#include "support/https_server.h"
#include "support/mqtt_broker.h"
#include "support/mqtt_test_client.h"
#include "support/snapshot_entries.h"
#include "support/test_ca.h"

namespace wendral::soak {
namespace {

using core::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* ACCOUNT_PATH = "/api/v2/wendral/get_data";
constexpr const char* INITIAL_PATH = "/api/v2/wendral/players/server1";
constexpr const char* STREAM_PATH = "/api/v2/wendral/players/server1/stream";
constexpr const char* ZONES_PATH = "/api/v2/wendral/zones";
constexpr const char* VEHICLES_PATH = "/api/v2/wendral/vehicles/server1";
constexpr const char* VEHICLE_STREAM_PATH = "/api/v2/wendral/vehicles/server1/stream";
constexpr const char* ACCOUNT = R"({"isActive": true, "discord_id": "123", "role_ids": [7],
    "Player": {"IsLinked": true, "SteamID": 76561198000000001, "SquadID": "12"}})";
// Must equal the SquadID in ACCOUNT: the access list names the squad's topics by this value.
constexpr const char* SQUAD = "12";
// What a snapshot names a boat by.
constexpr const char* BOAT_CLASS = "BP_Motorboat_C";
// Other players walk circles of this radius (world units) around points spread over the map.
constexpr double WALK_RADIUS = 3000;

// The broker's accounts, its access list and the leased credentials all take the name from here,
// so its form can only change for all of them together.
std::string mqtt_user(const std::string& steam) {
  return "c2_" + steam + "_" + std::string(64, 'e');
}
std::string mqtt_password(const std::string& steam) {
  return "secret-" + steam + "-0123456789abcdef";
}

// The broker's access list for one account, as the messaging service expects it.
std::string account_acl(const std::string& steam, const std::string& squad) {
  // In a topic "+" stands for exactly one level. An account may write to anyone's inbox, but only
  // with its own number in the sender's place, and may read only the inbox under its own number.
  const std::string n = api::phone_number(steam);
  const std::string r = "gvl/phone/v1/";
  return "user " + mqtt_user(steam) + "\ntopic write " + r + "inbox/+/" + n + "/+\ntopic write " +
         r + "location/+/" + n + "\ntopic write " + r + "squads/" + squad + "/locations/" + steam +
         "\ntopic read " + r + "inbox/" + n + "/+/+\ntopic read " + r + "location/" + n +
         "/+\ntopic read " + r + "app-notifications/" + steam + "/+\ntopic read " + r +
         "squads/" + squad + "/locations/+\n";
}

double wall_now() { return core::system_clock().wall_seconds(); }

// Replaced as a whole by each move command and read while a snapshot is built, both under the
// mutex in serve().
struct PlayerPosition {
  double x = 0;
  double y = 0;
  bool boat = false;
};

// The players of one snapshot: the signed-in player where the parent put them, the squadmate and
// everyone else walking their circles.
Json snapshot(const FeedOptions& options, const PlayerPosition& me, long tick) {
  Json players = Json::array();
  Json own = test_support::player_entry(ME, me.x, me.y, "Ansel");
  if (me.boat) {
    own["mounted"] = true;
    own["vehicle"] = {{"class", BOAT_CLASS}, {"location", {{"x", me.x}, {"y", me.y}}}};
  }
  players.push_back(std::move(own));
  // Centres lie on a 14 by 14 grid over the middle of the map, u and v from 0.3 to 0.7. Player 15
  // is in column 1, row 1, so both are 0.3 + 0.4 * 1 / 13, about 0.331. From 196 on the rows start
  // again: player 199 shares the centre of player 3 and differs by its angle.
  const int columns = 14;
  // Starts at 1 because the signed-in player is already in the list, so a snapshot holds
  // options.players entries in all.
  for (int i = 1; i < options.players; ++i) {
    const std::string id = i == 1 ? std::string(MATE) : std::to_string(76561198000001000LL + i);
    const double u = 0.3 + 0.4 * (i % columns) / (columns - 1);
    const double v = 0.3 + 0.4 * (i / columns % columns) / (columns - 1);
    const map::WorldPoint centre = map::uv_world(u, v, options.calibration);
    // Each tick turns a player by 0.05 rad, about 150 world units along the circle, so a full
    // round takes some 126 snapshots. Adding i spreads the players around their circles.
    const double angle = 0.05 * static_cast<double>(tick) + i;
    Json entry = test_support::player_entry(id, centre.x + WALK_RADIUS * std::cos(angle),
                                            centre.y + WALK_RADIUS * std::sin(angle),
                                            i == 1 ? "Brin" : "Player " + std::to_string(i));
    // Squads 100 to 119, clear of SQUAD. The squadmate keeps the squad that player_entry gave.
    if (i != 1) entry["squad"] = {{"squadId", 100 + i % 20}, {"rank", 1}};
    players.push_back(std::move(entry));
  }
  return Json{{"timestampUnix", wall_now()}, {"players", std::move(players)}};
}

// The server's zones: a few circles in one region.
Json zones(const FeedOptions& options) {
  Json list = Json::array();
  int id = 1;
  for (const auto& [u, v] : {std::pair{0.4, 0.4}, {0.6, 0.45}, {0.5, 0.62}}) {
    const map::WorldPoint at = map::uv_world(u, v, options.calibration);
    list.push_back({{"id", id}, {"name", "Zone " + std::to_string(id)}, {"location_x", at.x},
                    {"location_y", at.y}, {"shape_type", "circle"}, {"radius", 4000}});
    ++id;
  }
  // Json::array spells out the list of one region, because a bare brace list of key and value
  // pairs would turn into an object.
  return Json{{"data", {{"regions", Json::array({{{"region_name", "Island"},
                                                   {"color_hex", "#3fa7d6"},
                                                   {"zones", std::move(list)}}})}}}};
}

// Writes the whole line even when the pipe takes it in pieces or a signal interrupts. On any other
// error the rest is dropped and the caller isn't told.
void write_line(int fd, const std::string& text) {
  std::string line = text + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads whole lines from a pipe; `eof` once the other end closed.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next complete line, waiting at most `timeout` (forever when negative).
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (true) {
      // Buffered lines go out before the pipe is looked at, so several lines from one read come
      // back one per call, even with a zero timeout or after the other end closed. A last piece
      // without a newline is never returned.
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (eof_) return std::nullopt;
      int wait_ms = -1;
      if (timeout.count() >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // Held at 0 once the time is up, because poll takes a negative wait as forever.
        wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
      }
      pollfd entry{fd_, POLLIN, 0};
      const int ready = ::poll(&entry, 1, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      // A timeout and a failed poll both return nothing; callers tell them from a closed pipe by
      // eof().
      if (ready <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        eof_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  bool eof() const { return eof_; }

 private:
  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

// The feed process: serves until the parent says "quit" or goes away, then reports.
void serve(const FeedOptions& options, int commands, int reports) {
  std::mutex mutex;
  PlayerPosition me{options.start_x, options.start_y, false};
  long tick = 0;
  const auto current_snapshot = [&] {
    std::lock_guard lock(mutex);
    return snapshot(options, me, tick).dump();
  };

  // Declared after the mutex, the position and the tick, which its handlers reach by reference, so
  // it is destroyed before them.
  test_support::HttpsServer server;
  test_support::MqttBroker broker({{mqtt_user(ME), mqtt_password(ME)},
                                   {mqtt_user(MATE), mqtt_password(MATE)}},
                                  account_acl(ME, SQUAD) + account_acl(MATE, SQUAD));
  // Keep in step with the routes registered below: a request whose method and path aren't listed
  // here is reported as having had no reply.
  const std::set<std::string> answered = {std::string("GET ") + ACCOUNT_PATH,
                                          std::string("GET ") + INITIAL_PATH,
                                          std::string("GET ") + STREAM_PATH,
                                          std::string("GET ") + ZONES_PATH,
                                          std::string("GET ") + VEHICLES_PATH,
                                          std::string("GET ") + VEHICLE_STREAM_PATH,
                                          "POST " + std::string(api::CREDENTIALS_PATH)};
  server.reply("GET", ACCOUNT_PATH, test_support::HttpReply::json(ACCOUNT));
  server.reply("GET", ZONES_PATH, test_support::HttpReply::json(zones(options).dump()));
  // No registered vehicles; their stream stays open and quiet.
  server.reply("GET", VEHICLES_PATH, test_support::HttpReply::json(R"({"vehicles": []})"));
  const auto vehicle_stream =
      server.stream("GET", VEHICLE_STREAM_PATH, 200, {{"Content-Type", "text/event-stream"}});
  // Built anew for each request, so a client that connects late starts from the current position
  // and tick.
  server.handle("GET", INITIAL_PATH,
                [&](const auto&) { return test_support::HttpReply::json(current_snapshot()); });
  const auto stream =
      server.stream("GET", STREAM_PATH, 200, {{"Content-Type", "text/event-stream"}});
  const std::string token = sign_in_token();
  server.handle("POST", std::string(api::CREDENTIALS_PATH), [token](const auto& request) {
    if (request.header("x-api-key").value_or("") != token) {
      return test_support::HttpReply::json(R"({"error": "Unknown key"})", 401);
    }
    return test_support::broker_lease(mqtt_user(ME), mqtt_password(ME));
  });
  // The parent blocks on this line and takes the first one as the address, so it is sent after
  // every route is registered and nothing may be written before it.
  write_line(reports, Json{{"https_port", server.port()},
                           {"broker_port", broker.port()},
                           {"ca_file", test_support::TestCa::shared().ca_file().string()}}
                          .dump());

  FeedSummary summary;
  test_support::MqttTestClient mate(broker.uri(), "soak-mate");
  // A failed connect doesn't end the feed; each message that falls due is then counted as a
  // publish failure.
  const bool mate_connected =
      mate.connect(mqtt_user(MATE), mqtt_password(MATE), broker.ca_file().string()) == 0;
  const std::string me_number = api::phone_number(ME);
  const std::string mate_number = api::phone_number(MATE);

  LineReader reader(commands);
  const auto started = Clock::now();
  auto next_snapshot = started + std::chrono::seconds(1);
  // 10 messages a second give a spacing of 100 ms. The floor keeps a rate of 0 from dividing by
  // zero.
  const auto message_spacing = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / std::max(options.messages_per_second, 0.001)));
  auto next_message = started + message_spacing;
  while (true) {
    const auto due = std::min(next_snapshot, next_message);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
    // The wait is cut to whole milliseconds, so the loop may wake just before something is due,
    // find nothing to do and go round again. After a command it also goes round, to work out the
    // wait afresh.
    if (auto line = reader.next(std::max(wait, std::chrono::milliseconds(0)))) {
      // Compared before parsing, as "quit" is not JSON. A line that doesn't parse throws out of
      // serve() and ends the child with status 1.
      if (*line == "quit") break;
      const Json move = Json::parse(*line);
      std::lock_guard lock(mutex);
      me = {move.at("x").get<double>(), move.at("y").get<double>(), move.at("boat").get<bool>()};
      continue;
    }
    if (reader.eof()) break;
    const auto now = Clock::now();
    if (now >= next_snapshot) {
      {
        // The lock must end before current_snapshot(), which takes the same non-recursive mutex.
        std::lock_guard lock(mutex);
        ++tick;
      }
      stream->push("event: player_snapshot\ndata: " + current_snapshot() + "\n\n");
      // The vehicle stream tells every few seconds that there are still none.
      if (tick % 5 == 0) vehicle_stream->push("data: {\"vehicles\": []}\n\n");
      ++summary.snapshots;
      // Counted from the due time and not from now, so delays don't add up: a snapshot due at 5.00
      // s and sent at 5.03 s is still followed by one at 6.00 s. After a stall the missed ones go
      // out one per pass.
      next_snapshot += std::chrono::seconds(1);
    }
    if (now >= next_message && options.messages_per_second > 0) {
      // Numbered by the messages published so far, so a failed publish leaves no gap and its
      // number is used again.
      const messaging::Message message = messaging::new_message(
          mate_number, me_number, "Soak message " + std::to_string(summary.messages + 1));
      if (mate_connected && mate.publish(message.topic(), message.encode()) == 0) {
        ++summary.messages;
      } else {
        ++summary.publish_failures;
      }
      next_message += message_spacing;
    }
  }
  for (const auto& request : server.requests()) {
    const std::string key = request.method + " " + request.path;
    ++summary.requests[key];
    if (!answered.contains(key)) ++summary.unanswered[key];
  }
  // Sent before the streams and servers shut down, since the parent waits at most 30 s for it.
  write_line(reports, summary.to_json().dump());
  stream->finish();
  vehicle_stream->finish();
}

// Starts as an object so that an empty map is written as {} and not as null.
core::Json count_object(const std::map<std::string, long>& counts) {
  Json out = Json::object();
  for (const auto& [key, count] : counts) out[key] = count;
  return out;
}

std::map<std::string, long> counts_of(const Json& value) {
  std::map<std::string, long> out;
  for (const auto& [key, count] : value.items()) out[key] = count.get<long>();
  return out;
}

}  // namespace

// The parent stores this as the player's credential and the child compares the x-api-key header
// with it, so both processes must arrive at the same string.
std::string sign_in_token() {
  return std::string(core::release_features::STAFF_ENABLED
                         ? core::token_prefixes::STAFF_TOKEN_PREFIX
                         : core::token_prefixes::PLAYER_TOKEN_PREFIX) +
         "soak_token";
}

core::Json FeedSummary::to_json() const {
  return Json{{"snapshots", snapshots},         {"messages", messages},
              {"publish_failures", publish_failures}, {"requests", count_object(requests)},
              {"unanswered", count_object(unanswered)}};
}

// Reads the keys to_json() writes; a missing one throws, which stop() turns into no summary.
FeedSummary FeedSummary::from_json(const core::Json& value) {
  FeedSummary summary;
  summary.snapshots = value.at("snapshots").get<long>();
  summary.messages = value.at("messages").get<long>();
  summary.publish_failures = value.at("publish_failures").get<long>();
  summary.requests = counts_of(value.at("requests"));
  summary.unanswered = counts_of(value.at("unanswered"));
  return summary;
}

// Returns once the child has reported its address, or throws after 60 s. A fork copies only the
// calling thread, so a lock held by another thread would stay locked in the child for good.
Feed::Feed(const FeedOptions& options) {
  // The certificates exist before the fork, so both sides name the same files.
  static_cast<void>(test_support::TestCa::shared());
  int down[2];
  int up[2];
  // Close-on-exec keeps programs started later from inheriting a pipe end, which would hold the
  // pipe open and hide the end of file.
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) {
    throw std::runtime_error("soak: no pipe for the feed");
  }
  // Output still buffered here would be copied into the child and printed twice, as the child
  // flushes too.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("soak: could not fork the feed");
  // The child drops its copy of the command pipe's write end; while it held one, it would never
  // see end of file when the parent goes away.
  if (pid_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A write to a reader that has gone now returns an error instead of killing the child.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    try {
      serve(options, down[0], up[1]);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "soak feed: %s\n", error.what());
      status = 1;
    }
    // _exit runs no exit handlers or static destructors, which here are copies of the parent's,
    // and doesn't flush either, so that is done by hand.
    std::fflush(nullptr);
    ::_exit(status);
  }
  ::close(down[0]);
  ::close(up[1]);
  to_feed_ = down[1];
  from_feed_ = up[0];
  LineReader reader(from_feed_);
  // If the child dies first the wait ends at once, because the parent has closed its own copy of
  // the write end.
  const auto line = reader.next(std::chrono::seconds(60));
  if (!line) {
    // A constructor that throws gets no destructor call, so the child and the pipes are cleared up
    // here.
    stop();
    throw std::runtime_error("soak: the feed did not start");
  }
  const Json address = Json::parse(*line);
  address_ = {address.at("https_port").get<int>(), address.at("broker_port").get<int>(),
              address.at("ca_file").get<std::string>()};
}

Feed::~Feed() { stop(); }

// Doesn't wait for an answer: the move shows from a later snapshot on, and the caller has to watch
// for it there. After stop() it does nothing.
void Feed::move_player(double x, double y, bool boat) {
  if (to_feed_ >= 0) write_line(to_feed_, Json{{"x", x}, {"y", y}, {"boat", boat}}.dump());
}

// Gives the summary once; later calls, the destructor's included, find no child and return
// nothing. It may block for about 40 s, 30 for the summary and 10 for the exit.
std::optional<FeedSummary> Feed::stop() {
  if (pid_ <= 0) return std::nullopt;
  std::optional<FeedSummary> summary;
  write_line(to_feed_, "quit");
  LineReader reader(from_feed_);
  if (const auto line = reader.next(std::chrono::seconds(30))) {
    // After a start that timed out, this line may be the late address. It lacks the summary's
    // keys, so parsing throws and no summary is returned.
    try {
      summary = FeedSummary::from_json(Json::parse(*line));
    } catch (const std::exception&) {
    }
  }
  ::close(to_feed_);
  ::close(from_feed_);
  to_feed_ = from_feed_ = -1;
  int status = 0;
  const auto until = Clock::now() + std::chrono::seconds(10);
  // With WNOHANG the result is 0 while the child still runs. Past the deadline it is killed and
  // then waited for, so no zombie is left.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    ::usleep(20'000);
  }
  pid_ = -1;
  return summary;
}

}  // namespace wendral::soak
