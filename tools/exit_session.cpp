// The exit test's driver: the program as main runs it (app/program_run.h), with the token in
// memory only and the community API answered by the test's loopback server. Once signed in it
// sends 250 coins to account 000555 from the bank app, then quits through the quit shortcut when
// the file "<program-dir>/quit" appears.
//   exit_session <program-dir> <servers.json>
// The exit status is the program's; 3 when the transfer could not be started within a minute.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "api/http_test_route.h"
#include "app/program_run.h"
#include "app/zorazar.h"
#include "bank/bank_app.h"
#include "core/build_hosts.h"
#include "core/json_text.h"
#include "core/release_features.h"
#include "core/token_prefixes.h"
#include "platform/credential_store.h"
#include "platform/memory_release.h"
#include "tk/interp.h"

namespace {

using namespace wendral;
using Clock = std::chrono::steady_clock;

constexpr int STEP_MS = 50;
constexpr std::chrono::seconds STEP_LIMIT{60};

// Walks the bank to a confirmed transfer, one step per timer tick, then waits for the quit file.
class Script {
 public:
  Script(tk::Interp& interp, app::Zorazar& host, std::filesystem::path quit_file)
      : interp_(interp), host_(host), quit_file_(std::move(quit_file)) {}

  void start() { arm(); }
  bool failed() const { return failed_; }

 private:
  enum class Step { open_bank, review, wait_for_quit };

  void arm() {
    interp_.after(STEP_MS, [this] { tick(); });
  }

  void tick() {
    if (host_.closed()) return;
    if (step_ != Step::wait_for_quit && Clock::now() - started_ > STEP_LIMIT) {
      std::fprintf(stderr, "exit_session: the transfer was not started\n");
      failed_ = true;
      host_.handle_hotkey("quit");
      return;
    }
    bank::BankApp* bank = host_.phone_app_handles().bank;
    switch (step_) {
      case Step::open_bank:
        if (bank != nullptr && host_.map_available() && host_.open_phone_app("bank")) {
          step_ = Step::review;
        }
        break;
      case Step::review:
        if (!bank->busy() && bank->access_verified() && bank->select_section("transfer")) {
          bank->recipient().set("000555");
          bank->amount().set("250");
          if (bank->review() && bank->confirm()) step_ = Step::wait_for_quit;
        }
        break;
      case Step::wait_for_quit:
        if (std::filesystem::exists(quit_file_)) {
          // As the user's quit shortcut does.
          host_.handle_hotkey("quit");
          return;
        }
        break;
    }
    arm();
  }

  tk::Interp& interp_;
  app::Zorazar& host_;
  std::filesystem::path quit_file_;
  Step step_ = Step::open_bank;
  Clock::time_point started_ = Clock::now();
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: exit_session <program-dir> <servers.json>\n");
    return 2;
  }
  const std::filesystem::path program_dir = argv[1];
  platform::release_large_blocks_to_system();
  const core::Json servers = core::Json::parse(std::ifstream(argv[2]));
  api::test_route::route_to_loopback(std::string(core::build_hosts::API_HOST),
                                     servers.at("port").get<int>(),
                                     servers.at("ca_file").get<std::string>());
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  store->write({"Pandrix", "token",
                std::string(core::release_features::STAFF_ENABLED
                                ? core::token_prefixes::STAFF_TOKEN_PREFIX
                                : core::token_prefixes::PLAYER_TOKEN_PREFIX) +
                    "exit_session_token",
                ""});
  app::ZorazarOptions options;
  options.program_dir = program_dir;
  options.credential_store = store;
  std::unique_ptr<Script> script;
  const int status =
      app::run_program(std::move(options), [&](tk::Interp& interp, app::Zorazar& host) {
        script = std::make_unique<Script>(interp, host, program_dir / "quit");
        script->start();
      });
  return script && script->failed() ? 3 : status;
}
