// One line of text in a fixed, narrow box. Text wider than the box scrolls slowly to its end,
// rests, scrolls back, rests, for as long as the label lives; each label runs its own timer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "tk/fonts.h"
#include "tk/widgets.h"

namespace wendral::phone {

struct MarqueeOptions {
  int width = 1;  // box width in pixels
  int height = 14;
  tk::FontSpec font{.family = "Segoe UI", .size = -11};
  std::string foreground = "#edf4fa";
  std::string background = "#19212b";
  // Called with the press of the first mouse button; its flow goes back to Tk. When set, the
  // release is swallowed too.
  std::function<tk::Flow(const tk::Event&)> on_click{};
  double speed = 24;   // pixels per second
  double pause = 1.2;  // seconds before the first scroll and at each end
  const core::Clock* clock = &core::system_clock();
};

class MarqueeLabel {
 public:
  // Creates the label's canvas at `path`. The text and the box are fixed for the label's life: an
  // owner that must show something else makes a new label.
  MarqueeLabel(tk::Interp& interp, std::string path, std::string text, MarqueeOptions options);
  ~MarqueeLabel();
  MarqueeLabel(const MarqueeLabel&) = delete;
  MarqueeLabel& operator=(const MarqueeLabel&) = delete;

  const tk::Canvas& canvas() const { return canvas_; }
  const std::string& text() const { return text_; }
  tk::ItemId item() const { return item_; }
  // How far the text must move to show its end; 0 when it fits.
  double overflow() const { return overflow_; }
  double offset() const { return offset_; }
  bool scrolling() const { return job_.has_value(); }

  // One scrolling step; the label's 40 ms timer runs it. Movement follows the clock, not the
  // number of ticks, so a late tick moves the text further. Does nothing once the label stopped.
  void tick();

 private:
  void cancel();

  tk::Interp* interp_;
  std::weak_ptr<const bool> interp_alive_;
  tk::Canvas canvas_;
  std::string text_;
  double speed_;
  double pause_;
  const core::Clock* clock_;
  double offset_ = 0.0;
  int direction_ = 1;
  std::optional<tk::TimerId> job_;
  tk::ItemId item_ = 0;
  double overflow_ = 0.0;
  double last_tick_ = 0.0;
  double resume_at_ = 0.0;
};

}  // namespace wendral::phone
