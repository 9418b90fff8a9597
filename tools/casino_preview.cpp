// The practice casino in a desktop window of its own: no overlay, token, game or network.
// F8 folds and unfolds the window, Escape is the phone's Back. Run: tools/casino_preview
#include <algorithm>
#include <memory>

#include "casino/casino_app.h"
#include "casino/casino_draw.h"
#include "tk/interp.h"
#include "tk/widgets.h"

// Builds a root window with one canvas and a CasinoApp that draws on it through host callbacks.
// Those callbacks hold this function's locals by reference, so the locals must outlive the view;
// key presses, resizes and closing arrive as Tk events inside interp.run().
int main() {
  using namespace wendral;
  tk::Interp interp;
  tk::Toplevel root = tk::Toplevel::root(interp);
  root.set_title("Casino practice \u2014 F8 folds / unfolds");
  root.set_geometry("260x600");
  interp.call({"wm", "minsize", ".", 220, 480});
  const tk::Canvas canvas =
      tk::Canvas::create(interp, ".casino_preview", {"-bg", casino::BG, "-highlightthickness", 0});
  tk::pack(canvas, {"-fill", "both", "-expand", 1});

  bool full_mode = false;
  std::unique_ptr<casino::CasinoApp> view;
  const auto render = [&] {
    // The host receives this callback before view is assigned, so a call during construction draws
    // nothing.
    if (!view) return;
    const int width = std::max<int>(1, tk::winfo(interp, "width", canvas.path()).to_int());
    const int height = std::max<int>(1, tk::winfo(interp, "height", canvas.path()).to_int());
    view->show(canvas, width, height);
  };
  casino::CasinoHost host;
  host.interp = &interp;
  host.render = render;
  host.phone_home = [&] { view->open_page("lobby"); };
  host.map_available = [] { return true; };
  host.full_mode = [&] { return full_mode; };
  host.boot_active = [] { return false; };
  view = std::make_unique<casino::CasinoApp>(std::move(host));

  root.bind("<F8>", [&] {
    full_mode = !full_mode;
    root.set_geometry(full_mode ? "1100x850" : "260x600");
    // Tk may still report the old size here; the Configure event after the resize draws again at
    // the new one.
    render();
  });
  root.bind("<Escape>", [&] { view->back(); });
  canvas.bind("<Configure>", [&] { render(); });
  root.on_close([&] {
    // Closed first, while the canvas still exists: destroying "." takes the canvas with it.
    view->close();
    interp.call({"destroy", "."});
  });
  interp.run();
  view.reset();
  return 0;
}
