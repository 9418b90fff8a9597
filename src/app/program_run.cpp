#include "app/program_run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/host_diagnostics.h"
#include "core/wendral_diagnostics.h"
#include "core/worker.h"
#include "overlay/overlay_controls.h"
#include "support/system_specs.h"
#include "tk/interp.h"

namespace wendral::app {

namespace {

int end_threads(int status) {
  // A worker still inside a library when the statics go would touch freed tables.
  const bool idle = core::wait_for_workers(WORKERS_AT_EXIT);
  if (core::diagnostics::Recorder* recorder = core::diagnostics::installed_recorder()) {
    recorder->close();
  }
  if (!idle) {
    // A request whose reply is held past the wait: the process ends around it, as it would for
    // a daemon thread, rather than destroy what it still uses.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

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
    tk::Interp interp;
    install_callback_error_hook(interp);
    {
      Zorazar host(interp, std::move(options));
      if (started) started(interp, host);
      interp.run();
    }
  } catch (const std::exception& error) {
    record_fault("error.uncaught", error);
    std::fprintf(stderr, "wendral: %s\n", error.what());
    status = 1;
  }
  return end_threads(status);
}

}  // namespace wendral::app
