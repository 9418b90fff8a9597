/*
 * Checks how shop pictures are decoded, fitted to a box, downloaded and cached. The decoding and
 * download tests build their own image bytes, which go straight to the decoder or are served by
 * the loopback server under the picture host's name. The cache tests hand ProductImages a fetcher
 * callback in place of the network, so loads run on its worker threads while the test thread
 * decides when poll() moves finished results into the cache. Work that depends on those threads is
 * awaited with five-second deadlines.
 */
#include "shop/shop_images.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "core/build_hosts.h"
#include "shop_fixture.h"

namespace wendral::shop {
namespace {

using ServerReply = test_support::HttpReply;

std::string encoded(const cv::Mat& image, const char* extension) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(extension, image, bytes));
  return {bytes.begin(), bytes.end()};
}

// cv::Mat takes rows before columns, hence height first. The single flat colour, given as B, G, R,
// lets a test read any pixel.
std::string picture(int width, int height, const char* extension = ".png") {
  return encoded(cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 120, 200)), extension);
}

Thumbnail decode(const std::string& bytes) {
  return decode_thumbnail({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A BMP header that claims `width` x `height`, with no pixels behind it.
std::string bmp_header(std::uint32_t width, std::uint32_t height) {
  // A BMP file header of 14 bytes plus an info header of 40. Fields are little-endian: the width
  // 2666667 (0x28B0AB) is stored as AB B0 28 00.
  std::string bytes(54, '\0');
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put(2, 54);
  put(10, 54);
  put(14, 40);
  put(18, width);
  put(22, height);
  // One plane and 24 bits a pixel; both are 16-bit fields whose high byte is already zero.
  bytes[26] = 1;
  bytes[28] = 24;
  return bytes;
}

TEST(DecodeThumbnail, SizesAndLimits) {
  struct Case {
    int width, height;
    cv::Size expected;
  };
  // Small pictures keep their size and wide ones shrink to 480 across: 960x320 halves to 480x160.
  // 2000x1 scales by 0.24, which would round its height to 0, so one pixel is kept.
  for (const Case& c : std::vector<Case>{{100, 50, {100, 50}},
                                         {960, 320, {480, 160}},
                                         {4000, 2000, {480, 240}},
                                         {480, 1, {480, 1}},
                                         {2000, 1, {480, 1}}}) {
    const Thumbnail thumb = decode(picture(c.width, c.height));
    ASSERT_TRUE(thumb) << c.width << "x" << c.height;
    EXPECT_EQ(thumb->size(), c.expected);
    EXPECT_EQ(thumb->type(), CV_8UC4);
  }
  // RGBA in R, G, B order: the BGR source (40, 120, 200) reads back as (200, 120, 40).
  const Thumbnail colour = decode(picture(10, 10));
  EXPECT_EQ(colour->at<cv::Vec4b>(5, 5), cv::Vec4b(200, 120, 40, 255));
  // JPEG is lossy, so only the size is compared here; the exact colour check above relies on PNG.
  const Thumbnail jpeg = decode(picture(4000, 2000, ".jpg"));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->size(), cv::Size(480, 240));
  // Refused from the header alone: no decoder ever allocates for it.
  EXPECT_FALSE(decode(bmp_header(2666667, 3))) << "8,000,001 pixels";
  EXPECT_FALSE(decode("not a picture"));
}

TEST(FitSize, KeepsAspectAndAPixel) {
  // The tighter side sets the scale: 200/480 is 0.417 and 100/320 is 0.3125, so 480x320 becomes
  // 150x100. A smaller picture grows by the same rule, 60x40 by 2.5.
  EXPECT_EQ(fit_size({480, 320}, {200, 100}), cv::Size(150, 100));
  EXPECT_EQ(fit_size({100, 300}, {200, 100}), cv::Size(33, 100));
  EXPECT_EQ(fit_size({60, 40}, {200, 100}), cv::Size(150, 100));
  EXPECT_EQ(fit_size({400, 200}, {200, 100}), cv::Size(200, 100));
  // Rounding alone would give a side of 0 and a resize that fails on every poll.
  EXPECT_EQ(fit_size({480, 1}, {200, 100}), cv::Size(200, 1));
  EXPECT_EQ(fit_size({1, 4000}, {200, 100}), cv::Size(1, 100));
  // The false argument forbids enlarging; otherwise 100x50 would grow 4.8 times to 480x240.
  EXPECT_EQ(fit_size({100, 50}, {480, 320}, false), cv::Size(100, 50));
}

// Routes the picture host to the same server as the API, so one request log covers both. The
// inherited TearDown clears the routes.
class FetchImageTest : public testing::ShopServerTest {
 protected:
  void SetUp() override {
    testing::ShopServerTest::SetUp();
    const auto route = server_.route(core::build_hosts::PANEL_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }
  static std::string address(std::string_view path) {
    return "https://" + std::string(core::build_hosts::PANEL_HOST) + std::string(path);
  }
};

TEST_F(FetchImageTest, BodyLimitStatusAndHeaders) {
  std::string exact = picture(64, 32);
  // The zeros follow the end of the PNG data, so the padded file still decodes as 64x32.
  exact.resize(4'000'000, '\0');  // the limit as a number, so that a wrong constant fails
  server_.reply("GET", "/bot_images/exact.png", ServerReply::text(exact));
  std::string over = exact + '\0';
  server_.reply("GET", "/bot_images/over.png", ServerReply::text(over));
  const Thumbnail kept = fetch_image(address("/bot_images/exact.png"));
  ASSERT_TRUE(kept) << "exactly 4,000,000 bytes is read";
  EXPECT_EQ(kept->size(), cv::Size(64, 32));
  EXPECT_FALSE(fetch_image(address("/bot_images/over.png")));
  // Both the body and the redirect's target are valid pictures, so decoding the body despite the
  // 302, or following it, would give a thumbnail and fail the test.
  ServerReply moved = ServerReply::text(picture(8, 8), 302);
  moved.headers = {{"Location", address("/bot_images/exact.png")}};
  server_.reply("GET", "/bot_images/moved.png", moved);
  EXPECT_FALSE(fetch_image(address("/bot_images/moved.png")));
  // Only 54 bytes long, so the body limit lets it through and the claimed pixel count has to
  // refuse it.
  server_.reply("GET", "/bot_images/huge.bmp", ServerReply::text(bmp_header(2666667, 3)));
  EXPECT_FALSE(fetch_image(address("/bot_images/huge.bmp")));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u) << "the redirect was not followed";
  for (const auto& request : requests) {
    EXPECT_FALSE(request.header("x-api-key"));
    EXPECT_FALSE(request.header("Idempotency-Key"));
    EXPECT_FALSE(request.header("Cookie"));
  }
}

// A path that climbs out of the folder, a line break that would add a header, another folder,
// another host, plain http and an empty string.
TEST_F(FetchImageTest, RefusedAddressesNeverReachTheServer) {
  for (const std::string& url : std::vector<std::string>{
           address("/bot_images/../x.png"), address("/bot_images/a.png\r\nX: 1"),
           address("/other/a.png"), std::string("https://other.invalid/bot_images/a.png"),
           "http://" + std::string(core::build_hosts::PANEL_HOST) + "/bot_images/a.png",
           std::string()}) {
    EXPECT_FALSE(fetch_image(url)) << url;
  }
  EXPECT_TRUE(server_.requests().empty());
}

// A download the test holds until it lets it go.
class HeldFetcher {
 public:
  // The callback keeps a pointer to this object, so a HeldFetcher is declared before the
  // ProductImages that uses it. It ignores the stop token: only release() ends a held load.
  ImageFetcher fetcher() {
    return [this](const std::string& url, std::stop_token) -> Thumbnail {
      std::unique_lock lock(mutex_);
      ++started_;
      changed_.notify_all();
      // Waiting unlocks the mutex, so a second worker can enter and be counted while the first is
      // held. Once released, later loads pass straight through.
      changed_.wait(lock, [&] { return released_; });
      return url.ends_with("bad") ? nullptr : std::make_shared<const cv::Mat>(2, 2, CV_8UC4);
    };
  }
  bool wait_started(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return started_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool released_ = false;
};

// Polls until the cache holds at least `cached` entries, failed loads included, or five seconds
// pass.
bool poll_until(ProductImages& images, std::size_t cached) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    images.poll();
    if (images.cache_order().size() >= cached) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(ProductImages, FullQueueAndEightResultsAPoll) {
  HeldFetcher held;
  ProductImages images(true, held.fetcher());
  images.request("u0");
  images.request("u1");
  // Both workers must have taken their load first; otherwise u0 or u1 could still occupy a place
  // in the queue and u33 would be the one dropped.
  ASSERT_TRUE(held.wait_started(2));
  for (int i = 2; i < 34; ++i) images.request("u" + std::to_string(i));
  images.request("dropped");
  EXPECT_TRUE(images.waiting("u33"));
  EXPECT_FALSE(images.waiting("dropped")) << "a 33rd waiting request is dropped";
  images.request("u5");  // already waiting: nothing changes
  held.release();
  // Wait until every load finished, then count what each poll applies.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The pause before each poll lets the released loads finish, and the loop stops at the first
  // poll that applies anything, so the cache then shows one poll's share.
  while (std::chrono::steady_clock::now() < until && images.cache_order().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (images.poll()) break;
  }
  EXPECT_EQ(images.cache_order().size(), 8u) << "at most 8 results a poll";
  // Two held loads plus 32 queued make 34; the repeated u5 adds none.
  ASSERT_TRUE(poll_until(images, 34));
  EXPECT_FALSE(images.poll());
  images.request("dropped");
  EXPECT_TRUE(images.waiting("dropped")) << "asked again once there is room";
}

TEST(ProductImages, LeastRecentlyUsedEviction) {
  ProductImages images(true, [](const std::string& url, std::stop_token) -> Thumbnail {
    return url == "bad" ? nullptr : std::make_shared<const cv::Mat>(2, 2, CV_8UC4);
  });
  // Batches of at most 30 stay within the queue's 32 places; 30 + 30 + 20 then fills the cache to
  // its limit of 80.
  for (int i = 0; i < 30; ++i) images.request("a" + std::to_string(i));
  ASSERT_TRUE(poll_until(images, 30));
  for (int i = 0; i < 30; ++i) images.request("b" + std::to_string(i));
  ASSERT_TRUE(poll_until(images, 60));
  for (int i = 0; i < 20; ++i) images.request("c" + std::to_string(i));
  ASSERT_TRUE(poll_until(images, 80));
  images.request("a0");  // refreshed: now the newest
  EXPECT_FALSE(images.waiting("a0"));
  EXPECT_EQ(images.cache_order().back(), "a0");
  const std::string oldest = images.cache_order().front();  // the two workers finish in any order
  images.request("bad");
  // The cache already holds 80, so this can return after one poll; the loop below waits for "bad"
  // itself.
  ASSERT_TRUE(poll_until(images, 80));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until && !images.contains("bad")) images.poll();
  EXPECT_TRUE(images.contains("bad"));
  // A null picture alone would not tell a failed load from an address never loaded, hence the
  // contains() check before it.
  EXPECT_EQ(images.cached("bad"), Thumbnail()) << "a failed load is cached as no picture";
  EXPECT_EQ(images.cache_order().size(), 80u);
  EXPECT_TRUE(images.contains("a0"));
  EXPECT_FALSE(images.contains(oldest));
  EXPECT_EQ(images.cache_order().back(), "bad");
}

TEST(ProductImages, CloseMidDownloadAndDisabled) {
  HeldFetcher held;
  ProductImages images(true, held.fetcher());
  images.request("u0");
  ASSERT_TRUE(held.wait_started(1));
  // The load is still held and released only afterwards by this same thread, so close() must
  // return without waiting for it.
  images.close();
  held.release();
  // Gives the released load time to finish, so that a result wrongly kept would be there for
  // poll() to apply.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(images.poll()) << "a load finished after close is dropped";
  images.request("u1");
  EXPECT_FALSE(images.waiting("u1"));

  ProductImages off(false);
  off.request("https://x.invalid/bot_images/a.png");
  EXPECT_FALSE(off.started());
  EXPECT_FALSE(off.poll());
}

}  // namespace
}  // namespace wendral::shop
