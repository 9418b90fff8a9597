// Moves the borderless phone window by the strip of the frame above its screen: never from the map
// (a canvas of its own), never from the chrome buttons. The window follows the pointer at once,
// held on the virtual desktop; a release after a real move hands the rectangle to the owner.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "phone/phone_shell.h"
#include "platform/rect.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::phone {

class PhoneWindowDrag {
 public:
  using CommitFn = std::function<void(const platform::Rect& rectangle)>;
  using CanDragFn = std::function<bool()>;
  // Window placement of the overlay controls, handed in so the phone stays below them.
  using PlaceFn = std::function<void(const platform::Rect& rectangle)>;
  using DesktopFn = std::function<platform::Rect()>;

  // Adds its handlers beside the frame canvas's existing bindings. `can_drag` answers true when
  // not given.
  PhoneWindowDrag(tk::Interp& interp, const tk::Toplevel& root, PhoneShell& shell,
                  CommitFn on_commit, PlaceFn place_window, DesktopFn virtual_desktop,
                  CanDragFn can_drag = {});
  PhoneWindowDrag(const PhoneWindowDrag&) = delete;
  PhoneWindowDrag& operator=(const PhoneWindowDrag&) = delete;

  tk::Flow start(const tk::Event& event);
  tk::Flow motion(const tk::Event& event);
  // Ends any drag (owners call it without an event); commits the rectangle of a real move.
  tk::Flow finish();
  tk::Flow hover(const tk::Event& event);
  void leave();

  bool active() const { return origin_.has_value(); }
  bool moved() const { return moved_; }

 private:
  struct Origin {
    int mouse_x, mouse_y, x, y, width, height;
  };
  bool on_strip(const tk::Event& event) const;
  bool action_at_pointer() const;
  bool allowed() const { return !can_drag_ || can_drag_(); }
  void set_cursor(std::string_view cursor) const;

  tk::Interp& interp_;
  tk::Toplevel root_;
  PhoneShell& shell_;
  tk::Canvas canvas_;
  CommitFn on_commit_;
  PlaceFn place_window_;
  DesktopFn virtual_desktop_;
  CanDragFn can_drag_;
  std::optional<Origin> origin_;
  std::optional<platform::Rect> rectangle_;
  bool moved_ = false;
};

}  // namespace wendral::phone
