#include "platform/steering_keys.h"

#include <cerrno>
#include <utility>

#include "platform/os_error.h"

#if !defined(_WIN32)
namespace wendral::platform {
namespace {

constexpr const char* NO_HOOK = "No global keyboard hook on Linux in this build";
constexpr const char* NO_OUTPUT = "Key output unavailable on Linux in this build";

// No global keyboard hook exists for this build on Linux: the observer cannot be installed, and
// nothing else of the backend is ever reached.
class UnavailableSteeringBackend final : public SteeringBackend {
 public:
  void install(KeyListener /*listener*/) override {
    throw SystemCallError(ENOTSUP, NO_HOOK);
  }
  void pump() override { throw SystemCallError(ENOTSUP, "Keyboard observer not installed"); }
  WindowHandle foreground() override { return 0; }
  bool is_game(WindowHandle /*window*/) override { return false; }
  bool steering_down() override { return false; }
  void send(int /*key*/, bool /*down*/, WindowHandle /*window*/) override {
    throw SystemCallError(ENOTSUP, NO_OUTPUT);
  }
  void close() override {}
};

}  // namespace

std::unique_ptr<SteeringBackend> make_steering_backend(std::set<int> /*manual_keys*/,
                                                      std::set<int> /*listen_keys*/) {
  return std::make_unique<UnavailableSteeringBackend>();
}

}  // namespace wendral::platform
#endif  // !defined(_WIN32)
