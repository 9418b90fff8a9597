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
#include <cstdio>
#include <exception>
#include <utility>

#include "app/bootstrap.h"
#include "app/program_run.h"
#include "platform/memory_release.h"

namespace {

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
  app::ZorazarOptions options;
  try {
    options.program_dir = app::executable_path().parent_path();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "wendral: %s\n", error.what());
    return 1;
  }
  return app::run_program(std::move(options));
}
