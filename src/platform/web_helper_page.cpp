#include "platform/web_helper_page.h"

// POSIX only: the Windows build has no page engine (web_view.cpp refuses every page there).
#if !defined(_WIN32)

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "core/mailbox.h"
#include "core/worker.h"
#include "platform/child_process.h"
#include "platform/system_facts.h"

extern char** environ;

namespace wendral::platform {
namespace {

using core::Json;
using Clock = std::chrono::steady_clock;

// Commands waiting for the writer; a page that far behind refuses more instead of growing.
constexpr std::size_t OUTBOX_LINES = 1024;
// How long a helper whose input ended may take to exit before it is killed.
constexpr std::chrono::milliseconds HELPER_EXIT_GRACE{1000};
// How long a helper may take to say anything at all: GTK and the engine start slowly on a loaded
// machine. A page's helper that has not answered by then is killed.
constexpr std::chrono::milliseconds HELPER_START_LIMIT{20000};
// The check loads its page within 15 s or says why not; this is for a helper that says nothing.
constexpr std::chrono::milliseconds CHECK_TIMEOUT = HELPER_START_LIMIT;
// A helper is asked at least this often whether its main loop runs...
constexpr std::chrono::milliseconds PING_INTERVAL{2000};
// ...and is killed when it has answered nothing for this long.
constexpr std::chrono::milliseconds HUNG_AFTER{5000};
// The helper's answer, exactly as it writes it.
constexpr std::string_view PONG_LINE = R"({"event":"pong"})";

struct Incoming {
  std::string line;
  bool ended = false;  // the helper closed its end: it exited or was killed
};

// What the page shares with its two threads: our end of the socket and the two queues. The
// socket is closed by the page, after both threads are joined.
struct Channel {
  int socket = -1;
  // When the helper last answered a ping (steady clock ticks), set by the reader alone.
  std::atomic<Clock::rep> last_pong{0};
  core::UnboundedQueue<Incoming> inbox;
  core::BoundedQueue<std::string> outbox{OUTBOX_LINES};
};

void read_lines(const std::shared_ptr<Channel>& channel, const std::function<void()>& wake) {
  core::name_current_thread("web-page-read");
  std::string pending;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(channel->socket, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(got));
    bool woken = false;
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string_view line(pending.data() + start, end - start);
      // A ping's answer is noted here: it wakes nothing on the Tk thread.
      if (line == PONG_LINE) {
        channel->last_pong.store(Clock::now().time_since_epoch().count());
        continue;
      }
      channel->inbox.push({std::string(line)});
      woken = true;
    }
    pending.erase(0, start);
    if (woken) wake();
  }
  channel->inbox.push({{}, true});
  wake();
}

void write_lines(const std::stop_token& stop, const std::shared_ptr<Channel>& channel) {
  core::name_current_thread("web-page-write");
  while (const std::optional<std::string> line = channel->outbox.pop(stop)) {
    std::string_view rest = *line;
    while (!rest.empty()) {
      const ssize_t sent = ::send(channel->socket, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return;  // the helper is gone; the reader reports it
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
}

// A helper whose input ended exits by itself; one that does not is killed. The thread owns
// nothing but the process id.
void reap(pid_t pid) {
  core::start_thread("web-page-reap", [pid] {
    const auto deadline = Clock::now() + HELPER_EXIT_GRACE;
    int status = 0;
    while (Clock::now() < deadline) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
}

struct Evaluation {
  std::function<void(const std::string&)> on_result;
  std::function<void(const std::string&)> on_error;
  Clock::time_point deadline;
};

// The page's state on the Tk thread, shared with the site's callbacks (which hold it weakly), so
// that a callback of the app that destroys the page in the middle of a drain leaves no dangling
// object behind.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  explicit Engine(WebPageOptions options) : options_(std::move(options)) {}
  ~Engine() { stop_channel(); }

  void start();
  bool ready() const { return ready_ && !failed_ && !destroyed_; }
  bool failed() const { return failed_; }
  bool can_go_back() const { return back_; }
  void load(std::string_view url) { send({{"op", "load"}, {"url", std::string(url)}}); }
  void reload() { send({{"op", "reload"}}); }
  void go_back() { send({{"op", "back"}}); }
  void release_keyboard() { send({{"op", "unfocus"}}); }
  void evaluate(std::string_view script, std::function<void(const std::string&)> on_result,
                std::function<void(const std::string&)> on_error);
  void follow_frame();
  void destroy();

 private:
  bool send(const Json& command);
  void drain();
  void apply(const Json& event);
  void helper_ended();
  void stop_channel();
  void fail_pending(std::string_view error);
  void finish(std::uint64_t id, bool ok, const std::string& text);
  void arm_timeout();
  void expire();
  void ping();
  void send_ping(Clock::time_point now, Clock::time_point deadline);
  void kill_hung(std::string failure);
  void stop_pinging();
  // Runs `fn` on the Tk thread soon, never inside the caller, also once the page is gone.
  void later(std::function<void()> fn) { options_.site->after(0, std::move(fn)); }

  WebPageOptions options_;
  std::shared_ptr<Channel> channel_ = std::make_shared<Channel>();
  pid_t pid_ = -1;
  std::jthread reader_;
  std::jthread writer_;
  bool ready_ = false;
  bool failed_ = false;
  bool destroyed_ = false;
  bool back_ = false;
  bool timer_armed_ = false;
  // The liveness check: when the helper started, whether it has answered yet, since when it has
  // owed no answer, when the last ping went out, and the timer of the next one (none once the
  // helper is gone).
  Clock::time_point started_;
  bool answered_ = false;
  Clock::time_point last_answer_;
  Clock::time_point last_ping_;
  std::optional<std::uint64_t> ping_timer_;
  std::string failure_;  // what the helper said before it ended
  std::optional<std::pair<int, int>> size_sent_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Evaluation> pending_;
};

void Engine::start() {
  const std::filesystem::path& profile = options_.profile_directory;
  if (profile.empty()) throw PlatformUnavailable("A page needs a profile folder.");
  std::error_code error;
  std::filesystem::create_directories(profile, error);
  // Cookies, cache and storage are the user's alone.
  std::filesystem::permissions(profile, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  if (error) throw PlatformUnavailable("The page's profile folder is refused: " + error.message());

  const std::filesystem::path helper =
      options_.engine.helper.empty() ? default_web_helper() : options_.engine.helper;
  std::vector<std::string> argv{helper.string()};
  if (!options_.engine.test_ca.empty()) {
    argv.insert(argv.end(), {"--test-ca", options_.engine.test_ca.string()});
  }
  if (!options_.engine.test_route.empty()) {
    argv.insert(argv.end(), {"--test-route", options_.engine.test_route});
  }
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    throw PlatformUnavailable(std::string("No socket for the page: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (rc != 0) {
    ::close(ends[0]);
    pid_ = -1;
    throw PlatformUnavailable("The page's engine could not start: " +
                              std::string(std::strerror(rc)));
  }
  channel_->socket = ends[0];

  const std::weak_ptr<Engine> weak = weak_from_this();
  const std::function<void()> wake = options_.site->waker([weak] {
    if (const std::shared_ptr<Engine> engine = weak.lock()) engine->drain();
  });
  reader_ = std::jthread([channel = channel_, wake] { read_lines(channel, wake); });
  writer_ = std::jthread(
      [channel = channel_](const std::stop_token& stop) { write_lines(stop, channel); });
  options_.site->on_resize([weak] {
    if (const std::shared_ptr<Engine> engine = weak.lock()) engine->follow_frame();
  });
  // A page whose frame is destroyed is closed, not failed.
  options_.site->on_destroy([weak] {
    if (const std::shared_ptr<Engine> engine = weak.lock()) engine->destroy();
  });

  const int width = options_.site->width();
  const int height = options_.site->height();
  size_sent_ = std::pair{width, height};
  const auto& rgba = options_.background;
  Json failure_page;  // null: the engine's own page
  if (const std::optional<WebFailurePage>& failure = options_.failure_page) {
    failure_page = {{"heading", failure->heading},
                    {"colour", failure->colour},
                    {"background", failure->background},
                    {"font", failure->font}};
  }
  send({{"op", "open"},
        {"window", options_.site->native_window()},
        {"width", width},
        {"height", height},
        {"url", options_.start_url},
        {"html", options_.html},
        {"profile", profile.string()},
        {"init_script", options_.init_script},
        {"zoom", options_.zoom_controls},
        {"autoplay", options_.autoplay_without_gesture},
        {"context_menus", options_.default_context_menus},
        {"focus", options_.focus_on_create},
        {"background", Json::array({rgba[0], rgba[1], rgba[2], rgba[3]})},
        {"failure_page", failure_page}});
  started_ = Clock::now();
  send_ping(started_, started_ + HELPER_START_LIMIT);
}

// Asks the helper every PING_INTERVAL whether its main loop runs. A helper gets HELPER_START_LIMIT
// for its first answer (a slow start is no hang); after that, one that has answered nothing for
// HUNG_AFTER while asked is killed and the page fails. A page that is slow to load or busy in its
// scripts keeps the loop free (the page runs in the engine's own processes).
void Engine::ping() {
  ping_timer_.reset();
  if (destroyed_ || failed_) return;
  const auto now = Clock::now();
  const Clock::rep ticks = channel_->last_pong.load();
  const Clock::time_point answered{Clock::duration(ticks)};
  if (!answered_) {
    if (ticks == 0) {
      if (now - started_ >= HELPER_START_LIMIT) {
        kill_hung("The page's engine did not start in time.");
        return;
      }
      send_ping(now, started_ + HELPER_START_LIMIT);
      return;
    }
    // The first answer: the liveness rule runs from here.
    answered_ = true;
    last_answer_ = answered;
  }
  if (answered >= last_ping_) {
    // Owes nothing: timed from its answer, or from one interval ago when the Tk thread was late
    // to ask again.
    last_answer_ = std::max(answered, now - PING_INTERVAL);
  } else if (now - last_answer_ >= HUNG_AFTER) {
    kill_hung("The page's engine stopped answering.");
    return;
  }
  send_ping(now, last_answer_ + HUNG_AFTER);
}

void Engine::kill_hung(std::string failure) {
  failure_ = std::move(failure);
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  helper_ended();
}

// Asks again after PING_INTERVAL, or at `deadline` when that comes first.
void Engine::send_ping(Clock::time_point now, Clock::time_point deadline) {
  send({{"op", "ping"}});
  last_ping_ = now;
  const auto next =
      std::clamp<Clock::duration>(deadline - now, std::chrono::milliseconds(1), PING_INTERVAL);
  const std::weak_ptr<Engine> weak = weak_from_this();
  ping_timer_ = options_.site->after(
      static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next).count()), [weak] {
        if (const std::shared_ptr<Engine> engine = weak.lock()) engine->ping();
      });
}

void Engine::stop_pinging() {
  if (ping_timer_) options_.site->cancel(*ping_timer_);
  ping_timer_.reset();
}

bool Engine::send(const Json& command) {
  if (destroyed_ || failed_) return false;
  return channel_->outbox.try_push(core::to_json_text(command, core::COMPACT_JSON) + "\n");
}

void Engine::evaluate(std::string_view script, std::function<void(const std::string&)> on_result,
                      std::function<void(const std::string&)> on_error) {
  if (destroyed_ || failed_) {
    const std::string error(destroyed_ ? WEB_PAGE_DESTROYED : WEB_ENGINE_ENDED);
    later([on_error = std::move(on_error), error] { on_error(error); });
    return;
  }
  const std::uint64_t id = ++next_id_;
  if (!send({{"op", "evaluate"}, {"id", id}, {"script", std::string(script)}})) {
    later([on_error = std::move(on_error)] { on_error("The page is too busy for the script."); });
    return;
  }
  pending_[id] = {std::move(on_result), std::move(on_error),
                  Clock::now() + std::chrono::milliseconds(options_.engine.evaluate_timeout_ms)};
  arm_timeout();
}

void Engine::follow_frame() {
  if (destroyed_ || failed_) return;
  const std::pair size{options_.site->width(), options_.site->height()};
  if (size == size_sent_) return;
  size_sent_ = size;
  send({{"op", "resize"}, {"width", size.first}, {"height", size.second}});
}

// One timer at a time, for the oldest deadline, and only while evaluations are outstanding.
void Engine::arm_timeout() {
  if (timer_armed_ || pending_.empty()) return;
  timer_armed_ = true;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
      pending_.begin()->second.deadline - Clock::now());
  const std::weak_ptr<Engine> weak = weak_from_this();
  options_.site->after(static_cast<int>(std::max<long long>(0, wait.count())), [weak] {
    if (const std::shared_ptr<Engine> engine = weak.lock()) engine->expire();
  });
}

void Engine::expire() {
  timer_armed_ = false;
  const auto now = Clock::now();
  // Ids rise with their deadlines, so the expired ones come first.
  while (!destroyed_ && !pending_.empty() && pending_.begin()->second.deadline <= now) {
    finish(pending_.begin()->first, false, std::string(WEB_EVALUATE_TIMED_OUT));
  }
  if (!destroyed_) arm_timeout();
}

void Engine::finish(std::uint64_t id, bool ok, const std::string& text) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;  // timed out already
  Evaluation evaluation = std::move(found->second);
  pending_.erase(found);
  if (ok) {
    if (evaluation.on_result) evaluation.on_result(text);
  } else if (evaluation.on_error) {
    evaluation.on_error(text);
  }
}

void Engine::drain() {
  // A callback below may destroy the page: `self` keeps this object until the loop ends.
  const std::shared_ptr<Engine> self = shared_from_this();
  while (!destroyed_ && !failed_) {
    std::optional<Incoming> incoming = channel_->inbox.try_pop();
    if (!incoming) return;
    if (incoming->ended) {
      helper_ended();
      return;
    }
    Json event;
    try {
      event = core::parse_json(incoming->line);
    } catch (const std::exception&) {
      continue;
    }
    if (event.is_object()) apply(event);
  }
}

void Engine::apply(const Json& event) {
  const std::string kind = event.value("event", "");
  const WebPageEvents& events = options_.events;
  if (kind == "ready") {
    ready_ = true;
    follow_frame();
  } else if (kind == "history") {
    back_ = event.value("back", false);
  } else if (kind == "load") {
    if (events.loaded) events.loaded(event.value("started", false), event.value("url", ""));
  } else if (kind == "load_failed") {
    if (events.load_failed) events.load_failed(event.value("url", ""), event.value("error", ""));
  } else if (kind == "title") {
    if (events.title_changed) events.title_changed(event.value("title", ""));
  } else if (kind == "focus") {
    if (events.took_keyboard) events.took_keyboard();
  } else if (kind == "painted") {
    if (events.first_drawn) events.first_drawn();
  } else if (kind == "navigate") {
    const std::string url = event.value("url", "");
    const bool allow = options_.allow_navigation && options_.allow_navigation(url);
    send({{"op", "decide"}, {"id", event.value("id", std::uint64_t{0})}, {"allow", allow}});
  } else if (kind == "result") {
    finish(event.value("id", std::uint64_t{0}), true, event.value("json", "null"));
  } else if (kind == "error") {
    finish(event.value("id", std::uint64_t{0}), false, event.value("message", "script error"));
  } else if (kind == "failed") {
    failure_ = event.value("error", "");
  }
}

void Engine::helper_ended() {
  failed_ = true;
  ready_ = false;
  stop_pinging();
  stop_channel();
  const std::string error = failure_.empty() ? std::string(WEB_ENGINE_ENDED) : failure_;
  fail_pending(error);
  if (!destroyed_ && options_.events.creation_failed) options_.events.creation_failed(error);
}

void Engine::fail_pending(std::string_view error) {
  while (!pending_.empty()) finish(pending_.begin()->first, false, std::string(error));
}

void Engine::stop_channel() {
  if (channel_->socket < 0) return;
  // Ends the helper's input (it exits) and wakes both threads.
  ::shutdown(channel_->socket, SHUT_RDWR);
  writer_.request_stop();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  ::close(channel_->socket);
  channel_->socket = -1;
  if (pid_ > 0) reap(pid_);
  pid_ = -1;
}

void Engine::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  ready_ = false;
  stop_pinging();
  stop_channel();
  // Their error callbacks run later, never inside the caller: a page is mostly destroyed by an
  // app that is closing or going away itself.
  for (auto& [id, evaluation] : std::exchange(pending_, {})) {
    later([on_error = std::move(evaluation.on_error)] {
      if (on_error) on_error(std::string(WEB_PAGE_DESTROYED));
    });
  }
}

class HelperWebPage final : public WebPage {
 public:
  explicit HelperWebPage(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  ~HelperWebPage() override { engine_->destroy(); }
  bool ready() const override { return engine_->ready(); }
  bool creation_failed() const override { return engine_->failed(); }
  void load(std::string_view url) override { engine_->load(url); }
  void reload() override { engine_->reload(); }
  bool can_go_back() const override { return engine_->can_go_back(); }
  void go_back() override { engine_->go_back(); }
  void evaluate(std::string_view script, std::function<void(const std::string&)> on_result,
                std::function<void(const std::string&)> on_error) override {
    engine_->evaluate(script, std::move(on_result), std::move(on_error));
  }
  void follow_frame() override { engine_->follow_frame(); }
  void release_keyboard() override { engine_->release_keyboard(); }
  void destroy() override { engine_->destroy(); }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::unique_ptr<WebPage> start_helper_web_page(WebPageOptions options) {
  if (!options.site) throw PlatformUnavailable("The page has no frame to live in.");
  auto engine = std::make_shared<Engine>(std::move(options));
  engine->start();
  return std::make_unique<HelperWebPage>(std::move(engine));
}

std::filesystem::path default_web_helper() {
  return NativeSystemFacts().executable_path().parent_path() / "wendral-web";
}

namespace {

// `line` with its control characters made spaces, so that it fits on one line of the report.
std::string one_line(std::string_view line) {
  std::string text(line);
  for (char& c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7f) c = ' ';
  }
  return text;
}

// Whether `line` is a toolkit's notice rather than a report of a failure: GLib's warning,
// message, info and debug lines ("(wendral-web:41): Gtk-WARNING **: 10:02:03.456: ...",
// "Gtk-Message: 10:02:03.456: ...") and a library's "libEGL warning: ..." line. GLib's error and
// critical lines, the dynamic loader's and the helper's own are reports.
bool toolkit_notice(std::string_view line) {
  if (line.starts_with("** ")) line.remove_prefix(3);
  if (line.starts_with('(')) {
    const std::size_t end = line.find("): ");
    if (end != std::string_view::npos) line.remove_prefix(end + 3);
  }
  std::string_view origin = line.substr(0, line.find(':'));
  if (origin.ends_with(" **")) origin.remove_suffix(3);
  const std::size_t cut = origin.find_last_of("- ");
  const std::string_view level = cut == std::string_view::npos ? origin : origin.substr(cut + 1);
  return level == "WARNING" || level == "warning" || level == "Message" || level == "INFO" ||
         level == "DEBUG";
}

// Why a helper that gave no verdict failed, from what it wrote to standard error: the last line
// that reports a failure (the dynamic loader names the library it could not find or load, the
// engine and GLib say what went wrong) rather than a toolkit's notice after it; the last line
// when there are only notices; empty when nothing was written.
std::string failure_line(std::string_view errors) {
  std::string_view last;
  std::string_view last_report;
  std::size_t start = 0;
  while (start < errors.size()) {
    std::size_t end = errors.find('\n', start);
    if (end == std::string_view::npos) end = errors.size();
    std::string_view line = errors.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      last = line;
      if (!toolkit_notice(line)) last_report = line;
    }
    start = end + 1;
  }
  return one_line(last_report.empty() ? last : last_report);
}

// How a helper that left no word ended: the signal that ended it, or its exit status.
std::string how_it_ended(const ChildResult& result) {
  if (result.end_signal != 0) {
    const char* name = sigdescr_np(result.end_signal);
    return "it was ended by signal " + std::to_string(result.end_signal) +
           (name != nullptr ? " (" + std::string(name) + ")" : std::string()) + ".";
  }
  return "it ended with status " + std::to_string(result.exit_status) + ".";
}

// Runs the helper in one of its check modes and reads its one line: "OK " and what it names, or
// "FAIL " and why not.
std::string ask_helper(const std::filesystem::path& helper, const char* mode) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(helper, error)) {
    throw PlatformUnavailable("The page engine " + helper.string() + " is missing.");
  }
  ChildResult result;
  try {
    result = run_child({helper.string(), mode}, CHECK_TIMEOUT);
  } catch (const std::exception& failure) {
    throw PlatformUnavailable(failure.what());
  }
  const std::string answer = result.output.substr(0, result.output.find('\n'));
  if (answer.starts_with("OK ")) return answer.substr(3);
  if (answer.starts_with("FAIL ")) throw PlatformUnavailable(answer.substr(5));
  // No verdict: a helper that could not load or that crashed says why on standard error, if
  // anywhere; else how it ended is all there is to say.
  const std::string why = failure_line(result.errors);
  throw PlatformUnavailable("The page engine " + helper.string() +
                            " failed: " + (why.empty() ? how_it_ended(result) : why));
}

}  // namespace

std::string helper_engine_version(const std::filesystem::path& helper) {
  return ask_helper(helper, "--version");
}

std::string check_helper_engine(const std::filesystem::path& helper) {
  return ask_helper(helper, "--check");
}

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
