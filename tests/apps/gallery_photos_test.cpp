// Listing, decoding and the photo worker, on files written in a temporary folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "apps/gallery_app.h"
#include "support/symlinks.h"
#include "support/temp_dir.h"

namespace wendral::apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Appends the low count bytes of value, most significant first, so put_big(out, 0x0112, 2) pushes
// 0x01 and then 0x12. The count must not exceed 4, since a shift by 32 bits or more is undefined.
void put_big(Bytes& out, std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes encode(const cv::Mat& image, const std::string& extension) {
  Bytes out;
  EXPECT_TRUE(cv::imencode(extension, image, out)) << extension;
  return out;
}

// A big-endian TIFF block whose IFD0 holds only the orientation tag.
Bytes exif_block(int orientation) {
  // Byte order mark, the number 42 and the offset 8 of the IFD, then one entry: tag 0x0112, type 3
  // (a 16-bit value), count 1. The value itself follows.
  Bytes out{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1};
  put_big(out, static_cast<std::uint32_t>(orientation), 2);
  // Two of the zeros fill the entry's four-byte value field, in which a short value sits on the
  // left. The other four are the offset of the next IFD, where 0 ends the list.
  out.insert(out.end(), {0, 0, 0, 0, 0, 0});
  return out;
}

Bytes png_chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  // The length field counts the data alone, not the type, the CRC or itself.
  put_big(out, static_cast<std::uint32_t>(data.size()), 4);
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, so it starts from the four type
  // bytes.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // A null buffer would restart the CRC instead of adding nothing.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  put_big(out, static_cast<std::uint32_t>(crc), 4);
  return out;
}

// A PNG written by OpenCV with an eXIf chunk put right after IHDR.
Bytes png_with_orientation(const cv::Mat& image, int orientation) {
  Bytes png = encode(image, ".png");
  const Bytes chunk = png_chunk("eXIf", exif_block(orientation));
  // IHDR ends at byte 33: 8 bytes of signature, then 4 of length, 4 of type, 13 of data and 4 of
  // CRC.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

// A JPEG written by OpenCV with an APP1 Exif segment right after the start of image.
Bytes jpeg_with_orientation(const cv::Mat& image, int orientation) {
  Bytes jpeg = encode(image, ".jpg");
  Bytes segment{0xFF, 0xE1};
  const Bytes block = exif_block(orientation);
  // A segment's length counts its own two bytes and the six-byte Exif identifier, but not the
  // marker. The 26-byte block therefore gives 34.
  put_big(segment, static_cast<std::uint32_t>(block.size() + 8), 2);
  segment.insert(segment.end(), {'E', 'x', 'i', 'f', 0, 0});
  segment.insert(segment.end(), block.begin(), block.end());
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// A 2 x 2 palette PNG (red, green / blue, white), which OpenCV cannot write.
Bytes palette_png() {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put_big(header, 2, 4);
  put_big(header, 2, 4);
  // Bit depth 8 and colour type 3 (palette), then the default compression, the default filter
  // method and no interlacing.
  header.insert(header.end(), {8, 3, 0, 0, 0});
  const Bytes palette{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  const Bytes rows{0, 0, 1, 0, 2, 3};  // filter byte, then two indices per row
  // Holds the room available going in and the bytes written coming out. The buffer starts at the
  // worst case and is then cut to the real size, so that no stray bytes end up in IDAT.
  uLongf size = compressBound(rows.size());
  Bytes packed(size);
  compress(packed.data(), &size, rows.data(), rows.size());
  packed.resize(size);
  for (const Bytes& chunk : {png_chunk("IHDR", header), png_chunk("PLTE", palette),
                             png_chunk("IDAT", packed), png_chunk("IEND", {})}) {
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

// A gradient, so that a decode at the wrong size or orientation shows.
cv::Mat picture(int width, int height) {
  // cv::Mat takes rows before columns, so the height comes first here and y comes first in at().
  cv::Mat image(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Channels are in OpenCV's blue, green, red order: blue grows to the right and green grows
      // downwards. Dividing by the full width keeps the value below 255; at x = 1919 of 1920 it is
      // 254.
      image.at<cv::Vec3b>(y, x) = {static_cast<std::uint8_t>(x * 255 / width),
                                   static_cast<std::uint8_t>(y * 255 / height), 90};
    }
  }
  return image;
}

// Takes nanoseconds since the Unix epoch. The file clock may count from another epoch, hence the
// conversion instead of a plain cast.
void set_time(const fs::path& path, std::int64_t ns) {
  const auto system = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(ns));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(system));
}

TEST(ScanPhotos, ListsScreenshotsNewestFirstAndSkipsTheRest) {
  test_support::TempDir dir("wendral-gallery-scan");
  constexpr std::int64_t T = 1'760'000'000'123'456'789;
  // "b.PNG" checks that the case of the extension is ignored. ".png" is a bare name to
  // std::filesystem, with an empty extension, so it must not be listed.
  for (const char* name : {"b.PNG", "a.jpg", "notes.txt", ".png", "x1.png", "x2.png", "c.webp"}) {
    write_bytes(dir / name, {1, 2, 3});
  }
  // A directory with an image's name must be skipped too.
  fs::create_directory(dir / "old.png");
  WENDRAL_LINK_OR_SKIP(dir / "c.webp", dir / "link.bmp");        // followed
  WENDRAL_LINK_OR_SKIP(dir / "missing.jpg", dir / "gone.jpeg");  // dangling: skipped
  set_time(dir / "b.PNG", T + 30);
  set_time(dir / "a.jpg", T + 20);
  set_time(dir / "x1.png", T);
  set_time(dir / "x2.png", T);  // the same time: the greater name first
  // link.bmp is expected to share this time, as the link is followed. The tie is again settled by
  // the greater name, which puts link.bmp ahead of c.webp.
  set_time(dir / "c.webp", T - 5);
  const std::vector<Photo> photos = scan_photos(dir.path());
  std::vector<std::string> names;
  for (const Photo& photo : photos) names.push_back(photo.path.filename().string());
  EXPECT_EQ(names,
            (std::vector<std::string>{"b.PNG", "a.jpg", "x2.png", "x1.png", "link.bmp", "c.webp"}));
  EXPECT_EQ(photos[0].modified, T + 30);  // nanoseconds as the file system keeps them
  EXPECT_EQ(photos[0].size, 3U);
  EXPECT_EQ(photos[0].path, dir / "b.PNG");

  // A missing folder and a path that is a plain file both give an empty list, not an exception.
  EXPECT_TRUE(scan_photos(dir / "absent").empty());
  EXPECT_TRUE(scan_photos(dir / "notes.txt").empty());
  EXPECT_EQ(screenshot_directory().filename(), "WindowsNoEditor");
  EXPECT_EQ(screenshot_directory().parent_path().parent_path().parent_path().filename(), "SCUM");
}

TEST(LoadPhoto, DecodesEveryFormatIntoTheBoxAndRefusesWhatItCannotRead) {
  test_support::TempDir dir("wendral-gallery-decode");
  cv::Mat alpha(100, 200, CV_8UC4, cv::Scalar(0, 0, 255, 0));  // red, fully transparent
  // A header with a correct CRC that claims 20000 x 20000 pixels, about 1.2 GB once decoded to
  // three channels, followed by only 64 zero bytes. The loader must refuse it.
  Bytes big_png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  {
    Bytes header;
    put_big(header, 20000, 4);
    put_big(header, 20000, 4);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    const Bytes chunk = png_chunk("IHDR", header);
    big_png.insert(big_png.end(), chunk.begin(), chunk.end());
    big_png.resize(big_png.size() + 64, 0);
  }
  Bytes cut_jpeg = encode(picture(640, 480), ".jpg");
  // Half the file keeps a readable header but loses pixel data, so a loader that accepted partly
  // decoded images would fail here.
  cut_jpeg.resize(cut_jpeg.size() / 2);
  Bytes cut_png = encode(picture(640, 480), ".png");
  cut_png.resize(cut_png.size() / 2);
  // Expected sizes as a thumbnail and in full, with nullopt for a refusal. Images are shrunk but
  // not enlarged: 3000 x 100 becomes 320 x 11 (10.67 rounded), while 200 x 100 stays as it is. The
  // turned JPEG is fitted first, to 320 x 180, and then turned to 180 x 320; turning first would
  // give a smaller picture.
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<cv::Size> thumb;
    std::optional<cv::Size> full;
  } cases[] = {
      {"screen.jpg", encode(picture(1920, 1080), ".jpg"), cv::Size(320, 180), cv::Size(1920, 1080)},
      {"turned.jpg", jpeg_with_orientation(picture(1920, 1080), 6), cv::Size(180, 320),
       cv::Size(1080, 1920)},
      {"small.png", encode(picture(200, 100), ".png"), cv::Size(200, 100), cv::Size(200, 100)},
      {"alpha.png", encode(alpha, ".png"), cv::Size(200, 100), cv::Size(200, 100)},
      {"palette.png", palette_png(), cv::Size(2, 2), cv::Size(2, 2)},
      {"shot.webp", encode(picture(640, 400), ".webp"), cv::Size(320, 200), cv::Size(640, 400)},
      {"shot.bmp", encode(picture(3000, 100), ".bmp"), cv::Size(320, 11), cv::Size(2200, 73)},
      {"tall.png", encode(picture(100, 4400), ".png"), cv::Size(5, 200), cv::Size(50, 2200)},
      {"cut.jpg", cut_jpeg, std::nullopt, std::nullopt},
      {"cut.png", cut_png, std::nullopt, std::nullopt},
      {"bomb.png", big_png, std::nullopt, std::nullopt},
      {"text.png",
       {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    write_bytes(dir / c.name, c.bytes);
    const Photo photo{dir / c.name, 0, c.bytes.size()};
    for (const bool full : {false, true}) {
      const std::optional<cv::Size> expected = full ? c.full : c.thumb;
      const std::optional<cv::Mat> image = load_photo(photo, full);
      // An assertion, not an expectation, because the lines below dereference both optionals once
      // they are known to agree.
      ASSERT_EQ(image.has_value(), expected.has_value()) << c.name << (full ? " full" : " thumb");
      if (!image) continue;
      EXPECT_EQ(image->size(), *expected) << c.name << (full ? " full" : " thumb");
      EXPECT_EQ(image->type(), CV_8UC3) << c.name;
    }
  }
  // Alpha is dropped, not composited: the transparent pixels keep their red.
  EXPECT_EQ(load_photo({dir / "alpha.png", 0, 0})->at<cv::Vec3b>(50, 100), cv::Vec3b(0, 0, 255));
  // Row 0, column 1 holds index 1, which is green. Row 1, column 0 holds index 2, blue, which
  // reads as (255, 0, 0) in OpenCV's channel order.
  const cv::Mat palette = *load_photo({dir / "palette.png", 0, 0});
  EXPECT_EQ(palette.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 255, 0));
  EXPECT_EQ(palette.at<cv::Vec3b>(1, 0), cv::Vec3b(255, 0, 0));
  EXPECT_FALSE(load_photo({dir / "absent.jpg", 0, 0}).has_value());
}

TEST(LoadPhoto, TurnsByEveryOrientationAfterTheFit) {
  test_support::TempDir dir("wendral-gallery-orientation");
  // 4 x 2 with one white pixel at the stored top left.
  cv::Mat stored(2, 4, CV_8UC3, cv::Scalar(0, 0, 0));
  stored.at<cv::Vec3b>(0, 0) = {255, 255, 255};
  // The white point is given as x, y. Orientation 6 turns the picture a quarter clockwise, so the
  // stored top left lands at the top right: x = 1, y = 0 in a 2 x 4 result.
  const struct {
    int orientation;
    cv::Size size;
    cv::Point white;
  } cases[] = {
      {1, {4, 2}, {0, 0}}, {2, {4, 2}, {3, 0}}, {3, {4, 2}, {3, 1}},
      {4, {4, 2}, {0, 1}}, {5, {2, 4}, {0, 0}}, {6, {2, 4}, {1, 0}},
      {7, {2, 4}, {1, 3}}, {8, {2, 4}, {0, 3}}, {9, {4, 2}, {0, 0}},  // out of range: as stored
  };
  for (const auto& c : cases) {
    const fs::path path = dir / ("o" + std::to_string(c.orientation) + ".png");
    // PNG is lossless and 4 x 2 needs no scaling, so the white pixel can be compared exactly.
    write_bytes(path, png_with_orientation(stored, c.orientation));
    const std::optional<cv::Mat> image = load_photo({path, 0, 0});
    ASSERT_TRUE(image.has_value()) << c.orientation;
    EXPECT_EQ(image->size(), c.size) << c.orientation;
    EXPECT_EQ(image->at<cv::Vec3b>(c.white), cv::Vec3b(255, 255, 255)) << c.orientation;
  }
}

TEST(LoadPhoto, JpegReductionAndFitting) {
  // Each expected factor is the largest of 1, 2, 4 and 8 that leaves both sides at least as large
  // as the box. For 1920 x 1080, a factor of 4 gives 480 x 270, while 8 would give 240 x 135, too
  // small for 320 x 200. At 5000 x 150 the height is already below 200, so the factor is 1.
  const struct {
    cv::Size size, box;
    int factor;
  } reductions[] = {
      {{1920, 1080}, {320, 200}, 4},   {{1920, 1080}, {2200, 2200}, 1},
      {{640, 400}, {320, 200}, 2},     {{2560, 1600}, {320, 200}, 8},
      {{5000, 150}, {320, 200}, 1},    {{3839, 2160}, {320, 200}, 8},
      {{4400, 4400}, {2200, 2200}, 2},
  };
  for (const auto& r : reductions) {
    EXPECT_EQ(jpeg_reduction(r.size, r.box), r.factor) << r.size << " in " << r.box;
  }
  // The tighter side sets the scale and the other is rounded: 180 * 177 / 320 = 99.6 becomes 100.
  // A side does not drop to zero: 1 x 1000 would be 0.12 wide and is kept at 1.
  const struct {
    cv::Size size, box, fitted;
  } fits[] = {
      {{320, 180}, {177, 120}, {177, 100}}, {{320, 180}, {231, 157}, {231, 130}},
      {{200, 200}, {177, 120}, {120, 120}}, {{354, 240}, {177, 120}, {177, 120}},
      {{1, 1000}, {177, 120}, {1, 120}},
  };
  for (const auto& f : fits) EXPECT_EQ(fit_size(f.size, f.box), f.fitted) << f.size;
}

// ---- The worker ----

// Holds the worker inside a job until opened.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // Counted and announced before blocking, so that wait_until_held can tell that the job has
    // really begun.
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    // Stays set, so a later wait returns at once.
    open_ = true;
    changed_.notify_all();
  }
  // Returns false after five seconds instead of hanging the test. The predicate also covers a
  // worker that reached the gate before this call.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Counts arrivals and is not lowered when a job leaves the gate.
  int waiting_ = 0;
  bool open_ = false;
};

// Loaders that record the order of the jobs and hold the first one at the gate.
struct Recorder {
  // Guards order and held, which the worker thread changes while the test thread may read them.
  std::mutex mutex;
  std::vector<std::string> order;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  bool held = false;

  void note(std::string name) {
    bool hold = false;
    {
      std::lock_guard lock(mutex);
      order.push_back(std::move(name));
      // exchange returns the old value, so only the first call sees false and is held.
      hold = !std::exchange(held, true);
    }
    // Waits after the lock is released; otherwise a test reading order would block for as long as
    // the gate is shut.
    if (hold) gate->wait();
  }
  // The loaders capture this, so the Recorder must outlive the worker. The tests declare it first,
  // which destroys it last.
  PhotoLoaders loaders() {
    return {[this](const fs::path& folder) {
              note("scan " + folder.string());
              return std::vector<Photo>{};
            },
            [this](const Photo& photo, bool full) {
              note((full ? "view " : "thumb ") + photo.path.string());
              return std::optional<cv::Mat>(cv::Mat(2, 2, CV_8UC3));
            }};
  }
};

// The path need not exist, since the loaders given these photos do not open it.
Photo fake(const std::string& name) { return {name, 1, 1}; }

// Polls from the test thread and gives up after ten seconds, so the result may hold fewer events
// than asked for. Callers check the size before indexing.
std::vector<PhotoEvent> take_all(PhotoWorker& worker, std::size_t count) {
  std::vector<PhotoEvent> events;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (events.size() < count && std::chrono::steady_clock::now() < until) {
    if (std::optional<PhotoEvent> event = worker.take()) {
      events.push_back(std::move(*event));
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return events;
}

TEST(PhotoWorker, RunsJobsByPriorityThenInTheOrderAsked) {
  Recorder recorder;
  PhotoWorker worker(recorder.loaders());
  EXPECT_FALSE(worker.started());
  ASSERT_TRUE(worker.request(JobKind::thumb, fake("t0")));
  EXPECT_TRUE(worker.started());
  ASSERT_TRUE(recorder.gate->wait_until_held());  // t0 is running; the rest queue behind it
  for (int i = 1; i <= 10; ++i)
    ASSERT_TRUE(worker.request(JobKind::thumb, fake("t" + std::to_string(i))));
  ASSERT_TRUE(worker.request(JobKind::view, fake("v")));
  ASSERT_TRUE(worker.request(JobKind::scan, fs::path("folder")));
  recorder.gate->open();
  // Thirteen events: t0, ten more thumbs, one view and one scan.
  const std::vector<PhotoEvent> events = take_all(worker, 13);
  ASSERT_EQ(events.size(), 13U);
  std::vector<std::string> expected{"thumb t0", "scan folder", "view v"};
  for (int i = 1; i <= 10; ++i) expected.push_back("thumb t" + std::to_string(i));
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.order, expected);
  EXPECT_TRUE(worker.pending().empty());  // taking an event clears its pair
  EXPECT_EQ(events[1].photos, std::vector<Photo>{});
  EXPECT_EQ(events[2].image->size(), cv::Size(2, 2));
}

TEST(PhotoWorker, RefusesDuplicatesAFullQueueAndAClosedWorker) {
  Recorder recorder;
  PhotoWorker worker(recorder.loaders());
  ASSERT_TRUE(worker.request(JobKind::thumb, fake("running")));
  ASSERT_TRUE(recorder.gate->wait_until_held());
  EXPECT_FALSE(worker.request(JobKind::thumb, fake("running")));  // pending until taken
  EXPECT_TRUE(worker.request(JobKind::view, fake("running")));    // another pair
  // With the view already queued, these CAPACITY - 1 thumbs fill the queue exactly. The running
  // job has left the queue and takes no place in it.
  for (std::size_t i = 1; i < PhotoWorker::CAPACITY; ++i) {
    ASSERT_TRUE(worker.request(JobKind::thumb, fake("q" + std::to_string(i)))) << i;
  }
  EXPECT_FALSE(worker.request(JobKind::scan, fs::path("folder")));  // 40 queued
  // A refused request must leave no pending entry, or the same scan would later be turned away as
  // a duplicate instead of being accepted below.
  EXPECT_FALSE(worker.pending().contains({JobKind::scan, fs::path("folder")}));
  // Pending covers the queued jobs and also the running one, whose event has not been taken: 40 +
  // 1 = 41.
  EXPECT_EQ(worker.pending().size(), PhotoWorker::CAPACITY + 1);
  recorder.gate->open();
  // Two events: the worker has taken at least one queued job.
  ASSERT_EQ(take_all(worker, 2).size(), 2U);
  EXPECT_TRUE(worker.request(JobKind::scan, fs::path("folder")));

  worker.close();
  EXPECT_TRUE(worker.closed());
  EXPECT_FALSE(worker.request(JobKind::thumb, fake("late")));
  EXPECT_TRUE(worker.wait_stopped(5s));
}

TEST(PhotoWorker, ReportsFailuresAndPostsNothingAfterClose) {
  auto gate = std::make_shared<Gate>();
  // Captured by reference and changed on the worker thread, so it is atomic and declared before
  // the worker.
  std::atomic<int> finished{0};
  PhotoWorker worker({[](const fs::path& folder) -> std::vector<Photo> {
                        if (folder == "unreadable") throw fs::filesystem_error("denied", {});
                        return scan_photos(folder);
                      },
                      [gate, &finished](const Photo& photo, bool) -> std::optional<cv::Mat> {
                        if (photo.path == "broken") throw std::runtime_error("decoder fault");
                        if (photo.path == "slow") gate->wait();
                        ++finished;
                        return std::nullopt;
                      }});
  ASSERT_TRUE(worker.request(JobKind::scan, fs::path("unreadable")));
  ASSERT_TRUE(worker.request(JobKind::scan, fs::path("/nonexistent/wendral/screens")));
  ASSERT_TRUE(worker.request(JobKind::thumb, fake("broken")));
  ASSERT_TRUE(worker.request(JobKind::thumb, fake("undecodable")));
  // The order is fixed without a gate: the scans come first both by priority and by time of
  // asking, so events can be checked by index.
  const std::vector<PhotoEvent> events = take_all(worker, 4);
  ASSERT_EQ(events.size(), 4U);
  EXPECT_FALSE(events[0].photos.has_value());
  // An exception from a loader becomes an event with an error. The later events show that the
  // worker thread survives it.
  EXPECT_EQ(events[0].error, READ_ERROR);
  EXPECT_EQ(events[1].photos, std::vector<Photo>{});  // a missing folder is no error
  EXPECT_EQ(events[1].error, "");
  EXPECT_EQ(events[2].image, nullptr);
  EXPECT_EQ(events[2].error, READ_ERROR);
  EXPECT_EQ(events[3].image, nullptr);  // could not decode: none, and no error
  EXPECT_EQ(events[3].error, "");

  // Closed while a decode runs: its result is dropped.
  ASSERT_TRUE(worker.request(JobKind::thumb, fake("slow")));
  ASSERT_TRUE(gate->wait_until_held());
  worker.close();
  // Opened only after close, so the decode is sure to end on a closed worker. Left shut, it would
  // keep the thread from stopping.
  gate->open();
  EXPECT_TRUE(worker.wait_stopped(5s));
  // "undecodable" and "slow" reach the counter, while "broken" throws before it. The slow decode
  // thus ran to its end, and the empty take below shows that its result was not posted.
  EXPECT_EQ(finished.load(), 2);
  EXPECT_FALSE(worker.take().has_value());
  EXPECT_FALSE(worker.request(JobKind::view, fake("slow")));
}

}  // namespace
}  // namespace wendral::apps
