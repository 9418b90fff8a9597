#include "tk/keyboard_focus.h"

#include <tk.h>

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

  TakerState() = default;
  TakerState(TakerState&& other) noexcept
      : interp(other.interp),
        taker(std::move(other.taker)),
        handler_installed(std::exchange(other.handler_installed, false)),
        click_windows(std::move(other.click_windows)),
        pending(std::move(other.pending)) {}
  TakerState(const TakerState&) = delete;
  TakerState& operator=(const TakerState&) = delete;
  TakerState& operator=(TakerState&&) = delete;
  ~TakerState();
};

void ask(const TakerState& state, std::uintptr_t window, unsigned long time) {
  if (!state.taker || window == 0) return;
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
    ask(*state, Tk_WindowId(window), 0);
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
  ask(*state, Tk_WindowId(top), event->xbutton.time);
  return 0;  // Tk handles the press as always
}

TakerState::~TakerState() {
  if (handler_installed) Tk_DeleteGenericHandler(button_event, this);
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
  if (state.taker && !state.handler_installed) {
    Tk_CreateGenericHandler(button_event, &state);
    state.handler_installed = true;
  }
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
  ask(*state, Tk_WindowId(top), time);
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
