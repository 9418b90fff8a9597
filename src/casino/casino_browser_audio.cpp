/*
 * Plays casino effects through the audio of a hidden web page, joining a worker thread that blocks
 * to a Tk thread that polls. BrowserOutput::play() queues a Request and waits on it. The
 * Renderer's timed passes take one request at a time, create the page on first use, send it
 * scripts and read its state until it reports the request's id as done; finishing the Request then
 * wakes the worker. bind() must supply a window before anything can play, and generation_ makes
 * timers and answers from before a shutdown count for nothing.
 */
#include "casino/casino_browser_audio.h"

#include <utility>

#include "core/base64.h"
#include "core/diagnostic_fields.h"
#include "core/errors.h"
#include "core/wendral_diagnostics.h"
#include "platform/platform_unavailable.h"

namespace wendral::casino {

// The page returns state() before a clip has been decoded, as play() goes on asynchronously, so
// the outcome is read by a later script. Each play() or stop() raises revision; work left from an
// older call finds its own number outdated and leaves done and error alone. A failed play also
// sets done, with its error text cut to 160 characters.
const std::string_view HTML =
    R"PAGE(<!DOCTYPE html><meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; connect-src 'none'; media-src 'none'; base-uri 'none'"><script>
let context = null, gain = null, source = null, done = 0, error = "", revision = 0;
function volume(value) {
  if (gain) gain.gain.setValueAtTime(value, context.currentTime);
}
function stop() {
  revision += 1;
  if (source) {
    try { source.stop(); } catch (ignored) {}
    source = null;
  }
}
function state() {
  return {done: done, error: error, ready: true};
}
function play(id, wav, value) {
  revision += 1;
  const own = revision;
  error = "";
  (async () => {
    try {
      if (context === null) {
        context = new AudioContext();
        gain = context.createGain();
        gain.connect(context.destination);
      }
      volume(value);
      await context.resume();
      if (context.state !== "running") throw new Error("Audio output suspended");
      const text = atob(wav);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
      const buffer = await context.decodeAudioData(bytes.buffer);
      if (revision !== own) return;
      const node = context.createBufferSource();
      node.buffer = buffer;
      node.connect(gain);
      source = node;
      node.onended = () => {
        if (revision === own) {
          source = null;
          done = id;
        }
      };
      node.start();
    } catch (failure) {
      if (revision === own) {
        error = String(failure && failure.message ? failure.message : failure).slice(0, 160);
        done = id;
      }
    }
  })();
  return true;
}
</script>)PAGE";

const std::string& page_address() {
  static const std::string address =
      "data:text/html;charset=utf-8;base64," + core::encode_base64(HTML);
  return address;
}

void record_audio_event(std::string_view name, const core::Json& fields) {
  core::Json record = {{"backend", "webview2"}};
  for (const auto& [key, value] : fields.items()) record[key] = value;
  core::diagnostics::event("casino.audio." + std::string(name), record);
}

// ---- Request ----

Request::Request(Clip clip, std::function<double()> gain_fn, std::function<bool()> cancel_fn,
                 double created_at)
    : data(std::move(clip)),
      gain(std::move(gain_fn)),
      cancel(std::move(cancel_fn)),
      created(created_at) {}

void Request::finish(std::optional<std::string> reason) {
  {
    // The first finish decides, and later reasons are ignored. Reason and flag change under one
    // lock, so a woken waiter sees both.
    std::lock_guard lock(mutex_);
    if (finished_) return;
    error_ = std::move(reason);
    finished_ = true;
  }
  ended_.notify_all();
}

bool Request::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool Request::wait_finished(double seconds) const {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, std::chrono::duration<double>(seconds),
                         [this] { return finished_; });
}

std::optional<std::string> Request::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

// ---- BrowserOutput ----

void BrowserOutput::play(const Clip& data, const std::function<double()>& gain,
                         const std::function<bool()>& cancel) {
  const core::Clock& clock = renderer_.clock();
  auto request = std::make_shared<Request>(data, gain, cancel, clock.monotonic_seconds());
  if (!renderer_.submit(request)) throw AudioQueueFull();
  // The wait is cut into 25 ms slices to look at cancel() and the time limit. The limit counts
  // from before queueing, so time spent behind other requests is included.
  while (!request->wait_finished(0.025)) {
    // On cancel the request is left unfinished: step() calls the same cancel(), stops the page and
    // finishes it. After a timeout it is finished here, and step() notices that instead.
    if (cancel()) return;
    if (clock.monotonic_seconds() > request->created + TIME_LIMIT) {
      request->finish();
      renderer_.event("timeout");
      throw core::OsError("Casino browser audio timed out");
    }
  }
  if (const std::optional<std::string> error = request->error()) throw core::OsError(*error);
}

// ---- Renderer ----

Renderer::Renderer(RendererServices services) : services_(std::move(services)) {
  if (!services_.facts) services_.facts = std::make_shared<platform::NativeSystemFacts>();
  if (!services_.clock) services_.clock = &core::system_clock();
  if (!services_.events) services_.events = record_audio_event;
}

Renderer::~Renderer() {
  *alive_ = false;
  // Tk may be gone by now: end the requests without touching it (shutdown() did the rest).
  ++generation_;
  end_all("Audio closed");
}

std::unique_ptr<EffectOutput> Renderer::output() { return std::make_unique<BrowserOutput>(*this); }

void Renderer::event(std::string_view name, const core::Json& fields) const {
  services_.events(name, fields);
}

std::filesystem::path Renderer::profile_folder() const {
  return services_.facts->local_app_data() / "Garnavel Wendral" / "casino_audio";
}

void Renderer::bind(const tk::Toplevel& root) {
  if (root_ && &root_->interp() == &root.interp() && root_->path() == root.path()) return;
  // This runs while root_ still names the old window, because the scheduled pass has to be
  // cancelled there. Clearing failed_ afterwards gives the new window its own attempt at creating
  // a page.
  shutdown();
  root_ = root;
  web_.reset();
  host_.reset();
  session_.clear();
  pending_ = false;
  failed_ = false;
  const std::weak_ptr<bool> alive = alive_;
  const std::string path = root.path();
  tk::Interp* interp = &root.interp();
  root.interp().bind_add(path, "<Destroy>", [this, alive, path, interp](const tk::Event& event) {
    // Tk also delivers the <Destroy> events of child widgets to a toplevel's binding, so other
    // widgets are ignored.
    if (alive.expired() || event.widget != path) return;
    if (root_ && &root_->interp() == interp && root_->path() == path) shutdown();
  });
  waker_.emplace(root.interp(), [this, alive] {
    // A wake-up starts a pass only when none is scheduled, which keeps the passes to one chain.
    if (!alive.expired() && !job_) schedule(generation_);
  });
  {
    std::lock_guard lock(wake_mutex_);
    wake_ = waker_->function();
  }
  schedule(generation_);
}

bool Renderer::submit(std::shared_ptr<Request> request) {
  // The request is queued before the wake-up, so the pass that follows can find it.
  if (!queue_.try_push(std::move(request))) return false;
  std::function<void()> wake;
  {
    std::lock_guard lock(wake_mutex_);
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

void Renderer::end_all(const std::string& message) {
  if (current_) {
    current_->finish(message);
    current_.reset();
  }
  while (std::optional<std::shared_ptr<Request>> queued = queue_.try_pop()) {
    (*queued)->finish(message);
  }
}

void Renderer::shutdown() {
  // Raising the generation first turns callbacks that are still under way into stale ones. Further
  // down, the page is destroyed before the frame that holds it.
  ++generation_;
  if (job_ && root_) {
    try {
      root_->interp().after_cancel(*job_);
    } catch (...) {
    }
  }
  job_.reset();
  end_all("Audio closed");
  if (host_) {
    try {
      if (web_) web_->destroy();
      if (host_->exists()) host_->destroy();
    } catch (...) {
    }
  }
  host_.reset();
  web_.reset();
}

void Renderer::schedule(std::uint64_t generation) {
  if (generation != generation_ || !root_) return;
  const std::weak_ptr<bool> alive = alive_;
  try {
    job_ = root_->interp().after(PASS_MS, [this, alive, generation] {
      if (!alive.expired()) pump(generation);
    });
  } catch (...) {
    job_.reset();  // the root is gone: the chain of passes ends
  }
}

void Renderer::pump(std::uint64_t generation) {
  if (generation != generation_) return;
  job_.reset();
  try {
    step();
  } catch (const std::exception& error) {
    // No answer may be coming after an exception, and a pending_ left set would keep the passes
    // running with nothing to do.
    pending_ = false;
    failure(core::diagnostics::exception_type_name(error));
  }
  // With nothing to play and no answer outstanding the passes rest until submit() wakes them.
  if (current_ || pending_ || queue_.size() > 0) schedule(generation);
}

void Renderer::step() {
  if (!root_ || !root_->exists()) return;
  if (!current_) {
    std::optional<std::shared_ptr<Request>> next = queue_.try_pop();
    if (!next) return;
    current_ = std::move(*next);
    current_->id = ++serial_;
  }
  // This comes before any page work, so a request cancelled or timed out while queued ends without
  // its clip being sent.
  if (current_->finished() || current_->cancel()) {
    if (web_ && web_->ready()) web_->run("stop()");
    current_->finish();
    current_.reset();
    return;
  }
  if (failed_) {
    current_->finish("Casino browser audio unavailable");
    current_.reset();
    return;
  }
  if (!web_) {
    create();
    // A failed create() has already finished and cleared current_ through failure(), so going on
    // would use an empty pointer.
    if (failed_ || !web_) return;
  }
  if (!web_->ready()) return;
  if (web_->creation_failed()) {
    failure("WebView2 creation failed");
    return;
  }
  if (pending_) return;
  // Only one script is outstanding at a time. The gain is read afresh for each, so a volume change
  // reaches a clip that is already playing.
  pending_ = true;
  const std::string gain = core::float_text(current_->gain());
  std::string script;
  // The first ready answer sets started; from then on the clip is not sent again, and scripts only
  // set the volume and ask for the state.
  if (current_->started) {
    script = "volume(" + gain + ");state()";
  } else {
    const std::string wav = current_->data ? core::encode_base64(*current_->data) : std::string();
    script = "play(" + std::to_string(current_->id) + ",\"" + wav + "\"," + gain + ");state()";
  }
  const std::weak_ptr<bool> alive = alive_;
  const std::uint64_t generation = generation_;
  const std::shared_ptr<Request> request = current_;
  web_->evaluate(
      script,
      [this, alive, generation, request](const std::string& answer) {
        if (!alive.expired()) received(generation, request, answer);
      },
      [this, alive, generation](const std::string&) {
        if (!alive.expired() && generation == generation_) failure("Browser audio script failed");
      });
}

void Renderer::create() {
  tk::Interp& interp = root_->interp();
  // Tk's main window is ".", and appending to it directly would give "..casino_audio1", which is
  // no valid path.
  const std::string base = root_->path() == "." ? "" : root_->path();
  host_ = tk::create_widget(interp, tk::WidgetKind::frame,
                            base + ".casino_audio" + std::to_string(++frames_made_),
                            {"-width", 2, "-height", 2});
  // A 2 by 2 frame placed at -10 ends at -8, outside the visible part of the window.
  tk::place(*host_, {"-x", -10, "-y", -10, "-width", 2, "-height", 2});
  session_ = profile_folder();

  platform::WebPageOptions options;
  options.frame = host_->path();
  options.html = std::string(HTML);
  options.profile_directory = session_;
  options.allow_navigation = [](std::string_view target) {
    return target == "about:blank" || target == page_address();
  };
  options.focus_on_create = false;
  // The hidden page never receives a click, and without one a browser may keep an audio context
  // suspended.
  options.autoplay_without_gesture = true;
  options.default_context_menus = false;
  const std::weak_ptr<bool> alive = alive_;
  const std::uint64_t generation = generation_;
  options.events.creation_failed = [this, alive, generation](const std::string&) {
    if (!alive.expired() && generation == generation_) failure("WebView2 creation failed");
  };
  try {
    web_ = services_.pages(std::move(options));
  } catch (const platform::PlatformUnavailable&) {
    // No engine on this system: the view cannot be made.
    failure("WebView2 creation failed");
    return;
  }
  event("initializing");
}

void Renderer::failure(const std::string& message) {
  // The flag stays set until bind() is given another window, so step() ends the requests still
  // queued, one per pass.
  failed_ = true;
  event("failed", {{"reason", message}});
  if (current_) {
    current_->finish(message);
    current_.reset();
  }
}

void Renderer::received(std::uint64_t generation, const std::shared_ptr<Request>& request,
                        const std::string& answer) {
  // The generation is tested first, since a late answer from an old page must not clear pending_
  // for a new one. An answer for a request that is no longer current does clear it, because that
  // script has ended.
  if (generation != generation_) return;
  pending_ = false;
  if (current_ != request) return;
  core::Json value;
  try {
    value = core::parse_json(answer);
    // The answer may be a JSON string that itself holds JSON; up to two such layers are unwrapped.
    for (int round = 0; round < 2 && value.is_string(); ++round) {
      value = core::parse_json(value.get_ref<const std::string&>());
    }
  } catch (const core::ValueError&) {
    failure("Invalid browser audio response");
    return;
  }
  if (!value.is_object()) return;
  const auto ready = value.find("ready");
  if (ready == value.end() || ready->is_null() || *ready == false) return;
  if (!request->started) event("started", {{"request_id", request->id}});
  request->started = true;
  const auto done = value.find("done");
  // The page reports the last request that ended, for example 4 while request 5 still plays; the
  // next pass then asks again.
  if (done == value.end() || !done->is_number() || *done != request->id) return;
  std::optional<std::string> error;
  if (const auto text = value.find("error"); text != value.end() && !text->is_null()) {
    std::string reason = core::json_text_form(*text);
    if (!reason.empty() && *text != false) error = std::move(reason);
  }
  // An error from the page ends this request alone. Unlike in failure(), failed_ stays unset, so
  // the next effect is still tried.
  if (error) event("failed", {{"reason", *error}});
  request->finish(error);
  current_.reset();
}

// ---- SharedEffects ----

SharedEffects::SharedEffects(RendererServices services)
    : renderer_(std::move(services)),
      effects_([this] { return renderer_.output(); }, renderer_.clock()) {}

void SharedEffects::close() {
  // The worker is joined first, so no play() is left to submit to a renderer that has shut down.
  effects_.close();
  renderer_.shutdown();
}

}  // namespace wendral::casino
