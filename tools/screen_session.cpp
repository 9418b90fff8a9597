// The program set up for a look at one of its screens: the host as the program builds it, with the
// token in memory only and the community API answered by the loopback server of screen_server.
//   screen_session <program-dir> <stage> [<servers.json>]
// Stages: sign-in (no token, no server), map-folded, map-unfolded, launcher, and page:<name> or
// page-unfolded:<name> for a phone page ("bank", "casino", ...). Once the stage shows, the file
// "<program-dir>/stage-ready" appears; the session runs until its window is closed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "api/http_test_route.h"
#include "app/zorazar.h"
#include "core/build_hosts.h"
#include "core/json_text.h"
#include "core/release_features.h"
#include "core/token_prefixes.h"
#include "overlay/overlay_controls.h"
#include "platform/credential_store.h"
#include "platform/memory_release.h"
#include "tk/interp.h"

namespace {

using namespace wendral;

// Runs the event loop for `seconds`, or until `done` holds.
template <class Done>
bool run_until(tk::Interp& interp, double seconds, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    interp.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: screen_session <program-dir> <stage> [<servers.json>]\n");
    return 2;
  }
  const std::filesystem::path program_dir = argv[1];
  const std::string stage = argv[2];
  const bool signed_in = stage != "sign-in";
  if (signed_in && argc < 4) {
    std::fprintf(stderr, "screen_session: stage %s needs the servers file\n", stage.c_str());
    return 2;
  }
  platform::release_large_blocks_to_system();
  std::filesystem::remove(program_dir / "stage-ready");
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  if (signed_in) {
    const core::Json servers = core::Json::parse(std::ifstream(argv[3]));
    api::test_route::route_to_loopback(std::string(core::build_hosts::API_HOST),
                                       servers.at("port").get<int>(),
                                       servers.at("ca_file").get<std::string>());
    const std::string token = std::string(core::release_features::STAFF_ENABLED
                                              ? core::token_prefixes::STAFF_TOKEN_PREFIX
                                              : core::token_prefixes::PLAYER_TOKEN_PREFIX) +
                              "screen_session_token";
    store->write({"Pandrix", "token", token, ""});
  }
  try {
    overlay::enable_dpi_awareness();
    tk::Interp interp;
    app::ZorazarOptions options;
    options.program_dir = program_dir;
    options.credential_store = store;
    options.enable_tray = false;
    options.enable_phone_boot = false;
    options.enable_messaging = false;
    options.animate_transitions = false;
    app::Zorazar host(interp, std::move(options));
    bool shown = true;
    if (signed_in) {
      shown = run_until(interp, 20, [&] { return host.map_available(); });
      const bool unfolded_page = stage.starts_with("page-unfolded:");
      if (stage == "launcher") {
        host.phone_home();
      } else if (unfolded_page || stage.starts_with("page:")) {
        if (unfolded_page) {
          host.handle_hotkey("fold");
          run_until(interp, 3, [&] { return host.full_mode(); });
        }
        host.open_phone_app(stage.substr(stage.find(':') + 1));
      } else {
        host.open_phone_app("maps");
        if (stage == "map-unfolded") host.handle_hotkey("fold");
      }
    }
    // Long enough for the map's tiles, the markers and the HUD to settle.
    run_until(interp, 3, [] { return false; });
    std::ofstream(program_dir / "stage-ready") << (shown ? "shown\n" : "not signed in\n");
    if (!host.closed()) interp.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "screen_session: %s\n", error.what());
    return 1;
  }
  return 0;
}
