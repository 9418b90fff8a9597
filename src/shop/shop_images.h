// Bounded public product thumbnails, without account headers or disk storage: one download and
// reduction (fetch_image) and the shop app's background loader with its small LRU cache.
//
// The loader's two "shop-thumbnail" threads only take addresses from the job queue and hand
// finished loads to the result queue; the cache and the pending set belong to the Tk thread.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace wendral::shop {

inline constexpr std::size_t MAX_IMAGE_BYTES = 4'000'000;
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 8'000'000;
inline constexpr int THUMBNAIL_WIDTH = 480;
inline constexpr int THUMBNAIL_HEIGHT = 320;
inline constexpr std::size_t IMAGE_JOBS = 32;
inline constexpr std::size_t IMAGE_CACHE = 80;
inline constexpr int IMAGE_RESULTS_PER_POLL = 8;

// A decoded RGBA picture (R, G, B, A byte order) of at most 480 x 320; null for no picture.
using Thumbnail = std::shared_ptr<const cv::Mat>;

// The largest size inside `box` with the aspect of `source` (halves to even); each side at least
// one pixel. Without `enlarge`, a source that fits already keeps its size.
cv::Size fit_size(cv::Size source, cv::Size box, bool enlarge = true);

// The thumbnail of picture bytes: refused unread over 8,000,000 pixels or in a format the header
// probe does not know; reduced with Lanczos to fit 480 x 320, never enlarged.
Thumbnail decode_thumbnail(std::span<const std::uint8_t> bytes);

// Downloads one picture (only an address image_url accepts unchanged; no account headers, no
// redirects, 4 s to connect, 10 s without data, at most 4,000,000 bytes) and reduces it. No
// picture for every failure; never throws for one.
Thumbnail fetch_image(const std::string& url, std::stop_token stop = {});

using ImageFetcher = std::function<Thumbnail(const std::string& url, std::stop_token stop)>;

class ProductImages {
 public:
  // Disabled, it loads nothing. `fetch` replaces the download (tests).
  explicit ProductImages(bool enabled = true, ImageFetcher fetch = {});
  ~ProductImages();
  ProductImages(const ProductImages&) = delete;
  ProductImages& operator=(const ProductImages&) = delete;

  // Queues `url` unless empty, waiting, closed or disabled; a cached one only becomes the most
  // recently used. A request that finds 32 waiting is dropped (a later one tries again).
  void request(const std::string& url);
  // Moves up to 8 finished loads into the cache; true when it moved one.
  bool poll();
  // Stops the loader at once; waiting requests are not loaded. The cache stays readable.
  void close();

  bool enabled() const { return enabled_; }
  // The cached entry: none when there is none, a null thumbnail after a failed load.
  std::optional<Thumbnail> cached(const std::string& url) const;
  bool contains(const std::string& url) const { return index_.contains(url); }
  bool waiting(const std::string& url) const { return pending_.contains(url); }
  // Cached addresses, least recently used first.
  std::vector<std::string> cache_order() const;
  bool started() const { return !threads_.empty(); }

 private:
  struct Shared;
  using Entry = std::pair<std::string, Thumbnail>;
  void touch(std::list<Entry>::iterator entry);

  bool enabled_;
  std::shared_ptr<Shared> shared_;
  std::list<Entry> cache_;  // oldest first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::set<std::string> pending_;
  std::vector<std::jthread> threads_;
};

}  // namespace wendral::shop
