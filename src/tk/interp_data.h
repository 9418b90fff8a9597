// State kept with an interpreter: made on first use, deleted with the interpreter.
#pragma once

#include <tk.h>

namespace wendral::tk {

// The interpreter's object under `key`, made from make() (returning a T) the first time it is
// asked for.
template <class T, class Make>
T& interp_data(Tcl_Interp* interp, const char* key, Make make) {
  if (void* known = Tcl_GetAssocData(interp, key, nullptr)) return *static_cast<T*>(known);
  auto* made = new T(make());  // the interpreter owns it: the delete proc frees it
  Tcl_SetAssocData(
      interp, key, [](ClientData data, Tcl_Interp*) { delete static_cast<T*>(data); }, made);
  return *made;
}

// The interpreter's object under `key`, none before it was made.
template <class T>
T* find_interp_data(Tcl_Interp* interp, const char* key) {
  return static_cast<T*>(Tcl_GetAssocData(interp, key, nullptr));
}

}  // namespace wendral::tk
