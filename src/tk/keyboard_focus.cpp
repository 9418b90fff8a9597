#include "tk/keyboard_focus.h"

#include <tk.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tk/interp_data.h"

namespace wendral::tk {

namespace {

constexpr const char* STATE_KEY = "wendral::keyboard_taker";
constexpr const char* KEEPER_KEY = "wendral::topmost_keeper";

struct KeeperState {
  TopmostKeeper keeper;
};

struct TakerState;

// A top-level whose forced focus waits for its mapping.
struct PendingMap {
  TakerState* state = nullptr;
  Tk_Window window = nullptr;
};

struct TakerState {
  Tcl_Interp* interp = nullptr;
  KeyboardTaker taker;
  bool handler_installed = false;
  // Top-levels a click into which takes the keyboard, by path.
  std::set<std::string> click_windows{"."};
  std::vector<std::unique_ptr<PendingMap>> pending;
  // The window whose key and focus reports are the program's (`route_keys_from`), whether the X
  // focus is on it as its reports tell, and the top-levels the taker was asked for, by path, the
  // last one asked last.
  Window key_window = None;
  std::string key_window_owner = ".";
  bool key_window_focused = false;
  std::vector<std::string> asked;

  TakerState() = default;
  TakerState(TakerState&& other) noexcept
      : interp(other.interp),
        taker(std::move(other.taker)),
        handler_installed(std::exchange(other.handler_installed, false)),
        click_windows(std::move(other.click_windows)),
        pending(std::move(other.pending)),
        key_window(other.key_window),
        key_window_owner(std::move(other.key_window_owner)),
        key_window_focused(other.key_window_focused),
        asked(std::move(other.asked)) {}
  TakerState(const TakerState&) = delete;
  TakerState& operator=(const TakerState&) = delete;
  TakerState& operator=(TakerState&&) = delete;
  ~TakerState();
};

void note_asked(TakerState& state, Tk_Window top);

void ask(TakerState& state, Tk_Window top, unsigned long time) {
  if (!state.taker || top == nullptr || Tk_WindowId(top) == None) return;
  note_asked(state, top);
  const std::uintptr_t window = Tk_WindowId(top);
  try {
    state.taker(window, time);
  } catch (...) {
    // The taker reports its own failures; nothing may unwind into Tk.
  }
}

Tk_Window top_level_of(Tk_Window window) {
  while (window != nullptr && !Tk_IsTopLevel(window)) window = Tk_Parent(window);
  return window;
}

void map_event(ClientData data, XEvent* event);

void drop_pending(PendingMap* pending) {
  Tk_DeleteEventHandler(pending->window, StructureNotifyMask, map_event, pending);
  std::erase_if(pending->state->pending,
                [pending](const auto& held) { return held.get() == pending; });
}

void map_event(ClientData data, XEvent* event) {
  auto* pending = static_cast<PendingMap*>(data);
  if (event->type == MapNotify) {
    TakerState* state = pending->state;
    const Tk_Window window = pending->window;
    drop_pending(pending);
    ask(*state, window, 0);
  } else if (event->type == DestroyNotify) {
    drop_pending(pending);
  }
}

// A press into one of the program's windows that takes clicks (the press reached it, so it does).
int button_event(ClientData data, XEvent* event) {
  if (event->type != ButtonPress) return 0;
  auto* state = static_cast<TakerState*>(data);
  const Tk_Window main = Tk_MainWindow(state->interp);
  if (main == nullptr || event->xany.display != Tk_Display(main)) return 0;
  const Tk_Window top = top_level_of(Tk_IdToWindow(event->xany.display, event->xany.window));
  if (top == nullptr || Tk_PathName(top) == nullptr ||
      !state->click_windows.contains(Tk_PathName(top))) {
    return 0;
  }
  ask(*state, top, event->xbutton.time);
  return 0;  // Tk handles the press as always
}

// The top-level whose reports the key window's are: the last one asked for that shows, else the
// one the key window stands for.
Tk_Window routed_top_level(const TakerState& state) {
  const Tk_Window main = Tk_MainWindow(state.interp);
  if (main == nullptr) return nullptr;
  for (auto path = state.asked.rbegin(); path != state.asked.rend(); ++path) {
    const Tk_Window top = Tk_NameToWindow(state.interp, path->c_str(), main);
    // A top-level a window manager manages takes its keys itself.
    if (top != nullptr && Tk_IsMapped(top) && Tk_Attributes(top)->override_redirect) return top;
  }
  const Tk_Window owner = Tk_NameToWindow(state.interp, state.key_window_owner.c_str(), main);
  Tcl_ResetResult(state.interp);  // a path that is gone left its error
  return owner != nullptr ? top_level_of(owner) : main;
}

// The X window Tk gave the top-level's window manager: its wrapper, the inner window's parent.
Window wrapper_of(Tk_Window top) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (Tk_WindowId(top) == None ||
      XQueryTree(Tk_Display(top), Tk_WindowId(top), &root, &parent, &children, &count) == 0) {
    return None;
  }
  if (children != nullptr) XFree(children);
  return parent;
}

// The key window's reports as the routed top-level's: a focus report as its wrapper's (where Tk
// moves its focus between the program's top-levels), a key as its own (Tk hands it to its focus
// widget; the input method has filtered it already, for that widget, as it came in).
int key_window_event(ClientData data, XEvent* event) {
  auto* state = static_cast<TakerState*>(data);
  if (state->key_window == None) return 0;
  if (event->xany.window != state->key_window) {
    // A window manager runs, and moves the keys: Tk takes none from the pointer (the focus a
    // grab of the root window, a switcher's, gives the windows under the pointer), which it would
    // give back to the pointer (PointerRoot) as the pointer leaves the top-level.
    if ((event->type == FocusIn || event->type == FocusOut) &&
        event->xfocus.detail == NotifyPointer) {
      return 1;
    }
    if (event->type == EnterNotify || event->type == LeaveNotify) event->xcrossing.focus = False;
    return 0;
  }
  const Tk_Window main = Tk_MainWindow(state->interp);
  if (main == nullptr || event->xany.display != Tk_Display(main)) return 0;
  const Tk_Window top = routed_top_level(*state);
  if (top == nullptr) return 1;
  switch (event->type) {
    case FocusIn:
    case FocusOut: {
      // Only the keys' own arrival and going: passing through on the way to another window, or
      // to the pointer, tells Tk nothing (and a pointer's focus Tk would hand back to the pointer
      // as it leaves the top-level).
      const int detail = event->xfocus.detail;
      if (detail == NotifyVirtual || detail == NotifyNonlinearVirtual || detail == NotifyPointer ||
          detail == NotifyPointerRoot || detail == NotifyInferior) {
        return 1;
      }
      state->key_window_focused = event->type == FocusIn;
      const Window wrapper = wrapper_of(top);
      if (wrapper == None) return 1;
      event->xfocus.window = wrapper;
      return 0;
    }
    case KeyPress:
    case KeyRelease:
      event->xkey.window = Tk_WindowId(top);
      return 0;
    default:
      return 1;
  }
}

// Tk's focus back into the top-level asked for before a popup that went, while the keys rest on
// the key window.
void refocus_routed(ClientData data) {
  auto* state = static_cast<TakerState*>(data);
  if (!state->key_window_focused) return;
  const Tk_Window top = routed_top_level(*state);
  if (top == nullptr) return;
  Tcl_Obj* last[] = {Tcl_NewStringObj("focus", -1), Tcl_NewStringObj("-lastfor", -1),
                     Tcl_NewStringObj(Tk_PathName(top), -1)};
  for (Tcl_Obj* word : last) Tcl_IncrRefCount(word);
  if (Tcl_EvalObjv(state->interp, 3, last, TCL_EVAL_GLOBAL) == TCL_OK) {
    Tcl_Obj* force[] = {Tcl_NewStringObj("focus", -1), Tcl_NewStringObj("-force", -1),
                        Tcl_GetObjResult(state->interp)};
    for (Tcl_Obj* word : force) Tcl_IncrRefCount(word);
    Tcl_EvalObjv(state->interp, 3, force, TCL_EVAL_GLOBAL);
    for (Tcl_Obj* word : force) Tcl_DecrRefCount(word);
  }
  for (Tcl_Obj* word : last) Tcl_DecrRefCount(word);
  Tcl_ResetResult(state->interp);
}

void asked_top_level_event(ClientData data, XEvent* event) {
  if (event->type != UnmapNotify && event->type != DestroyNotify) return;
  auto* state = static_cast<TakerState*>(data);
  Tcl_CancelIdleCall(refocus_routed, state);
  Tcl_DoWhenIdle(refocus_routed, state);
}

void note_asked(TakerState& state, Tk_Window top) {
  const std::string path = Tk_PathName(top);
  // Top-levels gone since (each pick's picker has a name of its own) are forgotten.
  const Tk_Window main = Tk_MainWindow(state.interp);
  std::erase_if(state.asked, [&](const std::string& asked) {
    return asked != path && Tk_NameToWindow(state.interp, asked.c_str(), main) == nullptr;
  });
  Tcl_ResetResult(state.interp);  // a path that is gone left its error
  const bool known = std::erase(state.asked, path) > 0;
  state.asked.push_back(path);
  if (!known) Tk_CreateEventHandler(top, StructureNotifyMask, asked_top_level_event, &state);
}

TakerState::~TakerState() {
  if (handler_installed) {
    Tk_DeleteGenericHandler(button_event, this);
    Tk_DeleteGenericHandler(key_window_event, this);
  }
  Tcl_CancelIdleCall(refocus_routed, this);
  if (interp != nullptr && Tk_MainWindow(interp) != nullptr) {
    const Tk_Window main = Tk_MainWindow(interp);
    for (const std::string& path : asked) {
      if (const Tk_Window top = Tk_NameToWindow(interp, path.c_str(), main); top != nullptr) {
        Tk_DeleteEventHandler(top, StructureNotifyMask, asked_top_level_event, this);
      }
    }
  }
  while (!pending.empty()) drop_pending(pending.back().get());
}

TakerState& taker_state(Tcl_Interp* interp) {
  TakerState& state = interp_data<TakerState>(interp, STATE_KEY, [] { return TakerState{}; });
  state.interp = interp;
  return state;
}

}  // namespace

void set_keyboard_taker(Interp& interp, KeyboardTaker taker) {
  interp.check_thread();
  TakerState& state = taker_state(interp.raw());
  state.taker = std::move(taker);
  // Without a taker no window of the program's rests its keys anywhere else.
  if (!state.taker) state.key_window = None;
  if (state.taker && !state.handler_installed) {
    Tk_CreateGenericHandler(button_event, &state);
    Tk_CreateGenericHandler(key_window_event, &state);
    state.handler_installed = true;
  }
}

void route_keys_from(const Widget& owner, std::uintptr_t window) {
  Interp& interp = owner.interp();
  interp.check_thread();
  TakerState& state = taker_state(interp.raw());
  state.key_window_owner = owner.path();
  if (state.key_window == window) return;
  state.key_window = window;
  state.key_window_focused = false;
  const Tk_Window main = Tk_MainWindow(interp.raw());
  if (window == None || main == nullptr) return;
  // Any client may ask for a window's keys and focus changes; a window already gone is none.
  Tk_ErrorHandler errors = Tk_CreateErrorHandler(Tk_Display(main), -1, -1, -1, nullptr, nullptr);
  XSelectInput(Tk_Display(main), window, KeyPressMask | KeyReleaseMask | FocusChangeMask);
  Tk_DeleteErrorHandler(errors);
  XFlush(Tk_Display(main));
}

void take_keyboard_on_click(const Widget& widget) {
  Interp& interp = widget.interp();
  interp.check_thread();
  const Tk_Window main = Tk_MainWindow(interp.raw());
  if (main == nullptr) return;
  const Tk_Window top = top_level_of(Tk_NameToWindow(interp.raw(), widget.path().c_str(), main));
  if (top != nullptr) taker_state(interp.raw()).click_windows.insert(Tk_PathName(top));
}

void take_keyboard(const Widget& widget, unsigned long time) {
  Interp& interp = widget.interp();
  interp.check_thread();
  TakerState* state = find_interp_data<TakerState>(interp.raw(), STATE_KEY);
  if (state == nullptr || !state->taker) return;
  const Tk_Window main = Tk_MainWindow(interp.raw());
  if (main == nullptr) return;
  const Tk_Window top = top_level_of(Tk_NameToWindow(interp.raw(), widget.path().c_str(), main));
  if (top == nullptr) return;
  state->click_windows.insert(Tk_PathName(top));
  if (!Tk_IsMapped(top) && interp.call({"wm", "state", Tk_PathName(top)}).to_string() == "normal") {
    // Shown, but Tk maps a new top-level only at its next idle moment.
    for (const auto& pending : state->pending) {
      if (pending->window == top) return;
    }
    auto& pending = state->pending.emplace_back(std::make_unique<PendingMap>(state, top));
    Tk_CreateEventHandler(top, StructureNotifyMask, map_event, pending.get());
    return;
  }
  Tk_MakeWindowExist(top);
  ask(*state, top, time);
}

void set_topmost_keeper(Interp& interp, TopmostKeeper keeper) {
  interp.check_thread();
  interp_data<KeeperState>(interp.raw(), KEEPER_KEY, [] { return KeeperState{}; }).keeper =
      std::move(keeper);
}

void keep_topmost(const Toplevel& window, bool on) {
  Interp& interp = window.interp();
  interp.check_thread();
  const KeeperState* state = find_interp_data<KeeperState>(interp.raw(), KEEPER_KEY);
  if (state == nullptr || !state->keeper) return;
  const Tk_Window main = Tk_MainWindow(interp.raw());
  if (main == nullptr) return;
  const Tk_Window top = Tk_NameToWindow(interp.raw(), window.path().c_str(), main);
  if (top == nullptr) return;
  // The keeper learns the top-level X window once it is mapped; the id is known from now on.
  Tk_MakeWindowExist(top);
  try {
    state->keeper(Tk_WindowId(top), on);
  } catch (...) {
    // The keeper reports its own failures; nothing may unwind into Tk.
  }
}

}  // namespace wendral::tk
