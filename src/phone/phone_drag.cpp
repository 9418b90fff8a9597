/*
 * Turns pointer events on the phone's frame canvas into window moves. A press on the strip records
 * where pointer and window stood, motions place the window relative to that record, and a release
 * clears it and reports the last rectangle. The record doubles as the active flag, so a motion or
 * release without an accepted press lets event handling proceed.
 */
#include "phone/phone_drag.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace wendral::phone {

namespace {
// Pixels along the larger axis: an offset of (2, 2) still counts as a click, (3, 0) starts the
// move.
constexpr int DEAD_ZONE = 3;
constexpr std::array<std::string_view, 3> CHROME_TAGS{"phone_home", "phone_notifications",
                                                      "phone_radio"};

int winfo_int(tk::Interp& interp, std::string_view what, std::string_view path) {
  return static_cast<int>(tk::winfo(interp, what, path).to_int());
}
}  // namespace

PhoneWindowDrag::PhoneWindowDrag(tk::Interp& interp, const tk::Toplevel& root, PhoneShell& shell,
                                 CommitFn on_commit, PlaceFn place_window,
                                 DesktopFn virtual_desktop, CanDragFn can_drag)
    : interp_(interp),
      root_(root),
      shell_(shell),
      canvas_(shell.frame_canvas()),
      on_commit_(std::move(on_commit)),
      place_window_(std::move(place_window)),
      virtual_desktop_(std::move(virtual_desktop)),
      can_drag_(std::move(can_drag)) {
  // The handlers capture this, so the object must outlive event delivery on the canvas.
  const std::string& path = canvas_.path();
  interp_.bind_add(path, "<ButtonPress-1>", [this](const tk::Event& e) { return start(e); });
  interp_.bind_add(path, "<B1-Motion>", [this](const tk::Event& e) { return motion(e); });
  interp_.bind_add(path, "<ButtonRelease-1>", [this] { return finish(); });
  interp_.bind_add(path, "<Motion>", [this](const tk::Event& e) { return hover(e); });
  interp_.bind_add(path, "<Leave>", [this] { leave(); });
}

// The strip ends where the screen begins at the present window size; y equal to top is already off
// it. Canvas coordinates are compared with the root's size, which relies on the canvas starting at
// the window's top-left corner.
bool PhoneWindowDrag::on_strip(const tk::Event& event) const {
  const int width = winfo_int(interp_, "width", root_.path());
  const int height = winfo_int(interp_, "height", root_.path());
  const int top = screen_rectangle(width, height, shell_.expanded()).y;
  return event.x >= 0 && event.x < width && event.y >= 0 && event.y < top;
}

bool PhoneWindowDrag::action_at_pointer() const {
  // Tk keeps the tag "current" on the topmost item under the pointer; with no item there the
  // answer is false.
  for (const tk::ItemId item : canvas_.find_withtag("current")) {
    for (const std::string& tag : canvas_.gettags(item)) {
      if (std::find(CHROME_TAGS.begin(), CHROME_TAGS.end(), tag) != CHROME_TAGS.end()) return true;
    }
  }
  return false;
}

void PhoneWindowDrag::set_cursor(std::string_view cursor) const {
  canvas_.configure({"-cursor", cursor});
}

tk::Flow PhoneWindowDrag::start(const tk::Event& event) {
  if (!allowed() || !on_strip(event) || action_at_pointer() || shell_.chrome_action_pressed()) {
    return tk::Flow::proceed;
  }
  const std::string& path = root_.path();
  // Screen coordinates, because canvas coordinates would shift as the window moves under the
  // pointer.
  origin_ = Origin{event.x_root,
                   event.y_root,
                   winfo_int(interp_, "rootx", path),
                   winfo_int(interp_, "rooty", path),
                   winfo_int(interp_, "width", path),
                   winfo_int(interp_, "height", path)};
  rectangle_.reset();
  moved_ = false;
  set_cursor("fleur");
  return tk::Flow::stop;
}

tk::Flow PhoneWindowDrag::motion(const tk::Event& event) {
  if (!origin_) return tk::Flow::proceed;
  // Permission lost in mid-drag ends it like a release, committing what was moved so far.
  if (!allowed()) return finish();
  const Origin origin = *origin_;
  const int dx = event.x_root - origin.mouse_x;
  const int dy = event.y_root - origin.mouse_y;
  // The dead zone holds only until the window has moved; after that, small offsets are followed
  // exactly.
  if (!moved_ && std::max(std::abs(dx), std::abs(dy)) < DEAD_ZONE) return tk::Flow::stop;
  const platform::Rect desktop = virtual_desktop_();
  // On a desktop at x -1920, 3840 wide, a 300-wide window stays within -1920..1620. A window wider
  // than the desktop is pinned to its left edge.
  const int x = std::min(std::max(desktop.x, origin.x + dx),
                         desktop.x + std::max(0, desktop.width - origin.width));
  const int y = std::min(std::max(desktop.y, origin.y + dy),
                         desktop.y + std::max(0, desktop.height - origin.height));
  const platform::Rect rectangle{x, y, origin.width, origin.height};
  if (rectangle != rectangle_) {
    place_window_(rectangle);
    rectangle_ = rectangle;
    // Recomputed on each placement, so a window brought back to its starting point commits
    // nothing.
    moved_ = x != origin.x || y != origin.y;
  }
  return tk::Flow::stop;
}

tk::Flow PhoneWindowDrag::finish() {
  const bool was_active = active();
  // Read before the resets; the callback runs last and finds the drag already over.
  const std::optional<platform::Rect> commit = moved_ ? rectangle_ : std::nullopt;
  origin_.reset();
  rectangle_.reset();
  moved_ = false;
  shell_.set_chrome_action_pressed(false);
  set_cursor("");
  if (commit && on_commit_) on_commit_(*commit);
  return was_active ? tk::Flow::stop : tk::Flow::proceed;
}

tk::Flow PhoneWindowDrag::hover(const tk::Event& event) {
  if (active()) return tk::Flow::proceed;
  if (action_at_pointer()) {
    set_cursor("hand2");
  } else if (allowed() && on_strip(event)) {
    set_cursor("fleur");
  } else {
    set_cursor("");
  }
  return tk::Flow::proceed;
}

void PhoneWindowDrag::leave() {
  if (!active()) set_cursor("");
}

}  // namespace wendral::phone
