/*
 * Runs an X server with one 3840 x 1080 screen, splits it into two RandR monitors and lets tests
 * add helper processes and windows and read pixels. A failure is kept as text in error_ instead of
 * being thrown, and SetUp asserts on it before it points DISPLAY at this server. Requests go over
 * one connection, display_, and those that change monitors or windows are followed by XSync, so
 * the server has handled them before the test goes on.
 */
#include "desktop/two_monitor_desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>

#include "support/environment.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace wendral::testing {

namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(20);

}  // namespace

// server_ is declared before display_, so it is constructed first and can already be asked for its
// connection in the initialiser list.
TwoMonitorDesktop::TwoMonitorDesktop()
    : server_(test_support::WindowManager::none, 3840, 1080), display_(server_.display()) {
  if (server_.name().empty()) {
    error_ = server_.error();
    return;
  }
  set_monitors();
}

// Left to member destruction, home_ would go before compositor_, because it is declared after it.
// The explicit call ends the helper while its log directory still exists.
TwoMonitorDesktop::~TwoMonitorDesktop() { stop_helpers(); }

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
    // The same flag decides how many outputs are allocated and whether outputs[0] is written, so a
    // server that reports no output gets a left monitor without one.
    const bool with_output = monitor.output && resources != nullptr && resources->noutput > 0;
    XRRMonitorInfo* info = XRRAllocateMonitor(display_, with_output ? 1 : 0);
    info->name = XInternAtom(display_, monitor.name, False);
    info->primary = monitor.primary ? True : False;
    info->x = monitor.bounds.x;
    info->y = monitor.bounds.y;
    info->width = monitor.bounds.width;
    info->height = monitor.bounds.height;
    // Physical size in millimetres: 508 mm is 20 inches, so 1920 pixels come to 96 per inch, and
    // 286 mm gives about the same for 1080.
    info->mwidth = 508;
    info->mheight = 286;
    if (with_output) info->outputs[0] = resources->outputs[0];
    XRRSetMonitor(display_, root, info);
    XRRFreeMonitors(info);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XSync(display_, False);
  // XRRSetMonitor returns nothing, so the monitors are read back and counted. A wrong count leaves
  // name() filled, which is why SetUp checks error() as well.
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(display_, root, True, &count);
  if (list != nullptr) XRRFreeMonitors(list);
  if (count != 2) error_ = "the server shows " + std::to_string(count) + " monitors, not 2";
}

bool TwoMonitorDesktop::start_compositor() {
  home_.emplace("wendral-compositor");
  compositor_.emplace(test_support::ChildProcess::Options{
      {"xcompmgr"}, {{"DISPLAY", name()}}, std::nullopt, home_->path() / "xcompmgr.log"});
  // By convention a compositing manager owns this selection for screen 0, so the wait is for
  // ownership and not just for a started process.
  const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
  const bool owned =
      compositor_->started() &&
      test_support::eventually(
          [&] { return !compositor_->ended() && XGetSelectionOwner(display_, selection) != None; },
          START_TIMEOUT);
  if (!owned)
    error_ =
        "xcompmgr did not start: " + test_support::read_text_file(home_->path() / "xcompmgr.log");
  return owned;
}

bool TwoMonitorDesktop::start_window_manager(test_support::WindowManager manager) {
  if (server_.start_window_manager(manager)) return true;
  error_ = server_.error();
  return false;
}

void TwoMonitorDesktop::stop_helpers() {
  compositor_.reset();
  server_.stop_window_manager();
  home_.reset();
}

unsigned long TwoMonitorDesktop::open_window(const platform::Rect& area, std::uint32_t colour) {
  const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), area.x, area.y,
                                            static_cast<unsigned>(area.width),
                                            static_cast<unsigned>(area.height), 0, 0, colour);
  // Where the program asked for it, under a window manager too.
  XSizeHints hints{};
  // The US flags say that the user chose place and size, which window managers commonly respect
  // over their own placement. They are set before mapping, when a manager reads them.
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
  test_support::eventually(
      [&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, window, &attributes) != 0 &&
               attributes.map_state == IsViewable;
      },
      START_TIMEOUT);
  return window;
}

void TwoMonitorDesktop::close_window(unsigned long window) {
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

std::uint32_t TwoMonitorDesktop::pixel(int x, int y) {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  // The mask keeps the 24 colour bits: 0xff336699 becomes 0x336699.
  const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xffffff);
  XDestroyImage(image);
  return value;
}

bool TwoMonitorDesktop::viewable(unsigned long window) {
  const unsigned long top = server_.top_level_of(window);
  XWindowAttributes attributes;
  return top != 0 && XGetWindowAttributes(display_, top, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

TwoMonitorDesktop& two_monitor_desktop() {
  static TwoMonitorDesktop desktop;
  return desktop;
}

void TwoMonitorEnvironment::SetUp() {
  TwoMonitorDesktop& desktop = two_monitor_desktop();
  // A failed assert returns from SetUp, so DISPLAY changes only once the server runs with both
  // monitors.
  ASSERT_FALSE(desktop.name().empty()) << desktop.error();
  ASSERT_TRUE(desktop.error().empty()) << desktop.error();
  // Every display the tests and the program open from now on is this one.
  test_support::set_environment("DISPLAY", desktop.name());
}

}  // namespace wendral::testing
