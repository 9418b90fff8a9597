#include "tk/tk_window.h"

namespace wendral::tk {

Tk_Window find_window(Interp& interp, const std::string& path) {
  const Tk_Window main = Tk_MainWindow(interp.raw());
  return main == nullptr ? nullptr : Tk_NameToWindow(interp.raw(), path.c_str(), main);
}

}  // namespace wendral::tk
