// Preloaded into a program by tools/idle: counts the X round trips the program makes, each wait
// of Xlib (or XCB) for a reply from the server, those of its first thread (the Tk thread) and
// those of all its other threads apart. The counts lie in $WENDRAL_ROUND_TRIPS_DIR/<process id>,
// two numbers of eight bytes in the machine's order (the Tk thread's first), updated at each wait,
// so that the tool reads them while the program runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::atomic<std::uint64_t>* open_counter() {
  const char* folder = std::getenv("WENDRAL_ROUND_TRIPS_DIR");
  if (folder == nullptr) return nullptr;
  const std::string path = std::string(folder) + "/" + std::to_string(getpid());
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  void* mapped = MAP_FAILED;
  if (ftruncate(fd, 2 * sizeof(std::uint64_t)) == 0) {
    mapped = mmap(nullptr, 2 * sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  close(fd);
  return mapped == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(mapped);
}

void count() {
  static std::atomic<std::uint64_t>* const counters = open_counter();
  if (counters != nullptr) counters[gettid() == getpid() ? 0 : 1].fetch_add(1);
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void* xcb_wait_for_reply(xcb_connection_t* connection, unsigned int request,
                                    xcb_generic_error_t** error) {
  using Function = void* (*)(xcb_connection_t*, unsigned int, xcb_generic_error_t**);
  static const Function real = next<Function>("xcb_wait_for_reply");
  count();
  return real(connection, request, error);
}

extern "C" void* xcb_wait_for_reply64(xcb_connection_t* connection, std::uint64_t request,
                                      xcb_generic_error_t** error) {
  using Function = void* (*)(xcb_connection_t*, std::uint64_t, xcb_generic_error_t**);
  static const Function real = next<Function>("xcb_wait_for_reply64");
  count();
  return real(connection, request, error);
}
