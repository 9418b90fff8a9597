// An Xvfb server of one test's own, for tests that change what the server reports (its monitors)
// or take it away, which would disturb every other test on a shared server.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <utility>

#include "support/display_claim.h"

extern char** environ;

namespace wendral::platform::testing {

class PrivateXServer {
 public:
  // Starts the server and waits (at most 10 s) until it takes connections; `name()` stays empty
  // when it cannot be started. Its display number stays claimed until this object ends, so once
  // the server stops, its name names no server: a test that takes the server away sees it gone,
  // not the server of a test beside it that drew the same number meanwhile.
  PrivateXServer() {
    std::random_device seed;
    std::uniform_int_distribution<int> numbers(test_support::FIRST_PRIVATE_DISPLAY,
                                               test_support::LAST_PRIVATE_DISPLAY);
    for (int attempt = 0; attempt < 8 && name_.empty(); ++attempt) start(numbers(seed));
  }
  ~PrivateXServer() { stop(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  const std::string& name() const { return name_; }

  void stop() {
    if (!pid_) return;
    kill(*pid_, SIGTERM);
    waitpid(*pid_, nullptr, 0);
    pid_.reset();
  }

  // Drives the server's only CRTC with a new mode of `width` x `height`, as a monitor change
  // does; false when the server refuses.
  bool set_mode(unsigned width, unsigned height) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (display == nullptr) return false;
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    bool done = false;
    if (resources != nullptr && resources->ncrtc > 0 && resources->noutput > 0) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[0]);
      const std::string mode_name = std::to_string(width) + "x" + std::to_string(height) + "_test";
      XRRModeInfo* info = XRRAllocModeInfo(mode_name.c_str(), static_cast<int>(mode_name.size()));
      info->width = width;
      info->height = height;
      info->dotClock = 74250000;
      info->hTotal = width + 370;
      info->vTotal = height + 30;
      const RRMode mode = XRRCreateMode(display, root, info);
      XRRAddOutputMode(display, resources->outputs[0], mode);
      done = crtc != nullptr &&
             XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, mode,
                              RR_Rotate_0, crtc->outputs, crtc->noutput) == Success;
      XRRFreeModeInfo(info);
      if (crtc != nullptr) XRRFreeCrtcInfo(crtc);
    }
    if (resources != nullptr) XRRFreeScreenResources(resources);
    XSync(display, False);
    XCloseDisplay(display);
    return done;
  }

  // Defines the RandR monitor `monitor` at (x, y) and `width` x `height` without an output, or
  // deletes it when `width` is 0, as `xrandr --setmonitor` and `--delmonitor` do; false when the
  // server cannot be reached. It outlives this call while another client stays connected.
  bool set_monitor(const char* monitor, int x, int y, int width, int height) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (display == nullptr) return false;
    const Window root = DefaultRootWindow(display);
    const Atom name = XInternAtom(display, monitor, False);
    if (width == 0) {
      XRRDeleteMonitor(display, root, name);
    } else {
      XRRMonitorInfo* info = XRRAllocateMonitor(display, 0);
      info->name = name;
      info->x = x;
      info->y = y;
      info->width = width;
      info->height = height;
      info->mwidth = width / 4;
      info->mheight = height / 4;
      XRRSetMonitor(display, root, info);
      XRRFreeMonitors(info);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return true;
  }

 private:
  // Starts Xvfb on display `number`; a number claimed or in use leaves `name_` empty.
  void start(int number) {
    test_support::DisplayClaim claim(number);
    if (!claim.held()) return;
    int ready[2];
    if (pipe(ready) != 0) return;
    fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(ready[1]);
    const std::string display = ":" + std::to_string(number);
    const char* argv[] = {"Xvfb",         display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                          "1920x1080x24", "-nolisten",     "tcp",        "-nolock",  nullptr};
    // Its notes on the listeners it could not make are no news.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started =
        posix_spawnp(&pid, "Xvfb", &quiet, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    close(ready[1]);
    if (started) pid_ = pid;
    std::string reported;
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    while (started && poll(&wait, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') {
      reported += c;
    }
    close(ready[0]);
    if (c == '\n' && reported == std::to_string(number)) {
      name_ = display;
      claim_ = std::move(claim);
    } else {
      stop();
    }
  }

  std::optional<test_support::DisplayClaim> claim_;  // outlives the server
  std::optional<pid_t> pid_;
  std::string name_;
};

// A test on a server of its own, with a connection of the test's to it; skipped where Xvfb cannot
// be started.
class PrivateDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server.name().empty()) GTEST_SKIP() << "Xvfb cannot be started here";
    display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
  }

  PrivateXServer server;
  Display* display = nullptr;
};

}  // namespace wendral::platform::testing
