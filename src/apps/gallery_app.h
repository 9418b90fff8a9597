// The gallery phone app: the game's screenshots, read-only. A background worker lists the
// screenshot folder and decodes thumbnails and viewer images; the app applies its results on the
// host's tick and shows a paged grid of thumbnails or one photo in a viewer.
//
// gallery_photos.cpp: listing, decoding and the photo worker (no Tk).
// gallery_app.cpp: the app's state, the worker's results and navigation.
// gallery_screens.cpp: the header, the grid and the viewer.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/host.h"
#include "host/phone_app.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/widgets.h"

namespace wendral::apps {

// ---- Screenshots -----------------------------------------------------------------------------

// One screenshot file. A file rewritten (new time or size) is another photo.
struct Photo {
  std::filesystem::path path;
  std::int64_t modified = 0;  // last modification, nanoseconds since the Unix epoch
  std::uintmax_t size = 0;    // bytes

  bool operator==(const Photo&) const = default;
  friend bool operator<(const Photo& a, const Photo& b) {
    if (a.modified != b.modified) return a.modified < b.modified;
    if (a.size != b.size) return a.size < b.size;
    return a.path < b.path;
  }
};

// The suffixes listed, compared in lower case.
inline constexpr std::array<std::string_view, 5> EXTENSIONS{".jpeg", ".jpg", ".png", ".webp",
                                                            ".bmp"};
// Where the game saves its screenshots, under the user's home folder. Touches no file.
std::filesystem::path screenshot_directory();

// The screenshots in `directory` (not recursive), newest first; of two with the same time the
// greater name (code points, case-sensitive) first. Empty when `directory` is no folder; throws
// the file system's error when the folder cannot be listed. An entry that cannot be examined is
// skipped.
std::vector<Photo> scan_photos(const std::filesystem::path& directory);

// Decoding boxes and the decoder's pixel limit (larger images are refused from their header).
inline const cv::Size THUMB_BOX{320, 200};
inline const cv::Size VIEW_BOX{2200, 2200};
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 89'478'485;

// The photo decoded for the viewer (`full`) or as a thumbnail: fitted inside the box without
// enlarging, then turned by its EXIF orientation (so a quarter-turned photo ends with the box's
// sides swapped), as 8-bit BGR with any alpha dropped. None when the file is missing, unreadable,
// of an unknown, damaged or truncated format, or over the pixel limit.
std::optional<cv::Mat> load_photo(const Photo& photo, bool full = false);

// The JPEG reduction (8, 4, 2 or 1) for an image of `size` decoded for `box`: the largest that
// still covers the box.
int jpeg_reduction(cv::Size size, cv::Size box);
// The largest size with `size`'s aspect ratio that fits `box`, enlarging or reducing.
cv::Size fit_size(cv::Size size, cv::Size box);
// `image` resampled (Lanczos) to fit_size in `box`.
cv::Mat fit_image(const cv::Mat& image, cv::Size box);

// ---- The photo worker ------------------------------------------------------------------------

// Priorities: a rescan first, then the photo opened in the viewer, then thumbnails in the order
// asked.
enum class JobKind { scan = 0, view = 1, thumb = 10 };
// The folder for a scan, the photo for a view or thumb.
using JobValue = std::variant<std::filesystem::path, Photo>;
using JobKey = std::pair<JobKind, JobValue>;

inline constexpr std::string_view READ_ERROR = "Could not read SCUM screenshots.";

// One finished job.
struct PhotoEvent {
  JobKind kind = JobKind::scan;
  JobValue value;
  std::optional<std::vector<Photo>> photos;  // scan: the listing; none when the job failed
  std::shared_ptr<const cv::Mat> image;      // view, thumb: the image; null when none
  std::string error;                         // empty, or READ_ERROR when the job failed
};

// What the worker runs; tests put their own in to hold the worker or watch its order.
struct PhotoLoaders {
  std::function<std::vector<Photo>(const std::filesystem::path&)> scan = scan_photos;
  std::function<std::optional<cv::Mat>(const Photo&, bool full)> load = load_photo;
};

// One background thread ("scum-photo-gallery", started by the first accepted request) that runs
// jobs in priority order and posts one event for each. The thread keeps only the state it shares
// with this object, so it may outlive it; after close it posts nothing more. Every method runs on
// the owner's (Tk) thread.
class PhotoWorker {
 public:
  static constexpr std::size_t CAPACITY = 40;

  explicit PhotoWorker(PhotoLoaders loaders = {});
  // Closes and gives a running job a moment to end; a thread still decoding is left to finish on
  // its own.
  ~PhotoWorker();
  PhotoWorker(const PhotoWorker&) = delete;
  PhotoWorker& operator=(const PhotoWorker&) = delete;

  // Queues the job; false when the same (kind, value) is pending, the queue holds CAPACITY jobs
  // or the worker is closed.
  bool request(JobKind kind, JobValue value);
  // Stops the worker for good; returns at once.
  void close();
  bool closed() const;
  // The oldest event, none when there is none; its (kind, value) is no longer pending.
  std::optional<PhotoEvent> take();

  const std::set<JobKey>& pending() const { return pending_; }
  // Events posted and not yet taken.
  std::size_t ready() const;
  bool started() const { return started_; }
  // Waits up to `timeout` for the thread to end after close; true when it has (or never ran).
  bool wait_stopped(std::chrono::milliseconds timeout) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::set<JobKey> pending_;
  std::uint64_t counter_ = 0;
  bool started_ = false;
};

// ---- Layout ----------------------------------------------------------------------------------

// The palette.
inline constexpr std::string_view BG = "#0b1420";
inline constexpr std::string_view PANEL = "#172638";
inline constexpr std::string_view TEXT = "#edf4fa";
inline constexpr std::string_view MUTED = "#91a4b7";
inline constexpr std::string_view PRESSED = "#254663";
inline constexpr std::string_view MOUNTAIN = "#526d82";

inline constexpr std::string_view GALLERY_TAG = "phone_gallery";
inline constexpr int PAGE_SIZE = 12;
inline constexpr std::size_t THUMBNAIL_CACHE = 64;
inline constexpr int EVENTS_PER_TICK = 10;

// The sizes a screen of width x height pixels is built with.
struct GalleryLayout {
  double scale = 1.0;  // 1 to 1.6
  int pad = 10;
  int columns = 2;
  int card = 50;  // a card's picture width
  cv::Size box;   // a card's picture box
  int status_wrap = 0;
  int empty_wrap = 0;

  // A nominal font size at this scale, in pixels (negative, as Tk takes pixel sizes).
  int font(int nominal) const;
  bool operator==(const GalleryLayout&) const = default;
};
GalleryLayout gallery_layout(int width, int height);

// The placeholder's mountain range in a box: five corners.
std::array<cv::Point2d, 5> placeholder_corners(cv::Size box);
// A card's picture: the thumbnail fitted and centred on PANEL, or the placeholder when null.
cv::Mat card_picture(const cv::Mat* thumbnail, cv::Size box);

// "%b %d, %Y · %H:%M" in local time with English month names, from nanoseconds since the epoch.
std::string photo_time_text(std::int64_t modified_ns);

// ---- The app ---------------------------------------------------------------------------------

class GalleryApp final : public host::PhoneApp {
 public:
  // Builds no widget, starts no thread and touches no file. `directory` defaults to the game's
  // screenshot folder.
  explicit GalleryApp(host::Host& host, std::optional<std::filesystem::path> directory = {},
                      PhotoLoaders loaders = {});
  ~GalleryApp() override;

  // The phone-app contract.
  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  // Applies up to EVENTS_PER_TICK worker events; true when a scan result was applied.
  bool poll() override;
  // From the viewer to the grid; from the grid to the phone's home page. Always handled.
  bool back() override;
  void close() override;

  // Asks for a rescan; true when the worker took it.
  bool refresh();
  // Opens `photo` in the viewer; true when it did.
  bool select(const Photo& photo);
  // Moves the selection by `delta` photos, held at the ends.
  void step(int delta);
  // Shows PAGE_SIZE more photos.
  void more();

  // ---- State, for the host's diagnostics and the tests ----
  const std::filesystem::path& directory() const { return directory_; }
  const std::vector<Photo>& photos() const { return photos_; }
  const std::optional<Photo>& selected() const { return selected_; }
  bool attempted() const { return attempted_; }
  bool scanning() const { return scanning_; }
  bool is_closed() const { return closed_; }
  const std::string& error() const { return error_; }
  int limit() const { return limit_; }
  double scroll() const { return scroll_; }
  bool visible() const { return visible_; }
  bool mounted_grid() const { return mounted_grid_; }
  const GalleryLayout& layout() const { return layout_; }
  const PhotoWorker& worker() const { return worker_; }
  // The cached thumbnail of `photo`: none without an entry, a null pointer for a failed decode.
  std::optional<std::shared_ptr<const cv::Mat>> thumbnail(const Photo& photo) const;
  std::size_t thumbnail_count() const { return thumbnails_.size(); }
  // The photo of the last viewer image applied, and that image (null when it failed).
  const std::optional<Photo>& full_photo() const { return full_photo_; }
  const std::shared_ptr<const cv::Mat>& full_image() const { return full_image_; }
  // The status line's text; empty while hidden.
  std::string status_text() const;
  // How many screens were built, to tell a refresh from a rebuild.
  int builds() const { return builds_; }

  // What a card's picture shows.
  enum class SlotShows { nothing, placeholder, thumbnail };
  struct SlotView {
    Photo photo;
    cv::Size box;
    SlotShows shows = SlotShows::nothing;
    const cv::Mat* image = nullptr;  // the cached thumbnail drawn
    std::string label;               // the picture label's path
  };
  std::vector<SlotView> slots() const;

  // The widgets of the built screen (paths), empty where the form has none.
  struct Widgets {
    std::string frame, status, back, title, refresh, previous, next, viewer, scroller, body, more,
        empty;
  };
  const Widgets& widgets() const { return widgets_; }

 private:
  // What a slot's label shows: nothing yet, the placeholder, or that image. Holding the image
  // keeps its identity from passing to another while the slot shows it.
  using Token = std::variant<std::monostate, std::nullptr_t, std::shared_ptr<const cv::Mat>>;
  struct Slot {
    tk::Widget label;
    Photo photo;
    cv::Size box;
    Token token;
    std::optional<tk::Photo> image;
  };
  // The screen as built: its size, selection and photo list.
  struct ScreenKey {
    int width = 0;
    int height = 0;
    std::optional<Photo> selected;
    std::vector<Photo> photos;
    bool operator==(const ScreenKey&) const = default;
  };
  struct ViewKey {
    Photo selected;
    cv::Size box;
    std::shared_ptr<const cv::Mat> image;
    bool operator==(const ViewKey&) const = default;
  };
  struct Thumbnail {
    std::shared_ptr<const cv::Mat> image;
    std::uint64_t stored = 0;  // storing order: the smallest leaves first
  };

  bool host_allows() const;
  void store_thumbnail(const Photo& photo, std::shared_ptr<const cv::Mat> image);
  void redraw();
  void images();
  void status();
  tk::Flow wheel(const tk::Event& event);

  // Screens (gallery_screens.cpp).
  void build(const tk::Canvas& canvas, int width, int height);
  void build_viewer();
  void build_grid(int width);
  void fill_grid(int width);
  void bind_wheel(const tk::Widget& widget);
  void draw_viewer();
  void draw_slot(Slot& slot);
  tk::Widget make_label(const tk::Widget& parent, std::string_view text, int size,
                        const tk::Args& options = {});
  tk::Widget make_button(const tk::Widget& parent, std::string_view text,
                         std::function<void()> command);
  std::string child_path(const tk::Widget& parent, std::string_view name);

  host::Host& host_;
  tk::Interp& interp_;
  std::filesystem::path directory_;
  PhotoWorker worker_;
  std::vector<Photo> photos_;
  std::map<Photo, Thumbnail> thumbnails_;
  std::uint64_t stored_ = 0;
  std::optional<Photo> selected_;
  std::optional<Photo> full_photo_;
  std::shared_ptr<const cv::Mat> full_image_;
  bool attempted_ = false;
  bool scanning_ = false;
  bool closed_ = false;
  std::string error_;
  int limit_ = PAGE_SIZE;
  double scroll_ = 0.0;

  std::optional<tk::Canvas> canvas_;
  std::optional<tk::Widget> frame_;
  std::optional<tk::ItemId> window_;
  std::optional<ScreenKey> key_;
  bool visible_ = false;
  bool mounted_grid_ = false;
  GalleryLayout layout_;
  Widgets widgets_;
  std::optional<tk::Widget> scroller_;
  std::optional<tk::Widget> viewer_;
  std::vector<Slot> slots_;
  std::optional<tk::Photo> display_photo_;
  std::optional<ViewKey> view_key_;
  int builds_ = 0;
};

}  // namespace wendral::apps
