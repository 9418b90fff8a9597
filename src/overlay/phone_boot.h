// The boot screen: each time the in-game phone becomes usable the phone screen turns black for
// 2.6 s while two brand logos fade in and out, above the model name, a brand caption, a progress
// line and a "Starting" line with the version. Every item carries the tag "phone_boot".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <opencv2/core.hpp>
#include <string>
#include <utility>

#include "core/clock.h"
#include "core/mailbox.h"
#include "tk/photo.h"
#include "tk/widgets.h"

namespace wendral::overlay {

inline constexpr double BOOT_DURATION = 2.6;

struct BootFrame {
  int stage = 0;      // which logo: 0 during the first half, 1 from the middle on
  double fade = 0;    // the logo's opacity
  double progress = 0;
  bool operator==(const BootFrame&) const = default;
};
BootFrame boot_frame(double elapsed, double duration = BOOT_DURATION);

struct BootOptions {
  std::optional<std::filesystem::path> branding_dir;
  bool enabled = true;
  double duration = BOOT_DURATION;
  const core::Clock* clock = nullptr;
};

class PhoneBoot {
 public:
  PhoneBoot(tk::Interp& interp, tk::Canvas canvas, std::function<void()> on_frame,
            std::function<void()> on_finished, BootOptions options = {});
  ~PhoneBoot();
  PhoneBoot(const PhoneBoot&) = delete;
  PhoneBoot& operator=(const PhoneBoot&) = delete;

  bool start();
  // Stops the boot without calling on_finished.
  void cancel();
  void close();
  void draw(double width, double height);
  bool active() const { return active_; }
  bool closed() const { return closed_; }
  // Logos delivered so far (for tests and the benchmark).
  std::size_t logos() const { return sources_.size(); }
  std::size_t photos_made() const { return photos_made_; }

 private:
  using Logo = std::pair<std::string, cv::Mat>;
  void tick();
  void take_logos();
  void paint(int width, int height);

  tk::Interp& interp_;
  tk::Canvas canvas_;
  std::function<void()> on_frame_;
  std::function<void()> on_finished_;
  bool enabled_;
  double duration_;
  const core::Clock& clock_;
  bool active_ = false;
  bool closed_ = false;
  std::optional<double> started_;
  std::optional<tk::TimerId> job_;
  std::shared_ptr<core::BoundedQueue<Logo>> images_;
  std::map<std::string, cv::Mat> sources_;
  std::map<std::pair<std::string, int>, cv::Mat> resized_;
  std::optional<tk::Photo> photo_;
  std::optional<tk::Photo> old_photo_;
  std::optional<std::pair<std::pair<std::string, int>, double>> photo_key_;
  std::size_t photos_made_ = 0;
};

}  // namespace wendral::overlay
