#include "app/config_failure.h"

#include <gtest/gtest.h>

#include <string>

#include "support/tk_environment.h"
#include "tk/widgets.h"

namespace wendral::app {
namespace {

using ConfigFailureTest = testing::TkTest;

// The window names the file and the parse error, keeps the phone's main window hidden, and waits
// until the user closes it; each way of closing it ends the wait.
TEST_F(ConfigFailureTest, TheWindowNamesTheFileAndTheReasonUntilTheUserClosesIt) {
  const ConfigFileError error("/opt/wendral/config.json", ConfigFileError::Problem::not_json,
                              "config.json is not valid JSON: Invalid JSON at byte 15");
  const std::string window = CONFIG_FAILURE_WINDOW;
  const auto text = [&](const char* label) {
    return interp.call({window + "." + label, "cget", "-text"}).to_string();
  };
  struct Close {
    const char* name;
    const char* sequence;  // a key, or none for the button
  };
  for (const Close& how :
       {Close{"the button", nullptr}, Close{"Return", "<Return>"}, Close{"Escape", "<Escape>"}}) {
    SCOPED_TRACE(how.name);
    bool seen = false;
    interp.after(0, [&] {
      interp.update();
      seen = true;
      EXPECT_EQ(text("file"), "/opt/wendral/config.json");
      EXPECT_EQ(text("reason"), "config.json is not valid JSON: Invalid JSON at byte 15");
      EXPECT_EQ(text("heading"),
                "The program cannot start: its configuration file cannot be used.");
      EXPECT_EQ(tk::winfo(interp, "viewable", ".").to_int(), 0);
      EXPECT_EQ(tk::winfo(interp, "viewable", window).to_int(), 1);
      if (how.sequence == nullptr) {
        save_screen();
        interp.call({window + ".close", "invoke"});
      } else {
        interp.call({"event", "generate", window + ".close", how.sequence});
      }
    });
    show_config_failure(interp, error);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(tk::window_exists(interp, window));
  }
  // The shared main window lies beneath the next test's windows again.
  tk::Toplevel::root(interp).deiconify();
  interp.update();
}

// A folder that holds the file's name: the window says it is a folder, and the way out begins
// with moving it, since the file cannot be put back beside it. A path longer than a line is cut
// only after its separators, so no folder's name is cut in two.
TEST_F(ConfigFailureTest, AFolderIsNamedAsOneWithTheWayOutOfIt) {
  const std::string file =
      "/home/alice-the-long-named/.local/share/games-installed-by-hand/wendral-overlay-program/"
      "config.json";
  const ConfigFileError error(file, ConfigFileError::Problem::folder,
                              "config.json is a folder, not a file.");
  const std::string window = CONFIG_FAILURE_WINDOW;
  bool seen = false;
  interp.after(0, [&] {
    interp.update();
    seen = true;
    const auto text = [&](const char* label) {
      return interp.call({window + "." + label, "cget", "-text"}).to_string();
    };
    const std::string shown = text("file");
    std::string joined;
    for (std::size_t at = 0; at < shown.size(); ++at) {
      if (shown[at] == '\n') {
        EXPECT_EQ(shown.at(at - 1), '/') << shown;
      } else {
        joined += shown[at];
      }
    }
    EXPECT_EQ(joined, file);
    EXPECT_NE(shown.find("/\n"), std::string::npos) << shown;
    EXPECT_EQ(text("reason"), "config.json is a folder, not a file.");
    EXPECT_EQ(text("way_out"),
              "Move or rename that folder, put back the file that came with the program "
              "(installing the program again restores it), then start it again.");
    save_screen();
    interp.call({window + ".close", "invoke"});
  });
  show_config_failure(interp, error);
  EXPECT_TRUE(seen);
  tk::Toplevel::root(interp).deiconify();
  interp.update();
}

}  // namespace
}  // namespace wendral::app
