// Tk resources (fonts, colours) kept allocated while an interpreter's main window lives.
#pragma once

#include <string>
#include <unordered_map>

#include <tk.h>

namespace wendral::tk {

// Tk frees a font or colour with its last user, and the next use resolves it again (fontconfig, a
// round trip to the X server); pages that redraw delete and recreate their items, so what they
// use is held here by name. Kept as the interpreter's associated data under a key of the user's;
// released when the main window is destroyed or replaced, or the interpreter is deleted.
// `Release` is a stateless callable that frees one resource.
template <class Resource, class Release>
struct HeldResources {
  Tk_Window window = nullptr;
  std::unordered_map<std::string, Resource> items;

  // The interpreter's held resources, tied to its main window now; none without a main window.
  static HeldResources* of(Tcl_Interp* raw, const char* key) {
    Tk_Window main = Tk_MainWindow(raw);
    if (main == nullptr) return nullptr;
    auto* held = static_cast<HeldResources*>(Tcl_GetAssocData(raw, key, nullptr));
    if (held == nullptr) {
      held = new HeldResources;  // the interpreter owns it: forget() deletes it
      Tcl_SetAssocData(raw, key, forget, held);
    }
    if (held->window != main) {
      held->detach();
      held->window = main;
      Tk_CreateEventHandler(main, StructureNotifyMask, on_main_window_event, held);
    }
    return held;
  }

  // What the interpreter holds, without making anything; none when it holds nothing yet.
  static const HeldResources* find(Tcl_Interp* raw, const char* key) {
    return static_cast<const HeldResources*>(Tcl_GetAssocData(raw, key, nullptr));
  }

 private:
  void release() {
    for (const auto& [name, resource] : items) Release{}(resource);
    items.clear();
    window = nullptr;
  }

  void detach() {
    if (window == nullptr) return;
    Tk_DeleteEventHandler(window, StructureNotifyMask, on_main_window_event, this);
    release();
  }

  // A destroyed window's handlers go with it: only the resources are released.
  static void on_main_window_event(ClientData data, XEvent* event) {
    if (event->type == DestroyNotify) static_cast<HeldResources*>(data)->release();
  }

  static void forget(ClientData data, Tcl_Interp*) {
    auto* held = static_cast<HeldResources*>(data);
    held->detach();
    delete held;
  }
};

}  // namespace wendral::tk
