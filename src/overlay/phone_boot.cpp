/*
 * Plays a timed splash of two logos on a Tk canvas. A worker thread started by the constructor
 * decodes the logos into a shared queue, which the drawing side empties. After start, a timer
 * calls on_frame_ every 50 ms but paints nothing itself, so the picture changes when the owner
 * calls draw. Each draw works out the whole picture from the clock, so a late frame costs
 * smoothness, not length. Once the duration is over, the items are deleted and on_finished_ runs.
 */
#include "overlay/phone_boot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/app_info.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "core/worker.h"
#include "overlay/card_fonts.h"
#include "overlay/overlay_images.h"
#include "tk/fonts.h"

namespace wendral::overlay {

namespace {

constexpr std::string_view TAG = "phone_boot";
constexpr std::string_view BLACK = "#000000";
constexpr int FRAME_MS = 50;
constexpr std::size_t RESIZED_MAX = 8;

struct Brand {
  std::string_view stem;
  std::string_view caption;
};
// The stage from boot_frame is the index into this array, so its order is the order of showing.
// The stem is both the PNG's file name and the logo's key in sources_.
constexpr std::array<Brand, 2> BRANDS = {{{"gvl", "Garnavel"}, {"tolvreth", "Powered by Tolvreth"}}};

int nearest(double value) { return static_cast<int>(core::round_half_even(value)); }

// The logo flattened onto black at full opacity (RGB).
cv::Mat flattened(const cv::Mat& rgba) {
  cv::Mat rgb(rgba.rows, rgba.cols, CV_8UC3);
  for (int y = 0; y < rgba.rows; ++y) {
    const auto* in = rgba.ptr<cv::Vec4b>(y);
    auto* out = rgb.ptr<cv::Vec3b>(y);
    for (int x = 0; x < rgba.cols; ++x) {
      const int alpha = in[x][3];
      // Adding 127 rounds the division to the nearest value: 200 at alpha 128 gives 25727 / 255 =
      // 100. With the alpha folded in, paint can fade a logo just by scaling its colours towards
      // black.
      for (int c = 0; c < 3; ++c) out[x][c] = static_cast<uchar>((in[x][c] * alpha + 127) / 255);
    }
  }
  return rgb;
}

}  // namespace

// Each logo gets half the duration, and phase runs from 0 to 1 within that half. The fade rises
// over the first 15% of it and falls over the last 12%. With 2.6 s, 0.13 s gives progress 0.05,
// phase 0.1 and fade 0.67, while 1.95 s gives stage 1, phase 0.5 and fade 1. The duration is a
// divisor, so it must be above zero.
BootFrame boot_frame(double elapsed, double duration) {
  const double progress = std::clamp(elapsed / duration, 0.0, 1.0);
  // Progress 1 would give stage 2, past the last brand. The cap holds it at stage 1 with phase 1,
  // where the fade is 0.
  const int stage = std::min(1, static_cast<int>(progress * 2));
  const double phase = progress * 2 - stage;
  const double fade =
      std::min({1.0, std::max(0.0, phase / 0.15), std::max(0.0, (1 - phase) / 0.12)});
  return {stage, fade, progress};
}

PhoneBoot::PhoneBoot(tk::Interp& interp, tk::Canvas canvas, std::function<void()> on_frame,
                     std::function<void()> on_finished, BootOptions options)
    : interp_(interp),
      canvas_(std::move(canvas)),
      on_frame_(std::move(on_frame)),
      on_finished_(std::move(on_finished)),
      enabled_(options.enabled),
      duration_(options.duration),
      clock_(options.clock != nullptr ? *options.clock : core::system_clock()),
      images_(std::make_shared<core::BoundedQueue<Logo>>(BRANDS.size())) {
  if (!enabled_ || !options.branding_dir) return;
  // Decoding and the first shrink happen once per run, off the Tk thread.
  core::start_thread("phone-boot-logos", [images = images_, folder = *options.branding_dir] {
    // The thread has its own share of the queue and a copy of the folder, not `this`, so it may
    // outlive the PhoneBoot. The try sits inside the loop so that one bad logo does not cost the
    // other.
    for (const Brand& brand : BRANDS) {
      try {
        cv::Mat logo = thumbnail(read_rgba(folder / (std::string(brand.stem) + ".png")), 512, 512);
        images->try_push({std::string(brand.stem), std::move(logo)});
      } catch (const core::OsError&) {
      } catch (const core::ValueError&) {
        // A missing or broken logo shows as its brand text.
      }
    }
  });
}

PhoneBoot::~PhoneBoot() {
  // The pending timer's callback captures `this`, so it must not fire after destruction.
  if (job_) interp_.after_cancel(*job_);
}

bool PhoneBoot::start() {
  // Refusing a second start keeps a single timer chain and leaves the running boot's start time
  // alone.
  if (closed_ || !enabled_ || active_) return false;
  active_ = true;
  started_ = clock_.monotonic_seconds();
  job_ = interp_.after(FRAME_MS, [this] { tick(); });
  return true;
}

void PhoneBoot::cancel() {
  if (job_) interp_.after_cancel(*job_);
  job_.reset();
  active_ = false;
  canvas_.delete_items(TAG);
}

void PhoneBoot::close() {
  // Never cleared again, so start refuses from here on; after cancel alone the boot can be started
  // anew.
  closed_ = true;
  cancel();
}

void PhoneBoot::tick() {
  // This timer has fired, so its id is dropped before a callback can reach cancel with it.
  job_.reset();
  if (closed_ || !active_) return;
  if (clock_.monotonic_seconds() >= started_.value_or(0) + duration_) {
    // Cleared before the callback, so on_finished_ finds the boot idle and may call start again.
    active_ = false;
    canvas_.delete_items(TAG);
    if (on_finished_) on_finished_();
    return;
  }
  if (on_frame_) on_frame_();
  // on_frame_ may have called cancel or close, so the state is checked again before the next timer
  // is set.
  if (active_ && !closed_) job_ = interp_.after(FRAME_MS, [this] { tick(); });
}

// Called from draw, so a logo that arrives during the boot takes the place of its brand text on
// the next frame.
void PhoneBoot::take_logos() {
  while (auto logo = images_->try_pop()) sources_[logo->first] = std::move(logo->second);
}

void PhoneBoot::draw(double width_value, double height_value) {
  if (!active_) return;
  take_logos();
  const int width = std::max(1, static_cast<int>(width_value));
  const int height = std::max(1, static_cast<int>(height_value));
  // The last frame's items go once this frame is drawn, so its fonts and colours stay loaded.
  canvas_.retire(TAG);
  paint(width, height);
  canvas_.delete_retired(TAG);
  old_photo_.reset();
  canvas_.raise(TAG);
}

void PhoneBoot::paint(int width, int height) {
  canvas_.create_item(tk::ItemKind::rectangle, {0, 0, static_cast<double>(width),
                                                static_cast<double>(height)},
                      {"-fill", BLACK, "-outline", "", "-tags", TAG});
  if (width < 80 || height < 120) return;
  const BootFrame frame = boot_frame(clock_.monotonic_seconds() - started_.value_or(0), duration_);
  const Brand& brand = BRANDS[static_cast<std::size_t>(frame.stage)];
  // The sizes follow the screen within fixed limits. At 300 x 600 the side is min(256, 186, 192) =
  // 186, the title 22 and the gap 22. The block is then 307 high and starts at 146.5, which
  // centres it.
  const int side = std::max(1, std::min({256, nearest(width * 0.62), nearest(height * 0.32)}));
  const int title_size = std::min(26, std::max(13, nearest(width * 0.075)));
  const int gap = std::min(22, std::max(8, nearest(height * 0.045)));
  const double block_height = side + gap + title_size * 1.5 + 18 + gap + 26;
  const double top = std::max(8.0, (height - block_height) / 2);
  const double title_top = top + side + gap;
  const double caption_top = title_top + title_size * 1.5;
  const double line_y = caption_top + 18 + gap;
  const double line_width = std::min(180.0, width * 0.58);
  const double line_left = (width - line_width) / 2;
  const double centre = width / 2.0;

  if (const auto source = sources_.find(std::string(brand.stem)); source != sources_.end()) {
    const std::pair<std::string, int> image_key{std::string(brand.stem), side};
    auto fitted = resized_.find(image_key);
    if (fitted == resized_.end()) {
      // Each new side adds an entry per logo while the window is being resized, so the cache is
      // emptied whole once it holds 8.
      if (resized_.size() >= RESIZED_MAX) resized_.clear();
      fitted = resized_.emplace(image_key, flattened(thumbnail(source->second, side, side))).first;
    }
    // Steps of a tenth keep photo_key_ unchanged over many frames, above all in the middle where
    // the fade stays at 1, and the existing photo is used again. A fade of 0.67 becomes 0.7.
    const double opacity = core::round_half_even(frame.fade, 1);
    const auto key = std::pair{image_key, opacity};
    if (photo_key_ != key) {
      cv::Mat blended;
      fitted->second.convertTo(blended, -1, opacity);
      tk::Photo photo(interp_, blended.cols, blended.rows);
      photo.put(tk::PixelFormat::rgb,
                {blended.data, blended.total() * blended.elemSize()}, blended.cols, blended.rows,
                static_cast<int>(blended.step));
      // The old photo goes after its items (in draw, once they are deleted).
      old_photo_ = std::move(photo_);
      photo_ = std::move(photo);
      photo_key_ = key;
      ++photos_made_;
    }
    canvas_.create_item(tk::ItemKind::image, {centre, top + side / 2.0},
                        {"-image", photo_->name(), "-tags", TAG});
  } else {
    canvas_.create_item(
        tk::ItemKind::text, {centre, top + side / 2.0},
        {"-text", frame.stage == 0 ? "GARNAVEL" : "Tolvreth", "-anchor", "center", "-font",
         tk::font_value(interp_, {.family = "Segoe UI", .size = -std::max(12, title_size),
                                  .bold = true}),
         "-fill", "#fa8628", "-tags", TAG});
  }
  const auto text = [&](double y, std::string_view content, int pixels, bool bold,
                        std::string_view colour) {
    canvas_.create_item(tk::ItemKind::text, {centre, y},
                        {"-text", content, "-anchor", "n", "-font",
                         tk::font_value(interp_, {.family = "Segoe UI", .size = -pixels,
                                                  .bold = bold}),
                         "-fill", colour, "-tags", TAG});
  };
  text(title_top, "Garnavel Pro Fold", title_size, true, "#f1f4f7");
  text(caption_top, brand.caption, 11, false, "#a1a9b4");
  canvas_.create_item(tk::ItemKind::line, {line_left, line_y, line_left + line_width, line_y},
                      {"-fill", "#29313b", "-width", 3, "-capstyle", "round", "-tags", TAG});
  if (frame.progress > 0) {
    canvas_.create_item(tk::ItemKind::line,
                        {line_left, line_y, line_left + line_width * frame.progress, line_y},
                        {"-fill", "#fa8628", "-width", 3, "-capstyle", "round", "-tags", TAG});
  }
  // The count steps through 1, 2, 3 with each eighth of the progress: at 0.5 it is 1 + 4 % 3 = 2
  // dots.
  const int dots = 1 + static_cast<int>(frame.progress * 8) % 3;
  text(line_y + 12,
       "Starting" + std::string(static_cast<std::size_t>(dots), '.') + " \u00b7 v" +
           std::string(core::app_info::APP_VERSION),
       10, false, "#778493");
}

}  // namespace wendral::overlay
