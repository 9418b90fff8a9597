// Listing the screenshot folder, decoding one screenshot, and the worker that runs both.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stop_token>
#include <system_error>

#include "apps/gallery_app.h"
#include "core/ascii_case.h"
#include "core/image_probe.h"
#include "core/mailbox.h"
#include "core/numbers.h"
#include "core/wendral_storage.h"
#include "core/worker.h"
#include "map/lanczos_resample.h"

namespace wendral::apps {
namespace fs = std::filesystem;

fs::path screenshot_directory() {
  return core::wendral_storage::home_directory() / "AppData" / "Local" / "SCUM" / "Saved" /
         "Screenshots" / "WindowsNoEditor";
}

namespace {

bool listed_suffix(const fs::path& path) {
  // "a.PNG" has the suffix ".PNG"; ".png" alone is a name without one.
  const std::string suffix = core::ascii_lower(path.filename().extension().string());
  return std::find(EXTENSIONS.begin(), EXTENSIONS.end(), suffix) != EXTENSIONS.end();
}

std::int64_t modified_ns(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
}

// One entry as a Photo, or none when it is no regular file (links followed) or cannot be examined.
std::optional<Photo> examine(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || error) return std::nullopt;
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return Photo{path, modified_ns(time), size};
}

}  // namespace

std::vector<Photo> scan_photos(const fs::path& directory) {
  std::error_code error;
  if (!fs::is_directory(directory, error)) return {};
  std::vector<Photo> photos;
  // Errors reading the folder itself propagate; a bad entry is skipped.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (!listed_suffix(entry.path())) continue;
    if (std::optional<Photo> photo = examine(entry.path())) photos.push_back(std::move(*photo));
  }
  // Newest first; names compare as bytes, which for UTF-8 is code-point order.
  std::sort(photos.begin(), photos.end(), [](const Photo& a, const Photo& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path.filename().string() > b.path.filename().string();
  });
  return photos;
}

// ---- Decoding ----

int jpeg_reduction(cv::Size size, cv::Size box) {
  const double most = std::min(static_cast<double>(size.width) / box.width,
                               static_cast<double>(size.height) / box.height);
  for (const int factor : {8, 4, 2}) {
    if (factor <= most) return factor;
  }
  return 1;
}

cv::Size fit_size(cv::Size size, cv::Size box) {
  const auto rounded = [](double value) {
    return std::max(1, static_cast<int>(core::round_half_even(value)));
  };
  // Cross products compare the aspect ratios exactly.
  const std::int64_t wide = std::int64_t{size.width} * box.height;
  const std::int64_t tall = std::int64_t{size.height} * box.width;
  if (wide > tall) {
    return {box.width, rounded(static_cast<double>(size.height) / size.width * box.width)};
  }
  if (wide < tall) {
    return {rounded(static_cast<double>(size.width) / size.height * box.height), box.height};
  }
  return box;
}

cv::Mat fit_image(const cv::Mat& image, cv::Size box) {
  const cv::Size size = fit_size(image.size(), box);
  if (size == image.size()) return image;
  return map::lanczos_resize(image, size);
}

namespace {

std::optional<std::vector<std::uint8_t>> read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

// A JPEG whose scan stops before its end marker is truncated; the decoder would fill the rest
// with grey and call it a picture.
bool jpeg_complete(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t END[] = {0xFF, 0xD9};
  static constexpr std::uint8_t SCAN[] = {0xFF, 0xDA};
  const auto end = std::find_end(bytes.begin(), bytes.end(), std::begin(END), std::end(END));
  if (end == bytes.end()) return false;
  // The last scan must start before the last end marker.
  const auto scan = std::find_end(bytes.begin(), end, std::begin(SCAN), std::end(SCAN));
  return scan != end;
}

// The stored pixels turned as the EXIF orientation says (1 to 8).
cv::Mat oriented(cv::Mat image, int orientation) {
  cv::Mat out;
  switch (orientation) {
    case 2:
      cv::flip(image, out, 1);
      return out;
    case 3:
      cv::rotate(image, out, cv::ROTATE_180);
      return out;
    case 4:
      cv::flip(image, out, 0);
      return out;
    case 5:
      cv::transpose(image, out);
      return out;
    case 6:
      cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
      return out;
    case 7:
      cv::transpose(image, out);
      cv::rotate(out, out, cv::ROTATE_180);
      return out;
    case 8:
      cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      return out;
    default:
      return image;
  }
}

int reduced_flag(int factor) {
  switch (factor) {
    case 8:
      return cv::IMREAD_REDUCED_COLOR_8;
    case 4:
      return cv::IMREAD_REDUCED_COLOR_4;
    case 2:
      return cv::IMREAD_REDUCED_COLOR_2;
    default:
      return cv::IMREAD_COLOR;
  }
}

}  // namespace

std::optional<cv::Mat> load_photo(const Photo& photo, bool full) {
  const cv::Size box = full ? VIEW_BOX : THUMB_BOX;
  const std::optional<std::vector<std::uint8_t>> bytes = read_bytes(photo.path);
  if (!bytes) return std::nullopt;
  // The header decides before any decoder allocates: unknown, damaged and oversized images stop
  // here.
  const core::ImageProbe probe =
      core::probe_image(*bytes, {std::numeric_limits<std::uint32_t>::max(),
                                 std::numeric_limits<std::uint32_t>::max(), MAX_IMAGE_PIXELS});
  if (!probe) return std::nullopt;
  const cv::Size stored(static_cast<int>(probe.header.width),
                        static_cast<int>(probe.header.height));
  int flags = cv::IMREAD_COLOR;
  if (probe.header.format == core::ImageFormat::jpeg) {
    if (!jpeg_complete(*bytes)) return std::nullopt;
    // Only the JPEG decoder reduces while decoding; OpenCV would resize other formats itself.
    flags = reduced_flag(jpeg_reduction(stored, box));
  }
  cv::Mat image;
  try {
    image = cv::imdecode(*bytes, flags | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  if (image.empty() || image.type() != CV_8UC3) return std::nullopt;
  // Fitted to the stored sides, then turned.
  if (image.cols > box.width || image.rows > box.height) image = fit_image(image, box);
  return oriented(std::move(image), probe.orientation);
}

// ---- The worker ----

namespace {

struct Job {
  JobKind kind = JobKind::scan;
  std::uint64_t order = 0;
  JobValue value;

  // Priority, then the order asked: the order is unique, so the value is never compared.
  bool operator<(const Job& other) const {
    if (kind != other.kind) return static_cast<int>(kind) < static_cast<int>(other.kind);
    return order < other.order;
  }
};

constexpr auto IDLE_WAIT = std::chrono::milliseconds(200);

}  // namespace

struct PhotoWorker::Shared {
  explicit Shared(PhotoLoaders given) : loaders(std::move(given)) {}

  PhotoLoaders loaders;
  core::BoundedPriorityQueue<Job> jobs{CAPACITY};
  // Never full in practice: each event answers one accepted request the owner has not taken.
  core::BoundedQueue<PhotoEvent> events{std::numeric_limits<std::size_t>::max()};
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;

  void run() {
    const std::stop_token token = stop.get_token();
    while (!token.stop_requested()) {
      std::optional<Job> job = jobs.pop_for(IDLE_WAIT, token);
      if (!job) continue;
      if (token.stop_requested()) break;
      PhotoEvent event{job->kind, job->value, {}, {}, {}};
      try {
        if (job->kind == JobKind::scan) {
          event.photos = loaders.scan(std::get<fs::path>(job->value));
        } else if (std::optional<cv::Mat> image =
                       loaders.load(std::get<Photo>(job->value), job->kind == JobKind::view)) {
          event.image = std::make_shared<const cv::Mat>(std::move(*image));
        }
      } catch (...) {
        event.photos.reset();
        event.image.reset();
        event.error = READ_ERROR;
      }
      if (!token.stop_requested()) events.try_push(std::move(event));
    }
    std::lock_guard lock(mutex);
    ended = true;
    ended_signal.notify_all();
  }
};

PhotoWorker::PhotoWorker(PhotoLoaders loaders)
    : shared_(std::make_shared<Shared>(std::move(loaders))) {}

PhotoWorker::~PhotoWorker() {
  close();
  // Long enough for a thumbnail and most viewer decodes; a longer one ends on its own.
  wait_stopped(std::chrono::milliseconds(500));
}

bool PhotoWorker::request(JobKind kind, JobValue value) {
  JobKey key{kind, value};
  if (closed() || pending_.contains(key)) return false;
  if (!shared_->jobs.try_push(Job{kind, counter_, std::move(value)})) return false;
  ++counter_;
  pending_.insert(std::move(key));
  if (!started_) {
    started_ = true;
    core::start_thread("scum-photo-gallery", [shared = shared_] { shared->run(); });
  }
  return true;
}

void PhotoWorker::close() { shared_->stop.request_stop(); }

bool PhotoWorker::closed() const { return shared_->stop.stop_requested(); }

std::optional<PhotoEvent> PhotoWorker::take() {
  std::optional<PhotoEvent> event = shared_->events.try_pop();
  if (event) pending_.erase(JobKey{event->kind, event->value});
  return event;
}

std::size_t PhotoWorker::ready() const { return shared_->events.size(); }

bool PhotoWorker::wait_stopped(std::chrono::milliseconds timeout) const {
  if (!started_) return true;
  std::unique_lock lock(shared_->mutex);
  return shared_->ended_signal.wait_for(lock, timeout, [this] { return shared_->ended; });
}

}  // namespace wendral::apps
