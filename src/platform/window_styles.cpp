#include "platform/window_styles.h"

#if !defined(_WIN32)
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/worker.h"

namespace wendral::platform {

#if !defined(_WIN32)

struct LinuxWindowStyles::PointerReadings {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<ScreenPoint> latest;
  std::chrono::steady_clock::time_point wanted_until;
  bool idle = false;  // waiting for someone to want the pointer again
  bool stopped = false;
};

namespace {

constexpr int NO_DISPLAY_ERROR = 1;

// The pointer thread: reads the pointer while it is wanted, sleeps while it is not, and ends once
// its styles are gone (or no display answers: the position then stays unknown).
void watch_pointer(const std::shared_ptr<LinuxWindowStyles::PointerReadings>& readings,
                   const std::optional<std::string>& display_name) {
  const DisplayHandle display = open_display(display_name);
  if (!display) return;
  Display* connection = display.get();
  std::unique_lock lock(readings->mutex);
  while (!readings->stopped) {
    if (std::chrono::steady_clock::now() >= readings->wanted_until) {
      readings->idle = true;
      readings->wake.wait(lock);
      readings->idle = false;
      continue;
    }
    lock.unlock();
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int buttons = 0;
    const bool on_screen = XQueryPointer(connection, DefaultRootWindow(connection), &root, &child,
                                         &root_x, &root_y, &window_x, &window_y, &buttons) != 0;
    lock.lock();
    readings->latest =
        on_screen ? std::optional<ScreenPoint>(ScreenPoint{root_x, root_y}) : std::nullopt;
    readings->wake.wait_for(lock, std::chrono::milliseconds(LinuxWindowStyles::POINTER_PERIOD_MS),
                            [&] { return readings->stopped; });
  }
}

}  // namespace

LinuxWindowStyles::LinuxWindowStyles(std::optional<std::string> display_name)
    : display_name_(std::move(display_name)) {}

LinuxWindowStyles::~LinuxWindowStyles() {
  if (!pointer_) return;
  std::lock_guard lock(pointer_->mutex);
  pointer_->stopped = true;
  pointer_->wake.notify_all();
}

std::optional<ScreenPoint> LinuxWindowStyles::pointer_position() {
  if (!pointer_) {
    pointer_ = std::make_shared<PointerReadings>();
    core::start_thread("wendral-pointer", [readings = pointer_, name = display_name_] {
      watch_pointer(readings, name);
    });
  }
  // The thread holds the lock only to store a reading; while it does (or lies preempted with
  // it), the reading taken last time serves.
  std::unique_lock lock(pointer_->mutex, std::try_to_lock);
  if (lock.owns_lock()) {
    pointer_->wanted_until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(POINTER_INTEREST_MS);
    if (pointer_->idle) pointer_->wake.notify_all();
    last_pointer_ = pointer_->latest;
  }
  return last_pointer_;
}

XDisplay* LinuxWindowStyles::display() {
  if (!opened_) {
    opened_ = true;
    display_ = open_display(display_name_);
  }
  return display_.get();
}

long long LinuxWindowStyles::style(WindowHandle window) {
  const auto found = styles_.find(window);
  return found != styles_.end() ? found->second : 0;
}

long long LinuxWindowStyles::set_style(WindowHandle window, long long value) {
  const long long previous = style(window);
  Display* connection = display();
  if (connection == nullptr) {
    last_error_ = NO_DISPLAY_ERROR;
    last_error_text_ = "no X display could be opened";
    return 0;
  }
  int event_base = 0;
  int error_base = 0;
  if (((previous ^ value) & window_style::TRANSPARENT) != 0) {
    if (!XShapeQueryExtension(connection, &event_base, &error_base)) {
      last_error_ = NO_DISPLAY_ERROR;
      last_error_text_ = "the X server has no shape extension";
      return 0;
    }
    XErrorTrap trap(connection);
    if ((value & window_style::TRANSPARENT) != 0) {
      XShapeCombineRectangles(connection, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
      XShapeCombineMask(connection, window, ShapeInput, 0, 0, None, ShapeSet);
    }
    if (const int code = trap.sync(); code != 0) {
      last_error_ = code;
      last_error_text_ = trap.describe(code);
      return 0;
    }
  }
  styles_[window] = value;
  return previous;
}

std::string LinuxWindowStyles::error_text(int code) const {
  return code == last_error_ ? last_error_text_ : "X error " + std::to_string(code);
}

bool LinuxWindowStyles::visible(WindowHandle window) {
  Display* connection = display();
  if (connection == nullptr) return false;
  XErrorTrap trap(connection);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(connection, window, &attributes) == 0 || trap.sync() != 0) return false;
  return attributes.map_state == IsViewable;
}

bool LinuxWindowStyles::input_region_empty(WindowHandle window) {
  Display* connection = display();
  if (connection == nullptr) return false;
  XErrorTrap trap(connection);
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(connection, window, ShapeInput, &count, &ordering);
  if (rectangles != nullptr) XFree(rectangles);
  return trap.sync() == 0 && count == 0;
}

#endif  // !defined(_WIN32)

long long FakeWindowStyles::set_style(WindowHandle window, long long value) {
  log.push_back("set " + std::to_string(window) + " " + std::to_string(value));
  if (fail_next_write != 0) {
    error_ = std::exchange(fail_next_write, 0);
    return 0;
  }
  const long long previous = styles[window];
  styles[window] = value;
  if (std::exchange(next_write_returns_zero, false)) return 0;
  return previous;
}

void FakeWindowStyles::show(WindowHandle window, ShowCommand command) {
  log.push_back(command == ShowCommand::hide ? "hide " + std::to_string(window)
                                             : "show " + std::to_string(window) + " " +
                                                   std::to_string(static_cast<int>(command)));
}

}  // namespace wendral::platform
