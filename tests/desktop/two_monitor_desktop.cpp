#include "desktop/two_monitor_desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/environment.h"

namespace wendral::testing {

namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(20);
// Display numbers no server of the test pool takes (scripts/ctest-x takes the lowest free ones).
constexpr int FIRST_NUMBER = 400;
constexpr int LAST_NUMBER = 999;

template <class Done>
bool within(std::chrono::milliseconds timeout, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Windows that went away under a query are no failure of the test.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

TwoMonitorDesktop::TwoMonitorDesktop() {
  std::random_device seed;
  std::uniform_int_distribution<int> numbers(FIRST_NUMBER, LAST_NUMBER);
  for (int attempt = 0; attempt < 8 && name_.empty(); ++attempt) start_server(numbers(seed));
  if (name_.empty()) {
    error_ = "Xvfb could not be started";
    return;
  }
  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) {
    error_ = "the test's server " + name_ + " takes no connection";
    name_.clear();
    return;
  }
  XSetErrorHandler(ignore_errors);
  set_monitors();
}

TwoMonitorDesktop::~TwoMonitorDesktop() {
  stop_helpers();
  if (display_ != nullptr) XCloseDisplay(display_);
  server_.reset();
}

bool TwoMonitorDesktop::start_server(int number) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  const std::string display = ":" + std::to_string(number);
  test_support::ChildProcess::Options options;
  options.argv = {"Xvfb", display,        "-displayfd", "3",  "-screen",
                  "0",    "3840x1080x24", "-nolisten",  "tcp"};
  options.output_file = "/dev/null";
  options.pass_fd = ready[1];
  server_.emplace(options);
  close(ready[1]);
  // It writes its number once it takes connections; a number in use makes it end at once.
  std::string reported;
  char c = 0;
  pollfd wait{ready[0], POLLIN, 0};
  while (server_->started() && poll(&wait, 1, 20000) == 1 && read(ready[0], &c, 1) == 1 &&
         c != '\n') {
    reported += c;
  }
  close(ready[0]);
  if (c == '\n' && reported == std::to_string(number)) {
    name_ = display;
    return true;
  }
  server_.reset();
  return false;
}

// RandR 1.5 monitors as two connected outputs side by side give them: the server's one output
// drives the left monitor, and the right one is the primary.
void TwoMonitorDesktop::set_monitors() {
  const Window root = DefaultRootWindow(display_);
  XRRScreenResources* resources = XRRGetScreenResources(display_, root);
  const struct {
    const char* name;
    platform::Rect bounds;
    bool primary;
    bool output;
  } monitors[] = {{"DP-1", LEFT_MONITOR, false, true}, {"DP-2", PRIMARY_MONITOR, true, false}};
  for (const auto& monitor : monitors) {
    const bool with_output = monitor.output && resources != nullptr && resources->noutput > 0;
    XRRMonitorInfo* info = XRRAllocateMonitor(display_, with_output ? 1 : 0);
    info->name = XInternAtom(display_, monitor.name, False);
    info->primary = monitor.primary ? True : False;
    info->x = monitor.bounds.x;
    info->y = monitor.bounds.y;
    info->width = monitor.bounds.width;
    info->height = monitor.bounds.height;
    info->mwidth = 508;
    info->mheight = 286;
    if (with_output) info->outputs[0] = resources->outputs[0];
    XRRSetMonitor(display_, root, info);
    XRRFreeMonitors(info);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XSync(display_, False);
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(display_, root, True, &count);
  if (list != nullptr) XRRFreeMonitors(list);
  if (count != 2) error_ = "the server shows " + std::to_string(count) + " monitors, not 2";
}

bool TwoMonitorDesktop::start_compositor() {
  home_.emplace("wendral-compositor");
  compositor_.emplace(test_support::ChildProcess::Options{
      {"xcompmgr"}, {{"DISPLAY", name_}}, std::nullopt, home_->path() / "xcompmgr.log"});
  const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
  const bool owned =
      compositor_->started() && within(START_TIMEOUT, [&] {
        return !compositor_->ended() && XGetSelectionOwner(display_, selection) != None;
      });
  if (!owned) error_ = "xcompmgr did not start: " + text_of(home_->path() / "xcompmgr.log");
  return owned;
}

bool TwoMonitorDesktop::start_window_manager() {
  home_.emplace("wendral-openbox");
  window_manager_.emplace(
      test_support::ChildProcess::Options{{"openbox", "--sm-disable"},
                                          {{"DISPLAY", name_}, {"HOME", home_->path().string()}},
                                          std::nullopt,
                                          home_->path() / "openbox.log"});
  // Openbox manages windows once a window mapped as a probe gets its state from it.
  const Window probe =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(display_, probe);
  XSync(display_, False);
  const Atom state = XInternAtom(display_, "WM_STATE", False);
  const bool managed = window_manager_->started() && within(START_TIMEOUT, [&] {
                         if (window_manager_->ended()) return false;
                         Atom type = None;
                         int format = 0;
                         unsigned long items = 0;
                         unsigned long left = 0;
                         unsigned char* data = nullptr;
                         XGetWindowProperty(display_, probe, state, 0, 1, False, AnyPropertyType,
                                            &type, &format, &items, &left, &data);
                         if (data != nullptr) XFree(data);
                         return type != None;
                       });
  XDestroyWindow(display_, probe);
  XSync(display_, False);
  if (!managed) error_ = "openbox did not start: " + text_of(home_->path() / "openbox.log");
  return managed;
}

void TwoMonitorDesktop::stop_helpers() {
  compositor_.reset();
  window_manager_.reset();
  home_.reset();
}

unsigned long TwoMonitorDesktop::open_window(const platform::Rect& area, std::uint32_t colour) {
  const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), area.x, area.y,
                                            static_cast<unsigned>(area.width),
                                            static_cast<unsigned>(area.height), 0, 0, colour);
  // Where the program asked for it, under a window manager too.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = area.x;
  hints.y = area.y;
  hints.width = area.width;
  hints.height = area.height;
  XSetWMNormalHints(display_, window, &hints);
  XStoreName(display_, window, "game");
  XSelectInput(display_, window, ExposureMask);
  XMapWindow(display_, window);
  XSync(display_, False);
  // Drawn once the server has shown it.
  within(START_TIMEOUT, [&] {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
  });
  return window;
}

void TwoMonitorDesktop::close_window(unsigned long window) {
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

void TwoMonitorDesktop::move_pointer(int x, int y) {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XSync(display_, False);
}

void TwoMonitorDesktop::click(int x, int y, unsigned button) {
  move_pointer(x, y);
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

void TwoMonitorDesktop::press_key(const char* keysym) {
  const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
}

std::uint32_t TwoMonitorDesktop::pixel(int x, int y) {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xffffff);
  XDestroyImage(image);
  return value;
}

bool TwoMonitorDesktop::viewable(unsigned long window) {
  Window current = window;
  for (int depth = 0; depth < 64 && current != None; ++depth) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, current, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) break;
    current = parent;
  }
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, current, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

TwoMonitorDesktop& two_monitor_desktop() {
  static TwoMonitorDesktop desktop;
  return desktop;
}

void TwoMonitorEnvironment::SetUp() {
  TwoMonitorDesktop& desktop = two_monitor_desktop();
  ASSERT_FALSE(desktop.name().empty()) << desktop.error();
  ASSERT_TRUE(desktop.error().empty()) << desktop.error();
  // Every display the tests and the program open from now on is this one.
  test_support::set_environment("DISPLAY", desktop.name());
}

}  // namespace wendral::testing
