// The Tk window behind a widget path, for the binding's own code that reads Tk's records or the
// window's X resources directly.
#pragma once

#include <tk.h>

#include <string>

#include "tk/interp.h"

namespace wendral::tk {

// The Tk window at `path` in `interp`'s application; none when there is none (Tk then leaves its
// "bad window path name" message as the interpreter's result).
Tk_Window find_window(Interp& interp, const std::string& path);

}  // namespace wendral::tk
