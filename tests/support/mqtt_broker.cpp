#include "support/mqtt_broker.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/test_ca.h"

namespace wendral::test_support {
namespace {

constexpr const char* BROKER_PROGRAM = "/usr/sbin/mosquitto";
constexpr const char* PASSWD_PROGRAM = "/usr/bin/mosquitto_passwd";
constexpr auto START_TIMEOUT = std::chrono::seconds(5);
constexpr auto STOP_GRACE = std::chrono::seconds(2);
constexpr int START_ATTEMPTS = 5;

#if defined(_WIN32)

class Socket {
 public:
  Socket() {
    static const bool started = [] {
      WSADATA data{};
      return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (started) socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  }
  ~Socket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int free_loopback_port() {
  Socket sock;
  sockaddr_in address = loopback(0);
  int length = sizeof address;
  if (sock.get() == INVALID_SOCKET ||
      ::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("MqttBroker: no free loopback port");
  }
  return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
  Socket sock;
  const sockaddr_in address = loopback(port);
  return sock.get() != INVALID_SOCKET &&
         ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The Linux name of a file, from wine's own kernel32: the broker reads its files by those.
std::string unix_path(const std::filesystem::path& path) {
  using Call = char*(CDECL*)(const wchar_t*);
  static const auto call = reinterpret_cast<Call>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (call == nullptr) {
    throw std::runtime_error("MqttBroker runs the Linux mosquitto and needs wine");
  }
  char* name = call(path.c_str());
  if (name == nullptr) throw std::runtime_error("MqttBroker: no Linux name for " + path.string());
  std::string result(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

// `text` as one word of a shell command.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the shell script `script` with Linux's /bin/sh: wine starts Linux programs too, but hands
// back no handle to them and no pipe reaches them, so the script reports through files.
void run_script(const std::filesystem::path& script) {
  std::wstring command = L"Z:\\bin\\sh \"" + std::filesystem::path(unix_path(script)).wstring() +
                         L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
    throw std::runtime_error("MqttBroker: cannot start /bin/sh through wine");
  }
  if (started.hProcess != nullptr) ::CloseHandle(started.hProcess);
  if (started.hThread != nullptr) ::CloseHandle(started.hThread);
}

// The text of `file` once a script wrote it whole (it ends with a newline), or "" after
// `timeout`.
std::string wait_for_report(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = read_text_file(file);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return "";
}

// mosquitto_passwd hashes the plain "name:password" lines in place, as on Linux.
void write_password_file(const std::filesystem::path& path, const std::vector<MqttUser>& users,
                         const std::filesystem::path& log_path) {
  std::string text;
  for (const auto& user : users) text += user.name + ":" + user.password + "\n";
  write_text_file(path, text);
  const std::filesystem::path script = path.parent_path() / "passwd.sh";
  const std::filesystem::path status = path.parent_path() / "passwd.status";
  write_text_file(script, std::string(PASSWD_PROGRAM) + " -U " + quoted(unix_path(path)) +
                              " </dev/null >>" + quoted(unix_path(log_path)) + " 2>&1\n" +
                              "echo \"exited $?\" >" + quoted(unix_path(status)) + "\n");
  run_script(script);
  const std::string report = wait_for_report(status, std::chrono::seconds(10));
  if (report != "exited 0\n") {
    throw std::runtime_error("MqttBroker: mosquitto_passwd failed: " + report +
                             read_text_file(log_path));
  }
}

#else

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port that was free a moment ago; the caller retries if another process takes it first.
int free_loopback_port() {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (sock.get() < 0 || ::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("MqttBroker: no free loopback port");
  }
  return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  return sock.get() >= 0 &&
         ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Starts `argv` with stdout and stderr appended to `log_path`, no shell involved. The child dies
// with the test process even when the test process crashes.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log_path) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  Fd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  Fd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (log.get() < 0 || null_input.get() < 0) throw std::runtime_error("spawn: cannot open files");
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("spawn: fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null_input.get(), STDIN_FILENO);
    ::dup2(log.get(), STDOUT_FILENO);
    ::dup2(log.get(), STDERR_FILENO);
    ::close_range(3, ~0U, 0);  // sockets of other fixtures stay with the test process
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for `pid` up to `timeout`; true once it has been reaped.
bool reap_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || done < 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void kill_and_reap(pid_t pid) noexcept {
  ::kill(pid, SIGTERM);
  if (!reap_within(pid, STOP_GRACE)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// Writes the password file: plain "name:password" lines, then hashed in place by the broker's
// own tool, so that the hash format is always the one the broker reads.
void write_password_file(const std::filesystem::path& path, const std::vector<MqttUser>& users,
                         const std::filesystem::path& log_path) {
  std::string text;
  for (const auto& user : users) text += user.name + ":" + user.password + "\n";
  write_text_file(path, text);
  const pid_t pid = spawn({PASSWD_PROGRAM, "-U", path.string()}, log_path);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("MqttBroker: mosquitto_passwd failed: " + read_text_file(log_path));
  }
}

std::string current_user_name() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "root";
}

#endif

// The name the broker opens a file by.
std::string broker_path(const std::filesystem::path& path) {
#if defined(_WIN32)
  return unix_path(path);
#else
  return path.string();
#endif
}

std::string broker_config(const std::filesystem::path& dir, int port, std::string_view settings) {
  const TestCa& ca = TestCa::shared();
  // Settings that name their own log types replace the full log (a flood would fill it).
  const bool own_log = settings.find("log_type") != std::string_view::npos;
  std::vector<std::string> lines = {
      "per_listener_settings false",
      "allow_anonymous false",
      "password_file " + broker_path(dir / "passwd"),
      "acl_file " + broker_path(dir / "acl"),
      "persistence false",
      "log_dest stderr",
      own_log ? "" : "log_type all",
      "listener " + std::to_string(port) + " 127.0.0.1",
      "cafile " + broker_path(ca.ca_file()),
      "certfile " + broker_path(ca.server().cert_file),
      "keyfile " + broker_path(ca.server().key_file),
  };
#if !defined(_WIN32)
  // As root the broker would switch to its own user, who cannot read the test's files. (Under
  // wine the start script adds the line: only Linux knows the user.)
  lines.insert(lines.begin() + 5, "user " + current_user_name());
#endif
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  text += settings;
  if (!settings.empty() && settings.back() != '\n') text += "\n";
  return text;
}

#if defined(_WIN32)

// The broker in the background, a watcher that stops it once the stop file appears or the
// heartbeat file is three seconds old (this process died: wine runs it under a Linux process id
// that nothing here can learn), and "exited N" in the status file at the broker's end.
std::string start_script(const std::filesystem::path& config, const std::filesystem::path& log,
                         const std::filesystem::path& stop, const std::filesystem::path& heartbeat,
                         const std::filesystem::path& status) {
  return "printf 'user %s\\n' \"$(id -un)\" >>" + quoted(unix_path(config)) + "\n" +
         std::string(BROKER_PROGRAM) + " -c " + quoted(unix_path(config)) + " </dev/null >>" +
         quoted(unix_path(log)) + " 2>&1 &\n"
         "broker=$!\n"
         "beat=" + quoted(unix_path(heartbeat)) + "\n"
         "alive() { [ $(( $(date +%s) - $(stat -c %Y \"$beat\" 2>/dev/null || echo 0) )) -lt 3 ]; }\n"
         "{ while alive && [ ! -e " + quoted(unix_path(stop)) +
         " ]; do sleep 0.05; done; kill $broker; } "
         "</dev/null >/dev/null 2>&1 &\n"
         "wait $broker\n"
         "echo \"exited $?\" >" + quoted(unix_path(status)) + "\n";
}

#endif

}  // namespace

MqttBroker::MqttBroker(const std::vector<MqttUser>& users, std::string_view acl,
                       std::string_view settings)
    : settings_(settings) {
  write_password_file(dir_ / "passwd", users, dir_ / "passwd.log");
  write_text_file(dir_ / "acl", acl);
  start();
}

MqttBroker::~MqttBroker() { stop(); }

void MqttBroker::start() {
  for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
    port_ = free_loopback_port();
    const auto config_path = dir_ / "mosquitto.conf";
    write_text_file(config_path, broker_config(dir_.path(), port_, settings_));
    std::filesystem::remove(dir_ / "mosquitto.log");  // a log per attempt
    launch(config_path);

    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (has_exited()) {
        exited = true;
        break;
      }
      if (accepts_connections(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop();
    if (!exited) {
      throw std::runtime_error("MqttBroker: no listener within the start time-out:\n" + log());
    }
    // The port was taken between the probe and the broker's bind: try another one.
    if (log().find("Address already in use") == std::string::npos) {
      throw std::runtime_error("MqttBroker: mosquitto exited:\n" + log());
    }
  }
  throw std::runtime_error("MqttBroker: no free port after several attempts:\n" + log());
}

#if defined(_WIN32)

void MqttBroker::launch(const std::filesystem::path& config_path) {
  const auto script = dir_ / "mosquitto.sh";
  std::error_code ignored;
  std::filesystem::remove(dir_ / "mosquitto.stop", ignored);
  std::filesystem::remove(dir_ / "mosquitto.status", ignored);
  const auto heartbeat = dir_ / "mosquitto.alive";
  write_text_file(heartbeat, "");
  heartbeat_ = std::jthread([heartbeat](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::error_code not_touched;  // the next beat tries again
      std::filesystem::last_write_time(heartbeat, std::filesystem::file_time_type::clock::now(),
                                       not_touched);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  write_text_file(script, start_script(config_path, dir_ / "mosquitto.log",
                                       dir_ / "mosquitto.stop", heartbeat,
                                       dir_ / "mosquitto.status"));
  run_script(script);
  running_ = true;
}

bool MqttBroker::has_exited() {
  return running_ && !read_text_file(dir_ / "mosquitto.status").empty();
}

void MqttBroker::stop() noexcept {
  if (!running_) return;
  running_ = false;
  try {
    write_text_file(dir_ / "mosquitto.stop", "");
    // The script ends once the broker has.
    wait_for_report(dir_ / "mosquitto.status", STOP_GRACE * 2);
  } catch (...) {
  }
  heartbeat_ = {};
}

#else

void MqttBroker::launch(const std::filesystem::path& config_path) {
  pid_ = spawn({BROKER_PROGRAM, "-c", config_path.string()}, dir_ / "mosquitto.log");
}

bool MqttBroker::has_exited() {
  if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

void MqttBroker::stop() noexcept {
  if (pid_ > 0) kill_and_reap(pid_);
  pid_ = -1;
}

#endif

std::string MqttBroker::uri() const { return "ssl://127.0.0.1:" + std::to_string(port_); }

const std::filesystem::path& MqttBroker::ca_file() const { return TestCa::shared().ca_file(); }

std::string MqttBroker::log() const { return read_text_file(dir_ / "mosquitto.log"); }

}  // namespace wendral::test_support
