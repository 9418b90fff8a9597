/*
 * Canned child runners stand in for PowerShell, so the arguments, time-outs and JSON handling of
 * the hardware and storage collectors are checked without starting it. Collected values flow from
 * a ChildResult through parsing into an ordered list of name and value pairs, and from there into
 * the README text. Process handling is tested apart from that, with real short-lived shell
 * commands. The Steam tests write library files into a temporary folder and check which install
 * folders and roots are found.
 */
#include "support/system_specs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "support/system_specs_windows.h"
#include "support/temp_dir.h"

namespace wendral::support {
namespace {

using core::Json;
using Details = core::system_specs::Details;
namespace windows = system_specs_windows;

// The returned runner owns copies of both arguments, so it can be called after this function has
// returned. Its expectations run only when the collector really calls it.
platform::ChildRunner canned(int status, std::string output) {
  return [=](const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    EXPECT_EQ(argv.at(0), "powershell.exe");
    EXPECT_EQ(timeout.count(), 12'000);
    return platform::ChildResult{status, output, {}};
  };
}

TEST(SystemSpecs, MergesTheHardwareQueryAndTheStorageStep) {
  const std::string query =
      R"j({"OS": "Windows 11 Pro 10.0.22631 (build 22631)", "CPU": "CPU A, CPU B", "RAM_GB": 31.9,)j"
      R"j( "GPU": null, "Audio": "", "Extra": [1], "Long": ")j" +
      std::string(1300, 'x') + "  \"}";
  const Details details = system_specs::collect(canned(0, query), [] {
    return Details{{"RAM modules", "2"}, {"Drive C:", "C:\\; disk\x01"}};
  });
  // The query has seven keys; the null GPU and the list Extra are dropped, which leaves five. Two
  // storage entries and the collection time make eight.
  ASSERT_EQ(details.size(), 8u);
  EXPECT_EQ(details[0],
            (std::pair<std::string, Json>{"OS", "Windows 11 Pro 10.0.22631 (build 22631)"}));
  // Numbers are turned into text, so the README needs no formatting of its own for them.
  EXPECT_EQ(details[2].second, "31.9");
  // An empty string is kept where null is dropped. Index 3 also shows that no gap is left for GPU.
  EXPECT_EQ(details[3], (std::pair<std::string, Json>{"Audio", ""}));
  // The value goes in with 1300 letters and two spaces and is cut to 1200 characters.
  EXPECT_EQ(details[4].second.get<std::string>().size(), 1200u);
  EXPECT_EQ(details[6].first, "Drive C:");
  EXPECT_EQ(details[7].first, "Collected at (UTC)");
  // The value follows the clock, so only its length can be checked.
  EXPECT_EQ(details[7].second.get<std::string>().size(), 25u);

  // A failed storage step leaves the rest; a failed query fails the collection.
  for (const auto& failing : std::vector<system_specs::WindowsCollector>{
           []() -> Details { throw core::ValueError("Storage details unavailable"); },
           []() -> Details { throw platform::ChildTimeout("late"); },
           []() -> Details { throw core::OsError("no powershell"); }}) {
    // The query gives one entry, so index 1 is where the storage entries would start. A single
    // placeholder takes their place.
    const Details partial = system_specs::collect(canned(0, R"({"OS": "W"})"), failing);
    EXPECT_EQ(partial.at(1),
              (std::pair<std::string, Json>{"Storage and RAM details", "Unavailable"}));
  }
  // Only the failures a storage step is expected to have become a placeholder; an exception of
  // another kind reaches the caller.
  EXPECT_THROW(system_specs::collect(canned(0, R"({"OS": "W"})"),
                                     []() -> Details { throw std::logic_error("other"); }),
               std::logic_error);
  // The exit status counts even when the output parses: "{}" with status 1 is refused. So are JSON
  // that is not an object and bytes that are not UTF-8.
  EXPECT_THROW(system_specs::collect(canned(1, "{}"), {}), core::ValueError);
  EXPECT_THROW(system_specs::collect(canned(0, "[1]"), {}), core::ValueError);
  EXPECT_THROW(system_specs::collect(canned(0, "\xff"), {}), core::ValueError);
}

TEST(SystemSpecs, ReadmeOfThisSystemSaysUnavailableWithoutPowerShell) {
#if !defined(_WIN32)  // Windows has PowerShell (wine a stand-in of it)
  // The real runner: no powershell.exe here, so the collection fails as an OS error.
  EXPECT_THROW(system_specs::collect(), core::OsError);
  // The same failure passed through the wrapper becomes one ordinary entry, so the README still
  // has something to show.
  const Details failed =
      core::system_specs::collect_or_unavailable([] { return system_specs::collect(); });
  EXPECT_EQ(failed, (Details{{"Hardware details", "Unavailable"}}));
#endif
  // One control character in a collected value no longer spoils the README.
  core::system_specs::set_collector([] {
    // The literal is split because b is a hexadecimal digit: written in one piece, \x07b would be
    // read as a single escape.
    return Details{{"Odd",
                    "a\x07"
                    "b\x7f"}};
  });
  core::system_specs::start();
  // The collected text appears some time after start(), so it is polled: at most 100 waits of 20
  // ms, about two seconds, ending as soon as the entry shows up.
  for (int i = 0; i < 100 && core::system_specs::readme().find("Odd") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Each control character becomes one space, the trailing one included, which is why a space
  // stands before the line break.
  EXPECT_NE(core::system_specs::readme().find("Odd: a b \n"), std::string::npos);
}

TEST(ChildProcess, CapturesOutputAndKillsAChildPastItsTimeOut) {
#if defined(_WIN32)
  // The system's own shell; its echo ends the line.
  const auto result =
      platform::run_child({"cmd", "/c", "echo hi& exit 3"}, std::chrono::seconds(5));
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.output, "hi\r\n");
  const std::vector<std::string> slow = {"cmd", "/c", "ping -n 11 127.0.0.1 >nul"};
#else
  const auto result =
      platform::run_child({"sh", "-c", "printf 'hi'; exit 3"}, std::chrono::seconds(5));
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.output, "hi");
  // Standard error beside it, where a program that fails says why; only its tail is kept, and a
  // child that writes much of it is never blocked.
  const auto failing = platform::run_child(
      {"sh", "-c",
       "printf 'out'; printf 'early '>&2; head -c 100000 /dev/zero | tr '\\0' x >&2; "
       "printf 'why' >&2; exit 127"},
      std::chrono::seconds(5));
  EXPECT_EQ(failing.exit_status, 127);
  EXPECT_EQ(failing.output, "out");
  // The 100000 x's push "early " out of the kept tail. The last three characters are "why", so the
  // rest of the limit is filled with x.
  EXPECT_EQ(failing.errors, std::string(platform::CHILD_ERRORS_KEPT - 3, 'x') + "why");
  EXPECT_EQ(failing.end_signal, 0);
  // A child a signal ended says which.
  const auto killed = platform::run_child({"sh", "-c", "kill -TERM $$"}, std::chrono::seconds(5));
  EXPECT_EQ(killed.end_signal, SIGTERM);
  // The status follows the shell's convention of 128 plus the signal number: 143 for SIGTERM,
  // which is 15.
  EXPECT_EQ(killed.exit_status, 128 + SIGTERM);
  const std::vector<std::string> slow = {"sleep", "10"};
#endif
  const auto started = std::chrono::steady_clock::now();
  try {
    platform::run_child(slow, std::chrono::milliseconds(200));
    // Reached only if the call returns normally; without it a missing time-out would go unnoticed
    // here.
    ADD_FAILURE() << "no time-out";
  } catch (const platform::ChildTimeout& timeout) {
    EXPECT_STREQ(timeout.what(), "The helper program timed out.");
  }
  // The child would run for about ten seconds, so staying under three shows that it was not waited
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_THROW(platform::run_child({"no-such-program-here"}, std::chrono::seconds(1)),
               core::OsError);
}

TEST(SteamLibraries, LayoutsDedupAndCandidates) {
  test_support::TempDir folder;
  const auto root = folder / "Steam";
  const auto second = folder / "Library2";
  std::filesystem::create_directories(root / "steamapps");
  // Only this library gets the inner game folders; "Nope" below is an install folder without them
  // and must be rejected.
  std::filesystem::create_directories(second / "steamapps" / "common" / "SCUM" / "SCUM" /
                                      "Binaries" / "Win64");
  std::filesystem::create_directories(root / "steamapps" / "common" / "Nope");
  // Current layout: "path" inside numbered sections with numbered app sizes (dropped).
  std::ofstream(root / "steamapps" / "libraryfolders.vdf")
      << "\"libraryfolders\"\n{\n \"0\"\n {\n  \"path\"  \"" << root.string()
      << "\"\n  \"apps\" { \"513710\" \"123\" }\n }\n \"1\" { \"PATH\" \"" << second.string()
      << "\" }\n}\n";
  std::ofstream(second / "steamapps" / "appmanifest_513710.acf")
      << "\"AppState\" { \"installdir\" \"SCUM\" }";
  std::ofstream(root / "steamapps" / "appmanifest_513710.acf")
      << "\"AppState\" { \"installdir\" \"Nope\" }";
  // The same root is given twice, once with a trailing slash, and the second library is known only
  // from the first one's libraryfolders.vdf. One result shows that the listed library was followed
  // and the rejected folder left out.
  const auto found =
      windows::find_scum(std::vector<std::string>{root.string(), root.string() + "/"});
  EXPECT_EQ(found, (std::vector<std::string>{(second / "steamapps" / "common" / "SCUM").string()}));

  // Older layout, escaped backslashes, the rejected install folders.
  EXPECT_EQ(windows::vdf_values(R"("LibraryFolders" { "1" "D:\\Games\\Steam" "path" "E:\\S" })",
                                "(?:path|[0-9]+)"),
            (std::vector<std::string>{"D:\\Games\\Steam", "E:\\S"}));
  EXPECT_EQ(windows::vdf_values(R"("installdir" "say \"hi\"")", "installdir"),
            (std::vector<std::string>{"say \"hi\""}));
  // An install folder has to be a single plain name below "common". These are the parent, the
  // folder itself, nested paths and a drive-relative path. The real SCUM folder still exists here,
  // so the empty result comes from the name alone.
  for (const std::string bad : {"..", ".", "", "a/b", "a\\b", "C:x"}) {
    // The temporary stream closes at the end of this statement, so the manifest is complete on
    // disk before the search reads it.
    std::ofstream(second / "steamapps" / "appmanifest_513710.acf")
        << "\"installdir\" \"" << bad << "\"";
    EXPECT_TRUE(windows::find_scum(std::vector<std::string>{second.string()}).empty()) << bad;
  }
  EXPECT_EQ(windows::fold_windows_path("C:/Program Files/Steam"), "c:\\program files\\steam");
  EXPECT_TRUE(windows::windows_absolute("\\\\server\\share"));
  // Length is not enough: a path needs a drive with a separator or a leading double backslash, as
  // in the share above.
  EXPECT_FALSE(windows::windows_absolute("123456"));
}

TEST(SteamLibraries, SmallFilesAndRoots) {
  test_support::TempDir folder;
  // Binary mode keeps the byte counts exact on every platform. The limit is inclusive: 2,000,000
  // bytes are read, and one more gives an empty result, not a shortened text.
  std::ofstream(folder / "exact", std::ios::binary) << std::string(2'000'000, 'a');
  std::ofstream(folder / "over", std::ios::binary) << std::string(2'000'001, 'a');
  std::ofstream(folder / "bom", std::ios::binary) << "\xEF\xBB\xBFtext";
  std::ofstream(folder / "bad", std::ios::binary) << "\xff\xfe";
  EXPECT_EQ(windows::read_small(folder / "exact").size(), 2'000'000u);
  EXPECT_EQ(windows::read_small(folder / "over"), "");
  EXPECT_EQ(windows::read_small(folder / "bom"), "text");
  // Invalid UTF-8, a missing file and a folder all read as empty, so callers need no error
  // handling for them.
  EXPECT_EQ(windows::read_small(folder / "bad"), "");
  EXPECT_EQ(windows::read_small(folder / "missing"), "");
  EXPECT_EQ(windows::read_small(folder.path()), "");

  windows::SteamSources sources;
  sources.user_steam_path = [] { return std::optional<std::string>("C:/Steam"); };
  sources.machine_install_path = [] { return std::optional<std::string>(); };
  sources.environment = [](const char* name) -> std::optional<std::string> {
    // Other variables come back as present but empty, unlike the nullopt of the machine path.
    // Neither may add a root.
    return std::string(name) == "ProgramFiles" ? std::optional<std::string>("C:/PF")
                                               : std::string();
  };
  // The user's path is taken as it is, while "Steam" is appended to the program folder.
  EXPECT_EQ(
      windows::steam_roots(sources),
      (std::vector<std::string>{"C:/Steam", (std::filesystem::path("C:/PF") / "Steam").string()}));
}

TEST(StorageReport, TargetsReachTheScriptAndTheReportIsKeptAsText) {
  std::string script_seen;
  const auto runner = [&](const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    EXPECT_EQ(timeout.count(), 20'000);
    // The script is the last word of the command line; it is kept so that it can be searched after
    // the run.
    script_seen = argv.back();
    return platform::ChildResult{0,
                                 R"({"RAM modules": 2, "RAM module 1": "16 GiB; DDR4", "X": null,)"
                                 R"( "Drive C:": "C:\\; Physical mapping unavailable"})",
                                 {}};
  };
  const Details report = windows::collect(runner);
  // Four keys come in and the null "X" is dropped, leaving three.
  EXPECT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0].second, "2");
  // The placeholder must have been replaced by the time the script reaches PowerShell.
  EXPECT_EQ(script_seen.find("__TARGETS__"), std::string::npos);
  EXPECT_THROW(windows::collect([](auto&, auto) {
                 return platform::ChildResult{0, "[]", {}};
               }),
               core::ValueError);
  EXPECT_THROW(windows::collect([](auto&, auto) {
                 return platform::ChildResult{1, "{}", {}};
               }),
               core::ValueError);
}

}  // namespace
}  // namespace wendral::support
