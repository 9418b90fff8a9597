/*
 * Runs a test of this same executable in a child process and ends it abruptly at a chosen point
 * around a POST, so the parent can check what a crash leaves behind. kill_child passes the point,
 * folder, port and CA file through environment variables, which CrashChild reads back. The child
 * ends itself at prepared, committed and replied; at sending and settled the handler that settle()
 * installs in the parent's server kills it. Server threads and the test's thread share the bench's
 * records under mutex_, while pid_ is read and written without it.
 */
#include "support/journal_crash.h"

#include <gtest/gtest.h>
#include <httplib.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "store/step_hook.h"

#if !defined(_WIN32)
// POSIX leaves it to the program to declare environ; unistd.h need not do so.
extern char** environ;
#endif

namespace wendral::test_support {
namespace {

using namespace std::chrono_literals;

// These names share the prefix WENDRAL_CRASH_, by which kill_child drops inherited copies; a
// variable named otherwise could reach the child twice.
constexpr const char* POINT_VARIABLE = "WENDRAL_CRASH_POINT";
constexpr const char* FOLDER_VARIABLE = "WENDRAL_CRASH_FOLDER";
constexpr const char* PORT_VARIABLE = "WENDRAL_CRASH_PORT";
constexpr const char* CA_VARIABLE = "WENDRAL_CRASH_CA";

// parse_point searches this list alone, so a kill point left out of it would make the child throw
// when it starts.
constexpr std::array ALL_POINTS = {KillPoint::prepared, KillPoint::committed, KillPoint::sending,
                                   KillPoint::settled, KillPoint::replied};

// Written by the server just before it sends a reply the child must die after reading.
std::filesystem::path replied_marker(const std::filesystem::path& folder) {
  return folder / "server-replied";
}

#if defined(_WIN32)

// The closest Windows has to SIGKILL: no unwinding, no handlers, and the same status.
[[noreturn]] void die() {
  ::TerminateProcess(::GetCurrentProcess(), killed_by_sigkill);
  std::abort();  // not reached
}

void kill_process(int pid) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  ::TerminateProcess(process, killed_by_sigkill);
  ::CloseHandle(process);
}

// Closes a handle on every way out.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Converts UTF-8 in two calls: the first only counts, the second fills. The length is passed
// explicitly, so no terminating zero is counted: a two-byte "é" gives size 1. Empty text returns
// early because the Windows call rejects a length of zero.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

#else

// SIGKILL cannot be caught, so no destructor, exit handler or buffer flush runs, and the files
// stay as they were at that moment.
[[noreturn]] void die() {
  ::kill(::getpid(), SIGKILL);
  std::abort();  // not reached
}

void kill_process(int pid) { ::kill(pid, SIGKILL); }

#endif

KillPoint parse_point(std::string_view name) {
  for (const KillPoint point : ALL_POINTS) {
    if (kill_point_name(point) == name) return point;
  }
  throw std::logic_error("unknown kill point " + std::string(name));
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw std::logic_error(std::string(name) + " is not set");
  return value;
}

// Ends the child at the first store step that finds the server's marker. Steps before the reply
// pass, as the marker does not exist yet, and a failed lookup counts as not there.
class DieAfterReply final : public store::StepHook {
 public:
  explicit DieAfterReply(std::filesystem::path marker) : marker_(std::move(marker)) {}
  void on(store::StoreStep) override {
    std::error_code ignored;
    if (std::filesystem::exists(marker_, ignored)) die();
  }

 private:
  std::filesystem::path marker_;
};

}  // namespace

// The names travel to the child in an environment variable and also become parts of test names,
// where GoogleTest accepts only letters, digits and underscores. Each must be unique, since
// parse_point takes the first match.
std::string_view kill_point_name(KillPoint point) {
  switch (point) {
    case KillPoint::prepared:
      return "prepared";
    case KillPoint::committed:
      return "committed";
    case KillPoint::sending:
      return "sending";
    case KillPoint::settled:
      return "settled";
    case KillPoint::replied:
      return "replied";
  }
  return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the enum's namespace.
void PrintTo(KillPoint point, std::ostream* out) { *out << kill_point_name(point); }

std::string KillPointNames::operator()(const ::testing::TestParamInfo<KillPoint>& point) const {
  return std::string(kill_point_name(point.param));
}

// Throws only when no HTTP response came back, such as on a dropped connection or a time-out; an
// error status like 500 is returned as a normal reply. An empty key sends no Idempotency-Key
// header.
PostedReply post_json(int port, const std::filesystem::path& ca_file, const std::string& path,
                      const std::string& body, const std::string& key) {
#if defined(__MINGW32__)
  // httplib built with mingw checks an address as a DNS name, which the certificate does not
  // hold; it names localhost too.
  httplib::SSLClient client("localhost", port);
#else
  httplib::SSLClient client("127.0.0.1", port);
#endif
  client.set_ca_cert_path(ca_file.string());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(10, 0);
  httplib::Headers headers;
  if (!key.empty()) headers.emplace("Idempotency-Key", key);
  const httplib::Result result = client.Post(path, headers, body, "application/json");
  if (!result) throw std::runtime_error("no reply: " + httplib::to_string(result.error()));
  return {result->status, result->body};
}

bool in_crash_child() { return std::getenv(POINT_VARIABLE) != nullptr; }

// Throws unless the process was started with all four variables, so a test must ask
// in_crash_child() before it builds one.
CrashChild::CrashChild()
    : folder_(variable(FOLDER_VARIABLE)),
      port_(std::stoi(variable(PORT_VARIABLE))),
      ca_file_(variable(CA_VARIABLE)),
      point_(parse_point(variable(POINT_VARIABLE))) {}

void CrashChild::reach(KillPoint point) const {
  if (point == point_) die();
}

// Only the replied point replaces the hook in `base`; for the other points the options come back
// unchanged.
store::OpenOptions CrashChild::store_options(store::OpenOptions base) const {
  if (point_ == KillPoint::replied)
    base.hook = std::make_shared<DieAfterReply>(replied_marker(folder_));
  return base;
}

// The checks bracket the request: committed dies before anything is sent, replied only after the
// whole reply was read. Between them the parent's server may kill the process, and then this never
// returns.
PostedReply CrashChild::post(const std::string& path, const std::string& body,
                             const std::string& key) const {
  reach(KillPoint::committed);
  PostedReply reply = post_json(port_, ca_file_, path, body, key);
  reach(KillPoint::replied);
  return reply;
}

CrashBench::CrashBench() = default;

// pid_ is still set here if kill_child left by an exception after the start.
CrashBench::~CrashBench() {
  // A child still running (a failed test) must not outlive it.
  if (const int pid = pid_.load(); pid > 0) {
    kill_process(pid);
#if !defined(_WIN32)
    ::waitpid(pid, nullptr, 0);
#endif
  }
}

std::filesystem::path CrashBench::ca_file() const { return TestCa::shared().ca_file(); }

// The id goes into the JSON without quotes, so it must be a plain number: "42" yields "SteamID":
// 42, while other text would break the body.
void CrashBench::link_account(const std::string& steam_id) {
  server_.reply("GET", "/api/v2/wendral/get_data",
                HttpReply::json(R"({"isActive": true, "discord_id": "123", "Player": )"
                                R"({"IsLinked": true, "SteamID": )" +
                                steam_id + "}}"));
}

// Plays a server that honours idempotency keys: the first request with a key is settled and
// counted, and a repeat gets the stored reply. With a kill at sending, the first post is recorded
// but not settled, so a retry leaves two posts and one settlement. With a kill at settled, the
// retry finds the stored reply and the count stays 1.
void CrashBench::settle(const std::string& path, HttpHandler reply, KeyOf key_of) {
  server_.handle(
      "POST", path,
      [this, reply = std::move(reply), key_of = std::move(key_of)](const RecordedRequest& request) {
        const std::string key =
            key_of ? key_of(request) : request.header("Idempotency-Key").value_or("");
        {
          std::lock_guard lock(mutex_);
          posts_.emplace_back(key, request);
        }
        // Killed while its request is out: the request is dropped unsettled.
        if (reach(KillPoint::sending))
          return HttpReply::with_fault(ReplyFault::close_without_reply);
        HttpReply answer;
        {
          // Lookup, `reply` and storing happen under one lock, so two simultaneous requests with
          // the same key cannot both settle. The lock ends before the next reach(), which takes
          // mutex_ itself.
          std::lock_guard lock(mutex_);
          if (const auto earlier = replies_.find(key); earlier != replies_.end()) {
            answer = earlier->second;
          } else {
            answer = reply(request);
            replies_.emplace(key, answer);
            ++settlements_[key];
          }
        }
        reach(KillPoint::settled);
        {
          std::lock_guard lock(mutex_);
          // The marker has to exist before the answer leaves, or the child could read the reply
          // and take a store step without dying. Unarmed, as when the parent itself retries after
          // kill_child, no marker is written.
          if (armed_ && point_ == KillPoint::replied) write_text_file(replied_marker(folder()), "");
        }
        return answer;
      });
}

bool CrashBench::reach(KillPoint reached) {
  // The lock is held through the wait below, up to 500 times 10 ms, or 5 s. kill_child must
  // therefore store pid_ without taking mutex_, or the wait could not see it arrive.
  std::lock_guard lock(mutex_);
  if (!armed_ || point_ != reached) return false;
  // The child may have sent before its starter stored its id.
  for (int i = 0; i < 500 && pid_.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  if (const int pid = pid_.load(); pid > 0) kill_process(pid);
  // One kill per arming: a later request passes this point untouched.
  armed_ = false;
  return true;
}

#if defined(_WIN32)

int CrashBench::kill_child(std::string_view child_test, KillPoint point) {
  std::array<wchar_t, 32768> self{};
  const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // A path that does not fit is cut and reported with the buffer's full size, so a length equal to
  // the size is a failure too.
  if (length == 0 || length >= self.size()) throw std::runtime_error("GetModuleFileNameW failed");
  const std::wstring program(self.data(), length);
  // The program is quoted because its path may hold spaces. The string is not const, as
  // CreateProcessW may write into its command line argument.
  std::wstring command_line =
      L"\"" + program + L"\" --gtest_filter=" + wide(child_test);

  // A Unicode environment block: this process's variables but the crash ones and the report
  // path, then the child's own, each ended by a zero and the block by one more.
  std::wstring environment;
  {
    wchar_t* const strings = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      if (!text.starts_with(L"WENDRAL_CRASH_") && !text.starts_with(L"GTEST_OUTPUT=")) {
        environment.append(text);
        environment.push_back(L'\0');
      }
    }
    if (strings != nullptr) ::FreeEnvironmentStringsW(strings);
  }
  const auto add = [&](const char* name, const std::string& value) {
    environment += wide(name) + L"=" + wide(value);
    environment.push_back(L'\0');
  };
  add(POINT_VARIABLE, std::string(kill_point_name(point)));
  add(FOLDER_VARIABLE, folder().string());
  add(PORT_VARIABLE, std::to_string(server_.port()));
  add(CA_VARIABLE, ca_file().string());
  environment.push_back(L'\0');

  // The child's test report would only repeat the parent's; its errors stay visible.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const Handle null_output(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inheritable, OPEN_EXISTING, 0, nullptr));
  // A child inherits only handles marked inheritable, hence a duplicate of the error handle made
  // with that flag set.
  HANDLE error_copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE),
                    ::GetCurrentProcess(), &error_copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  const Handle error_output(error_copy);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = null_output.get();
  startup.hStdError = error_output.get();

  {
    // Armed before the start, because the child's request can reach the server before
    // CreateProcessW has even returned here.
    std::lock_guard lock(mutex_);
    point_ = point;
    armed_ = true;
  }
  // On a busy machine wine now and then loses a new process before it has started, and says
  // ERROR_INTERNAL_ERROR: such a start is tried again, as nothing of the child has run yet.
  PROCESS_INFORMATION started{};
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                         &started)) {
      break;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
      throw std::system_error(static_cast<int>(error), std::system_category(), "CreateProcessW");
    }
  }
  const Handle process(started.hProcess);
  ::CloseHandle(started.hThread);
  pid_ = static_cast<int>(started.dwProcessId);

  // On a time-out the second wait is needed too: termination is asynchronous, and the exit code
  // read below is final only once the process has ended.
  if (::WaitForSingleObject(process.get(), 30'000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the crash child never reached " << kill_point_name(point);
    ::TerminateProcess(process.get(), killed_by_sigkill);
    ::WaitForSingleObject(process.get(), INFINITE);
  }
  DWORD status = 0;
  ::GetExitCodeProcess(process.get(), &status);
  {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }
  pid_ = 0;
  std::error_code ignored;
  std::filesystem::remove(replied_marker(folder()), ignored);
  return static_cast<int>(status);
}

#else

// Starts the child, waits until it is gone and returns its status in the shell's form. The child's
// own exit code shows that it ran to its end instead of being killed.
int CrashBench::kill_child(std::string_view child_test, KillPoint point) {
  std::array<char, 4096> self{};
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length <= 0) throw std::system_error(errno, std::generic_category(), "readlink");
  const std::string program(self.data(), static_cast<std::size_t>(length));
  const std::string filter = "--gtest_filter=" + std::string(child_test);

  std::vector<std::string> settings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The child writes no test report of its own over the parent's.
    if (!text.starts_with("WENDRAL_CRASH_") && !text.starts_with("GTEST_OUTPUT=")) {
      settings.emplace_back(text);
    }
  }
  settings.push_back(std::string(POINT_VARIABLE) + "=" + std::string(kill_point_name(point)));
  settings.push_back(std::string(FOLDER_VARIABLE) + "=" + folder().string());
  settings.push_back(std::string(PORT_VARIABLE) + "=" + std::to_string(server_.port()));
  settings.push_back(std::string(CA_VARIABLE) + "=" + ca_file().string());
  // Pointers are taken only once `settings` is complete; adding another string could move the
  // earlier ones and leave these dangling.
  std::vector<char*> envp;
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  std::string argv0 = program;
  std::vector<char*> argv = {argv0.data(), const_cast<char*>(filter.c_str()), nullptr};

  {
    // Set before the spawn, since the child may post before pid_ is stored; reach() waits for the
    // id in that case.
    std::lock_guard lock(mutex_);
    point_ = point;
    armed_ = true;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's test report would only repeat the parent's; its errors stay visible.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::system_error(failed, std::generic_category(), "posix_spawn");
  pid_ = pid;

  int status = 0;
  // Polling with WNOHANG lets the loop watch the clock: waitpid gives 0 while the child runs, and
  // an interrupted call is simply repeated.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "waitpid");
    if (std::chrono::steady_clock::now() > deadline) {
      // Moving the deadline out of reach reports the failure once, while the loop goes on until
      // the killed child is reaped. Its status then looks like a planned kill, so only the added
      // failure tells them apart.
      deadline = std::chrono::steady_clock::time_point::max();
      ADD_FAILURE() << "the crash child never reached " << kill_point_name(point);
      kill_process(pid);
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }
  // Cleared so that the destructor does not signal an id the system may have given to another
  // process.
  pid_ = 0;
  std::error_code ignored;
  // A marker left behind would make the next child armed for replied die at its first store step,
  // before any reply.
  std::filesystem::remove(replied_marker(folder()), ignored);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL is signal 9, so a killed child gives 128 + 9 = 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

#endif

std::map<std::string, int> CrashBench::settlements() const {
  std::lock_guard lock(mutex_);
  return settlements_;
}

// Includes requests that were dropped unsettled, in the order their handlers recorded them.
std::vector<RecordedRequest> CrashBench::posts() const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& [key, request] : posts_) out.push_back(request);
  return out;
}

void CrashBench::expect_settled_once(const std::string& key, const std::string& body) const {
  std::lock_guard lock(mutex_);
  EXPECT_FALSE(posts_.empty()) << "nothing was sent";
  for (const auto& [sent_key, request] : posts_) {
    EXPECT_EQ(sent_key, key) << "a request went out under another key";
    EXPECT_EQ(request.body, body) << "a request went out with another body";
  }
  // Comparing the whole map also catches a settlement under a second key, which a lookup of `key`
  // alone would miss.
  EXPECT_EQ(settlements_, (std::map<std::string, int>{{key, 1}}));
}

}  // namespace wendral::test_support
