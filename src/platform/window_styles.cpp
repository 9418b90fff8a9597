#include "platform/window_styles.h"

#if !defined(_WIN32)
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace wendral::platform {

#if !defined(_WIN32)

struct LinuxWindowStyles::PointerQuery {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  // The sequence number of the pointer question out, if one is, and when the last one went out.
  std::optional<unsigned int> pending;
  std::chrono::steady_clock::time_point asked;
  // The question whose answer says the server has told which extensions it has, while it is out.
  std::optional<unsigned int> extensions_pending;
  // The code of XFixes' cursor-change event, once the server named it.
  std::optional<std::uint8_t> cursor_event;
  // The question for the displayed cursor's image out, and whether the cursor changed since it
  // went out.
  std::optional<unsigned int> image_pending;
  bool image_stale = false;
  bool cursor_shown = true;
  // XInput's version question out, its code once the server named it, and whether the server
  // tells of every move of the pointer (raw motion, whoever holds a grab: version 2.1 on).
  std::optional<unsigned int> input_version_pending;
  std::optional<std::uint8_t> input_opcode;
  bool hears_moves = false;
  // Whether the pointer moved since the last question went out.
  bool moved = true;

  PointerQuery() = default;
  PointerQuery(const PointerQuery&) = delete;
  PointerQuery& operator=(const PointerQuery&) = delete;
  ~PointerQuery() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

namespace {

constexpr int NO_DISPLAY_ERROR = 1;
constexpr std::string_view INPUT_EXTENSION = "XInputExtension";
// A pointer that hears of moves is still asked this often: a move by a program (a warp) is no
// move of the device, and the server tells of none.
constexpr auto ASK_ANYWAY = std::chrono::seconds(1);

// A server's answer as xcb hands it over, which free() releases.
using Reply = std::unique_ptr<void, decltype(&std::free)>;

// The server's answer to the question with `sequence`, taken when it is there: false while it
// is not (the question stays out). `reply` is then the answer, or null for an error.
bool take_reply(xcb_connection_t* connection, unsigned int sequence, Reply& reply) {
  void* answer = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (xcb_poll_for_reply(connection, sequence, &answer, &error) == 0) return false;
  std::free(error);
  reply.reset(answer);
  return true;
}

// A connection for pointer questions, or none when no display answers (the position then stays
// unknown). It asks at once for the extensions it uses; xcb keeps their answers, and the
// question sent after them tells when they are there, so that no later request waits for one.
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
  xcb_prefetch_extension_data(query->connection, &xcb_xfixes_id);
  xcb_prefetch_extension_data(query->connection, &xcb_input_id);
  query->extensions_pending =
      xcb_query_extension(query->connection, static_cast<std::uint16_t>(INPUT_EXTENSION.size()),
                          INPUT_EXTENSION.data())
          .sequence;
  xcb_flush(query->connection);
  return query;
}

void ask_cursor_image(LinuxWindowStyles::PointerQuery& query) {
  query.image_pending = xcb_xfixes_get_cursor_image(query.connection).sequence;
  query.image_stale = false;
}

// With the extensions' answers there: follows the displayed cursor (XFixes) and the device's
// moves (XInput 2), where the server has them.
void start_following(LinuxWindowStyles::PointerQuery& query) {
  xcb_connection_t* connection = query.connection;
  if (const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
      fixes != nullptr && fixes->present != 0) {
    query.cursor_event = fixes->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    // The server takes XFixes' requests only after the version; its answer is not needed.
    xcb_discard_reply(connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION,
                                                           XCB_XFIXES_MINOR_VERSION)
                                      .sequence);
    xcb_xfixes_select_cursor_input(connection, query.root,
                                   XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    ask_cursor_image(query);
  }
  if (const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection, &xcb_input_id);
      input != nullptr && input->present != 0) {
    query.input_opcode = input->major_opcode;
    query.input_version_pending = xcb_input_xi_query_version(connection, 2, 2).sequence;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_input_xi_select_events(connection, query.root, 1, &mask.head);
  }
}

// Takes in what the server said since the last call, and asks what is still to be asked.
// Returns true when a hidden cursor shows again.
bool take_in(LinuxWindowStyles::PointerQuery& query) {
  xcb_connection_t* connection = query.connection;
  Reply reply(nullptr, &std::free);
  if (query.extensions_pending) {
    if (!take_reply(connection, *query.extensions_pending, reply)) return false;
    query.extensions_pending.reset();
    start_following(query);
  }
  if (query.input_version_pending && take_reply(connection, *query.input_version_pending, reply)) {
    query.input_version_pending.reset();
    const auto* version = static_cast<const xcb_input_xi_query_version_reply_t*>(reply.get());
    query.hears_moves = version != nullptr &&
                        (version->major_version > 2 ||
                         (version->major_version == 2 && version->minor_version >= 1));
  }
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (query.cursor_event && type == *query.cursor_event) query.image_stale = true;
    if (type == XCB_GE_GENERIC && query.input_opcode &&
        reinterpret_cast<const xcb_ge_generic_event_t*>(event)->extension == *query.input_opcode) {
      query.moved = true;
    }
    std::free(event);
  }
  bool shows_again = false;
  if (query.image_pending && take_reply(connection, *query.image_pending, reply)) {
    query.image_pending.reset();
    const auto* image = static_cast<const xcb_xfixes_get_cursor_image_reply_t*>(reply.get());
    if (image != nullptr) {
      const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image);
      const int count = xcb_xfixes_get_cursor_image_cursor_image_length(image);
      const bool shown =
          std::any_of(pixels, pixels + count, [](std::uint32_t argb) { return (argb >> 24) != 0; });
      shows_again = shown && !query.cursor_shown;
      query.cursor_shown = shown;
    }
  }
  if (query.image_stale && !query.image_pending) ask_cursor_image(query);
  xcb_flush(connection);
  return shows_again;
}

}  // namespace

LinuxWindowStyles::LinuxWindowStyles(std::optional<std::string> display_name)
    : display_name_(std::move(display_name)) {}

LinuxWindowStyles::~LinuxWindowStyles() = default;

LinuxWindowStyles::PointerQuery* LinuxWindowStyles::pointer_query() {
  if (!pointer_opened_) {
    pointer_opened_ = true;
    pointer_ = open_pointer_query(display_name_);
  }
  if (!pointer_ || xcb_connection_has_error(pointer_->connection) != 0) return nullptr;
  return pointer_.get();
}

std::optional<bool> LinuxWindowStyles::cursor_showing() {
  PointerQuery* query = pointer_query();
  if (query == nullptr) return true;
  take_in_pointer_news(*query);
  news_taken_ = true;
  return query->cursor_shown;
}

void LinuxWindowStyles::take_in_pointer_news(PointerQuery& query) {
  if (!take_in(query)) return;
  // Nothing asked where the pointer is while it was hidden: an answer still out is old.
  if (query.pending) xcb_discard_reply(query.connection, *query.pending);
  query.pending.reset();
  query.moved = true;
  last_pointer_.reset();
}

std::optional<ScreenPoint> LinuxWindowStyles::pointer_position() {
  PointerQuery* query = pointer_query();
  if (query == nullptr) return last_pointer_;
  // Right after cursor_showing (the hover check asks both on every tick), what the connection
  // got is read already: reading again would be one more system call that finds nothing.
  if (!std::exchange(news_taken_, false)) take_in_pointer_news(*query);
  if (query->pending) {
    Reply reply(nullptr, &std::free);
    // Not there yet (the server is busy): the last answer serves, and the question stays out.
    if (!take_reply(query->connection, *query->pending, reply)) return last_pointer_;
    query->pending.reset();
    const auto* answer = static_cast<const xcb_query_pointer_reply_t*>(reply.get());
    last_pointer_ = answer != nullptr && answer->same_screen != 0
                        ? std::optional<ScreenPoint>(ScreenPoint{answer->root_x, answer->root_y})
                        : std::nullopt;
  }
  // A pointer that stood still since the last answer is where that answer says.
  const auto now = std::chrono::steady_clock::now();
  if (query->hears_moves && !query->moved && now - query->asked < ASK_ANYWAY) return last_pointer_;
  query->pending = xcb_query_pointer(query->connection, query->root).sequence;
  query->asked = now;
  query->moved = false;
  xcb_flush(query->connection);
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
