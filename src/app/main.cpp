// Program entry point: creates the Tk root window and runs the main loop until it closes.
#include <cstdio>
#include <exception>

#include "core/app_info.h"
#include "tk/interp.h"
#include "tk/widgets.h"

int main() {
  using namespace wendral;
  try {
    tk::Interp interp;
    const tk::Toplevel root = tk::Toplevel::root(interp);
    root.set_title(core::app_info::APP_NAME);
    root.on_close([&interp] { tk::destroy(interp, "."); });
    interp.run();
    interp.cancel_all();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "wendral: %s\n", error.what());
    return 1;
  }
  return 0;
}
