/*
 * Downloads product pictures on two worker threads and keeps a bounded cache of thumbnails.
 * request() queues an address, a worker runs the fetcher (fetch_image unless another is given) and
 * pushes the result, and poll() moves results into the cache. Workers touch only `Shared`; the
 * cache, its index and the pending set have no lock, so the member functions belong on one thread.
 * A failed download is cached as a null thumbnail and is not tried again until it is evicted.
 */
#include "shop/shop_images.h"

#include <chrono>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "api/http_session.h"
#include "core/image_probe.h"
#include "core/mailbox.h"
#include "core/numbers.h"
#include "core/worker.h"
#include "map/lanczos_resample.h"
#include "shop/shop_client.h"

namespace wendral::shop {
namespace {

int rounded(double value) { return static_cast<int>(core::round_half_even(value)); }

// The JPEG decoder's own reduction (1/2, 1/4, 1/8) that still leaves at least `target`.
int reduced_flag(const core::ImageHeader& header, cv::Size target) {
  // Formats other than JPEG are decoded unchanged, which keeps their alpha channel.
  if (header.format != core::ImageFormat::jpeg) return cv::IMREAD_UNCHANGED;
  // The strongest reduction is tried first. For a 1600x1200 picture and a 300x225 target, 1/8
  // gives 200x150, which is too small, so 1/4 with 400x300 is taken.
  for (const auto& [factor, flag] : {std::pair{8, cv::IMREAD_REDUCED_COLOR_8},
                                     std::pair{4, cv::IMREAD_REDUCED_COLOR_4},
                                     std::pair{2, cv::IMREAD_REDUCED_COLOR_2}}) {
    if (static_cast<int>(header.width) / factor >= target.width &&
        static_cast<int>(header.height) / factor >= target.height) {
      // The target comes from the stored width and height; turning the picture by its orientation
      // tag could swap the sides and distort the resize.
      return flag | cv::IMREAD_IGNORE_ORIENTATION;
    }
  }
  return cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION;
}

cv::Mat to_rgba(const cv::Mat& decoded) {
  cv::Mat eight = decoded;
  if (decoded.depth() == CV_16U) {
    // 65535 / 257 is exactly 255, so the full 16-bit range maps onto the full 8-bit range.
    decoded.convertTo(eight, CV_8U, 1.0 / 257.0);
  } else if (decoded.depth() != CV_8U) {
    decoded.convertTo(eight, CV_8U);
  }
  cv::Mat rgba;
  // OpenCV decodes colors in BGR order. Another channel count gives an empty picture, which
  // decode_thumbnail treats as a failure.
  switch (eight.channels()) {
    case 1: cv::cvtColor(eight, rgba, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(eight, rgba, cv::COLOR_BGR2RGBA); break;
    case 4: cv::cvtColor(eight, rgba, cv::COLOR_BGRA2RGBA); break;
    default: return {};
  }
  return rgba;
}

}  // namespace

cv::Size fit_size(cv::Size source, cv::Size box, bool enlarge) {
  if (source.width <= 0 || source.height <= 0) return {std::max(1, box.width), std::max(1, box.height)};
  if (!enlarge && source.width <= box.width && source.height <= box.height) return source;
  // Cross products compare the aspects exactly.
  const long long source_side = static_cast<long long>(source.width) * box.height;
  const long long box_side = static_cast<long long>(box.width) * source.height;
  cv::Size fitted = box;
  // A source wider than the box takes the full box width: 400x100 in 200x200 compares 80000 with
  // 20000 and becomes 200x50. Equal products mean equal aspects, and the box is used as it is.
  if (source_side > box_side) {
    fitted.height = rounded(static_cast<double>(source.height) / source.width * box.width);
  } else if (source_side < box_side) {
    fitted.width = rounded(static_cast<double>(source.width) / source.height * box.height);
  }
  // A side that rounds to nothing would make every resize fail.
  return {std::max(1, fitted.width), std::max(1, fitted.height)};
}

Thumbnail decode_thumbnail(std::span<const std::uint8_t> bytes) {
  // Each side may be as long as it likes; only the pixel count is capped, and that is checked
  // before OpenCV decodes the data.
  const core::ImageProbe probe =
      core::probe_image(bytes, {std::numeric_limits<std::uint32_t>::max(),
                                std::numeric_limits<std::uint32_t>::max(), MAX_IMAGE_PIXELS});
  if (!probe) return nullptr;
  const cv::Size stored(static_cast<int>(probe.header.width),
                        static_cast<int>(probe.header.height));
  const cv::Size target = fit_size(stored, {THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT}, false);
  try {
    // A view of the caller's bytes, not a copy. The cast is needed because cv::Mat takes no const
    // pointer; imdecode only reads through it.
    const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8U,
                          const_cast<std::uint8_t*>(bytes.data()));
    const cv::Mat decoded = cv::imdecode(encoded, reduced_flag(probe.header, target));
    if (decoded.empty()) return nullptr;
    cv::Mat rgba = to_rgba(decoded);
    if (rgba.empty()) return nullptr;
    if (rgba.size() != target) rgba = map::lanczos_resize(rgba, target);
    return std::make_shared<const cv::Mat>(std::move(rgba));
  } catch (const std::exception&) {
    return nullptr;
  }
}

Thumbnail fetch_image(const std::string& url, std::stop_token stop) {
  // image_url returns "" for a refused address and `url` is not empty here, so a difference means
  // refusal.
  if (url.empty() || image_url(core::Json(url)) != url) return nullptr;
  try {
    api::HttpRequest request;
    request.url = url;
    request.connect_timeout_seconds = 4;
    request.read_timeout_seconds = 10;
    request.max_body_bytes = MAX_IMAGE_BYTES;
    request.stop = std::move(stop);
    api::HttpSession session;
    api::HttpResponse response = session.send(request);
    if (response.status() != 200) return nullptr;
    // Borrowed from `response`, which must outlive the decoding; the thumbnail has its own pixels.
    const std::string_view body = response.body();
    return decode_thumbnail(
        {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Each worker holds this through a shared pointer and does not capture the ProductImages object.
struct ProductImages::Shared {
  explicit Shared(ImageFetcher given) : fetch(std::move(given)) {}
  ImageFetcher fetch;
  core::BoundedQueue<std::string> jobs{IMAGE_JOBS};
  core::UnboundedQueue<Entry> results;
  std::stop_source stop;
};

ProductImages::ProductImages(bool enabled, ImageFetcher fetch)
    : enabled_(enabled),
      shared_(std::make_shared<Shared>(fetch ? std::move(fetch) : ImageFetcher(fetch_image))) {}

ProductImages::~ProductImages() {
  close();
  // The downloads end at once on the stop request; the threads are joined here.
}

// splice moves the node without invalidating iterators, so `index_` stays correct. The back of the
// list is the most recently used entry.
void ProductImages::touch(std::list<Entry>::iterator entry) {
  cache_.splice(cache_.end(), cache_, entry);
}

void ProductImages::request(const std::string& url) {
  if (!enabled_ || url.empty() || shared_->stop.stop_requested() || pending_.contains(url)) return;
  if (const auto found = index_.find(url); found != index_.end()) {
    touch(found->second);
    return;
  }
  // Threads start with the first address that is not cached, so a disabled or unused object has
  // none.
  if (threads_.empty()) {
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([shared = shared_] {
        core::name_current_thread("shop-thumbnail");
        const std::stop_token stop = shared->stop.get_token();
        while (!stop.stop_requested()) {
          std::optional<std::string> job = shared->jobs.pop_for(std::chrono::milliseconds(200), stop);
          if (!job) continue;
          if (stop.stop_requested()) return;
          Thumbnail result;
          // An exception leaving a thread function would end the program, so a std::exception from
          // the fetcher counts as a failed picture.
          try {
            result = shared->fetch(*job, stop);
          } catch (const std::exception&) {
            result = nullptr;
          }
          if (stop.stop_requested()) return;
          shared->results.push({std::move(*job), std::move(result)});
        }
      });
    }
  }
  // Marked as pending only if the queue took it. With a full queue the address stays unmarked, and
  // a later request can try again.
  if (shared_->jobs.try_push(url)) pending_.insert(url);
}

bool ProductImages::poll() {
  bool applied = false;
  // Caps the work of one call; remaining results wait for the next poll.
  for (int i = 0; i < IMAGE_RESULTS_PER_POLL; ++i) {
    std::optional<Entry> result = shared_->results.try_pop();
    if (!result) break;
    pending_.erase(result->first);
    if (const auto found = index_.find(result->first); found != index_.end()) {
      found->second->second = std::move(result->second);
      touch(found->second);
    } else {
      // The result is moved from here, so the index key is read back from the stored entry.
      cache_.push_back(std::move(*result));
      index_.emplace(cache_.back().first, std::prev(cache_.end()));
    }
    while (cache_.size() > IMAGE_CACHE) {
      // The index entry goes first, because its key is read from the node that pop_front destroys.
      index_.erase(cache_.front().first);
      cache_.pop_front();
    }
    applied = true;
  }
  return applied;
}

void ProductImages::close() { shared_->stop.request_stop(); }

// No value means not loaded yet, while a null thumbnail means the download or decoding failed.
// Reading does not refresh the entry's place in the eviction order; request() does.
std::optional<Thumbnail> ProductImages::cached(const std::string& url) const {
  const auto found = index_.find(url);
  if (found == index_.end()) return std::nullopt;
  return found->second->second;
}

std::vector<std::string> ProductImages::cache_order() const {
  std::vector<std::string> order;
  order.reserve(cache_.size());
  for (const Entry& entry : cache_) order.push_back(entry.first);
  return order;
}

}  // namespace wendral::shop
