// Mouse pass-through of the folded phone: whether it should let clicks through to the game now,
// switching the window between the passive (click-through, never activated) and the active form
// while always keeping its taskbar button, and whether a visible pointer hovers the passive phone.
#pragma once

#include <optional>

#include "platform/window_styles.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::phone {

// The style bits that make up pass-through (the style names are in platform::window_style).
inline constexpr long long INPUT_BITS =
    platform::window_style::TRANSPARENT | platform::window_style::NOACTIVATE;

// The seven states that decide pass-through, filled by whoever asks (the host, the ride app) from
// what it knows; the defaults are those of a host that has none of them.
struct PassThroughState {
  bool folded_click_through = true;   // the user's setting
  bool phone_interaction = false;     // the user made the folded phone take clicks
  bool full_mode = false;             // unfolded
  bool map_opening = false;           // the unfolded map is being opened
  bool placement = false;             // a placement pick runs
  bool sign_in_pending = false;       // a sign-in page that is enabled and not authorized
  bool usage_guide_required = false;  // the start-up acknowledgement is still open
};

bool wants_pass_through(const PassThroughState& state);

class PhoneInput {
 public:
  PhoneInput(tk::Interp& interp, const tk::Toplevel& root, platform::WindowStyles& styles);

  // Switches the phone's top-level window to the requested form; writes only when the style must
  // change. Throws platform::SystemCallError when the style cannot be written (the window is
  // shown again first and the form stays the previous one).
  void apply(bool passive);
  // True while the passive phone is viewable and a showing pointer lies on it.
  // Reads the pointer through the styles, so it never waits on the window system.
  bool hovering();
  bool passive() const { return passive_; }

 private:
  platform::WindowHandle native_window();
  platform::WindowHandle top_level();

  tk::Interp& interp_;
  tk::Toplevel root_;
  platform::WindowStyles& styles_;
  platform::WindowHandle window_ = 0;
  platform::WindowHandle native_ = 0;
  bool native_mapped_ = false;  // native_ is the window of a mapped phone: it stays
  platform::WindowHandle top_level_ = 0;
  bool learnt_mapped_ = false;
  long long original_ = 0;
  bool passive_ = false;
};

}  // namespace wendral::phone
