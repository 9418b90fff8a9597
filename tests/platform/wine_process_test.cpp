/*
 * Checks how a process is traced to the program it really runs and, under Wine, to its local
 * application data folder. The image rule is tried on hand-made process views, then on a live
 * child whose command line lies about what it is. The folder lookup gets an environment as a plain
 * map and real directory trees, so no Wine has to be installed. The fixture gives each of its
 * tests an empty folder and removes it afterwards.
 */
#include "platform/wine_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_windows.h"
#include "support/eventually.h"
#include "support/test_paths.h"

extern char** environ;

namespace wendral::platform {
namespace {

// A folder per test and process: the tests of both editions may run at once.
class WineProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Emptied before use as well: process ids come round again, and a folder left by a run that
    // died would make `copy_file` fail on the existing target.
    dir = test_support::per_test_path("wendral-wine-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The overload with an error code does not throw when something cannot be deleted, so cleaning
    // up cannot fail a test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path folder(const std::filesystem::path& relative) const {
    std::filesystem::create_directories(dir / relative);
    return dir / relative;
  }
  std::filesystem::path dir;
};

TEST(RunningImageTest, TheLoadersCommandLineNamesTheImageOnlyWhereTheImageIsMapped) {
  const std::vector<std::filesystem::path> game_mapped{
      "/usr/lib/x86_64-linux-gnu/wine/x86_64-unix/ntdll.so",
      "/home/ansel/.wine/drive_c/Games/SCUM/SCUM.exe"};
  struct Case {
    const char* name;
    ProcessView process;
    std::string image;
  };
  // Each view holds the executable, the arguments and the mapped files, in that order. Where the
  // claim is accepted, the expected image keeps the command line's own spelling: `scum.EXE`
  // matches the mapped `SCUM.exe` yet comes back as `scum.EXE`.
  const std::vector<Case> cases{
      {"a native program is its executable",
       {"/usr/bin/scum.exe", {"C:\\Other\\other.exe"}, {}},
       "/usr/bin/scum.exe"},
      {"the loader runs the Windows image its command line names",
       {"/usr/lib/wine/wine64", {"C:\\Games\\SCUM\\SCUM.exe", "-log"}, game_mapped},
       "C:\\Games\\SCUM\\SCUM.exe"},
      {"names compare as Windows compares them, by a Unix path too",
       {"/opt/proton/files/bin/wine64-preloader",
        {"/home/ansel/.wine/drive_c/games/scum/scum.EXE"},
        game_mapped},
       "/home/ansel/.wine/drive_c/games/scum/scum.EXE"},
      {"a claim that no mapped file backs",
       {"/usr/bin/wine", {"C:\\Games\\SCUM\\SCUM.exe"}, {"/usr/lib/wine/ntdll.so"}},
       "/usr/bin/wine"},
      {"a loader without a command line",
       {"/usr/bin/wine-preloader", {}, game_mapped},
       "/usr/bin/wine-preloader"},
      {"a claim ending in a separator",
       {"/usr/lib/wine/wine64", {"C:\\Games\\SCUM\\"}, game_mapped},
       "/usr/lib/wine/wine64"},
      {"a program named like no loader",
       {"/usr/bin/winecfg", {"C:\\Games\\SCUM\\SCUM.exe"}, game_mapped},
       "/usr/bin/winecfg"},
  };
  for (const Case& c : cases) EXPECT_EQ(running_image(c.process), c.image) << c.name;
}

// A native program named like the loader that writes the game's path over its command line, as
// any program can: its image is what the kernel names.
TEST_F(WineProcessTest, AProgramNamedLikeTheLoaderIsNotTheImageItsCommandLineClaims) {
  const std::filesystem::path impostor = folder("bin") / "wine64";
  std::filesystem::copy_file("/bin/sleep", impostor);
  // `exec -a` sets the first argument freely and keeps bash's process id, so `pid` below stays
  // right. The single quotes keep the backslashes. Sleeping 30 seconds outlasts the 20 second wait
  // for the program to appear.
  const std::string script = "exec -a 'C:\\Games\\SCUM\\SCUM.exe' '" + impostor.string() + "' 30";
  std::vector<std::string> words{"/bin/bash", "-c", script};
  std::vector<char*> argv;
  // The pointers lead into the strings of `words`, which must stay unchanged until the spawn; the
  // list has to end in a null pointer.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // Ends the program on every way out, so that no child outlives the test holding its output.
  struct Child {
    pid_t pid;
    ~Child() {
      // Zero marks a child already reaped; `kill` with 0 would signal the test's whole process
      // group.
      if (pid == 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } child{pid};
  // bash becomes the program in place, however long a busy machine takes to start it; a reading
  // taken while it does may name the new executable beside no command line yet.
  std::optional<ProcessView> process;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        process = read_process(pid);
        return process && process->executable == impostor && !process->arguments.empty();
      },
      std::chrono::seconds(20)))
      << (process ? process->executable.string() : std::string("no process read"));
  EXPECT_EQ(process->arguments.front(), "C:\\Games\\SCUM\\SCUM.exe");
  EXPECT_EQ(process_image_path(pid), impostor.string());
  EXPECT_FALSE(is_game_executable(process_image_path(pid)));
  EXPECT_EQ(process_local_app_data(pid), std::nullopt);
  kill(pid, SIGKILL);
  // A killed child keeps its process entry until it is waited for, so the last check, that nothing
  // is found for the id, needs this first.
  waitpid(pid, nullptr, 0);
  child.pid = 0;
  EXPECT_EQ(process_image_path(pid), std::nullopt);
}

TEST_F(WineProcessTest, TheLocalFolderOfAProgramUnderWineLiesInItsPrefix) {
  const std::filesystem::path named = folder("named/drive_c/users/ansel/AppData/Local");
  folder("named/drive_c/users/Public/AppData/Local");
  const std::filesystem::path own_home = folder("home/.wine/drive_c/users/ansel/AppData/Local");
  const std::filesystem::path fallback = folder("fallback/.wine/drive_c/users/ansel/AppData/Local");
  const std::filesystem::path old =
      folder("old/drive_c/users/ansel/Local Settings/Application Data");
  folder("proton/drive_c/users/Public/AppData/Local");
  // With `USER` set to ansel but no such folder in this prefix, two candidates remain, and
  // steamuser must win over Public.
  const std::filesystem::path proton = folder("proton/drive_c/users/steamuser/AppData/Local");
  folder("escape/drive_c/users/ansel/AppData");
  // The target a careless join would reach: `users/../x` is `drive_c/x`, and its `AppData/Local`
  // exists. The ansel folder above lacks `Local`, so the right answer is no folder at all.
  folder("escape/drive_c/x/AppData/Local");
  const std::string root = dir.string();
  using Environment = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Environment environment;
    std::optional<std::filesystem::path> folder;
  };
  const std::vector<Case> cases{
      {"WINEPREFIX", {{"WINEPREFIX", root + "/named"}, {"USER", "ansel"}}, named},
      {"no prefix named: .wine in its HOME",
       {{"HOME", root + "/home"}, {"USER", "ansel"}},
       own_home},
      {"no HOME either: .wine in this user's home", {{"USER", "ansel"}}, fallback},
      {"a prefix an older Wine made", {{"WINEPREFIX", root + "/old"}, {"USER", "ansel"}}, old},
      {"Proton's user, not Public", {{"WINEPREFIX", root + "/proton"}, {"USER", "ansel"}}, proton},
      {"a USER that is no plain name leads nowhere else",
       {{"WINEPREFIX", root + "/escape"}, {"USER", "../x"}},
       std::nullopt},
      {"a relative WINEPREFIX, which Wine refuses", {{"WINEPREFIX", "named"}}, std::nullopt},
      {"a prefix without users", {{"WINEPREFIX", root + "/nothing"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The second argument stands in for this user's home, which keeps the real one out of the
    // test.
    EXPECT_EQ(wine_local_app_data(c.environment, dir / "fallback"), c.folder) << c.name;
  }
}

}  // namespace
}  // namespace wendral::platform
