#include "platform/window_styles.h"

#if !defined(_WIN32)
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#endif

#include <cstdlib>
#include <utility>

namespace wendral::platform {

#if !defined(_WIN32)

struct LinuxWindowStyles::PointerQuery {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  // The sequence number of the question out, if one is.
  std::optional<unsigned int> pending;

  PointerQuery() = default;
  PointerQuery(const PointerQuery&) = delete;
  PointerQuery& operator=(const PointerQuery&) = delete;
  ~PointerQuery() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

namespace {

constexpr int NO_DISPLAY_ERROR = 1;

// A connection for pointer questions, or none when no display answers (the position then stays
// unknown).
std::unique_ptr<LinuxWindowStyles::PointerQuery> open_pointer_query(
    const std::optional<std::string>& display_name) {
  auto query = std::make_unique<LinuxWindowStyles::PointerQuery>();
  int screen_number = 0;
  query->connection = xcb_connect(display_name ? display_name->c_str() : nullptr, &screen_number);
  if (xcb_connection_has_error(query->connection) != 0) return nullptr;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(query->connection));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return nullptr;
  query->root = screens.data->root;
  return query;
}

}  // namespace

LinuxWindowStyles::LinuxWindowStyles(std::optional<std::string> display_name)
    : display_name_(std::move(display_name)) {}

LinuxWindowStyles::~LinuxWindowStyles() = default;

std::optional<ScreenPoint> LinuxWindowStyles::pointer_position() {
  if (!pointer_opened_) {
    pointer_opened_ = true;
    pointer_ = open_pointer_query(display_name_);
  }
  if (!pointer_ || xcb_connection_has_error(pointer_->connection) != 0) return last_pointer_;
  if (pointer_->pending) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Not there yet (the server is busy): the last answer serves, and the question stays out.
    if (xcb_poll_for_reply(pointer_->connection, *pointer_->pending, &reply, &error) == 0) {
      return last_pointer_;
    }
    pointer_->pending.reset();
    const auto* answer = static_cast<const xcb_query_pointer_reply_t*>(reply);
    last_pointer_ = answer != nullptr && answer->same_screen != 0
                        ? std::optional<ScreenPoint>(ScreenPoint{answer->root_x, answer->root_y})
                        : std::nullopt;
    std::free(reply);
    std::free(error);
  }
  pointer_->pending = xcb_query_pointer(pointer_->connection, pointer_->root).sequence;
  xcb_flush(pointer_->connection);
  return last_pointer_;
}

XDisplay* LinuxWindowStyles::display() {
  if (!opened_) {
    opened_ = true;
    display_ = open_display(display_name_);
  }
  return display_.get();
}

WindowHandle LinuxWindowStyles::top_level(WindowHandle native) {
  Display* connection = display();
  if (connection == nullptr) return native;
  return root_child_of(connection, native);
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
