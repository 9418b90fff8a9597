#include "phone/phone_input.h"

#include <string>

#include "platform/os_error.h"

namespace wendral::phone {

using platform::window_style::APPWINDOW;
using platform::window_style::LAYERED;
using platform::window_style::TOOLWINDOW;

bool wants_pass_through(const PassThroughState& state) {
  return state.folded_click_through && !state.phone_interaction && !state.full_mode &&
         !state.map_opening && !state.placement && !state.sign_in_pending &&
         !state.usage_guide_required;
}

PhoneInput::PhoneInput(tk::Interp& interp, const tk::Toplevel& root, platform::WindowStyles& styles)
    : interp_(interp), root_(root), styles_(styles) {}

platform::WindowHandle PhoneInput::native_window() {
  // On X11 the window to restyle is Tk's wrapper (`wm frame`), which holds the phone's content.
  const std::string id = interp_.is_x11() ? interp_.call({"wm", "frame", root_.path()}).to_string()
                                          : tk::winfo(interp_, "id", root_.path()).to_string();
  try {
    return static_cast<platform::WindowHandle>(std::stoull(id, nullptr, 0));
  } catch (const std::exception&) {
    return 0;
  }
}

platform::WindowHandle PhoneInput::top_level() {
  const bool mapped = tk::is_mapped(interp_, root_.path());
  // Tk makes a top-level's wrapper at its first mapping, and the wrapper lasts as long as the
  // top-level: asked for until it has been seen mapped, not on every tick.
  const platform::WindowHandle native = native_mapped_ ? native_ : native_window();
  if (mapped && native != 0) native_mapped_ = true;
  // The window system's top-level changes only when the window is mapped (a window manager
  // reparents it then): it is learnt once for each mapping, never on every tick.
  if (native != native_ || top_level_ == 0 || (mapped && !learnt_mapped_)) {
    native_ = native;
    top_level_ = native == 0 ? 0 : styles_.top_level(native);
    learnt_mapped_ = mapped;
  }
  if (!mapped) learnt_mapped_ = false;
  return top_level_;
}

void PhoneInput::apply(bool passive) {
  const platform::WindowHandle window = top_level();
  if (window == 0) return;
  const long long current = styles_.style(window);
  if (window != window_) {
    window_ = window;
    original_ = current & INPUT_BITS;
  }
  long long target = passive ? current | LAYERED | INPUT_BITS : (current & ~INPUT_BITS) | original_;
  target = (target | APPWINDOW) & ~TOOLWINDOW;
  if (target == current) {
    passive_ = passive;
    return;
  }
  const bool taskbar_change = ((target ^ current) & (APPWINDOW | TOOLWINDOW)) != 0;
  const bool visible = taskbar_change && styles_.visible(window);
  const bool minimized = visible && styles_.minimized(window);
  if (visible) styles_.show(window, platform::ShowCommand::hide);
  styles_.clear_last_error();
  const long long previous = styles_.set_style(window, target);
  const int error = styles_.last_error();
  if (visible) {
    styles_.show(window, minimized ? platform::ShowCommand::show_minimized_no_activate
                                   : platform::ShowCommand::show_no_activate);
  }
  if (previous == 0 && error != 0) {
    throw platform::SystemCallError(error, styles_.error_text(error));
  }
  passive_ = passive;
}

bool PhoneInput::hovering() {
  // Asked first on every tick: it also takes in what the system said of the cursor meanwhile.
  const std::optional<bool> showing = styles_.cursor_showing();
  // Tk's own records, not `winfo` commands.
  if (!passive_ || !tk::is_viewable(interp_, root_.path())) return false;
  if (!showing || !*showing) return false;
  const std::optional<platform::ScreenPoint> pointer = styles_.pointer_position();
  if (!pointer) return false;
  const tk::ScreenArea area = tk::screen_area(interp_, root_.path());
  return area.left <= pointer->x && pointer->x < area.left + area.width && area.top <= pointer->y &&
         pointer->y < area.top + area.height;
}

}  // namespace wendral::phone
