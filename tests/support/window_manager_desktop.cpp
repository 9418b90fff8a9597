#include "support/window_manager_desktop.h"

#if !defined(_WIN32)

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/x11_connection.h"
#include "platform/x11_properties.h"
#include "support/display_claim.h"

extern char** environ;

namespace wendral::test_support {

namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(20);
// Longer than any grab a manager holds while it handles the user's input on a busy machine.
constexpr auto STALE_GRAB = std::chrono::seconds(2);
constexpr auto STOP_GRACE = std::chrono::seconds(5);

// Whether `done` holds within `timeout`, asked every 5 ms.
template <class Done>
bool within(std::chrono::milliseconds timeout, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The holder's errors about windows that went meanwhile are no failure of the test.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::optional<ScreenPlace> screen_place(Display* display, unsigned long window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  ScreenPlace place{
      window, 0, 0, attributes.width, attributes.height, attributes.map_state == IsViewable};
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &place.x, &place.y,
                        &child);
  return place;
}

// ---- ChildProcess ------------------------------------------------------------------------------

ChildProcess::ChildProcess(const Options& options) {
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  if (pipe2(to_child, O_CLOEXEC) != 0) return;
  if (!options.output_file && pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  int output_fd = from_child[1];
  if (options.output_file) {
    output_fd = open(options.output_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  std::vector<std::string> environment_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (!options.environment.contains(name)) environment_text.push_back(text);
  }
  for (const auto& [name, value] : options.environment)
    environment_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : environment_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = options.argv;
  std::vector<char*> argv;
  for (std::string& word : argv_text) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string directory = options.directory ? options.directory->string() : std::string();
  const int pass_fd = options.pass_fd;
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(to_child[0], STDIN_FILENO);
    if (output_fd >= 0) {
      dup2(output_fd, STDOUT_FILENO);
      dup2(output_fd, STDERR_FILENO);
    }
    if (pass_fd >= 0) {
      dup2(pass_fd, 3);
      close_range(4, ~0U, 0);
    } else {
      close_range(3, ~0U, 0);
    }
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(to_child[0]);
  if (output_fd >= 0) close(output_fd);
  if (pid < 0) {
    close(to_child[1]);
    if (from_child[0] >= 0) close(from_child[0]);
    return;
  }
  pid_ = pid;
  input_ = to_child[1];
  output_ = from_child[0];
}

ChildProcess::ChildProcess(int input, int output) : input_(input), output_(output) {}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::ended() {
  if (pid_ <= 0 || reaped_) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = status;
  }
  return reaped_;
}

std::optional<int> ChildProcess::exit_code() {
  if (!ended() || !status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

std::optional<int> ChildProcess::end_signal() {
  if (!ended() || !status_ || !WIFSIGNALED(*status_)) return std::nullopt;
  return WTERMSIG(*status_);
}

void ChildProcess::write_line(std::string_view line) {
  if (input_ < 0) return;
  const std::string text = std::string(line) + "\n";
  // A child that ended makes this fail with EPIPE, which the test sees elsewhere.
  signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] const ssize_t written = write(input_, text.data(), text.size());
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd wait{output_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) != 1) continue;
    char buffer[512];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) {
      close(output_);
      output_ = -1;
      continue;
    }
    buffered_.append(buffer, static_cast<std::size_t>(got));
  }
}

void ChildProcess::stop() {
  if (input_ >= 0) close(std::exchange(input_, -1));
  if (output_ >= 0) close(std::exchange(output_, -1));
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGTERM);
  if (!within(STOP_GRACE, [&] { return ended(); })) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
}

// ---- WindowManagerDesktop ----------------------------------------------------------------------

const std::vector<WindowManager>& all_window_managers() {
  static const std::vector<WindowManager> managers{
      WindowManager::none,    WindowManager::openbox, WindowManager::xfwm4, WindowManager::icewm,
      WindowManager::fluxbox, WindowManager::mutter,  WindowManager::kwin};
  return managers;
}

std::string_view window_manager_name(WindowManager manager) {
  switch (manager) {
    case WindowManager::none:
      return "none";
    case WindowManager::openbox:
      return "openbox";
    case WindowManager::xfwm4:
      return "xfwm4";
    case WindowManager::icewm:
      return "icewm";
    case WindowManager::fluxbox:
      return "fluxbox";
    case WindowManager::mutter:
      return "mutter";
    case WindowManager::kwin:
      return "kwin";
    case WindowManager::jwm:
      return "jwm";
  }
  return "?";
}

std::optional<WindowManager> window_manager_named(std::string_view name) {
  for (const WindowManager manager : all_window_managers()) {
    if (window_manager_name(manager) == name) return manager;
  }
  if (name == window_manager_name(WindowManager::jwm)) return WindowManager::jwm;
  return std::nullopt;
}

namespace {

constexpr std::string_view FOLLOW_MOUSE = "-follow-mouse";
constexpr std::string_view FIRST_START = "-first-start";

struct ChosenDesktop {
  WindowManager manager = WindowManager::openbox;
  FocusMode focus_mode = FocusMode::click;
  bool first_start_message = false;
};

// $WENDRAL_WINDOW_MANAGER: the manager's name, and whether it asks for the pointer's focus mode
// or (fluxbox) for the message window of a first start.
ChosenDesktop chosen_desktop() {
  const char* value = std::getenv("WENDRAL_WINDOW_MANAGER");
  if (value == nullptr || *value == '\0') return {};
  std::string_view name(value);
  const bool pointer = name.ends_with(FOLLOW_MOUSE);
  if (pointer) name.remove_suffix(FOLLOW_MOUSE.size());
  const bool first_start = !pointer && name.ends_with(FIRST_START);
  if (first_start) name.remove_suffix(FIRST_START.size());
  const std::optional<WindowManager> manager = window_manager_named(name);
  if (!manager ||
      (pointer && *manager != WindowManager::openbox && *manager != WindowManager::xfwm4 &&
       *manager != WindowManager::jwm) ||
      (first_start && *manager != WindowManager::fluxbox)) {
    throw std::invalid_argument(std::string("no window manager ") + value);
  }
  return {*manager, pointer ? FocusMode::pointer : FocusMode::click, first_start};
}

}  // namespace

WindowManager chosen_window_manager() { return chosen_desktop().manager; }

FocusMode chosen_focus_mode() { return chosen_desktop().focus_mode; }

bool chosen_first_start_message() { return chosen_desktop().first_start_message; }

WindowManagerDesktop::WindowManagerDesktop(WindowManager manager, int screen_width,
                                           int screen_height, FocusMode focus_mode,
                                           bool first_start_message)
    // With no manager the keys follow the pointer, but to a window given them on purpose.
    : manager_(manager),
      focus_mode_(manager == WindowManager::none ? FocusMode::pointer : focus_mode),
      keeps_first_start_message_(first_start_message && manager == WindowManager::fluxbox) {
  std::random_device seed;
  std::uniform_int_distribution<int> numbers(FIRST_PRIVATE_DISPLAY, LAST_PRIVATE_DISPLAY);
  for (int attempt = 0; attempt < 8 && name_.empty(); ++attempt) {
    start_server(numbers(seed), screen_width, screen_height);
  }
  if (name_.empty()) {
    error_ = "Xvfb could not be started";
    return;
  }
  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) {
    error_ = "the test's server " + name_ + " takes no connection";
    name_.clear();
    return;
  }
  XSetErrorHandler(ignore_errors);
  // A keyboard grab of the root window shows here as its focus changes (`wait_for_keyboard`).
  XSelectInput(display_, DefaultRootWindow(display_), FocusChangeMask);
  // The core keyboard takes its map from the device that typed last, and every client hears of
  // the first key a new device types as of a new keyboard: a manager then grabs its shortcuts
  // anew (mutter at its next idle moment, late on a busy machine, so that an Alt+Tab typed just
  // after a test's first key reached the window holding the keys). The device the tests type
  // with types once here, before any other client connects.
  const unsigned shift = XKeysymToKeycode(display_, XK_Shift_L);
  key_event(shift, true);
  key_event(shift, false);
  XSync(display_, False);
  if (managed() && !start_window_manager()) name_.clear();
}

bool WindowManagerDesktop::start_window_manager(WindowManager manager) {
  stop_window_manager();
  manager_ = manager;
  focus_mode_ = FocusMode::click;
  keeps_first_start_message_ = false;
  return start_window_manager();
}

void WindowManagerDesktop::stop_window_manager() {
  window_manager_.reset();
  session_bus_.reset();
  home_.reset();
  manager_ = WindowManager::none;
  focus_mode_ = FocusMode::pointer;
  first_start_message_ = 0;
}

bool WindowManagerDesktop::start_window_manager() {
  const std::string manager(window_manager_name(manager_));
  home_.emplace("wendral-" + manager);
  std::vector<std::string> argv;
  switch (manager_) {
    case WindowManager::none:
      return true;
    case WindowManager::openbox:
      argv = {"openbox", "--sm-disable"};
      break;
    case WindowManager::xfwm4:
      argv = {"xfwm4", "--sm-client-disable"};
      break;
    case WindowManager::mutter:
      argv = {"mutter", "--x11", "--replace", "--sm-disable"};
      break;
    case WindowManager::icewm:
      argv = {"icewm"};
      break;
    case WindowManager::fluxbox:
      argv = {"fluxbox"};
      break;
    case WindowManager::kwin:
      argv = {"kwin_x11", "--replace"};
      break;
    case WindowManager::jwm:
      argv = {"jwm"};
      break;
  }
  write_settings();
  std::map<std::string, std::string> environment{
      {"DISPLAY", name_},
      {"HOME", home_->path().string()},
      {"XDG_CONFIG_HOME", (home_->path() / ".config").string()},
      {"XDG_CACHE_HOME", (home_->path() / ".cache").string()},
      // The programs the desktop starts by name (its terminal) first.
      {"PATH", (home_->path() / "bin").string() + ":" +
                   (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin")},
      {"NO_AT_BRIDGE", "1"}};
  // As a user runs it: without compositing, its own choice on a server without GL.
  if (manager_ == WindowManager::kwin) environment["KWIN_COMPOSE"] = "N";
  // xfwm4 and mutter read their settings over a session bus, as in a desktop session, and kwin
  // has its shortcuts (Alt+Tab) from a service there: a bus of the desktop's own, ended with it
  // (and the services it started with it, which read the desktop's home and display: xfwm4's
  // settings service, kwin's shortcut service).
  if (manager_ == WindowManager::xfwm4 || manager_ == WindowManager::mutter ||
      manager_ == WindowManager::kwin) {
    session_bus_.emplace(
        ChildProcess::Options{{"dbus-daemon", "--session", "--nofork", "--print-address"},
                              {{"DISPLAY", name_},
                               {"HOME", environment["HOME"]},
                               {"XDG_CONFIG_HOME", environment["XDG_CONFIG_HOME"]},
                               {"XDG_CACHE_HOME", environment["XDG_CACHE_HOME"]}},
                              home_->path(),
                              {}});
    const std::optional<std::string> address = session_bus_->read_line(START_TIMEOUT);
    if (!address || address->empty()) {
      error_ = "no session bus for " + manager;
      return false;
    }
    environment["DBUS_SESSION_BUS_ADDRESS"] = *address;
  }
  const std::filesystem::path log = home_->path() / (manager + ".log");
  window_manager_.emplace(ChildProcess::Options{argv, environment, home_->path(), log});
  // A manager names its check window early in its start; it manages windows once a window mapped
  // as a probe gets its state from it.
  const Window probe =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(display_, probe);
  XSync(display_, False);
  const bool running = window_manager_->started() && within(START_TIMEOUT, [&] {
                         if (window_manager_->ended()) return false;
                         return platform::first_item(display_, probe, "WM_STATE").has_value();
                       });
  XDestroyWindow(display_, probe);
  XSync(display_, False);
  if (!running) {
    error_ = manager + " did not start: " + read_text_file(log);
    return false;
  }
  // A manager with a tray of its own takes the tray selection a little after it manages windows:
  // the desktop is up once that tray is.
  if (runs_tray()) {
    const Atom tray = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
    if (!within(START_TIMEOUT, [&] { return XGetSelectionOwner(display_, tray) != None; })) {
      error_ = manager + " started no tray: " + read_text_file(log);
      return false;
    }
  }
  // fluxbox's wallpaper tool tells of its failure in an xmessage window, which takes the keys.
  if (keeps_first_start_message_) {
    const auto is_message = [&](unsigned long window) {
      XClassHint hint{};
      if (XGetClassHint(display_, window, &hint) == 0) return false;
      const bool message = hint.res_class != nullptr && std::string_view(hint.res_class) == "Xmessage";
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      return message;
    };
    if (!within(START_TIMEOUT, [&] {
          for (const unsigned long window : client_list()) {
            if (is_message(window) && active_window() == window) first_start_message_ = window;
          }
          return first_start_message_ != 0;
        })) {
      error_ = manager + " showed no first-start message: " + read_text_file(log);
      return false;
    }
  }
  return true;
}

void WindowManagerDesktop::write_settings() {
  const std::filesystem::path config = home_->path() / ".config";
  const bool pointer = focus_mode_ == FocusMode::pointer;
  const auto write = [](const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  // The desktop's terminal, which its new-terminal shortcut starts by this name: the focus holder
  // that `FocusHolder(..., opened_by_shortcut)` waits for, at the place and with the title it
  // wrote, talking over the pipes it made.
  const std::filesystem::path terminal = home_->path() / "bin" / "x-terminal-emulator";
  write(terminal, std::string("#!/bin/sh\n"
                              "dir=\"$HOME/terminal\"\n"
                              "{ read -r x; read -r y; read -r title; } <\"$dir/place\"\n"
                              "exec '") +
                      WENDRAL_FOCUS_HOLDER +
                      "' \"$DISPLAY\" \"$x\" \"$y\" \"$title\" <\"$dir/in\" >\"$dir/out\"\n");
  std::filesystem::permissions(terminal, std::filesystem::perms::owner_all);
  switch (manager_) {
    case WindowManager::openbox: {
      // The installed settings, with the binding a user adds for a new terminal, and with
      // followMouse on where asked.
      std::string settings = read_text_file("/etc/xdg/openbox/rc.xml");
      const std::string keyboard_end = "</keyboard>";
      if (const std::size_t at = settings.find(keyboard_end); at != std::string::npos) {
        settings.insert(
            at,
            "  <keybind key=\"C-A-t\">\n"
            "    <action name=\"Execute\"><command>x-terminal-emulator</command></action>\n"
            "  </keybind>\n");
      }
      const std::string off = "<followMouse>no</followMouse>";
      if (const std::size_t at = settings.find(off); pointer && at != std::string::npos) {
        settings.replace(at, off.size(), "<followMouse>yes</followMouse>");
      }
      write(config / "openbox" / "rc.xml", settings);
      break;
    }
    case WindowManager::xfwm4:
      if (!pointer) return;
      write(config / "xfce4" / "xfconf" / "xfce-perchannel-xml" / "xfwm4.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<channel name=\"xfwm4\" version=\"1.0\">\n"
            "  <property name=\"general\" type=\"empty\">\n"
            "    <property name=\"click_to_focus\" type=\"bool\" value=\"false\"/>\n"
            "  </property>\n"
            "</channel>\n");
      return;
    case WindowManager::jwm:
      // Its installed settings tile new windows, which the tests place themselves.
      write(home_->path() / ".jwmrc",
            std::string("<?xml version=\"1.0\"?>\n<JWM>\n  <FocusModel>") +
                (pointer ? "sloppy" : "click") +
                "</FocusModel>\n"
                "  <Key mask=\"A\" key=\"Tab\">nextstacked</Key>\n"
                "</JWM>\n");
      return;
    case WindowManager::kwin:
      // Four workspaces, as the other managers have as installed (kwin has one).
      write(config / "kwinrc", "[Desktops]\nNumber=4\nRows=1\n");
      return;
    case WindowManager::fluxbox:
      // Its style's wallpaper, which no tool here sets, brings up a message window otherwise,
      // which its switcher then lists: kept only where the run asks for a first start's desktop.
      if (keeps_first_start_message_) return;
      write(home_->path() / ".fluxbox" / "overlay", "background: none\n");
      return;
    default:
      return;
  }
}

WindowManagerDesktop::~WindowManagerDesktop() {
  if (display_ != nullptr) XCloseDisplay(display_);
  window_manager_.reset();
  session_bus_.reset();
  server_.reset();
  display_claim_.reset();
}

bool WindowManagerDesktop::start_server(int number, int screen_width, int screen_height) {
  DisplayClaim claim(number);
  if (!claim.held()) return false;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  const std::string display = ":" + std::to_string(number);
  ChildProcess::Options options;
  options.argv = {"Xvfb",
                  display,
                  "-displayfd",
                  "3",
                  "-screen",
                  "0",
                  std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24",
                  "-nolisten",
                  "tcp",
                  "-nolock"};
  options.output_file = "/dev/null";
  options.pass_fd = ready[1];
  server_.emplace(options);
  close(ready[1]);
  // It writes its number once it takes connections; a number in use makes it end at once.
  std::string reported;
  char c = 0;
  pollfd wait{ready[0], POLLIN, 0};
  const int timeout_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(START_TIMEOUT).count());
  while (server_->started() && poll(&wait, 1, timeout_ms) == 1 && read(ready[0], &c, 1) == 1 &&
         c != '\n') {
    reported += c;
  }
  close(ready[0]);
  if (c == '\n' && reported == std::to_string(number)) {
    name_ = display;
    display_claim_ = std::move(claim);
    return true;
  }
  server_.reset();
  return false;
}

namespace {

bool set_layout(const std::string& display, const std::string& layout, const std::string& variant,
                const std::string& options) {
  // "-option" with nothing after it first: the options of the layout before go.
  std::string command = "setxkbmap -display '" + display + "' -layout '" + layout + "' -option";
  if (!variant.empty()) command += " -variant '" + variant + "'";
  if (!options.empty()) command += " -option '" + options + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace

WindowManagerDesktop::KeyboardLayout::KeyboardLayout(WindowManagerDesktop& desktop,
                                                     const std::string& layout,
                                                     const std::string& variant,
                                                     const std::string& options)
    : desktop_(desktop), ok_(set_layout(desktop.name(), layout, variant, options)) {
  // The change reaches this connection's keymap with the server's next reply.
  XSync(desktop_.display(), False);
}

WindowManagerDesktop::KeyboardLayout::~KeyboardLayout() {
  set_layout(desktop_.name(), "us", {}, {});
  XSync(desktop_.display(), False);
}

std::optional<KeyShortcut> WindowManagerDesktop::terminal_shortcut() const {
  switch (manager_) {
    case WindowManager::icewm:
    case WindowManager::openbox:
      return KeyShortcut{"t", {"Control_L", "Alt_L"}};
    case WindowManager::fluxbox:
      return KeyShortcut{"F1", {"Alt_L"}};
    default:
      return std::nullopt;
  }
}

std::optional<std::pair<KeyShortcut, KeyShortcut>> WindowManagerDesktop::workspace_shortcuts()
    const {
  switch (manager_) {
    case WindowManager::openbox:
    case WindowManager::xfwm4:
    case WindowManager::icewm:
    case WindowManager::fluxbox:
    case WindowManager::mutter:
      return std::pair{KeyShortcut{"Right", {"Control_L", "Alt_L"}},
                       KeyShortcut{"Left", {"Control_L", "Alt_L"}}};
    case WindowManager::kwin:
      return std::pair{KeyShortcut{"F2", {"Control_L"}}, KeyShortcut{"F1", {"Control_L"}}};
    default:
      return std::nullopt;
  }
}

void WindowManagerDesktop::move_pointer(int x, int y) {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XSync(display_, False);
}

void WindowManagerDesktop::move_pointer_by_hand(int x, int y) {
  Window root = 0;
  Window child = 0;
  int from_x = 0;
  int from_y = 0;
  int inner_x = 0;
  int inner_y = 0;
  unsigned mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &from_x, &from_y, &inner_x,
                &inner_y, &mask);
  constexpr int STEPS = 12;
  for (int step = 1; step <= STEPS; ++step) {
    move_pointer(from_x + (x - from_x) * step / STEPS, from_y + (y - from_y) * step / STEPS);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void WindowManagerDesktop::click(int x, int y, unsigned button) {
  wait_for_keyboard();
  move_pointer(x, y);
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

void WindowManagerDesktop::key_event(unsigned keycode, bool down) {
  XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
}

// While another client's grab holds the keyboard frozen (a manager's, at the click it handles),
// a key waits in the server until that client lets go, as the user's keys do; only then does the
// keyboard's state that clients see show it down.
void WindowManagerDesktop::key_down(unsigned keycode) {
  key_event(keycode, true);
  within(START_TIMEOUT, [&] {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return (static_cast<unsigned char>(keys[keycode / 8]) & (1U << (keycode % 8))) != 0;
  });
}

void WindowManagerDesktop::wait_for_keyboard() {
  const Window root = DefaultRootWindow(display_);
  const auto free = [&] {
    XSync(display_, False);
    // The keys come onto the root from the window below it that has them as the grab starts, and
    // go back as it ends; a grab of another window (the placement picker's) is none of this.
    XEvent event;
    while (XCheckWindowEvent(display_, root, FocusChangeMask, &event)) {
      if (event.xfocus.detail != NotifyInferior) continue;
      if (event.type == FocusIn && event.xfocus.mode == NotifyGrab) root_grabbed_ = true;
      if (event.type == FocusOut && event.xfocus.mode == NotifyUngrab) root_grabbed_ = false;
    }
    return !root_grabbed_;
  };
  if (within(STALE_GRAB, free)) return;
  // Held that long, as a grab of the test's own would tell (it is had, and let go at once, only
  // where no other client holds the keyboard):
  if (XGrabKeyboard(display_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
      GrabSuccess) {
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    root_grabbed_ = false;
    return;
  }
  // fluxbox, on a busy machine, after its workspace shortcut keeps the keyboard until a modifier
  // key goes up again, taking every key meanwhile. The user's hand on Control again ends that;
  // the press and release go to fluxbox. Told, so that a run shows where it was needed; a grab
  // that outlasts it is a fault the test reports.
  std::fprintf(stderr, "%s: a grab of the root held the keyboard for %lld s; Control pressed\n",
               name_.c_str(), static_cast<long long>(STALE_GRAB.count()));
  const unsigned control = XKeysymToKeycode(display_, XK_Control_L);
  key_event(control, true);
  key_event(control, false);
  if (!within(START_TIMEOUT, free)) {
    throw std::runtime_error(name_ + ": a grab of the root keeps the keyboard");
  }
}

void WindowManagerDesktop::type(std::string_view text) {
  wait_for_keyboard();
  const unsigned shift = XKeysymToKeycode(display_, XK_Shift_L);
  for (const char c : text) {
    const KeySym keysym = c == ' '   ? XK_space
                          : c == '_' ? XK_underscore
                          : c == '-' ? XK_minus
                          : c == '.' ? XK_period
                                     : static_cast<KeySym>(static_cast<unsigned char>(c));
    const unsigned code = XKeysymToKeycode(display_, keysym);
    if (code == 0) throw std::runtime_error(std::string("no key types ") + c);
    // Shift where the key's first level is not the character.
    const bool shifted = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0) != keysym;
    if (shifted) key_down(shift);
    key_down(code);
    key_event(code, false);
    if (shifted) key_event(shift, false);
  }
  XSync(display_, False);
}

void WindowManagerDesktop::press_key(std::string_view keysym,
                                     const std::vector<std::string>& modifiers) {
  std::vector<unsigned> held;
  for (const std::string& name : modifiers) {
    held.push_back(XKeysymToKeycode(display_, XStringToKeysym(name.c_str())));
  }
  const unsigned code = XKeysymToKeycode(display_, XStringToKeysym(std::string(keysym).c_str()));
  if (code == 0) throw std::runtime_error("no key " + std::string(keysym));
  wait_for_keyboard();
  for (const unsigned modifier : held) key_down(modifier);
  key_down(code);
  key_event(code, false);
  for (auto it = held.rbegin(); it != held.rend(); ++it) key_event(*it, false);
  XSync(display_, False);
  wait_for_keyboard();
}

void WindowManagerDesktop::switch_windows(unsigned long holder, int tabs) {
  const Window top = top_level_of(holder);
  XSelectInput(display_, top, FocusChangeMask);
  XSync(display_, False);
  XEvent event;
  while (XCheckWindowEvent(display_, top, FocusChangeMask, &event)) {
  }
  const unsigned alt = XKeysymToKeycode(display_, XK_Alt_L);
  const unsigned tab = XKeysymToKeycode(display_, XK_Tab);
  key_event(alt, true);
  key_event(tab, true);
  key_event(tab, false);
  XSync(display_, False);
  // The last word on the holder's focus says whether the keys are away from it now. kwin takes
  // them twice: its shortcut's grab, let go once it has read the press, then its switcher's own,
  // which reads the release of Alt; a hand lets go once that one holds them.
  const int grabs_wanted = manager_ == WindowManager::kwin ? 2 : 1;
  int grabs = 0;
  bool away = false;
  within(START_TIMEOUT, [&] {
    while (XCheckWindowEvent(display_, top, FocusChangeMask, &event)) {
      away = event.type == FocusOut;
      if (away && event.xfocus.mode == NotifyGrab) ++grabs;
      if (away && event.xfocus.mode != NotifyGrab) grabs = grabs_wanted;  // the keys went elsewhere
    }
    return away && grabs >= grabs_wanted;
  });
  for (int more = 1; more < tabs; ++more) {
    // As a hand presses it: the switcher shows the first pick meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    key_event(tab, true);
    key_event(tab, false);
    XSync(display_, False);
  }
  if (tabs > 1) std::this_thread::sleep_for(std::chrono::milliseconds(150));
  key_event(alt, false);
  XSelectInput(display_, top, NoEventMask);
  XSync(display_, False);
  manager_caught_up();
}

// A request the manager answers in its turn, after the input before it: the frame a window would
// get (_NET_REQUEST_FRAME_EXTENTS), where it answers that for a window not yet mapped (kwin does
// not offer it; fluxbox offers it and gives no answer).
void WindowManagerDesktop::manager_caught_up() {
  if (manager_held_) return;
  if (manager_ != WindowManager::openbox && manager_ != WindowManager::xfwm4 &&
      manager_ != WindowManager::icewm && manager_ != WindowManager::mutter) {
    return;
  }
  platform::manager_caught_up(display_, START_TIMEOUT);
}

WindowManagerDesktop::HeldManager::HeldManager(WindowManagerDesktop& desktop) : desktop_(desktop) {
  if (!desktop_.window_manager_) throw std::logic_error("no window manager runs");
  kill(desktop_.window_manager_->pid(), SIGSTOP);
  desktop_.manager_held_ = true;
}

WindowManagerDesktop::HeldManager::~HeldManager() {
  desktop_.manager_held_ = false;
  kill(desktop_.window_manager_->pid(), SIGCONT);
}

unsigned long WindowManagerDesktop::focus_window() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

unsigned long WindowManagerDesktop::top_level_of(unsigned long window) {
  return platform::root_child_of(display_, window);
}

unsigned long WindowManagerDesktop::focus_top_level() {
  const unsigned long focus = focus_window();
  if (focus == None || focus == PointerRoot) return 0;
  return top_level_of(focus);
}

unsigned long WindowManagerDesktop::active_window() {
  return platform::first_item(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW")
      .value_or(0);
}

unsigned long WindowManagerDesktop::keys_top_level() {
  const unsigned long focus = focus_window();
  if (focus == None) return 0;
  // On the root window (where a closed window's focus reverts) the keys go to the window under
  // the pointer, as under PointerRoot.
  if (focus != PointerRoot && focus != DefaultRootWindow(display_)) return top_level_of(focus);
  return platform::pointer_child(display_);
}

unsigned long WindowManagerDesktop::top_level_at(int x, int y) {
  const Window root = DefaultRootWindow(display_);
  Window child = 0;
  int inner_x = 0;
  int inner_y = 0;
  XTranslateCoordinates(display_, root, root, x, y, &inner_x, &inner_y, &child);
  return child;
}

bool WindowManagerDesktop::keys_reach(unsigned long window, unsigned long managed_window) {
  if (keys_top_level() != top_level_of(window)) return false;
  return !managed() || managed_window == 0 || active_window() == managed_window;
}

std::vector<unsigned long> WindowManagerDesktop::stacking() {
  std::vector<unsigned long> viewable;
  for (const unsigned long window : platform::root_children(display_)) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      viewable.push_back(window);
    }
  }
  return viewable;
}

bool WindowManagerDesktop::above(unsigned long upper, unsigned long lower) {
  const std::vector<unsigned long> order = stacking();
  const auto upper_at = std::find(order.begin(), order.end(), top_level_of(upper));
  const auto lower_at = std::find(order.begin(), order.end(), top_level_of(lower));
  return upper_at != order.end() && lower_at != order.end() && upper_at > lower_at;
}

std::vector<unsigned long> WindowManagerDesktop::covering(unsigned long window) {
  const unsigned long top = top_level_of(window);
  const std::vector<unsigned long> order = stacking();
  auto at = std::find(order.begin(), order.end(), top);
  std::vector<unsigned long> above;
  if (at == order.end()) return above;
  XWindowAttributes own{};
  if (XGetWindowAttributes(display_, top, &own) == 0) return above;
  for (++at; at != order.end(); ++at) {
    XWindowAttributes other{};
    if (XGetWindowAttributes(display_, *at, &other) == 0) continue;
    const bool overlaps = other.x < own.x + own.width && own.x < other.x + other.width &&
                          other.y < own.y + own.height && own.y < other.y + other.height;
    if (overlaps) above.push_back(*at);
  }
  return above;
}

std::vector<unsigned long> WindowManagerDesktop::client_list() {
  std::vector<unsigned long> clients;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                         XInternAtom(display_, "_NET_CLIENT_LIST", False), 0, 4096, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    clients.assign(windows, windows + count);
  }
  if (data != nullptr) XFree(data);
  return clients;
}

unsigned long WindowManagerDesktop::client_of(unsigned long top_level) {
  // Breadth first: a manager's frame holds the client a level or two down.
  std::vector<unsigned long> level{top_level};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<unsigned long> next;
    for (const unsigned long window : level) {
      if (platform::first_item(display_, window, "WM_STATE")) return window;
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) continue;
      next.insert(next.end(), children, children + count);
      if (children != nullptr) XFree(children);
    }
    level = std::move(next);
  }
  return top_level;
}

std::string WindowManagerDesktop::describe(unsigned long top_level) {
  if (top_level == None) return "none";
  if (top_level == PointerRoot) return "the root's pointer";
  char id[32] = {};
  std::snprintf(id, sizeof id, "0x%lx", top_level);
  std::string text = id;
  if (top_level ==
      platform::first_item(display_, DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK")) {
    return text + " (the manager's own window)";
  }
  const unsigned long client = client_of(top_level);
  XClassHint hint{};
  if (XGetClassHint(display_, client, &hint) != 0) {
    text += std::string(" (") + (hint.res_name != nullptr ? hint.res_name : "") + "/" +
            (hint.res_class != nullptr ? hint.res_class : "") + ")";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  char* title = nullptr;
  if (XFetchName(display_, client, &title) != 0 && title != nullptr) {
    text += std::string(" \"") + title + "\"";
  }
  if (title != nullptr) XFree(title);
  if (text == id) text += " (no class, no title)";
  return text;
}

// ---- FocusHolder -------------------------------------------------------------------------------

FocusHolder::FocusHolder(WindowManagerDesktop& desktop, int x, int y, std::string title,
                         std::optional<std::string> executable)
    : desktop_(&desktop), x_(x), y_(y) {
  std::string program = WENDRAL_FOCUS_HOLDER;
  if (executable) {
    folder_.emplace("wendral-holder");
    const std::filesystem::path copy = folder_->path() / *executable;
    std::filesystem::copy_file(program, copy);
    program = copy.string();
  }
  process_.emplace(ChildProcess::Options{
      {program, desktop.name(), std::to_string(x), std::to_string(y), std::move(title)},
      {},
      {},
      {}});
  read_until("ready ", START_TIMEOUT);
  // With no window manager the keys follow the pointer: the user's is on the window.
  if (window_ != 0 && !desktop.managed()) desktop.move_pointer(x + 200, y + 150);
}

FocusHolder::FocusHolder(WindowManagerDesktop& desktop, int x, int y, std::string title,
                         OpenedByShortcut)
    : desktop_(&desktop), x_(x), y_(y) {
  const std::optional<KeyShortcut> shortcut = desktop.terminal_shortcut();
  if (!shortcut) return;
  // Where the desktop's terminal (`write_settings`) finds its place and its pipes.
  const std::filesystem::path folder = desktop.terminal_folder();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "place") << x << "\n" << y << "\n" << title << "\n";
  const std::filesystem::path input = folder / "in";
  const std::filesystem::path output = folder / "out";
  for (const std::filesystem::path& pipe : {input, output}) {
    std::filesystem::remove(pipe);
    if (mkfifo(pipe.c_str(), 0600) != 0) return;
  }
  // Opened so that neither end waits for the other: the holder's shell opens its input for
  // reading (a writer is there, this end for both) and then its output for writing (a reader is
  // there).
  const int from_holder = open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int to_holder = open(input.c_str(), O_RDWR | O_CLOEXEC);
  process_.emplace(to_holder, from_holder);
  desktop.press_key(shortcut->key, shortcut->modifiers);
  read_until("ready ", START_TIMEOUT);
}

bool FocusHolder::shows_on_screen() const {
  std::pair<int, int> point;
  try {
    point = uncovered_point();
  } catch (const std::runtime_error&) {
    return false;
  }
  const auto [x, y] = point;
  Display* display = desktop_->display();
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const bool white = XGetPixel(image, 0, 0) == WhitePixel(display, DefaultScreen(display));
  XDestroyImage(image);
  return white;
}

// Once it has gone from the screen: a manager's frame round it can outlast it a moment (mutter on a
// busy machine), and would take the clicks of a test after it meant for a window in its place.
FocusHolder::~FocusHolder() {
  const unsigned long top = window_ == 0 ? 0 : desktop_->top_level_of(window_);
  process_.reset();
  if (top == 0) return;
  Display* display = desktop_->display();
  within(START_TIMEOUT, [&] {
    // A window gone answers with an error, which the test's connection ignores.
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, top, &attributes) == 0 ||
           attributes.map_state != IsViewable;
  });
}

bool FocusHolder::read_until(std::string_view wanted, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const std::optional<std::string> line = process_->read_line(left);
    if (!line) return false;
    if (line->starts_with("key ")) keys_.push_back(line->substr(4));
    if (line->starts_with("button ")) ++clicks_;
    if (line->starts_with("ready ")) window_ = std::stoul(line->substr(6));
    if (line->starts_with("did focus ")) request_time_ = std::stoul(line->substr(10));
    if (line->starts_with(wanted)) return true;
  }
}

void FocusHolder::sync() {
  const std::string mark = std::to_string(++syncs_);
  process_->write_line("sync " + mark);
  if (!read_until("synced " + mark, START_TIMEOUT)) {
    throw std::runtime_error("the focus holder did not answer");
  }
}

std::vector<std::string> FocusHolder::keys() {
  sync();
  return std::exchange(keys_, {});
}

int FocusHolder::clicks() {
  sync();
  return std::exchange(clicks_, 0);
}

void FocusHolder::take_focus() {
  request_time_.reset();
  if (!desktop_->managed()) {
    click();
    return;
  }
  // Where the focus follows the pointer, the user points at the window first: a manager that
  // honours the request would otherwise give the keys back to the window under the pointer.
  if (desktop_->focus_mode() == FocusMode::pointer) {
    const auto [x, y] = uncovered_point();
    desktop_->move_pointer(x, y);
  }
  desktop_->manager_caught_up();
  command("focus");
}

std::string FocusHolder::last_request() const {
  if (!request_time_) return "no request made";
  if (*request_time_ == 0) return "no request (it held the keys and was named active)";
  return "a request at server time " + std::to_string(*request_time_);
}

void FocusHolder::click() {
  const auto [x, y] = uncovered_point();
  desktop_->click(x, y);
}

std::pair<int, int> FocusHolder::uncovered_point() const {
  // Where the window shows: its middle, else a corner no other window covers.
  const unsigned long top = desktop_->top_level_of(window_);
  for (const auto& [dx, dy] : {std::pair{200, 150}, std::pair{20, 20}, std::pair{380, 20},
                               std::pair{20, 280}, std::pair{380, 280}}) {
    if (desktop_->top_level_at(x_ + dx, y_ + dy) == top) return {x_ + dx, y_ + dy};
  }
  throw std::runtime_error("the focus holder's window is covered");
}

void FocusHolder::command(const std::string& line) {
  process_->write_line(line);
  if (!read_until("did " + line, START_TIMEOUT)) {
    throw std::runtime_error("the focus holder did not " + line);
  }
}

void FocusHolder::raise() { command("raise"); }

void FocusHolder::fill_screen() { command("fullscreen"); }

}  // namespace wendral::test_support

#endif  // !defined(_WIN32)
