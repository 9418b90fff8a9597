// What the ride app's page tests do on the page: draw it at a size, read a widget's option and
// press a button the way the user would.
#pragma once

#include <string>
#include <string_view>

#include "rides/rovik_app.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::rides::test_page {

// Sizes `screen` and draws the page on it.
inline void draw_page(tk::Interp& interp, const tk::Canvas& screen, RovikApp& app, int width,
                      int height) {
  screen.configure({"-width", width, "-height", height});
  interp.update();
  app.show(screen, width, height);
  interp.update();
}

// An option of the widget the app names, "<none>" without the widget.
inline std::string widget_option(const RovikApp& app, std::string_view name,
                                 const char* option = "-text") {
  const auto made = app.widget(name);
  return made ? made->cget(option).to_string() : "<none>";
}

// An option of the page's button labelled `label`, "<none>" without the button.
inline std::string button_option(const RovikApp& app, std::string_view label,
                                 const char* option = "-state") {
  const auto made = app.button_named(label);
  return made ? made->cget(option).to_string() : "<none>";
}

// Invokes the button labelled `label`; false when the page has none.
inline bool press_button(tk::Interp& interp, RovikApp& app, std::string_view label) {
  const auto made = app.button_named(label);
  if (!made) return false;
  made->call({"invoke"});
  interp.update();
  return true;
}

}  // namespace wendral::rides::test_page
