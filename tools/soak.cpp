// The soak run: the program as it starts for a player (Tk, the host and every phone app, the
// diagnostics recorder), signed in against a loopback community server that streams 200 players
// at 1 Hz, a broker peer that writes 10 messages a second, and a road route and a water route
// asked of the GPS every 10 s (one every 5 s, in turn). It reports resident memory over time,
// the poll ticks' durations and the fault records, and exits 1 when memory grew by 5 MiB or more
// after the warm-up, the ticks' p99 reached 5 ms (--tick-p99), a fault was recorded or a route
// never came.
//
//   xvfb-run -a tools/soak [--seconds 600] [--warmup 60] [--sample 10] [--route-every 10]
//                          [--players 200] [--messages 10] [--tick-p99 5] [--program-dir DIR]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_test_route.h"
#include "api/mqtt_security.h"
#include "api/mqtt_test_route.h"
#include "api/phone_address.h"
#include "app/app_config.h"
#include "app/host_diagnostics.h"
#include "app/zorazar.h"
#include "core/clock.h"
#include "core/wendral_diagnostics.h"
#include "overlay/overlay_controls.h"
#include "platform/credential_store.h"
#include "platform/memory_release.h"
#include "soak_feed.h"
#include "soak_figures.h"
#include "store/connection.h"
#include "store/store_error.h"
#include "support/http_test_route.h"
#include "support/system_specs.h"
#include "support/temp_dir.h"
#include "tk/interp.h"

namespace wendral::soak {
namespace {

struct Options {
  double seconds = 600;
  double warmup = 60;
  double sample_every = 10;
  double route_every = 10;
  int players = 200;
  double messages = 10;
  // The p99 a run's poll ticks must stay under.
  double tick_p99_ms = Targets{}.tick_p99_ms;
  std::filesystem::path program_dir = WENDRAL_PROGRAM_DIR;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "soak: %s\nusage: soak [--seconds N] [--warmup N] [--sample N] [--route-every N] "
               "[--players N] [--messages N] [--tick-p99 MS] [--program-dir DIR]\n",
               problem.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) usage("missing value after " + std::string(name));
    const std::string value = argv[++i];
    try {
      if (name == "--seconds") {
        options.seconds = std::stod(value);
      } else if (name == "--warmup") {
        options.warmup = std::stod(value);
      } else if (name == "--sample") {
        options.sample_every = std::stod(value);
      } else if (name == "--route-every") {
        options.route_every = std::stod(value);
      } else if (name == "--players") {
        options.players = std::stoi(value);
      } else if (name == "--messages") {
        options.messages = std::stod(value);
      } else if (name == "--tick-p99") {
        options.tick_p99_ms = std::stod(value);
      } else if (name == "--program-dir") {
        options.program_dir = value;
      } else {
        usage("unknown option " + std::string(name));
      }
    } catch (const std::logic_error&) {
      usage("bad value for " + std::string(name) + ": " + value);
    }
  }
  if (options.seconds <= 0 || options.warmup < 0 || options.warmup >= options.seconds ||
      options.sample_every <= 0 || options.route_every < 2 || options.players < 2 ||
      options.messages < 0 || options.tick_p99_ms <= 0) {
    usage("the run must outlast the warm-up, with at least 2 players and 2 s between routes");
  }
  return options;
}

// The program folder of the run: the installed configuration and assets, and a window state
// of its own (the start-up guide already seen), so the build's folder stays untouched.
std::filesystem::path program_folder(const Options& options, const std::filesystem::path& root) {
  const std::filesystem::path folder = root / "program";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(options.program_dir / "config.json", folder / "config.json");
  const auto assets = std::filesystem::absolute(options.program_dir / "assets");
  std::filesystem::create_directory_symlink(assets, folder / "assets");
  std::ofstream(folder / "window_state.json") << R"({"show_usage_guide": false})";
  return folder;
}

// How long a route may take before the run counts it as missing.
constexpr double ROUTE_PATIENCE_S = 60;

// One poll tick: when it ended (seconds of the run), how long it took and its CPU time (ms).
struct TickRun {
  double at = 0;
  double ms = 0;
  double cpu_ms = 0;
};

// One route asked of the GPS: which kind, when, and whether and when it came.
struct RouteRun {
  bool water = false;
  double asked_at = 0;
  std::optional<double> delivered_after;
  std::optional<std::string> error;
};

// Drives the run from the Tk thread once a second: the map page once the map shows, the route
// phases, memory samples and the fault log.
class Driver {
 public:
  Driver(const Options& options, tk::Interp& interp, app::Zorazar& host, Feed& feed,
         const map::MapCalibration& calibration, FaultLog& faults)
      : options_(options),
        interp_(interp),
        host_(host),
        feed_(feed),
        calibration_(calibration),
        faults_(faults) {}

  void start() {
    started_ = now();
    sample_memory();
    arm();
  }

  // Every tick: when it ended, in seconds of the run, its duration and its CPU time (ms).
  const std::vector<TickRun>& ticks() const { return ticks_; }
  const std::vector<MemorySample>& memory() const { return memory_; }
  const std::vector<RouteRun>& routes() const { return routes_; }
  // The highest resident memory read once a second, route searches included.
  double peak_mib() const { return peak_mib_; }
  std::int64_t unread_at_end() const { return unread_at_end_; }

  // The poll tick observer; a route is looked for after every tick.
  void tick(double seconds, double cpu_seconds) {
    const double elapsed = now() - started_;
    ticks_.push_back({elapsed, seconds * 1000.0, cpu_seconds * 1000.0});
    check_route(elapsed);
  }

  // The warm-up ends with its set time, but never before each of the four routes came once:
  // the networks and the water router's index of each part of the sea are built once and kept.
  double warmup_end() const {
    double end = options_.warmup;
    for (std::size_t i = 0; i < routes_.size() && i < 4; ++i) {
      if (routes_[i].delivered_after) {
        end = std::max(end, routes_[i].asked_at + *routes_[i].delivered_after);
      }
    }
    return end;
  }

 private:
  static double now() { return core::system_clock().monotonic_seconds(); }

  void arm() {
    interp_.after(1000, [this] { step(); });
  }

  void step() {
    const double elapsed = now() - started_;
    faults_.read_new();
    if (!on_map_ && host_.map_available()) on_map_ = host_.open_phone_app("maps");
    if (const auto mib = resident_mib()) peak_mib_ = std::max(peak_mib_, *mib);
    drive_routes(elapsed);
    // Once routes run, memory is sampled between two of them (see begin_phase).
    if (!phase_started_ && elapsed >= next_sample_) sample_memory();
    if (elapsed >= options_.seconds) {
      // What reached the program: the messages waiting in its view.
      if (const auto* messaging = host_.messaging()) unread_at_end_ = messaging->view().unread;
      host_.close();
      return;
    }
    arm();
  }

  void sample_memory() {
    const double elapsed = now() - started_;
    if (const auto mib = resident_mib()) {
      memory_.push_back({elapsed, *mib});
      std::printf("t=%5.0fs  rss=%7.1f MiB  ticks=%zu  faults=%ld\n", elapsed, *mib,
                  ticks_.size(), faults_.fault_count());
      std::fflush(stdout);
    }
    next_sample_ = elapsed + options_.sample_every;
  }

  // A new phase every half of route_every once the account is signed in and the GPS usable,
  // road and water in turn: the player moves (on foot to a road, or onto a boat at sea) and,
  // once a snapshot shows them there, the GPS gets the phase's destination.
  void drive_routes(double elapsed) {
    gps::GPSController* gps = host_.gps();
    if (gps == nullptr) return;
    if (!phase_started_) {
      if (!host_.map_available() || !gps->access_allowed()) return;
      // The road routes run between the far ends of the road graph, so it comes first.
      if (!gps->state().network) {
        gps->ensure_network(true);
        return;
      }
      begin_phase(elapsed);
      return;
    }
    // A phase lasts half of route_every, and longer while its route is still on its way (a
    // network being built on a loaded machine), up to ROUTE_PATIENCE_S.
    const double in_phase = elapsed - *phase_started_;
    const bool came = asked_ && routes_.back().delivered_after.has_value();
    if ((came && in_phase >= options_.route_every / 2) || in_phase >= ROUTE_PATIENCE_S) {
      begin_phase(elapsed);
      return;
    }
    if (!asked_ && player_in_place()) {
      serial_before_ = gps->state().route_serial;
      gps->set_waypoint(target_.x, target_.y);
      routes_.push_back({water_, elapsed, std::nullopt, std::nullopt});
      asked_ = true;
    }
  }

  void check_route(double elapsed) {
    if (!asked_ || routes_.empty() || routes_.back().delivered_after) return;
    const gps::GpsState& state = host_.gps()->state();
    if (state.route_serial != serial_before_ && !state.route_loading) {
      routes_.back().delivered_after = elapsed - routes_.back().asked_at;
      routes_.back().error.reset();
    } else if (state.error && !state.route_loading) {
      routes_.back().error = state.error;
    }
  }

  void begin_phase(double elapsed) {
    // No route search runs now, so a sample holds no search's working memory.
    if (elapsed >= next_sample_) sample_memory();
    // A phase whose snapshot never showed the player in place asked nothing.
    if (phase_started_ && !asked_) routes_.push_back({water_, *phase_started_, std::nullopt,
                                                      "the player never stood at the start"});
    phase_started_ = elapsed;
    water_ = phase_ % 2 == 1;
    const bool reverse = phase_ / 2 % 2 == 1;
    map::WorldPoint from;
    if (water_) {
      from = map::uv_world(0.03, reverse ? 0.97 : 0.03, calibration_);
      target_ = map::uv_world(0.97, reverse ? 0.03 : 0.97, calibration_);
    } else {
      const auto [a, b] = road_ends();
      from = reverse ? b : a;
      target_ = reverse ? a : b;
    }
    from_ = from;
    feed_.move_player(from.x, from.y, water_);
    asked_ = false;
    ++phase_;
  }

  // The two nodes of the largest road component farthest towards opposite corners of the map.
  std::pair<map::WorldPoint, map::WorldPoint> road_ends() const {
    const map::RoadNetwork& network = *host_.gps()->state().network;
    std::map<std::int32_t, int> sizes;
    for (std::int32_t id = 0; id < network.node_count(); ++id) ++sizes[network.node_label(id)];
    const std::int32_t largest =
        std::max_element(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
          return a.second < b.second;
        })->first;
    std::optional<std::int32_t> low;
    std::optional<std::int32_t> high;
    const auto diagonal = [&](std::int32_t id) {
      return network.cell(id)[0] + network.cell(id)[1];
    };
    for (std::int32_t id = 0; id < network.node_count(); ++id) {
      if (network.node_label(id) != largest) continue;
      if (!low || diagonal(id) < diagonal(*low)) low = id;
      if (!high || diagonal(id) > diagonal(*high)) high = id;
    }
    const map::RoutePoint first = network.position(*low);
    const map::RoutePoint last = network.position(*high);
    return {{first[0], first[1]}, {last[0], last[1]}};
  }

  bool player_in_place() const {
    const auto& id = host_.tracked_id();
    const api::PlayerRecord* me = id ? host_.players().find(*id) : nullptr;
    if (me == nullptr) return false;
    const bool on_boat = me->mounted && me->vehicle_kind == "boat";
    return on_boat == water_ && std::abs(me->x - from_.x) < 1 && std::abs(me->y - from_.y) < 1;
  }

  const Options& options_;
  tk::Interp& interp_;
  app::Zorazar& host_;
  Feed& feed_;
  map::MapCalibration calibration_;
  FaultLog& faults_;
  double started_ = 0;
  double next_sample_ = 0;
  bool on_map_ = false;
  double peak_mib_ = 0;
  std::int64_t unread_at_end_ = 0;
  std::vector<TickRun> ticks_;
  std::vector<MemorySample> memory_;
  // Route phases.
  std::optional<double> phase_started_;
  int phase_ = 0;
  bool water_ = false;
  bool asked_ = false;
  map::WorldPoint from_;
  map::WorldPoint target_;
  std::uint64_t serial_before_ = 0;
  std::vector<RouteRun> routes_;
};

// The squadmate's messages in the program's message store once it closed: every one that reached
// it, and those still unread.
struct StoredMessages {
  std::int64_t received = 0;
  std::int64_t unread = 0;
};

std::optional<StoredMessages> stored_messages() {
  try {
    store::OpenOptions options;
    options.mode = store::OpenMode::read_only;
    store::Connection db(api::history_path(ME), options);
    const auto row = db.query_row(
        "SELECT COUNT(*), COALESCE(SUM(unread), 0) FROM messages WHERE peer = ? AND outgoing = 0",
        {api::phone_number(MATE)});
    return StoredMessages{row->at(0).integer(), row->at(1).integer()};
  } catch (const std::exception&) {
    return std::nullopt;
  } catch (const store::StoreError&) {
    return std::nullopt;
  }
}

void print_counts(const char* title, const std::map<std::string, long>& counts) {
  if (counts.empty()) return;
  std::printf("%s\n", title);
  for (const auto& [name, count] : counts) std::printf("  %-48s %ld\n", name.c_str(), count);
}

int run(const Options& options) {
  test_support::TempDir root("wendral-soak");
  // Everything the program keeps per user (message store, journals, logs) goes to the run's
  // own home.
  ::setenv("HOME", (root.path() / "home").c_str(), 1);
  std::filesystem::create_directories(root.path() / "home");
  const std::filesystem::path program = program_folder(options, root.path());
  const core::Json config = app::read_config(program);
  const auto calibration = map::MapCalibration::from_json(config.at("calibration"));
  const core::Json& live_feed = config.at("live_feed");

  FeedOptions feed_options;
  feed_options.players = options.players;
  feed_options.messages_per_second = options.messages;
  feed_options.calibration = calibration;
  const map::WorldPoint start = map::uv_world(0.5, 0.5, calibration);
  feed_options.start_x = start.x;
  feed_options.start_y = start.y;
  // Before any thread of the program exists.
  Feed feed(feed_options);
  for (const auto& route : test_support::fixed_host_routes(feed.address().https_port,
                                                           feed.address().ca_file)) {
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }
  api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST),
                                          feed.address().broker_port, feed.address().ca_file);

  // As main starts the program.
  support::system_specs::install_collector();
  core::diagnostics::Recorder& recorder = core::diagnostics::start();
  overlay::enable_dpi_awareness();
  FaultLog faults(recorder.path());
  std::optional<Driver> driver;
  // How the screen was redrawn over the run: full renders, and the player markers alone.
  int screen_renders = 0;
  int marker_redraws = 0;
  {
    tk::Interp interp;
    app::install_callback_error_hook(interp);
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    store->write({live_feed.at("keyring_service").get<std::string>(),
                  live_feed.at("keyring_username").get<std::string>(), sign_in_token(), ""});
    app::ZorazarOptions host_options;
    host_options.program_dir = program;
    host_options.credential_store = store;
    host_options.tick_observer = [&driver](double seconds, double cpu_seconds) {
      if (driver) driver->tick(seconds, cpu_seconds);
    };
    app::Zorazar host(interp, std::move(host_options));
    driver.emplace(options, interp, host, feed, calibration, faults);
    driver->start();
    interp.run();
    screen_renders = host.screen_renders();
    marker_redraws = host.marker_redraws();
  }
  // Closed before the run's home goes, so no late record creates its folder again.
  recorder.close();
  const std::uint64_t dropped = recorder.dropped();
  faults.read_new();
  const std::optional<FeedSummary> fed = feed.stop();
  const std::optional<StoredMessages> stored = stored_messages();

  Figures figures;
  const double warm = driver->warmup_end();
  std::vector<double> all_ticks;
  std::vector<double> warm_ticks;
  std::vector<double> warm_cpu;
  for (const TickRun& tick : driver->ticks()) {
    all_ticks.push_back(tick.ms);
    if (tick.at >= warm) {
      warm_ticks.push_back(tick.ms);
      warm_cpu.push_back(tick.cpu_ms);
    }
  }
  figures.memory = memory_figures(driver->memory(), warm);
  figures.ticks = warm_ticks.size();
  figures.tick_median_ms = percentile(warm_ticks, 0.5);
  figures.tick_p99_ms = percentile(warm_ticks, 0.99);
  figures.tick_max_ms = percentile(warm_ticks, 1.0);
  figures.faults = faults.fault_count();
  int road = 0;
  int water = 0;
  std::vector<double> road_ms;
  std::vector<double> water_ms;
  for (std::size_t i = 0; i < driver->routes().size(); ++i) {
    const RouteRun& route = driver->routes()[i];
    const bool last = i + 1 == driver->routes().size();
    if (route.delivered_after) {
      (route.water ? water : road) += 1;
      (route.water ? water_ms : road_ms).push_back(*route.delivered_after * 1000.0);
    } else if (!last) {
      figures.failures.push_back(std::string(route.water ? "water" : "road") + " route asked at " +
                                 std::to_string(static_cast<int>(route.asked_at)) +
                                 " s never came" + (route.error ? ": " + *route.error : ""));
    }
  }
  if (dropped > 0) {
    figures.failures.push_back(std::to_string(dropped) +
                               " diagnostic records dropped: faults may be missing");
  }
  if (road == 0) figures.failures.emplace_back("no road route came");
  if (water == 0) figures.failures.emplace_back("no water route came");
  if (!fed) {
    figures.failures.emplace_back("the feed ended early");
  } else if (fed->publish_failures > 0) {
    figures.failures.push_back(std::to_string(fed->publish_failures) + " messages not published");
  }

  std::printf("\nresident memory (MiB) about every %.0f s, between two routes:\n",
              options.sample_every);
  for (const MemorySample& sample : driver->memory()) {
    std::printf("  %6.0f s  %7.1f\n", sample.at_seconds, sample.resident_mib);
  }
  std::printf("after the warm-up (%.0f s): baseline %.1f MiB, growth %+.1f MiB, peak %.1f MiB\n",
              warm, figures.memory.baseline_mib.value_or(0), figures.memory.growth_mib,
              figures.memory.peak_mib);
  std::printf("highest reading of the run, once a second, route searches included: %.1f MiB\n",
              driver->peak_mib());
  std::printf("poll ticks after the warm-up: %zu, median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              figures.ticks, figures.tick_median_ms, figures.tick_p99_ms, figures.tick_max_ms);
  // The rest of a tick is waiting: on the X server, a lock, or a core to run on.
  std::printf("their own CPU time: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              percentile(warm_cpu, 0.5), percentile(warm_cpu, 0.99), percentile(warm_cpu, 1.0));
  std::printf("poll ticks of the whole run: %zu, median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              all_ticks.size(), percentile(all_ticks, 0.5), percentile(all_ticks, 0.99),
              percentile(all_ticks, 1.0));
  std::printf("screen redraws: %d full renders, %d of the player markers alone\n", screen_renders,
              marker_redraws);
  std::printf("routes: %d road (median %.0f ms), %d water (median %.0f ms) of %zu asked\n", road,
              percentile(road_ms, 0.5), water, percentile(water_ms, 0.5),
              driver->routes().size());
  std::printf("the program at the end: %lld unread messages\n",
              static_cast<long long>(driver->unread_at_end()));
  if (stored) {
    std::printf("its message store: %lld of the squadmate's messages, %lld unread\n",
                static_cast<long long>(stored->received), static_cast<long long>(stored->unread));
  }
  if (fed) {
    std::printf("feed: %ld snapshots of %d players, %ld messages\n", fed->snapshots,
                options.players, fed->messages);
    print_counts("requests to the community server:", fed->requests);
    print_counts("requests it had no reply for (404):", fed->unanswered);
  }
  std::printf("fault records: %ld (records dropped by the recorder: %llu)\n", figures.faults,
              static_cast<unsigned long long>(dropped));
  print_counts("faults by name:", faults.faults());
  for (const std::string& line : faults.first_faults()) std::printf("  %s\n", line.c_str());
  const std::vector<std::string> missed =
      missed_targets(figures, Targets{.tick_p99_ms = options.tick_p99_ms});
  for (const std::string& line : missed) std::printf("MISSED: %s\n", line.c_str());
  std::printf("%s\n", missed.empty() ? "soak: every target met" : "soak: targets missed");
  api::test_route::clear_loopback_routes();
  api::mqtt_test_route::clear_loopback_routes();
  return missed.empty() ? 0 : 1;
}

}  // namespace
}  // namespace wendral::soak

int main(int argc, char** argv) {
  // As the program's main does first.
  wendral::platform::release_large_blocks_to_system();
  const auto options = wendral::soak::parse(argc, argv);
  try {
    return wendral::soak::run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "soak: %s\n", error.what());
    return 1;
  }
}
