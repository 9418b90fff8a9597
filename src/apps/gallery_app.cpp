// The gallery's state: scans, the worker's results, the selection and paging.
#include "apps/gallery_app.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "core/numbers.h"

namespace wendral::apps {

namespace {

// Turns user actions into jobs for the photo worker, and the worker's events into the state the
// screens are built from. refresh() and select() queue jobs and return at once; poll() later takes
// the finished events and updates the photo list, the thumbnail cache or the viewer image. The
// owner's Tk thread does all of this, so the members need no lock. Once closed_ is set, refresh()
// and select() refuse and poll() discards what it takes.
constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The two platform calls take their arguments in opposite order and report failure differently: a
// nonzero code on Windows, a null pointer elsewhere.
std::optional<std::tm> local_fields(std::time_t seconds) {
  std::tm fields{};
#ifdef _WIN32
  if (localtime_s(&fields, &seconds) != 0) return std::nullopt;
#else
  if (localtime_r(&seconds, &fields) == nullptr) return std::nullopt;
#endif
  return fields;
}

}  // namespace

std::string photo_time_text(std::int64_t modified_ns) {
  // Whole seconds, rounded down also before 1970.
  constexpr std::int64_t NS = 1'000'000'000;
  // Division truncates toward zero, so a negative remainder takes one more second off: -1 ns gives
  // 0 - 1 = -1, the last second of 1969 in UTC, not 0.
  const std::int64_t seconds = modified_ns / NS - (modified_ns % NS < 0 ? 1 : 0);
  const std::optional<std::tm> fields = local_fields(static_cast<std::time_t>(seconds));
  if (!fields) return {};
  // Built by hand: strftime's month names follow the process locale.
  return std::string(MONTHS[static_cast<std::size_t>(fields->tm_mon)]) + " " +
         core::zero_padded(fields->tm_mday, 2) + ", " +
         core::zero_padded(fields->tm_year + 1900, 4) + " \u00b7 " +
         core::zero_padded(fields->tm_hour, 2) + ":" + core::zero_padded(fields->tm_min, 2);
}

GalleryApp::GalleryApp(host::Host& host, std::optional<std::filesystem::path> directory,
                       PhotoLoaders loaders)
    : host_(host),
      interp_(host.interp()),
      directory_(directory ? std::move(*directory) : screenshot_directory()),
      worker_(std::move(loaders)) {}

GalleryApp::~GalleryApp() {
  // The host closes its apps first; this covers an app that was never closed, whose widgets
  // must not call into it once it is gone.
  closed_ = true;
  worker_.close();
  try {
    hide();
  } catch (const std::exception&) {
    // The interpreter is going too: there is nothing left to take down.
  }
}

bool GalleryApp::host_allows() const {
  return host_.map_available() && !host_.phone_boot_active() && host_.phone_app() == "gallery";
}

bool GalleryApp::refresh() {
  if (closed_ || scanning_ || !host_allows()) return false;
  // A refused request leaves the flags and the old error as they were, so a later call can try
  // again.
  if (!worker_.request(JobKind::scan, directory_)) return false;
  attempted_ = true;
  // Stays set until poll() takes the scan event. A failed scan posts an event too, so an error
  // also ends it.
  scanning_ = true;
  error_.clear();
  status();
  return true;
}

bool GalleryApp::poll() {
  bool changed = false;
  // Each event answers a pending job: with none pending the worker's queue is empty.
  for (int i = 0; i < EVENTS_PER_TICK && !worker_.pending().empty(); ++i) {
    std::optional<PhotoEvent> event = worker_.take();
    if (!event) break;
    // Taking the event has already removed its job from the pending set, so skipping it here still
    // lets the loop run down.
    if (closed_) continue;
    switch (event->kind) {
      case JobKind::scan:
        scanning_ = false;
        error_ = event->error;
        // A failed scan keeps the previous list and selection; only the error changes.
        if (error_.empty() && event->photos) {
          photos_ = std::move(*event->photos);
          // Equality covers path, time and size, so a file rewritten since the last scan also
          // loses the selection.
          if (selected_ && std::find(photos_.begin(), photos_.end(), *selected_) == photos_.end()) {
            selected_.reset();
          }
        }
        key_.reset();
        changed = true;
        break;
      case JobKind::thumb:
        // A failed decode is stored as a null image, which thumbnail() tells apart from a photo
        // with no entry.
        store_thumbnail(std::get<Photo>(event->value), std::move(event->image));
        break;
      case JobKind::view:
        // A viewer image for a photo the user has left is dropped.
        if (selected_ == std::get<Photo>(event->value)) {
          full_photo_ = selected_;
          full_image_ = std::move(event->image);
          view_key_.reset();
        }
        break;
    }
  }
  if (visible_) {
    images();
    status();
  }
  return changed;
}

void GalleryApp::store_thumbnail(const Photo& photo, std::shared_ptr<const cv::Mat> image) {
  // Storing a photo again gives it a new number and so moves it to the back of the eviction order.
  thumbnails_.insert_or_assign(photo, Thumbnail{std::move(image), stored_++});
  // Eviction follows storing order, not use: with 64 entries held, a 65th drops the one with the
  // smallest number, however recently it was read.
  while (thumbnails_.size() > THUMBNAIL_CACHE) {
    const auto oldest = std::min_element(
        thumbnails_.begin(), thumbnails_.end(),
        [](const auto& a, const auto& b) { return a.second.stored < b.second.stored; });
    thumbnails_.erase(oldest);
  }
}

std::optional<std::shared_ptr<const cv::Mat>> GalleryApp::thumbnail(const Photo& photo) const {
  const auto found = thumbnails_.find(photo);
  if (found == thumbnails_.end()) return std::nullopt;
  return found->second.image;
}

bool GalleryApp::select(const Photo& photo) {
  if (closed_ || host_.phone_app() != "gallery" ||
      std::find(photos_.begin(), photos_.end(), photo) == photos_.end() || !host_.map_available() ||
      host_.phone_boot_active()) {
    return false;
  }
  selected_ = photo;
  // A refused request (queue full) is asked again when the photo is selected again.
  if (full_photo_ != photo) worker_.request(JobKind::view, photo);
  redraw();
  return true;
}

void GalleryApp::step(int delta) {
  if (!selected_) return;
  const auto at = std::find(photos_.begin(), photos_.end(), *selected_);
  if (at == photos_.end()) return;
  const auto last = static_cast<long long>(photos_.size()) - 1;
  // Signed arithmetic lets the index go below zero before clamping: at the first photo a delta of
  // -1 gives -1, held at 0. The photo was found, so last is at least 0.
  const long long index =
      std::clamp(static_cast<long long>(at - photos_.begin()) + delta, 0LL, last);
  const Photo target = photos_[static_cast<std::size_t>(index)];
  select(target);
}

bool GalleryApp::back() {
  if (!selected_) {
    host_.phone_home();
    return true;
  }
  selected_.reset();
  redraw();
  return true;
}

void GalleryApp::close() {
  closed_ = true;
  // Only signals the stop and does not wait, so a decode in progress cannot hold up the Tk thread.
  worker_.close();
  hide();
}

void GalleryApp::more() {
  limit_ += PAGE_SIZE;
  redraw();
}

void GalleryApp::redraw() {
  if (!visible_ || !canvas_) return;
  // Without a key the screen no longer counts as built, even when size, selection and photos are
  // unchanged, as after more().
  key_.reset();
  // A copy, so the reference passed to show() stays valid if canvas_ is reassigned meanwhile.
  const tk::Canvas canvas = *canvas_;
  show(canvas, std::max(1, static_cast<int>(tk::winfo(interp_, "width", canvas.path()).to_int())),
       std::max(1, static_cast<int>(tk::winfo(interp_, "height", canvas.path()).to_int())));
}

tk::Flow GalleryApp::wheel(const tk::Event& event) {
  // Whole notches only, toward zero: a delta of 60 scrolls nothing.
  const int units = -(event.delta / 120);
  if (units != 0 && scroller_ && scroller_->exists()) {
    scroller_->call({"yview", "scroll", units, "units"});
  }
  return tk::Flow::stop;
}

std::string GalleryApp::status_text() const {
  if (!visible_) return {};
  if (selected_) {
    // The selection is in the list here: select() accepts only listed photos and poll() drops one
    // that a scan no longer finds. The position shown counts from 1.
    const auto at = std::find(photos_.begin(), photos_.end(), *selected_);
    return selected_->path.filename().string() + "\n" + photo_time_text(selected_->modified) +
           " \u00b7 " + std::to_string(at - photos_.begin() + 1) + "/" +
           std::to_string(photos_.size());
  }
  if (!error_.empty()) return error_;
  if (scanning_) return "Finding screenshots\u2026";
  return "SCUM Screenshots \u00b7 " + std::to_string(photos_.size()) + " photos";
}

void GalleryApp::status() {
  if (!visible_ || widgets_.status.empty()) return;
  tk::Widget(interp_, widgets_.status).configure({"-text", status_text()});
}

}  // namespace wendral::apps
