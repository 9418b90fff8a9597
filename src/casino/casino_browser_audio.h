// The casino's sound through a hidden web page with an audio context of its own: the clip
// requests handed from the effects worker to the Tk thread, the output the effects player drives,
// the page, and the renderer that drives the page on a 50 ms Tk timer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "casino/casino_audio.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "core/mailbox.h"
#include "host/casino_sound.h"
#include "platform/system_facts.h"
#include "platform/web_view.h"
#include "tk/thread_waker.h"
#include "tk/widgets.h"

namespace wendral::casino {

// The page: one document with a content policy that loads and connects nothing, and the four
// functions play(id, wav, value), volume(value), stop() and state().
extern const std::string_view HTML;
// The page's own data address (the only address, with about:blank, it may navigate to).
const std::string& page_address();

// One clip waiting to be played. `id` and `started` belong to the Tk thread; `finished` and
// `error` cross threads (error is written before finished is set, and read after).
class Request {
 public:
  Request(Clip data, std::function<double()> gain, std::function<bool()> cancel, double created);

  const Clip data;
  const std::function<double()> gain;
  const std::function<bool()> cancel;
  const double created;  // monotonic seconds
  std::uint64_t id = 0;
  bool started = false;

  // Ends the request once; a second end changes nothing.
  void finish(std::optional<std::string> error = std::nullopt);
  bool finished() const;
  // Waits up to `seconds` for the end; whether it has ended.
  bool wait_finished(double seconds) const;
  std::optional<std::string> error() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  bool finished_ = false;
  std::optional<std::string> error_;
};

using RequestQueue = core::BoundedQueue<std::shared_ptr<Request>>;

// The renderer's queue already holds 8 requests. Not one of the output's ordinary failures.
class AudioQueueFull : public std::exception {
 public:
  const char* what() const noexcept override { return "Casino audio queue is full"; }
};

// Diagnostics "casino.audio.<name>" with backend "webview2".
using AudioEvents = std::function<void(std::string_view name, const core::Json& fields)>;
void record_audio_event(std::string_view name, const core::Json& fields);

class Renderer;

// The output the shared effects player drives: hands the clip to the renderer and waits (at most
// about 12 s) until it has played, was cancelled or failed (core::OsError with the reason).
class BrowserOutput final : public EffectOutput {
 public:
  static constexpr double TIME_LIMIT = 12.0;
  explicit BrowserOutput(Renderer& renderer) : renderer_(renderer) {}
  void play(const Clip& data, const std::function<double()>& gain,
            const std::function<bool()>& cancel) override;
  void close() override {}  // the renderer and its page outlive every output

 private:
  Renderer& renderer_;
};

// What the renderer is given: how pages are made, where the profile lives, the clock and the
// diagnostics.
struct RendererServices {
  platform::WebPageFactory pages = platform::create_web_page;
  std::shared_ptr<const platform::SystemFacts> facts;  // none: this system's
  const core::Clock* clock = &core::system_clock();
  AudioEvents events = record_audio_event;
};

// Plays requests through the hidden page, one at a time. Everything but output() and submit()
// runs on the Tk thread. Built before Tk exists; the page is made on the first request after
// bind(). Its 50 ms passes run while a request is queued, current or answered late, and stop
// when none is: a submitted request wakes the Tk thread, which starts them again.
class Renderer {
 public:
  static constexpr int PASS_MS = 50;

  explicit Renderer(RendererServices services = {});
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  std::unique_ptr<EffectOutput> output();
  void bind(const tk::Toplevel& root);
  // Stops the timer, ends every request with "Audio closed" and destroys the page.
  void shutdown();

  // From any thread: queues `request` and wakes the passes; false when 8 already wait.
  bool submit(std::shared_ptr<Request> request);
  RequestQueue& queue() { return queue_; }
  const core::Clock& clock() const { return *services_.clock; }
  void event(std::string_view name, const core::Json& fields = core::Json::object()) const;
  std::filesystem::path profile_folder() const;

  bool failed() const { return failed_; }
  bool pending() const { return pending_; }
  std::uint64_t serial() const { return serial_; }
  const std::shared_ptr<Request>& current() const { return current_; }
  bool has_page() const { return web_ != nullptr; }

 private:
  void schedule(std::uint64_t generation);
  void pump(std::uint64_t generation);
  void step();
  void create();
  void failure(const std::string& message);
  void received(std::uint64_t generation, const std::shared_ptr<Request>& request,
                const std::string& answer);
  void end_all(const std::string& message);

  RendererServices services_;
  std::optional<tk::Toplevel> root_;
  std::optional<tk::Widget> host_;
  std::unique_ptr<platform::WebPage> web_;
  std::filesystem::path session_;
  RequestQueue queue_{8};
  std::shared_ptr<Request> current_;
  std::uint64_t serial_ = 0;
  bool pending_ = false;
  std::uint64_t generation_ = 0;
  bool failed_ = false;
  std::optional<tk::TimerId> job_;
  // Made by bind(); what submit() calls to have the Tk thread start the passes again.
  std::optional<tk::ThreadWaker> waker_;
  std::mutex wake_mutex_;
  std::function<void()> wake_;
  int frames_made_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The process's one player over the one renderer, as the host offers it. The host builds it at
// start-up and calls close() at shutdown (on the Tk thread).
class SharedEffects final : public host::CasinoSound {
 public:
  explicit SharedEffects(RendererServices services = {});
  bool play(host::ClipProvider provider) override { return effects_.play(std::move(provider)); }
  void configure(const core::Json& volume, bool muted) override {
    effects_.configure(volume, muted);
  }
  double gain() const override { return effects_.gain(); }
  void bind(const tk::Toplevel& root) override { renderer_.bind(root); }
  // The worker first (its waiting output gives up), then the renderer.
  void close();

  Effects& effects() { return effects_; }
  Renderer& renderer() { return renderer_; }

 private:
  Renderer renderer_;
  Effects effects_;
};

}  // namespace wendral::casino
