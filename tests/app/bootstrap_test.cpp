#include "app/bootstrap.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace wendral::app {
namespace {

RuntimeComponent ok(std::string name, std::string detail = {}) {
  return {std::move(name), [detail] { return detail; }};
}
RuntimeComponent missing(std::string name, std::string message) {
  return {std::move(name), [message]() -> std::string { throw ComponentUnavailable(message); }};
}

TEST(CheckRuntime, ReportsEveryComponentInOrderAndFailsWhenOneIsMissing) {
  struct Case {
    std::vector<RuntimeComponent> components;
    std::string report;
    int status;
  };
  const std::vector<Case> cases{
      {{ok("Tcl/Tk"), ok("road_router")},
       "Executable: /opt/w/wendral\nOK Tcl/Tk\nOK road_router\n",
       0},
      {{ok("Tcl/Tk"), missing("road_router", "no such module"), ok("web view")},
       "Executable: /opt/w/wendral\nOK Tcl/Tk\nFAIL road_router: no such module\nOK web view\n",
       1},
      // The widget present, its native core missing.
      {{ok("web view", "WebKitGTK 2.50.6"), missing("web view core", "No display for the page.")},
       "Executable: /opt/w/wendral\nOK web view: WebKitGTK 2.50.6\n"
       "FAIL web view core: No display for the page.\n",
       1},
      {{missing("web view", "a"), missing("web view core", "b"), missing("tray icon", "c")},
       "Executable: /opt/w/wendral\nFAIL web view: a\nFAIL web view core: b\nFAIL tray icon: c\n",
       1},
      {{ok("web view", "WebKitGTK 2.50.6"), ok("web view core", "WebKitGTK 2.50.6"),
        ok("tray icon")},
       "Executable: /opt/w/wendral\nOK web view: WebKitGTK 2.50.6\n"
       "OK web view core: WebKitGTK 2.50.6\nOK tray icon\n",
       0},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(check_runtime(out, "/opt/w/wendral", c.components), c.status);
    EXPECT_EQ(out.str(), c.report);
  }
}

TEST(CheckRuntime, AnotherErrorEndsTheCheckAtThatComponent) {
  std::ostringstream out;
  const std::vector<RuntimeComponent> components{
      ok("first"), {"broken", []() -> std::string { throw std::logic_error("bug"); }}, ok("never")};
  EXPECT_THROW(check_runtime(out, "/p", components), std::logic_error);
  EXPECT_EQ(out.str(), "Executable: /p\nOK first\n");
}

TEST(CheckRuntime, TheFourteenComponentsInTheirFixedOrder) {
  std::vector<std::string> names;
  for (const RuntimeComponent& component : runtime_components()) names.push_back(component.name);
#if defined(_WIN32)
  const std::string mqtt = "libmosquitto MQTT";  // the Windows build's MQTT library
#else
  // Messaging on Paho, the ride transport on libmosquitto: one line for both.
  const std::string mqtt = "Eclipse Paho MQTT and libmosquitto";
#endif
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Tcl/Tk", "OpenCV image codecs", "libcurl", "credential store", mqtt,
                       "SQLite", "OpenCV core arrays", "raster routines", "thinning", "road_router",
                       "web view", "web view core", "tray icon", "tray back end"}));
}

TEST(CheckRuntime, FlagCountsOnlyAsAWholeArgumentAfterTheProgramName) {
  const auto wants = [](std::vector<const char*> argv) {
    return wants_runtime_check(static_cast<int>(argv.size()), argv.data());
  };
  EXPECT_TRUE(wants({"wendral", "--check-runtime"}));
  EXPECT_TRUE(wants({"wendral", "x", "--check-runtime", "--check-runtime"}));
  EXPECT_FALSE(wants({"--check-runtime"}));
  EXPECT_FALSE(wants({"wendral", "--check-runtime=1"}));
  EXPECT_FALSE(wants({"wendral", "--CHECK-RUNTIME"}));
  EXPECT_FALSE(wants({"wendral", "x--check-runtime"}));
  EXPECT_FALSE(wants({"wendral"}));
}

struct RunResult {
  std::string output;
  int status = -1;
};

#if defined(_WIN32)

// cmd.exe runs the command: double quotes, and the exit status comes back as it is.
std::string quoted(const std::string& program) { return "\"" + program + "\""; }

RunResult run(const std::string& command) {
  RunResult result;
  FILE* pipe = ::_popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) result.output += buffer.data();
  result.status = ::_pclose(pipe);
  return result;
}

#else

std::string quoted(const std::string& program) { return "'" + program + "'"; }

RunResult run(const std::string& command) {
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) result.output += buffer.data();
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

#endif

// The two web view lines of the report: the widget's and its native core's.
constexpr std::size_t WEB_VIEW = 11;
constexpr std::size_t WEB_VIEW_CORE = 12;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The installed program: fifteen lines. With a display every component loads: the web view's
// helper names its engine and the engine opens a page. Without one the GUI toolkit and the web
// view's core fail, while the helper still starts. The Windows build has no web engine: both web
// view lines always fail.
TEST(CheckRuntimeProgram, LoadsEveryComponentAndNeedsADisplayForTkAndTheWebViewCore) {
  const std::string program = WENDRAL_EXECUTABLE;
  const RunResult with_display = run(quoted(program) + " --check-runtime unknown-arg");
  const std::vector<std::string> lines = lines_of(with_display.output);
  ASSERT_EQ(lines.size(), 15U) << with_display.output;
  ASSERT_TRUE(lines[0].starts_with("Executable: ")) << lines[0];
  // The same file, whichever separators the system writes.
  EXPECT_EQ(std::filesystem::path(lines[0].substr(12)), std::filesystem::path(program));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (i != WEB_VIEW && i != WEB_VIEW_CORE) {
      EXPECT_TRUE(lines[i].starts_with("OK ")) << lines[i];
    }
  }
  EXPECT_EQ(lines[10], "OK road_router");
  EXPECT_EQ(lines[13], "OK tray icon");
#if defined(_WIN32)
  EXPECT_EQ(lines[WEB_VIEW],
            "FAIL web view: Web pages unavailable: no embedded browser engine "
            "in this build.");
  EXPECT_EQ(lines[WEB_VIEW_CORE],
            "FAIL web view core: Web pages unavailable: no embedded "
            "browser engine in this build.");
  EXPECT_EQ(with_display.status, 1);
#else
  EXPECT_TRUE(lines[WEB_VIEW].starts_with("OK web view: WebKitGTK ")) << lines[WEB_VIEW];
  EXPECT_TRUE(lines[WEB_VIEW_CORE].starts_with("OK web view core: WebKitGTK "))
      << lines[WEB_VIEW_CORE];
  EXPECT_EQ(with_display.status, 0);

  const RunResult headless = run("env -u DISPLAY '" + program + "' --check-runtime");
  const std::vector<std::string> headless_lines = lines_of(headless.output);
  ASSERT_EQ(headless_lines.size(), 15U) << headless.output;
  EXPECT_TRUE(headless_lines[1].starts_with("FAIL Tcl/Tk: ")) << headless_lines[1];
  EXPECT_TRUE(headless_lines[WEB_VIEW].starts_with("OK web view: WebKitGTK "))
      << headless_lines[WEB_VIEW];
  EXPECT_EQ(headless_lines[WEB_VIEW_CORE], "FAIL web view core: No display for the page.");
  for (std::size_t i = 2; i < headless_lines.size(); ++i) {
    if (i != WEB_VIEW_CORE) {
      EXPECT_TRUE(headless_lines[i].starts_with("OK ")) << headless_lines[i];
    }
  }
  EXPECT_EQ(headless.status, 1);
#endif
}

#if !defined(_WIN32)
// The report of a copy of the program in a folder of its own, beside a helper of the test's
// choosing (none when empty). Every line but the two web view lines reads OK, and the status is 1;
// gives those two lines.
std::pair<std::string, std::string> web_view_lines_beside(const std::string& wrapper) {
  const std::filesystem::path program = WENDRAL_EXECUTABLE;
  const test_support::TempDir folder("wendral-check-runtime");
  const std::filesystem::path copy = folder / "wendral";
  std::error_code linked;
  std::filesystem::create_hard_link(program, copy, linked);
  if (linked) std::filesystem::copy_file(program, copy);
  if (!wrapper.empty()) {
    test_support::write_text_file(folder / "wendral-web", wrapper);
    std::filesystem::permissions(folder / "wendral-web", std::filesystem::perms::owner_all);
  }
  const RunResult result = run(quoted(copy.string()) + " --check-runtime");
  std::vector<std::string> lines = lines_of(result.output);
  EXPECT_EQ(lines.size(), 15U) << result.output;
  lines.resize(15);
  EXPECT_EQ(std::filesystem::path(lines[0].substr(std::min<std::size_t>(12, lines[0].size()))),
            copy);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (i != WEB_VIEW && i != WEB_VIEW_CORE) {
      EXPECT_TRUE(lines[i].starts_with("OK ")) << lines[i];
    }
  }
  EXPECT_EQ(result.status, 1);
  return std::pair{lines[WEB_VIEW], lines[WEB_VIEW_CORE]};
}

// The real helper beside the test's program.
std::string real_helper() {
  return (std::filesystem::path(WENDRAL_EXECUTABLE).parent_path() / "wendral-web").string();
}

// A helper whose engine cannot open a page (here it finds no display, though the program has
// one) leaves the widget's line OK and fails only the core's; no helper at all fails both.
TEST(CheckRuntimeProgram, TheWebViewsHelperAndItsEngineEachGetALine) {
  const auto [widget, core] = web_view_lines_beside(
      "#!/bin/sh\nif [ \"$1\" = --check ]; then unset DISPLAY WAYLAND_DISPLAY; fi\nexec '" +
      real_helper() + "' \"$@\"\n");
  EXPECT_TRUE(widget.starts_with("OK web view: WebKitGTK ")) << widget;
  EXPECT_EQ(core, "FAIL web view core: No display for the page.");

  const auto [no_widget, no_core] = web_view_lines_beside("");
  const std::string missing =
      "The page engine " +
      (std::filesystem::temp_directory_path() / "wendral-check-runtime").string();
  EXPECT_TRUE(no_widget.starts_with("FAIL web view: " + missing)) << no_widget;
  EXPECT_TRUE(no_widget.ends_with("/wendral-web is missing.")) << no_widget;
  EXPECT_TRUE(no_core.starts_with("FAIL web view core: " + missing)) << no_core;
  EXPECT_TRUE(no_core.ends_with("/wendral-web is missing.")) << no_core;
}

// A helper the dynamic loader cannot start (a library it needs is broken: here the engine's own,
// which the loader finds first on the library path it is given) fails both web view lines with
// the loader's message, which names the program and the library.
TEST(CheckRuntimeProgram, AHelperTheLoaderCannotStartFailsWithTheLoadersMessage) {
  const test_support::TempDir libraries("wendral-broken-libraries");
  const std::filesystem::path broken = libraries / "libwebkit2gtk-4.1.so.0";
  test_support::write_text_file(broken, "not a library");
  const auto [widget, core] =
      web_view_lines_beside("#!/bin/sh\nLD_LIBRARY_PATH='" + libraries.path().string() +
                            "' exec '" + real_helper() + "' \"$@\"\n");
  const std::string loader = real_helper() +
                             ": error while loading shared libraries: " + broken.string() +
                             ": file too short";
  for (const auto& [line, name] : {std::pair{widget, "web view"}, {core, "web view core"}}) {
    EXPECT_TRUE(line.starts_with(std::string("FAIL ") + name + ": The page engine ")) << line;
    EXPECT_TRUE(line.ends_with("/wendral-web failed: " + loader)) << line;
  }
}

// A helper that gives no verdict: both web view lines say why it failed from what it wrote to
// standard error (a report of the failure, not a toolkit's notice after it), or how it ended when
// it wrote nothing.
TEST(CheckRuntimeProgram, AHelperWithoutAVerdictSaysWhyOrHowItEnded) {
  const test_support::TempDir libraries("wendral-broken-libraries");
  const std::filesystem::path broken = libraries / "libwebkit2gtk-4.1.so.0";
  test_support::write_text_file(broken, "not a library");
  const std::string notice =
      "(wendral-web:4242): Gtk-WARNING **: 10:02:03.456: Theme parsing error: gtk.css:1:1";
  const std::string engine_error =
      "** (wendral-web:4242): ERROR **: 10:02:03.455: Unable to spawn a new child process";
  const struct {
    const char* name;
    std::string helper;
    std::string reason;
  } cases[] = {
      {"killed", "#!/bin/sh\nkill -KILL $$\n", "it was ended by signal 9 (Killed)."},
      {"exit status", "#!/bin/sh\nexit 3\n", "it ended with status 3."},
      // The real helper, which the loader cannot start, and a toolkit's warning after it.
      {"loader, then a notice",
       "#!/bin/sh\nLD_LIBRARY_PATH='" + libraries.path().string() + "' '" + real_helper() +
           "' \"$@\"\nstatus=$?\necho '" + notice + "' >&2\nexit $status\n",
       real_helper() + ": error while loading shared libraries: " + broken.string() +
           ": file too short"},
      {"engine error, then notices",
       "#!/bin/sh\necho '" + engine_error + "' >&2\necho '" + notice +
           "' >&2\necho 'Gtk-Message: 10:02:03.457: Failed to load module \"x\"' >&2\n"
           "kill -TRAP $$\n",
       engine_error},
      {"notices only", "#!/bin/sh\necho '" + notice + "' >&2\nexit 1\n", notice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [widget, core] = web_view_lines_beside(c.helper);
    for (const auto& [line, name] : {std::pair{widget, "web view"}, {core, "web view core"}}) {
      EXPECT_TRUE(line.starts_with(std::string("FAIL ") + name + ": The page engine ")) << line;
      EXPECT_TRUE(line.ends_with("/wendral-web failed: " + c.reason)) << line;
    }
  }
}

// The MQTT line creates a client of each library, Paho for messaging and libmosquitto for the
// ride transport, and fails, naming the library, when either one refuses (the refusal preloaded
// into the program).
TEST(CheckRuntimeProgram, TheMqttLineFailsWhenEitherLibraryRefusesAClient) {
  constexpr std::size_t MQTT = 5;
  const std::string mosquitto = "libmosquitto: mosquitto_new failed: Cannot allocate memory";
  const std::string paho = "Eclipse Paho: MQTTAsync_create failed with -1";
  const struct {
    const char* refused;
    std::string line;
  } cases[] = {
      {"none", "OK Eclipse Paho MQTT and libmosquitto"},
      {"mosquitto", "FAIL Eclipse Paho MQTT and libmosquitto: " + mosquitto},
      {"paho", "FAIL Eclipse Paho MQTT and libmosquitto: " + paho},
      {"both", "FAIL Eclipse Paho MQTT and libmosquitto: " + paho + "; " + mosquitto},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    // A preloaded library comes before the address sanitizer's runtime, which must be told.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const RunResult result =
        run(std::string("ASAN_OPTIONS='") + (asan != nullptr ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0' LD_PRELOAD='" + WENDRAL_MQTT_REFUSAL +
            "' WENDRAL_REFUSE_MQTT=" + c.refused + " " + quoted(WENDRAL_EXECUTABLE) +
            " --check-runtime");
    const std::vector<std::string> lines = lines_of(result.output);
    ASSERT_EQ(lines.size(), 15U) << result.output;
    EXPECT_EQ(lines[MQTT], c.line);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (i != MQTT) {
        EXPECT_TRUE(lines[i].starts_with("OK ")) << lines[i];
      }
    }
    EXPECT_EQ(result.status, c.line.starts_with("OK ") ? 0 : 1);
  }
}
#endif

}  // namespace
}  // namespace wendral::app
