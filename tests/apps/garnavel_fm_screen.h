// The phone screen that the radio tests show the app on, with "night" as the station saved by an
// earlier run.
#pragma once

#include "support/fake_host.h"
#include "tk/widgets.h"

namespace wendral::apps::test {

inline void radio_screen(testing::FakeHostBase& host, tk::Interp& interp, int height) {
  host.screen = tk::Canvas::create(
      interp, ".screen", {"-highlightthickness", 0, "-bd", 0, "-width", 320, "-height", height});
  tk::pack(host.screen);
  host.saved_state = {{"radio_station", "night"}};
}

}  // namespace wendral::apps::test
