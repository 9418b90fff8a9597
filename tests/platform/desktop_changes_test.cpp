// What counts as a change of the desktop the display probe reads, on a server of the test's own:
// a top-level mapped, moved, resized, unmapped or gone, the manager's active window and window
// list, the monitors; not a restack, nor another property of the root window. And the files of
// the watched folders, written, created or removed.
#include "platform/desktop_changes.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/folder_changes.h"
#include "platform/private_x_server.h"

// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace wendral::platform {
namespace {

using testing::PrivateXServer;

TEST(DesktopChanges, CountsWhatTheProbeReadsAndNothingElse) {
  PrivateXServer server;
  if (server.name().empty()) GTEST_SKIP() << "Xvfb cannot be started here";
  DesktopChanges changes(server.name());
  ASSERT_TRUE(changes.watching());
  ASSERT_GE(changes.event_descriptor(), 0);
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  const Window game = XCreateSimpleWindow(display, root, 10, 10, 300, 200, 0, 0, 0);
  const Window other = XCreateSimpleWindow(display, root, 400, 10, 300, 200, 0, 0, 0);
  XMapWindow(display, other);
  XSync(display, False);
  // How the count moves with what `act` makes the server report.
  const auto counted = [&](const std::function<void()>& act) {
    changes.read_all();
    const std::uint64_t before = changes.generation();
    act();
    XSync(display, False);
    changes.read_all();
    return changes.generation() - before;
  };
  const auto root_property = [&](const char* name, long value) {
    XChangeProperty(display, root, XInternAtom(display, name, False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    bool counts;
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"a window shown", [&] { XMapWindow(display, game); }, true},
      {"raised", [&] { XRaiseWindow(display, game); }, false},
      {"lowered", [&] { XLowerWindow(display, game); }, false},
      {"moved", [&] { XMoveWindow(display, game, 50, 60); }, true},
      {"moved where it is", [&] { XMoveWindow(display, game, 50, 60); }, false},
      {"resized", [&] { XResizeWindow(display, game, 640, 480); }, true},
      {"the active window", [&] { root_property("_NET_ACTIVE_WINDOW", long(game)); }, true},
      {"the window list", [&] { root_property("_NET_CLIENT_LIST_STACKING", long(game)); }, true},
      {"the work area's desktop", [&] { root_property("_NET_CURRENT_DESKTOP", 1); }, true},
      {"another root property", [&] { root_property("_WENDRAL_TEST", 1); }, false},
      {"a window hidden", [&] { XUnmapWindow(display, game); }, true},
      {"a window gone", [&] { XDestroyWindow(display, other); }, true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    EXPECT_EQ(counted(one.act) > 0, one.counts);
  }
  // The reports wait on the descriptor until they are read.
  XMapWindow(display, game);
  XSync(display, False);
  pollfd wait{changes.event_descriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&wait, 1, 10'000), 1);
  const std::uint64_t before = changes.generation();
  changes.handle_events();
  EXPECT_GT(changes.generation(), before);

  bool mode_set = false;
  EXPECT_GT(counted([&] { mode_set = server.set_mode(1280, 720); }), 0U) << "a monitor change";
  EXPECT_TRUE(mode_set);
  XCloseDisplay(display);
}

// A folder of the test's own, gone with it.
class Folder {
 public:
  Folder() {
    std::string name = (std::filesystem::temp_directory_path() / "wendral-folders-XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~Folder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(FolderChanges, CountsTheWatchedFoldersFilesOnly) {
  const Folder home;
  ASSERT_FALSE(home.path().empty());
  const auto watched = home.path() / "Config";
  const auto other = home.path() / "Other";
  std::filesystem::create_directories(watched);
  std::filesystem::create_directories(other);
  FolderChanges changes;
  ASSERT_GE(changes.event_descriptor(), 0);
  EXPECT_TRUE(changes.watch({watched, home.path() / "Missing"}));
  EXPECT_EQ(changes.folders(), std::vector<std::filesystem::path>{watched});
  // The kernel queues a file's report while the write happens.
  const auto written = [&](const std::filesystem::path& file) {
    const std::uint64_t before = changes.generation();
    std::ofstream(file) << "[/Script/Engine.GameUserSettings]\nFullscreenMode=1\n";
    changes.handle_events();
    return changes.generation() > before;
  };
  EXPECT_FALSE(written(other / "GameUserSettings.ini"));
  EXPECT_TRUE(written(watched / "GameUserSettings.ini"));
  EXPECT_TRUE(written(watched / "GameUserSettings.ini")) << "written again";
  const std::uint64_t before = changes.generation();
  std::filesystem::remove(watched / "GameUserSettings.ini");
  changes.handle_events();
  EXPECT_GT(changes.generation(), before) << "removed";
  // Aimed elsewhere, it leaves the folder before.
  EXPECT_TRUE(changes.watch({other}));
  EXPECT_FALSE(written(watched / "GameUserSettings.ini"));
  EXPECT_TRUE(written(other / "GameUserSettings.ini"));
}

// A file written while it stays open, as a database's is: counted at once only where the owner
// asked for writes in place, else when its writer closes it.
TEST(FolderChanges, WritesIntoAnOpenFileCountOnlyWhereAskedFor) {
  const Folder home;
  ASSERT_FALSE(home.path().empty());
  for (const bool in_place : {false, true}) {
    FolderChanges changes(in_place);
    ASSERT_TRUE(changes.watch({home.path()}));
    std::ofstream store(home.path() / "banking.sqlite3");
    changes.handle_events();
    const std::uint64_t opened = changes.generation();
    store << "page" << std::flush;
    changes.handle_events();
    EXPECT_EQ(changes.generation() > opened, in_place) << "while open, in place: " << in_place;
    const std::uint64_t written = changes.generation();
    store.close();
    changes.handle_events();
    EXPECT_GT(changes.generation(), written) << "closed, in place: " << in_place;
  }
}

}  // namespace
}  // namespace wendral::platform
