// The folded phone's placement picker in a process of its own, for the tests that stop the
// process mid-pick. It opens the picker on $DISPLAY and reports on standard output, one line each:
//   open <window id>   the picker shows and holds the pointer and the keyboard
//   picked | cancelled the pick ended so, its windows gone
// It ends when standard input closes.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "overlay/overlay_controls.h"
#include "tk/file_watch.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  using namespace wendral;
  tk::Interp interp;
  interp.call({"wm", "withdraw", "."});
  // Told once the pick has ended whole, its windows gone from the server (a round trip's answer
  // comes after every request before it).
  const auto ended = [&interp](std::string word) {
    interp.after_idle([&interp, word] {
      interp.call({"winfo", "pointerxy", "."});
      say(word);
    });
  };
  overlay::PickerScreen screen;
  screen.hang_guard = WENDRAL_HANG_GUARD;
  const auto picker = std::make_unique<overlay::PlacementPicker>(
      interp, [&](const std::optional<platform::Rect>&) { ended("picked"); },
      [&] { ended("cancelled"); }, "closed", "Escape", screen);
  while (!picker->closed() && (!picker->pointer_grabbed() || !picker->keyboard_grabbed())) {
    interp.update();
    usleep(5000);
  }
  if (!picker->closed()) {
    say("open " + std::to_string(tk::window_id(interp, picker->window_path())));
  }
  const tk::FileWatch input(interp, STDIN_FILENO, [&interp] {
    char buffer[64];
    if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) interp.call({"destroy", "."});
  });
  interp.run();
  return 0;
}
