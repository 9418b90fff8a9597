#include "support/wine_game.h"

#if !defined(_WIN32)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/x11_connection.h"
#include "platform/x11_properties.h"
#include "support/eventually.h"

namespace wendral::test_support {

namespace {

constexpr auto PREFIX_TIMEOUT = std::chrono::minutes(3);
constexpr auto START_TIMEOUT = std::chrono::minutes(1);
constexpr auto ANSWER_TIMEOUT = std::chrono::seconds(20);
// How far right of and below the window's corner its client area may start (the frame's border
// and title bar).
constexpr int FRAME_SLACK = 64;

#if defined(WENDRAL_WINE_GAME)
constexpr const char* GAME_PROGRAM = WENDRAL_WINE_GAME;
#else
constexpr const char* GAME_PROGRAM = nullptr;
#endif

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path folder(rest.substr(0, colon));
    if (access((folder / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Wine quietly: no debug output, no Mono or Gecko prompt when a prefix is made, no desktop
// integration (menu entries, file types) written to the user's home.
std::map<std::string, std::string> wine_environment(const WineGame::Options& options) {
  return {{"WINEPREFIX", options.prefix.string()},
          {"DISPLAY", options.display},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"}};
}

// Runs a command to its end (at most `timeout`): its exit code, none when it did not start, took
// longer or a signal ended it.
std::optional<int> run(const std::vector<std::string>& argv, const WineGame::Options& options,
                       const std::filesystem::path& log, std::chrono::milliseconds timeout) {
  ChildProcess child(ChildProcess::Options{argv, wine_environment(options), std::nullopt, log});
  if (!child.started() || !eventually([&] { return child.ended(); }, timeout)) return std::nullopt;
  return child.exit_code();
}

// The wineserver that serves `prefix` now: the holder of the lock in the server's folder
// (/tmp/<folder>/server-<device>-<inode>, the folder named in the prefix's "wineserver" file by
// Debian's wine, else .wine-<uid>); none when no server runs there.
std::optional<pid_t> server_of(const std::filesystem::path& prefix) {
  struct stat info {};
  if (::stat(prefix.c_str(), &info) != 0) return std::nullopt;
  std::string folder = ".wine-" + std::to_string(::getuid());
  if (std::ifstream named(prefix / "wineserver"); named) std::getline(named, folder);
  char server[64];
  std::snprintf(server, sizeof server, "server-%llx-%llx",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  const std::filesystem::path lock = std::filesystem::path("/tmp") / folder / server / "lock";
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  const bool asked = ::fcntl(fd, F_GETLK, &held) == 0;
  ::close(fd);
  if (!asked || held.l_type == F_UNLCK) return std::nullopt;
  return held.l_pid;
}

// Ends the prefix's wineserver, with every wine process it serves, and waits until it has let go
// of its lock: the next server of the prefix starts only then.
bool end_server(const WineGame::Options& options) {
  if (!server_of(options.prefix)) return true;
  run({"wineserver", "-k"}, options, "/dev/null", ANSWER_TIMEOUT);
  return eventually([&] { return !server_of(options.prefix); }, ANSWER_TIMEOUT);
}

// `lines` on one line, joined by " | ".
template <class Lines>
std::string joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " | ") + line;
  return text;
}

// The last `count` lines of `text` that are not blank, joined.
std::string last_lines(std::istream& text, std::size_t count) {
  std::deque<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    lines.push_back(line);
    if (lines.size() > count) lines.pop_front();
  }
  return joined(lines);
}

// How a command run() ran ended, for a failure's text.
std::string ending(const std::optional<int>& code) {
  return code ? "exit code " + std::to_string(*code) : "no end";
}

// The viewable window of process `pid` titled `title`, searched from `window` down.
Window find_in_tree(Display* display, Window window, unsigned long pid, const std::string& title,
                    int depth) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return 0;
  }
  if (platform::first_item(display, window, "_NET_WM_PID") == pid) {
    char* name = nullptr;
    const bool titled = XFetchName(display, window, &name) != 0 && name != nullptr && name == title;
    if (name != nullptr) XFree(name);
    if (titled) return window;
  }
  if (depth == 0) return 0;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = count; i-- > 0 && found == 0;) {
    found = find_in_tree(display, children[i], pid, title, depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The games of this process per prefix, and the lock that keeps other processes out of it
// meanwhile: one wineserver keeps one foreground window for all its programs. The last game to
// end takes wine's processes with it.
struct PrefixUse {
  int games = 0;
  int lock = -1;
  std::optional<pid_t> server;  // the wineserver this process started there
};
std::mutex users_mutex;
std::map<std::filesystem::path, PrefixUse> prefix_users;

}  // namespace

std::optional<std::string> WineGame::unavailable() {
  if (GAME_PROGRAM == nullptr) {
    return "the Win32 stand-in of the game was not built (no mingw-w64 cross compiler; "
           "scripts/install-windows-tools installs it)";
  }
  if (!on_path("wine") || !on_path("wineserver")) {
    return "wine is not installed (scripts/install-windows-tools installs it)";
  }
  return std::nullopt;
}

std::filesystem::path WineGame::build_prefix(const std::string& name) {
#if defined(WENDRAL_WINE_PREFIXES)
  return std::filesystem::path(WENDRAL_WINE_PREFIXES) / ("wine-prefix-" + name);
#else
  return std::filesystem::temp_directory_path() / ("wendral-wine-prefix-" + name);
#endif
}

WineGame::WineGame(Options options) : options_(std::move(options)) {
  if (const auto why = unavailable()) {
    error_ = *why;
    return;
  }
  if (!enter_prefix() || !make_prefix()) return;
  const std::filesystem::path folder = options_.prefix / "drive_c" / "Games" / "SCUM";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(GAME_PROGRAM, folder / options_.executable,
                             std::filesystem::copy_options::overwrite_existing);
  std::vector<std::string> argv{"wine",
                                options_.by_windows_path ? windows_image() : unix_image().string(),
                                options_.title,
                                std::to_string(options_.x),
                                std::to_string(options_.y),
                                std::to_string(options_.width),
                                std::to_string(options_.height)};
  // Under a loaded machine's CI wine now and then ends a start at once with exit code 1 and no
  // word, its server running on (the cause lies in wine): such a start is made once more.
  for (int start = 1;; ++start) {
    start_server_ = server_of(options_.prefix);
    said_.clear();
    process_.emplace(ChildProcess::Options{argv, wine_environment(options_), std::nullopt, {}});
    if (read_until("ready", START_TIMEOUT)) break;
    const std::string why = start_failure();
    if (start == 1 && ended_without_a_word()) {
      std::fprintf(stderr, "wine_game: starting once more, as %s\n", why.c_str());
      continue;
    }
    error_ = "the game did not show its window under wine (" + why + ")";
    return;
  }
  display_ = XOpenDisplay(options_.display.c_str());
  if (display_ == nullptr) {
    error_ = "no connection to " + options_.display;
    return;
  }
  XSetErrorHandler(ignore_errors);
  const auto deadline = std::chrono::steady_clock::now() + ANSWER_TIMEOUT;
  while ((window_ = find_window()) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (window_ == 0) error_ = "the game's window is not on " + options_.display;
}

WineGame::~WineGame() {
  if (process_) {
    process_->write_line("quit");
    process_.reset();
  }
  if (display_ != nullptr) XCloseDisplay(display_);
  if (!uses_prefix_) return;
  std::lock_guard lock(users_mutex);
  PrefixUse& use = prefix_users[options_.prefix];
  if (--use.games > 0) return;
  // Wine's own processes of the prefix (services, devices) end with its server, which is gone
  // before another process may take the prefix.
  end_server(options_);
  ::close(use.lock);
  prefix_users.erase(options_.prefix);
}

bool WineGame::enter_prefix() {
  std::filesystem::create_directories(options_.prefix);
  std::lock_guard lock(users_mutex);
  PrefixUse& use = prefix_users[options_.prefix];
  if (use.games == 0) {
    const std::string path = options_.prefix.string() + ".lock";
    use.lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const auto deadline = std::chrono::steady_clock::now() + PREFIX_TIMEOUT;
    while (use.lock >= 0 && ::flock(use.lock, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::close(use.lock);
        use.lock = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (use.lock < 0) {
      prefix_users.erase(options_.prefix);
      error_ = "another process kept the wine prefix " + options_.prefix.string();
      return false;
    }
  }
  ++use.games;
  uses_prefix_ = true;
  return true;
}

bool WineGame::serve_prefix() {
  std::lock_guard lock(users_mutex);
  PrefixUse& use = prefix_users[options_.prefix];
  const std::optional<pid_t> serving = server_of(options_.prefix);
  if (serving && serving == use.server) return true;
  // Wine ends a starting program, silently with exit code 1, when its server ends. A server this
  // process did not start (one the last holder left running, or one a wine program started by
  // itself meanwhile) lives as long as its starter chose, unknown here: it goes first.
  if (serving && !end_server(options_)) {
    error_ = "the wineserver left in " + options_.prefix.string() + " did not end";
    return false;
  }
  // Kept for a while after its last program. It exits with 2 when another server took the prefix
  // meanwhile.
  const std::optional<int> started =
      run({"wineserver", "-p60"}, options_, "/dev/null", ANSWER_TIMEOUT);
  use.server = started == 0 ? server_of(options_.prefix) : std::nullopt;
  if (!use.server) {
    error_ = "wineserver -p60 failed (" + ending(started) + ")";
    return false;
  }
  return true;
}

bool WineGame::make_prefix() {
  const std::filesystem::path log = options_.prefix.string() + ".log";
  // The server first; then a program that ends at once makes the prefix when it has none and
  // starts wine's own processes, whose output goes to the log: started by the game, they would
  // hold its output open.
  if (!serve_prefix()) return false;
  for (int start = 1;; ++start) {
    const std::optional<int> made =
        run({"wine", "cmd", "/c", "exit"}, options_, log, PREFIX_TIMEOUT);
    if (made == 0) return true;
    std::ifstream text(log);
    const std::string said = last_lines(text, 3);
    // The silent end of a start that the game's start makes once more (see there).
    if (start == 1 && made == 1 && said.empty()) {
      std::fprintf(stderr, "wine_game: making the prefix once more, as wine ended with exit code "
                           "1 and wrote nothing\n");
      continue;
    }
    error_ = "the wine prefix could not be made (" + ending(made) + "): " + said;
    return false;
  }
}

std::string WineGame::start_failure() {
  // The game's output ends as wine ends it: its status follows at once.
  std::string why = eventually([&] { return process_->ended(); }, ANSWER_TIMEOUT) ? "wine ended it"
                                                                                  : "it still runs";
  if (const auto code = process_->exit_code()) why += " with exit code " + std::to_string(*code);
  if (const auto signal = process_->end_signal()) {
    why += std::string(" by signal ") + ::sigabbrev_np(*signal);
  }
  const std::string said = joined(said_);
  why += "; wine wrote: " + (said.empty() ? "nothing" : said);
  std::ifstream log(options_.prefix.string() + ".log");
  const std::string logged = last_lines(log, 3);
  why += "; the prefix's log ends: " + (logged.empty() ? "empty" : logged);
  // Wine ends a program that is starting, with exit code 1 and no word, when its server goes;
  // whether the server that took the start is still the prefix's tells that from the program's
  // own failures.
  const std::optional<pid_t> server = server_of(options_.prefix);
  const auto process = [](pid_t pid) { return "process " + std::to_string(pid); };
  if (!start_server_) {
    why += "; no wineserver ran for it at its start";
    why += server ? ", " + process(*server) + " serves the prefix now" : " nor runs now";
  } else if (server == start_server_) {
    why += "; the wineserver of its start (" + process(*server) + ") runs still";
  } else {
    why += "; the wineserver of its start (" + process(*start_server_) + ") has ended";
    if (server) why += ", " + process(*server) + " serves the prefix now";
  }
  return why;
}

bool WineGame::ended_without_a_word() {
  return process_->ended() && process_->exit_code() == 1 && said_.empty() && start_server_ &&
         server_of(options_.prefix) == start_server_;
}

pid_t WineGame::pid() const { return process_ ? process_->pid() : -1; }

std::string WineGame::windows_image() const { return "C:\\Games\\SCUM\\" + options_.executable; }

std::filesystem::path WineGame::unix_image() const {
  return options_.prefix / "drive_c" / "Games" / "SCUM" / options_.executable;
}

bool WineGame::read_until(const std::string& wanted, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::optional<std::string> line = process_->read_line(left);
    if (!line) return false;
    if (line->ends_with('\r')) line->pop_back();
    said_.push_back(*line);
    if (said_.size() > 3) said_.pop_front();
    if (line->starts_with("key ")) keys_.push_back(line->substr(4));
    if (*line == "focus in") focused_ = true;
    if (*line == "focus out") focused_ = false;
    if (line->starts_with("key ") || line->starts_with("focus ")) reports_.push_back(*line);
    if (line->starts_with(wanted)) return true;
  }
}

unsigned long WineGame::find_window() {
  return find_in_tree(display_, DefaultRootWindow(display_), static_cast<unsigned long>(pid()),
                      options_.title, 4);
}

bool WineGame::sync() {
  if (!process_) return false;
  const std::string mark = std::to_string(++syncs_);
  process_->write_line("sync " + mark);
  if (read_until("synced " + mark, ANSWER_TIMEOUT)) return true;
  error_ = "the game did not answer";
  return false;
}

std::vector<std::string> WineGame::keys() {
  sync();
  return std::exchange(keys_, {});
}

std::vector<std::string> WineGame::reports() {
  sync();
  return std::exchange(reports_, {});
}

std::string WineGame::foreground() {
  if (!process_) return {};
  process_->write_line("foreground");
  if (!read_until("foreground ", ANSWER_TIMEOUT)) return {};
  return said_.back().substr(std::string_view("foreground ").size());
}

bool WineGame::take_focus() {
  if (!ready()) return false;
  const Window root = DefaultRootWindow(display_);
  const bool managed = platform::first_item(display_, root, "_NET_SUPPORTING_WM_CHECK").has_value();
  const auto active = [&] {
    return platform::first_item(display_, root, "_NET_ACTIVE_WINDOW").value_or(0);
  };
  // In front: the X focus in the game's window and the manager, where it names an active window
  // (icewm names none for wine's), naming the game's, so that no change of its is on its way.
  const auto in_front = [&] {
    const unsigned long named = active();
    return x_focus_in() && (named == 0 || named == window_);
  };
  if (!sync()) return false;
  if (focused_ && in_front()) return true;
  // The user clicks again (or the manager tells again) when the first one brought nothing: on a
  // loaded machine a click that comes while the manager still sets up its record is lost.
  const auto ask = [&]() -> bool {
    if (managed && active() != window_) {
      // A real click where the user clicks (a manager may keep a record that ignores a request
      // for it: icewm's).
      const std::optional<std::pair<int, int>> target = open_point();
      if (!target) return false;
      XTestFakeMotionEvent(display_, DefaultScreen(display_), target->first, target->second,
                           CurrentTime);
      XTestFakeButtonEvent(display_, 1, True, CurrentTime);
      XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    } else {
      // No manager to ask, or one whose record names the game active already (icewm's and
      // fluxbox's, kept while a window they do not manage held the keys), which ignores the
      // request: the game is told it may take the focus, as a manager tells it (wine's windows
      // wait for that, whatever the X focus, and then set the X focus themselves, after wine's
      // foreground: another wine window that saw the X focus leave first would give that
      // foreground to wine's desktop).
      platform::send_protocol_message(display_, window_, "WM_TAKE_FOCUS", CurrentTime);
    }
    XSync(display_, False);
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + ANSWER_TIMEOUT;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ask()) return false;
    const auto again =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(3));
    while (std::chrono::steady_clock::now() < again) {
      if (!sync()) return false;
      if (focused_ && in_front()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

std::optional<std::pair<int, int>> WineGame::open_point() {
  if (!ready()) return std::nullopt;
  XWindowAttributes attributes{};
  const auto at = position();
  if (!at || XGetWindowAttributes(display_, window_, &attributes) == 0) return std::nullopt;
  const Window root = DefaultRootWindow(display_);
  const Window frame = platform::root_child_of(display_, window_);
  const int w = attributes.width;
  const int h = attributes.height;
  for (const auto& [dx, dy] : {std::pair{w / 2, h / 2}, std::pair{20, 20}, std::pair{w - 20, 20},
                               std::pair{20, h - 20}, std::pair{w - 20, h - 20}}) {
    Window child = 0;
    int x = 0;
    int y = 0;
    XTranslateCoordinates(display_, root, root, at->first + dx, at->second + dy, &x, &y, &child);
    if (child == frame) return std::pair{at->first + dx, at->second + dy};
  }
  return std::nullopt;
}

bool WineGame::has_keyboard() { return sync() && focused_; }

bool WineGame::x_focus_in() {
  if (!ready()) return false;
  const unsigned long focus = platform::input_focus(display_);
  return focus != 0 &&
         platform::root_child_of(display_, focus) == platform::root_child_of(display_, window_);
}

std::optional<std::pair<int, int>> WineGame::position() {
  if (!ready()) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y,
                             &child)) {
    return std::nullopt;
  }
  return std::pair{x, y};
}

bool WineGame::move(int x, int y) {
  if (!ready()) return false;
  process_->write_line("move " + std::to_string(x) + " " + std::to_string(y));
  if (!read_until("moved ", ANSWER_TIMEOUT)) return false;
  // Wine asks the window manager, which moves the window after the game's answer.
  const auto deadline = std::chrono::steady_clock::now() + ANSWER_TIMEOUT;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto now = position(); now && now->first >= x && now->first < x + FRAME_SLACK &&
                                     now->second >= y && now->second < y + FRAME_SLACK) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace wendral::test_support

#endif  // !defined(_WIN32)
