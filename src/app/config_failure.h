// What the user sees when config.json stops the program at its start: a window of its own that
// names the file and says what is wrong with it, since the phone never shows and a program
// started from the desktop's menu has no terminal for the error stream.
#pragma once

#include "app/app_config.h"
#include "tk/interp.h"

namespace wendral::app {

inline constexpr const char* CONFIG_FAILURE_WINDOW = ".config_failure";

// Shows the window (its lines: a heading, the file's path, the reason, what() of `error`, and the
// way out), with the phone's own window kept hidden, and returns once the user closed it
// (its button, Return, Escape or the window's close box). Tk thread only.
void show_config_failure(tk::Interp& interp, const ConfigFileError& error);

}  // namespace wendral::app
