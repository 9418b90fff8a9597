#include "tk/menu_keys.h"

#include <utility>

#if !defined(_WIN32)
#include <X11/keysym.h>
#endif

#include "tk/tk_window.h"

namespace wendral::tk {

#if !defined(_WIN32)

struct EscapeCloser::Watch {
  Interp* interp = nullptr;
  Display* display = nullptr;
  Window window = 0;
  // Shared with a close that waits for the idle moment, which the closer may not outlive.
  std::shared_ptr<std::function<void()>> close;
};

namespace {

// The keyboard grab reports every key to the grabbing window, the menu itself.
int escape_event(ClientData data, XEvent* event) {
  const auto* watch = static_cast<const EscapeCloser::Watch*>(data);
  if (event->type != KeyPress || event->xany.display != watch->display ||
      event->xkey.window != watch->window || XLookupKeysym(&event->xkey, 0) != XK_Escape) {
    return 0;
  }
  watch->interp->after_idle([close = std::weak_ptr(watch->close)] {
    if (const auto alive = close.lock(); alive && *alive) (*alive)();
  });
  return 1;  // handled: Tk would only drop it
}

}  // namespace

EscapeCloser::EscapeCloser(const Widget& menu, std::function<void()> close)
    : watch_(std::make_unique<Watch>()) {
  Interp& interp = menu.interp();
  interp.check_thread();
  if (!interp.is_x11()) return;
  const Tk_Window window = find_window(interp, menu.path());
  if (window == nullptr) return;
  Tk_MakeWindowExist(window);
  watch_->interp = &interp;
  watch_->display = Tk_Display(window);
  watch_->window = Tk_WindowId(window);
  watch_->close = std::make_shared<std::function<void()>>(std::move(close));
  Tk_CreateGenericHandler(escape_event, watch_.get());
}

EscapeCloser::~EscapeCloser() {
  if (watch_->close) Tk_DeleteGenericHandler(escape_event, watch_.get());
}

#else

struct EscapeCloser::Watch {};

EscapeCloser::EscapeCloser(const Widget&, std::function<void()>)
    : watch_(std::make_unique<Watch>()) {}
EscapeCloser::~EscapeCloser() = default;

#endif

}  // namespace wendral::tk
