#include "app/program_run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/config_failure.h"
#include "app/host_diagnostics.h"
#include "core/app_info.h"
#include "core/wendral_diagnostics.h"
#include "core/worker.h"
#include "overlay/overlay_controls.h"
#include "platform/display_loss.h"
#include "support/system_specs.h"
#include "tk/interp.h"

namespace wendral::app {

namespace {

// Waits for the workers and closes the recorder; whether every worker had ended.
bool wait_for_threads() {
  // A worker still inside a library when the statics go would touch freed tables.
  const bool idle = core::wait_for_workers(WORKERS_AT_EXIT);
  // The log names each worker the wait ran out for.
  if (!idle) {
    for (const std::string& worker : core::running_workers()) {
      record_event("app.worker_left", core::Json{{"operation", worker}});
    }
  }
  if (core::diagnostics::Recorder* recorder = core::diagnostics::installed_recorder()) {
    recorder->close();
  }
  return idle;
}

int end_threads(int status) {
  if (!wait_for_threads()) {
    // A request whose reply is held past the wait: the process ends around it, as it would for
    // a daemon thread, rather than destroy what it still uses.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

// While alive, the display's loss ends the host first; the steps without it come back however
// the host's scope is left.
class HostSteps {
 public:
  HostSteps(platform::DisplayLossExit& display_loss, Zorazar& host) : display_loss_(display_loss) {
    display_loss_.set_steps([&host] {
      host.end_without_display();
      wait_for_threads();
    });
  }
  ~HostSteps() {
    display_loss_.set_steps([] { wait_for_threads(); });
  }
  HostSteps(const HostSteps&) = delete;
  HostSteps& operator=(const HostSteps&) = delete;

 private:
  platform::DisplayLossExit& display_loss_;
};

}  // namespace

int run_program(ZorazarOptions options, const ProgramStarted& started) {
  int status = 0;
  try {
    // The full system summary is plugged in before diagnostics start its collection.
    support::system_specs::install_collector();
    // The recorder comes first, so every later failure reaches it.
    core::diagnostics::start();
    // Physical pixels everywhere, before the first window exists.
    overlay::enable_dpi_awareness();
    // Before the first connection to the display, and outliving the interpreter: its end closes
    // Tk's connection.
    platform::DisplayLossExit display_loss(DISPLAY_LOST_STATUS);
    display_loss.set_steps([] { wait_for_threads(); });
    // Task lists that label or group entries by their class (jwm's) show the program's name.
    tk::Interp interp(tk::Interp::RootNames{.instance = "wendral",
                                            .window_class = std::string(core::app_info::APP_NAME)});
    install_callback_error_hook(interp);
    try {
      Zorazar host(interp, std::move(options));
      const HostSteps host_steps(display_loss, host);
      if (started) started(interp, host);
      interp.run();
    } catch (const ConfigFileError& error) {
      // The uncaught error's record below names only its type: the log gets what is wrong too
      // (the path and the parse error are free text, which no record field takes), and the user,
      // who may have no terminal, a window saying it.
      record_event("app.config_failed",
                   core::Json{{"state", std::string(problem_name(error.problem()))}});
      show_config_failure(interp, error);
      throw;
    }
  } catch (const std::exception& error) {
    record_fault("error.uncaught", error);
    std::fprintf(stderr, "wendral: %s\n", error.what());
    status = 1;
  }
  return end_threads(status);
}

}  // namespace wendral::app
