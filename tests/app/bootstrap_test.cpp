#include "app/bootstrap.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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
      {{missing("web view", "No display for the page."), missing("tray icon", "b")},
       "Executable: /opt/w/wendral\nFAIL web view: No display for the page.\nFAIL tray icon: b\n",
       1},
      {{ok("web view", "WebKitGTK 2.50.6"), ok("tray icon")},
       "Executable: /opt/w/wendral\nOK web view: WebKitGTK 2.50.6\nOK tray icon\n",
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

TEST(CheckRuntime, TheThirteenComponentsInTheirFixedOrder) {
  std::vector<std::string> names;
  for (const RuntimeComponent& component : runtime_components()) names.push_back(component.name);
#if defined(_WIN32)
  const std::string mqtt = "libmosquitto MQTT";  // the Windows build's MQTT library
#else
  const std::string mqtt = "Eclipse Paho MQTT";
#endif
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "Tcl/Tk", "OpenCV image codecs", "libcurl", "credential store", mqtt,
                "SQLite", "OpenCV core arrays", "raster routines", "thinning", "road_router",
                "web view", "tray icon", "tray back end"}));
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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The installed program: fourteen lines. With a display every component loads and the web view
// opens a page in the engine, whose version it names; without one the GUI toolkit and the web
// view fail and the status is 1. The Windows build has no web engine: its web view always fails.
TEST(CheckRuntimeProgram, LoadsEveryComponentAndNeedsADisplayForTkAndTheWebView) {
  const std::string program = WENDRAL_EXECUTABLE;
  const RunResult with_display = run(quoted(program) + " --check-runtime unknown-arg");
  const std::vector<std::string> lines = lines_of(with_display.output);
  ASSERT_EQ(lines.size(), 14U) << with_display.output;
  ASSERT_TRUE(lines[0].starts_with("Executable: ")) << lines[0];
  // The same file, whichever separators the system writes.
  EXPECT_EQ(std::filesystem::path(lines[0].substr(12)), std::filesystem::path(program));
  constexpr std::size_t WEB_VIEW = 11;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (i != WEB_VIEW) {
      EXPECT_TRUE(lines[i].starts_with("OK ")) << lines[i];
    }
  }
  EXPECT_EQ(lines[10], "OK road_router");
#if defined(_WIN32)
  EXPECT_EQ(lines[WEB_VIEW], "FAIL web view: Web pages unavailable: no embedded browser engine "
                             "in this build.");
  EXPECT_EQ(with_display.status, 1);
#else
  EXPECT_TRUE(lines[WEB_VIEW].starts_with("OK web view: WebKitGTK ")) << lines[WEB_VIEW];
  EXPECT_EQ(with_display.status, 0);

  const RunResult headless = run("env -u DISPLAY '" + program + "' --check-runtime");
  const std::vector<std::string> headless_lines = lines_of(headless.output);
  ASSERT_EQ(headless_lines.size(), 14U) << headless.output;
  EXPECT_TRUE(headless_lines[1].starts_with("FAIL Tcl/Tk: ")) << headless_lines[1];
  EXPECT_EQ(headless_lines[WEB_VIEW], "FAIL web view: No display for the page.");
  for (std::size_t i = 2; i < headless_lines.size(); ++i) {
    if (i != WEB_VIEW) {
      EXPECT_TRUE(headless_lines[i].starts_with("OK ")) << headless_lines[i];
    }
  }
  EXPECT_EQ(headless.status, 1);
#endif
}

}  // namespace
}  // namespace wendral::app
