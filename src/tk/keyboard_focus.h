// Where the program's windows take the keyboard from other programs. Tk's `focus -force` moves
// the window system's focus to a window the window manager manages, and a click into one is the
// window manager's to judge; but Tk never gives the X focus to an override-redirect top-level (the
// phone, its popups), and no window manager does, so on X11 the keys typed into such a window
// would go to whatever program had them. A taker installed here (the platform layer's) is asked
// at each forced focus and at each mouse button press into a window that has been given one.
#pragma once

#include <cstdint>
#include <functional>

#include "tk/widgets.h"

namespace wendral::tk {

// Gives the keyboard to the top-level window holding the native window `window` (an X window id
// on X11); `time` is the server time of the input event that asks, 0 when none does. Reports a
// refusal by its own means (it never throws into Tk).
using KeyboardTaker = std::function<void(std::uintptr_t window, unsigned long time)>;

// Installs the interpreter's taker (null removes it). While one is installed:
// - `focus_force` calls it after Tk's own `focus -force`, for the widget's top-level; a top-level
//   whose mapping is still pending (a window just shown for the first time) is asked once it is
//   mapped;
// - a mouse button press into the main window, or into a top-level that `focus_force` has been
//   called for, calls it with the press's time (so a click into the phone takes the keyboard, as
//   a click activates a window on Windows; Tk's menus and drop-down lists never do).
void set_keyboard_taker(Interp& interp, KeyboardTaker taker);

// A mouse button press into `widget`'s top-level takes the keyboard from now on (the main window
// does from the start).
void take_keyboard_on_click(const Widget& widget);

// What `focus_force` does after Tk's focus: asks the taker, if there is one, for `widget`'s
// top-level now (or once it is mapped). For a page that took the keys from Tk (an embedded
// program's window) and must give them back to Tk's focus widget.
void take_keyboard(const Widget& widget, unsigned long time = 0);

// Takes the key and focus reports of `window`, an X window of the program's that is no Tk window
// (the platform layer's `WindowFocus::key_window`: a window the manager manages, on which the
// keys of the override-redirect top-levels rest while they hold them), as reports of the
// top-level the taker was asked for last that still shows (else `owner`'s, the top-level the
// window stands for): Tk's focus
// goes into that top-level as the X focus reaches `window`, leaves it as the focus leaves, and a
// typed key goes to Tk's focus widget, input methods, dead keys and compose included, as a key
// typed into that top-level. 0 takes none. A top-level asked for that goes (a popup) hands Tk's
// focus back to the one asked for before it while the keys rest on `window`.
void route_keys_from(const Widget& owner, std::uintptr_t window);

// Keeps a top-level above other programs' windows, given the native window (an X window id on
// X11) and whether to keep it; reports nothing back and never throws into Tk.
using TopmostKeeper = std::function<void(std::uintptr_t window, bool on)>;

// Installs the interpreter's keeper (null removes it). `Toplevel::set_topmost` asks it after
// Tk's own `wm attributes -topmost`, which on X11 only sets a property that no window manager
// reads for an override-redirect top-level (the phone and its popups).
void set_topmost_keeper(Interp& interp, TopmostKeeper keeper);

// What `Toplevel::set_topmost` does after Tk's attribute: asks the keeper, if there is one.
void keep_topmost(const Toplevel& window, bool on);

}  // namespace wendral::tk
