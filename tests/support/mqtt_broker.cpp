#include "support/mqtt_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::string broker_config(const std::filesystem::path& dir, int port) {
  const TestCa& ca = TestCa::shared();
  const std::vector<std::string> lines = {
      "per_listener_settings false",
      "allow_anonymous false",
      "password_file " + (dir / "passwd").string(),
      "acl_file " + (dir / "acl").string(),
      "persistence false",
      // As root the broker would switch to its own user, who cannot read the test's files.
      "user " + current_user_name(),
      "log_dest stderr",
      "log_type all",
      "listener " + std::to_string(port) + " 127.0.0.1",
      "cafile " + ca.ca_file().string(),
      "certfile " + ca.server().cert_file.string(),
      "keyfile " + ca.server().key_file.string(),
  };
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace

MqttBroker::MqttBroker(const std::vector<MqttUser>& users, std::string_view acl) {
  write_password_file(dir_ / "passwd", users, dir_ / "passwd.log");
  write_text_file(dir_ / "acl", acl);
  start();
}

MqttBroker::~MqttBroker() { stop(); }

void MqttBroker::start() {
  for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
    port_ = free_loopback_port();
    const auto config_path = dir_ / "mosquitto.conf";
    write_text_file(config_path, broker_config(dir_.path(), port_));
    std::filesystem::remove(dir_ / "mosquitto.log");  // a log per attempt
    pid_ = spawn({BROKER_PROGRAM, "-c", config_path.string()}, dir_ / "mosquitto.log");

    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        exited = true;
        break;
      }
      if (accepts_connections(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!exited) {
      kill_and_reap(pid_);
      pid_ = -1;
      throw std::runtime_error("MqttBroker: no listener within the start time-out:\n" + log());
    }
    pid_ = -1;
    // The port was taken between the probe and the broker's bind: try another one.
    if (log().find("Address already in use") == std::string::npos) {
      throw std::runtime_error("MqttBroker: mosquitto exited:\n" + log());
    }
  }
  throw std::runtime_error("MqttBroker: no free port after several attempts:\n" + log());
}

void MqttBroker::stop() noexcept {
  if (pid_ > 0) kill_and_reap(pid_);
  pid_ = -1;
}

std::string MqttBroker::uri() const { return "ssl://127.0.0.1:" + std::to_string(port_); }

const std::filesystem::path& MqttBroker::ca_file() const { return TestCa::shared().ca_file(); }

std::string MqttBroker::log() const { return read_text_file(dir_ / "mosquitto.log"); }

}  // namespace wendral::test_support
