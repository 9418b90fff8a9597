// Moves the phone window between two rectangles in 240 ms of eased frames on Tk timers: the first
// frame at once (the start rectangle), then one every 16 ms, the last exactly the target, then
// the completion callback once. A new start or a cancel drops every frame of the earlier run.
#pragma once

#include <functional>
#include <optional>

#include "core/clock.h"
#include "platform/rect.h"
#include "tk/interp.h"

namespace wendral::app {

class PhoneTransition {
 public:
  using FrameFn = std::function<void(const platform::Rect& rectangle, double progress)>;
  using DoneFn = std::function<void()>;
  static constexpr int FRAME_MS = 16;

  // Throws ValueError "Transition duration must be finite and positive" for a bad duration.
  PhoneTransition(tk::Interp& interp, FrameFn on_frame, DoneFn on_done, double duration_ms = 240,
                  const core::Clock& clock = core::system_clock());
  ~PhoneTransition() { cancel(); }
  PhoneTransition(const PhoneTransition&) = delete;
  PhoneTransition& operator=(const PhoneTransition&) = delete;

  // Throws ValueError "Rectangle needs finite x/y and width/height of at least one pixel" for a
  // rectangle with a side under one pixel, before anything changes.
  void start(const platform::Rect& from, const platform::Rect& to);
  void cancel();
  bool running() const { return timer_.has_value() || running_; }

  // Ease-in-out cubic of the elapsed fraction.
  static double ease(double p);

 private:
  void frame(unsigned long long run);

  tk::Interp& interp_;
  FrameFn on_frame_;
  DoneFn on_done_;
  double duration_ms_;
  const core::Clock& clock_;
  platform::Rect from_;
  platform::Rect to_;
  double started_ = 0;
  unsigned long long run_ = 0;
  bool running_ = false;
  std::optional<tk::TimerId> timer_;
};

}  // namespace wendral::app
