#include "app/config_failure.h"

#include "app/app_icons.h"
#include "core/app_info.h"
#include "core/path_breaks.h"
#include "tk/fonts.h"
#include "tk/keyboard_focus.h"
#include "tk/widgets.h"

namespace wendral::app {

namespace {

constexpr const char* HEADING = "The program cannot start: its configuration file cannot be used.";
constexpr const char* WAY_OUT =
    "Put back the file that came with the program (installing the program again restores it), "
    "then start it again.";
// The file cannot be put back while the folder holds its name.
constexpr const char* FOLDER_WAY_OUT =
    "Move or rename that folder, put back the file that came with the program (installing the "
    "program again restores it), then start it again.";
// Wide enough for a path and a parse error on a line or two, narrow enough for any screen.
constexpr int TEXT_WIDTH = 460;

}  // namespace

void show_config_failure(tk::Interp& interp, const ConfigFileError& error) {
  // The main window is the phone's, not yet built: it stays out of sight.
  tk::Toplevel::root(interp).withdraw();
  const tk::Toplevel window = tk::Toplevel::create(interp, CONFIG_FAILURE_WINDOW);
  window.set_title(core::app_info::APP_NAME);
  set_app_icon(window, icon_path(error.file().parent_path()));
  const std::string path = window.path();
  const tk::Widget heading = tk::create_widget(
      interp, tk::WidgetKind::label, path + ".heading",
      {"-text", HEADING, "-font", "TkHeadingFont", "-justify", "left", "-wraplength", TEXT_WIDTH});
  // Cut after its separators where it needs more than a line: Tk would cut a folder's name.
  const std::string file_text =
      core::break_long_paths(error.file().string(), TEXT_WIDTH, [&](std::string_view piece) {
        return static_cast<double>(tk::font_measure(interp, "TkFixedFont", piece));
      });
  const tk::Widget file = tk::create_widget(
      interp, tk::WidgetKind::label, path + ".file",
      {"-text", file_text, "-font", "TkFixedFont", "-justify", "left", "-wraplength", TEXT_WIDTH});
  const tk::Widget reason =
      tk::create_widget(interp, tk::WidgetKind::label, path + ".reason",
                        {"-text", error.what(), "-justify", "left", "-wraplength", TEXT_WIDTH});
  const bool folder = error.problem() == ConfigFileError::Problem::folder;
  const tk::Widget way_out = tk::create_widget(
      interp, tk::WidgetKind::label, path + ".way_out",
      {"-text", folder ? FOLDER_WAY_OUT : WAY_OUT, "-justify", "left", "-wraplength", TEXT_WIDTH});
  const tk::Widget close =
      tk::create_widget(interp, tk::WidgetKind::button, path + ".close", {"-text", "Close"});
  close.set_callback("-command", [window] { window.destroy(); });
  tk::pack(heading, {"-anchor", "w", "-padx", 16, "-pady", tk::make_list({16, 8})});
  tk::pack(file, {"-anchor", "w", "-padx", 16});
  tk::pack(reason, {"-anchor", "w", "-padx", 16, "-pady", tk::make_list({2, 8})});
  tk::pack(way_out, {"-anchor", "w", "-padx", 16});
  tk::pack(close, {"-anchor", "e", "-padx", 16, "-pady", 16});
  for (const char* key : {"<Return>", "<KP_Enter>", "<Escape>"}) {
    window.bind(key, [window] { window.destroy(); });
  }
  window.on_close([window] { window.destroy(); });
  tk::focus_force(close);
  interp.call({"tkwait", "window", path});
}

}  // namespace wendral::app
