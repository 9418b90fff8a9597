/*
 * Runs the tray icon on its own thread and passes what happens there to the host through a shared
 * state. `start` launches the thread, which loads the facility, renders the image, creates the
 * icon and enters its `run`; the icon's callbacks record clicks and hosting in the state, where
 * the host's getters find them. Flags that stand alone are atomic, the rest is read and written
 * under the mutex. `stop` may come at any moment, so the thread checks `stopped` again around each
 * longer step.
 */
#include "overlay/system_tray.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "core/app_info.h"
#include "core/errors.h"
#include "core/worker.h"
#include "overlay/overlay_images.h"
#include "phone/ico_file.h"

namespace wendral::overlay {

namespace {

constexpr int SIDE = 64;

// Reports a missing or unusable .ico with the two exception types that `tray_image` answers with
// the drawn glyph.
cv::Mat icon_rgba(const std::filesystem::path& path) {
  if (path.extension() != ".ico") return read_rgba(path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw core::OsError("No such file: " + path.string());
  }
  const auto png = phone::read_largest_png_entry(path);
  if (!png) throw core::ValueError("No PNG entry: " + path.string());
  cv::Mat decoded = cv::imdecode(*png, cv::IMREAD_UNCHANGED);
  // A 16-bit PNG is refused too: the code after this counts on one byte per channel.
  if (decoded.empty() || decoded.depth() != CV_8U) throw core::ValueError("Not an image");
  cv::Mat rgba;
  // OpenCV decodes to BGR order, while the tray image is RGBA; sources without alpha become
  // opaque.
  if (decoded.channels() == 4) {
    cv::cvtColor(decoded, rgba, cv::COLOR_BGRA2RGBA);
  } else if (decoded.channels() == 3) {
    cv::cvtColor(decoded, rgba, cv::COLOR_BGR2RGBA);
  } else {
    cv::cvtColor(decoded, rgba, cv::COLOR_GRAY2RGBA);
  }
  return rgba;
}

// A phone body with a home bar, orange on dark.
void draw_fallback(cv::Mat& canvas) {
  // Red first, matching the RGBA canvas rather than OpenCV's usual BGR.
  const cv::Scalar orange(0xff, 0x8b, 0x22, 255);
  const cv::Scalar body(0x10, 0x18, 0x20, 255);
  // Two crossing rectangles leave the four corners open, and a circle of radius `r` fills each.
  const auto rounded = [&canvas](int x1, int y1, int x2, int y2, int r, const cv::Scalar& colour) {
    cv::rectangle(canvas, cv::Point(x1 + r, y1), cv::Point(x2 - r, y2), colour, cv::FILLED);
    cv::rectangle(canvas, cv::Point(x1, y1 + r), cv::Point(x2, y2 - r), colour, cv::FILLED);
    for (const cv::Point centre : {cv::Point(x1 + r, y1 + r), cv::Point(x2 - r, y1 + r),
                                   cv::Point(x1 + r, y2 - r), cv::Point(x2 - r, y2 - r)}) {
      cv::circle(canvas, centre, r, colour, cv::FILLED, cv::LINE_8);
    }
  };
  rounded(14, 3, 50, 61, 7, orange);
  // Inset by 4 px on every side, which leaves the orange shape visible as a frame.
  rounded(18, 7, 46, 57, 3, body);
  cv::line(canvas, cv::Point(27, 53), cv::Point(37, 53), orange, 3);
}

}  // namespace

cv::Mat tray_image(const std::filesystem::path& path) {
  cv::Mat canvas(SIDE, SIDE, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  try {
    const cv::Mat image = thumbnail(icon_rgba(path), SIDE, SIDE);
    // Centres the image: one of 64 x 32 gets left 0 and top 16.
    const int left = (SIDE - image.cols) / 2;
    const int top = (SIDE - image.rows) / 2;
    for (int y = 0; y < image.rows; ++y) {
      for (int x = 0; x < image.cols; ++x) {
        const cv::Vec4b source = image.at<cv::Vec4b>(y, x);
        cv::Vec4b& target = canvas.at<cv::Vec4b>(top + y, left + x);
        const int alpha = source[3];
        // Source-over blending. The canvas starts transparent, so `under` is 0 and a visible pixel
        // keeps its colour and alpha; a fully transparent one becomes all zero, which also avoids
        // dividing by 0.
        const int under = target[3] * (255 - alpha) / 255;
        const int out_alpha = alpha + under;
        for (int c = 0; c < 3; ++c) {
          target[c] = out_alpha == 0
                          ? 0
                          : static_cast<uchar>((source[c] * alpha + target[c] * under) / out_alpha);
        }
        target[3] = static_cast<uchar>(out_alpha);
      }
    }
  } catch (const core::OsError&) {
    // Loading fails before any pixel is copied, so the glyph lands on an empty canvas. Other
    // exceptions pass through, and on the tray thread `run` turns them into the error text.
    draw_fallback(canvas);
  } catch (const core::ValueError&) {
    draw_fallback(canvas);
  }
  return canvas;
}

// Shared by the Tk thread and the tray thread, which may outlive the tray object.
struct SystemTray::State {
  std::filesystem::path image_path;
  FacilityLoader loader;
  std::atomic<bool> quit_requested{false};
  std::atomic<bool> stopped{false};
  // Set once the icon's `run` has called `setup`; until then `stop` leaves the icon alone.
  std::atomic<bool> ready{false};
  std::atomic<bool> finished{false};
  // Guards every field declared after it.
  mutable std::mutex mutex;
  std::shared_ptr<platform::TrayIcon> icon;
  std::string error;
  std::string quit_hotkey = "Ctrl+Alt+Q";
  std::optional<platform::TrayPoint> menu_request;
  // Whether the facility has told where the icon stands, so that only its first word counts.
  bool hosting_known = false;
  bool hosted = false;

  // Hands out a copy of the pointer, so the caller uses the icon without holding the mutex, which
  // the event callbacks take as well.
  std::shared_ptr<platform::TrayIcon> current_icon() const {
    const std::lock_guard lock(mutex);
    return icon;
  }

  // Under `mutex`.
  void fail() { error = "Tray icon unavailable - " + quit_hotkey + " to quit"; }

  // The callbacks hold the state weakly: the state owns the icon, and a strong reference back from
  // its menu or events would keep both alive. Once the state is gone or stopped, a click does
  // nothing.
  static std::vector<platform::TrayMenuItem> menu(const std::weak_ptr<State>& weak) {
    return {{"Quit " + std::string(core::app_info::APP_NAME), [weak] {
               if (const auto state = weak.lock(); state && !state->stopped) {
                 state->quit_requested = true;
               }
             }}};
  }

  platform::TrayIconEvents events(const std::weak_ptr<State>& weak) {
    return {[weak](platform::TrayPoint at) {
              if (const auto state = weak.lock(); state && !state->stopped) {
                const std::lock_guard lock(state->mutex);
                // A newer click replaces one the host has not taken yet.
                state->menu_request = at;
              }
            },
            [weak](bool hosted) {
              const auto state = weak.lock();
              if (!state) return;
              const std::lock_guard lock(state->mutex);
              state->hosted = hosted;
              // No tray when the icon is first to show is this desktop's lasting state for most
              // users: named once. A tray that goes away later is one restarting.
              if (!std::exchange(state->hosting_known, true) && !hosted && !state->stopped) {
                // If the first report is false the error is set; true first and false later sets
                // none, because the exchange has already marked the first word as heard.
                state->fail();
              }
            }};
  }

  void setup(platform::TrayIcon& shown) {
    // `ready` is set before `stopped` is read, while `stop` sets `stopped` before it reads
    // `ready`. Whichever way the two threads interleave, at least one of them sees the other's
    // flag and stops the icon.
    ready = true;
    if (stopped) {
      shown.stop();
      return;
    }
    shown.set_visible(true);
    // Catches a stop that arrived while the icon was being shown.
    if (stopped) shown.stop();
  }

  void run(const std::shared_ptr<State>& self) {
    std::shared_ptr<platform::TrayIcon> created;
    try {
      const std::shared_ptr<platform::TrayFacility> facility =
          loader ? loader()
                 : std::shared_ptr<platform::TrayFacility>(platform::load_tray_facility());
      if (!stopped) {
        const cv::Mat image = tray_image(image_path);
        // Copies the pixels as one block, 64 * 64 * 4 = 16384 bytes. This needs a matrix without
        // gaps between rows, which holds for the canvas `tray_image` allocates.
        platform::TrayImage picture{image.cols, image.rows,
                                    std::vector<std::uint8_t>(image.datastart, image.dataend)};
        const std::weak_ptr<State> weak = self;
        created =
            facility->create_icon("gvl-wendral", std::move(picture),
                                  std::string(core::app_info::APP_NAME), menu(weak), events(weak));
        {
          // Published before `run`, so that `stop` finds the icon as soon as `ready` is set.
          const std::lock_guard lock(mutex);
          icon = created;
        }
        if (!stopped)
          created->run([weak](platform::TrayIcon& shown) {
            if (const auto state = weak.lock()) state->setup(shown);
          });
      }
    } catch (const std::exception&) {
      // A failure after a stop is not reported, as the tray is no longer wanted.
      if (!stopped) {
        const std::lock_guard lock(mutex);
        fail();
      }
    }
    // Reached after a normal end and after an exception alike, so an icon that was created is
    // hidden either way.
    if (created) {
      try {
        created->set_visible(false);
      } catch (const std::exception&) {
        // Hiding a broken icon: nothing more to do.
      }
    }
    finished = true;
  }
};

SystemTray::SystemTray(std::filesystem::path image_path, FacilityLoader loader)
    : state_(std::make_shared<State>()) {
  state_->image_path = std::move(image_path);
  state_->loader = std::move(loader);
}

SystemTray::~SystemTray() { stop(); }

bool SystemTray::start() {
  if (started_ || state_->stopped) return false;
  started_ = true;
  // The thread's own reference keeps the state alive even if the tray object is destroyed first.
  core::start_thread("wendral-tray", [state = state_] { state->run(state); });
  return true;
}

void SystemTray::stop() {
  // Must come before the `ready` check; `setup` relies on this order.
  state_->stopped = true;
  if (!state_->ready) return;
  if (const auto icon = state_->current_icon()) {
    try {
      icon->stop();
    } catch (const std::exception&) {
      // The icon is gone already.
    }
  }
}

bool SystemTray::quit_requested() const { return state_->quit_requested; }

std::string SystemTray::error() const {
  const std::lock_guard lock(state_->mutex);
  return state_->error;
}

bool SystemTray::hosted() const {
  const std::lock_guard lock(state_->mutex);
  return state_->hosted;
}

void SystemTray::set_quit_hotkey(std::string text) {
  const std::lock_guard lock(state_->mutex);
  state_->quit_hotkey = std::move(text);
}

std::optional<platform::TrayPoint> SystemTray::take_menu_request() {
  const std::lock_guard lock(state_->mutex);
  // Taking the request empties it, so one click opens one menu.
  return std::exchange(state_->menu_request, std::nullopt);
}

std::vector<platform::TrayMenuItem> SystemTray::menu() const { return State::menu(state_); }

bool SystemTray::finished() const { return state_->finished; }

}  // namespace wendral::overlay
