// Embedded web pages (the browser, the radio player, the casino's hidden audio page). On Linux
// each page is a WebKitGTK view in a helper program of ours (wendral-web), one process per page,
// embedded in the page's Tk frame and driven over a socket, so this process never loads GTK and a
// page that crashes takes nothing else down. The Windows build has no engine: every page fails
// at once and shows its own failure text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_unavailable.h"

namespace wendral::platform {

inline constexpr std::string_view WEB_VIEW_UNAVAILABLE =
    "Web pages unavailable: no embedded browser engine in this build.";
// What a page that could not start asks of the user: the engine this build's pages run in.
#if defined(_WIN32)
inline constexpr std::string_view WEB_ENGINE_NEEDED = "This build has no page engine.";
#else
inline constexpr std::string_view WEB_ENGINE_NEEDED = "WebKitGTK must be installed.";
#endif

// Starts the engine's helper program without a display: gives the engine's name and version;
// throws PlatformUnavailable with the reason (the helper missing or unable to start, the Windows
// build).
std::string web_helper_version();

// Opens a small page in the engine on this display: gives the engine's name and version
// ("WebKitGTK 2.50.6"); throws PlatformUnavailable with the reason when no page can open (no
// display, the helper program missing, the engine failed, the Windows build).
std::string check_web_engine();

// ---- Page engines in a Tk frame (the browser and the radio player) ----

// What a page engine reports, always on the Tk thread.
struct WebPageEvents {
  std::function<void(bool started, const std::string& url)> loaded;  // load started or finished
  // A load ended without its page (no network, a name that does not resolve, a refused
  // connection, a bad certificate): the page shows the failure in its place (`failure_page`).
  // A load cut off by the next one, or refused by the program, is no failure.
  std::function<void(const std::string& url, const std::string& reason)> load_failed;
  std::function<void(const std::string& title)> title_changed;
  std::function<void(const std::string& error)> creation_failed;  // reported after creation
  std::function<void()> first_drawn;  // the first page's first frame is on screen
  std::function<void()> took_keyboard;  // a click in the page gave it the keyboard
};

// What an engine needs of the Tk frame it lives in. The Tk side makes it (this level knows no
// Tk); every call runs on the Tk thread, except the function `waker` returns.
class WebFrameSite {
 public:
  virtual ~WebFrameSite() = default;
  // The frame's native window (an X window id), made when missing.
  virtual std::uint64_t native_window() = 0;
  virtual int width() = 0;
  virtual int height() = 0;
  // Runs `changed` after every change of the frame's size, until the site ends.
  virtual void on_resize(std::function<void()> changed) = 0;
  // Runs `gone` when the frame is destroyed (the view goes with its frame), until the site ends.
  virtual void on_destroy(std::function<void()> gone) = 0;
  // Runs `fn` on the Tk thread once `delay_ms` have passed, also after the site ended (what
  // `fn` holds must guard itself), unless cancelled first; gives the timer's id.
  virtual std::uint64_t after(int delay_ms, std::function<void()> fn) = 0;
  virtual void cancel(std::uint64_t timer) = 0;
  // A function that any thread may call, any number of times, to have `wake` run soon on the
  // Tk thread; calls after the site ended do nothing.
  virtual std::function<void()> waker(std::function<void()> wake) = 0;
};

// How long an evaluation may run before it ends in its error callback.
inline constexpr int WEB_EVALUATE_TIMEOUT_MS = 10000;

// Where the engine's helper program is, how long a script may run and, for tests only, the seam
// to their loopback servers (as the HTTP layer's: a route plus the test CA). The program leaves
// both test fields empty.
struct WebEngineSettings {
  std::filesystem::path helper;   // empty: "wendral-web" beside the running program
  int evaluate_timeout_ms = WEB_EVALUATE_TIMEOUT_MS;
  // A CA trusted besides the system's: for loads, and with a route for every request.
  std::filesystem::path test_ca;
  // "127.0.0.1:PORT": every connection of the page, whatever its host, goes there.
  std::string test_route;
};

// What a failed load shows in its place: the heading, the address and the engine's reason, in
// these CSS values.
struct WebFailurePage {
  std::string heading;
  std::string colour;
  std::string background;
  std::string font;
};

struct WebPageOptions {
  std::string frame;  // Tk path of the frame the native view lives in and follows
  // The start: an address, or an HTML document when `html` is not empty.
  std::string start_url;
  std::string html;
  std::filesystem::path profile_directory;  // private cookies, cache and storage
  // Whether a navigation to an address may go ahead; none allows none.
  std::function<bool(std::string_view url)> allow_navigation;
  // Every bridge call, download, new window and permission request is refused; the engine
  // offers no switch to allow them.
  bool focus_on_create = false;
  bool zoom_controls = true;
  bool autoplay_without_gesture = false;
  bool default_context_menus = true;
  std::string init_script;  // run before the page's own scripts
  std::array<std::uint8_t, 4> background{11, 20, 32, 255};  // red, green, blue, alpha
  // None: a failed load shows the engine's own page (a page given as a document loads nothing).
  std::optional<WebFailurePage> failure_page;
  WebPageEvents events;
  // Set by the Tk side's factory (host/web_pages.h); without a site no engine can be embedded.
  std::shared_ptr<WebFrameSite> site;
  WebEngineSettings engine;
};

class WebPage {
 public:
  virtual ~WebPage() = default;
  // The native view exists and is laid out.
  virtual bool ready() const = 0;
  // Creation was given up (the creation_failed event has run).
  virtual bool creation_failed() const = 0;
  virtual void load(std::string_view url) = 0;
  virtual void reload() = 0;
  virtual bool can_go_back() const = 0;
  virtual void go_back() = 0;
  // Runs `script` in the page; exactly one of the two callbacks runs later on the Tk thread:
  // `on_result` with the result as JSON text, or `on_error` with the error (a time-out, a
  // helper that ended and a page destroyed first included).
  virtual void evaluate(std::string_view script, std::function<void(const std::string&)> on_result,
                        std::function<void(const std::string&)> on_error) = 0;
  // Runs `script` in the page; its result and any error are dropped.
  virtual void run(std::string_view script) {
    evaluate(script, [](const std::string&) {}, [](const std::string&) {});
  }
  // Brings the native view's bounds in step with its frame.
  virtual void follow_frame() = 0;
  // The program's widgets have the keys again (a press on one of them, the page off the screen):
  // the page gives back the keyboard a click into it took and shows no focused field; the keys
  // typed with the pointer over it go on to the program.
  virtual void release_keyboard() = 0;
  // Ends the engine; the frame stays.
  virtual void destroy() = 0;
};

// Makes a page engine. Throws PlatformUnavailable when no engine can be made (no site, no helper
// program, the Windows build): creation fails at once and each page shows its own failure text.
// A helper that fails later reports creation_failed.
using WebPageFactory = std::function<std::unique_ptr<WebPage>(WebPageOptions options)>;
std::unique_ptr<WebPage> create_web_page(WebPageOptions options);

inline constexpr std::string_view WEB_EVALUATE_TIMED_OUT = "The script timed out.";
inline constexpr std::string_view WEB_ENGINE_ENDED = "The page's engine ended.";
inline constexpr std::string_view WEB_PAGE_DESTROYED = "The page was closed.";

}  // namespace wendral::platform
