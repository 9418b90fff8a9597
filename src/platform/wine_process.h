// A Windows program under Wine (Proton is Wine's build for Steam), as the kernel tells of the
// process it runs in: the executable is Wine's loader, the loader writes the Windows image's path
// over the first argument of the command line, and the image file is mapped into the process.
// Linux only: the game runs this way there.
#pragma once

#if !defined(_WIN32)

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wendral::platform {

// What the kernel says of a process: the link to its executable (set by exec, which the process
// cannot change), its command line (which it can), the files mapped into it and its environment.
struct ProcessView {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  std::vector<std::filesystem::path> mapped_files;
};

// Whether a file is named like one of Wine's loaders (wine, wine64, wine-preloader,
// wine64-preloader: Wine, Proton and the distributions install these).
bool is_wine_loader_name(const std::filesystem::path& executable);

// The image a process runs: its executable; for Wine's loader, the Windows image its command
// line names, but only when a file of that name (compared as Windows compares names) is mapped
// into the process. The command line alone never names the image: any program can write
// "scum.exe" there, and a program named like the loader is no more the game than any other.
std::string running_image(const ProcessView& process);

// /proc/<pid>: the executable's link, the command line and the mapped files; none when the process
// is gone or the kernel hides it (another user's process).
std::optional<ProcessView> read_process(long pid);
// /proc/<pid>/environ (at most 1 MiB); none when it cannot be read.
std::optional<std::map<std::string, std::string>> read_process_environment(long pid);

// The local application data folder (Windows' LOCALAPPDATA) of a program under Wine, from its
// environment: in its prefix (WINEPREFIX, else .wine in its HOME, else in `home`), the folder
// drive_c/users/<user>/AppData/Local, or Local Settings/Application Data in a prefix an older
// Wine made. The user is the environment's USER, else each other user of the prefix but Public, by
// name (Proton names its user steamuser). None when no such folder exists.
std::optional<std::filesystem::path> wine_local_app_data(
    const std::map<std::string, std::string>& environment, const std::filesystem::path& home);

// The local application data folder of the program process `pid` runs: for a program under Wine
// its prefix's (above); none for a native program and when the process cannot be read.
std::optional<std::filesystem::path> process_local_app_data(long pid);

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
