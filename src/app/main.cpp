// Program entry point. With --check-runtime it only reports whether every component loads;
// otherwise it creates the Tk root window, builds the host on it and runs the main loop until the
// host closes the window.
#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>

#include "app/bootstrap.h"
#include "app/host_diagnostics.h"
#include "app/zorazar.h"
#include "core/wendral_diagnostics.h"
#include "core/worker.h"
#include "overlay/overlay_controls.h"
#include "platform/memory_release.h"
#include "support/system_specs.h"
#include "tk/interp.h"

namespace {

// How long the end of the program waits for requests still in flight; each one's journal row
// already says where it stands, so the next start recovers whatever is cut off.
constexpr std::chrono::milliseconds WORKERS_AT_EXIT{2000};

// A windowed start may come without standard streams; writing to them must never fail.
void bind_missing_streams_to_null() {
#if defined(_WIN32)
  // A program of the windows subsystem starts with no console: the streams go nowhere.
  if (_fileno(stdin) < 0 || _get_osfhandle(_fileno(stdin)) < 0) std::freopen("NUL", "r", stdin);
  if (_fileno(stdout) < 0 || _get_osfhandle(_fileno(stdout)) < 0) std::freopen("NUL", "w", stdout);
  if (_fileno(stderr) < 0 || _get_osfhandle(_fileno(stderr)) < 0) std::freopen("NUL", "w", stderr);
#else
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wendral;
  bind_missing_streams_to_null();
  // Before the first large block is allocated and freed.
  platform::release_large_blocks_to_system();
  if (app::wants_runtime_check(argc, argv)) return app::check_runtime();
  try {
    // The full system summary is plugged in before diagnostics start its collection.
    support::system_specs::install_collector();
    // The recorder comes first, so every later failure reaches it.
    core::diagnostics::start();
    // Physical pixels everywhere, before the first window exists.
    overlay::enable_dpi_awareness();
    tk::Interp interp;
    app::install_callback_error_hook(interp);
    app::ZorazarOptions options;
    options.program_dir = app::executable_path().parent_path();
    {
      app::Zorazar host(interp, std::move(options));
      interp.run();
    }
    // A worker still inside a library when the statics go would touch freed tables.
    core::wait_for_workers(WORKERS_AT_EXIT);
  } catch (const std::exception& error) {
    app::record_fault("error.uncaught", error);
    std::fprintf(stderr, "wendral: %s\n", error.what());
    return 1;
  }
  return 0;
}
