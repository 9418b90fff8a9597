// Animates the phone window's rectangle between two rectangles with an ease-in-out curve on Tk
// timers: the first frame at once, later ones at most 16 ms apart, following the clock (a late
// frame jumps ahead), the exact target last, then the completion callback once. A cancel or a new
// start makes every queued frame of the earlier run stale.
#pragma once

#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/json_text.h"
#include "platform/rect.h"
#include "tk/interp.h"

namespace wendral::phone {

class PhoneTransition {
 public:
  using FrameFn = std::function<void(const platform::Rect& rectangle, double progress)>;
  using CompleteFn = std::function<void()>;
  static constexpr int FRAME_MS = 16;

  // `duration_ms` is a number or decimal text; anything not finite and positive throws
  // core::ValueError "Transition duration must be finite and positive".
  PhoneTransition(tk::Interp& interp, FrameFn on_frame, CompleteFn on_complete,
                  const core::Clock& clock = core::system_clock(),
                  const core::Json& duration_ms = 240);
  ~PhoneTransition() { cancel(); }
  PhoneTransition(const PhoneTransition&) = delete;
  PhoneTransition& operator=(const PhoneTransition&) = delete;

  // Validates both rectangles first (a running transition goes on when either is refused), then
  // replaces any current run and shows its first frame before returning. An error of the clock or
  // of on_frame propagates and schedules nothing further.
  void start(const core::Json& from, const core::Json& to);
  void start(const platform::Rect& from, const platform::Rect& to);
  void cancel();
  bool running() const { return running_; }
  double duration_ms() const { return duration_ms_; }

  // A rectangle with finite x and y and a width and height of at least one pixel, in whole
  // pixels (halves to even). Throws core::ValueError "Rectangle needs finite x/y and
  // width/height of at least one pixel".
  static platform::Rect rectangle(const core::Json& record);
  // The cubic ease-in-out curve: 0 at 0, 0.5 at 0.5, 1 at 1.
  static double ease(double progress);
  // The wait before the next frame when `elapsed_ms` of `duration_ms` have passed.
  static int next_delay_ms(double duration_ms, double elapsed_ms);

 private:
  void tick(unsigned long long generation);

  tk::Interp& interp_;
  FrameFn on_frame_;
  CompleteFn on_complete_;
  const core::Clock& clock_;
  double duration_ms_;
  bool running_ = false;
  unsigned long long generation_ = 0;
  std::optional<tk::TimerId> after_id_;
  platform::Rect start_;
  platform::Rect target_;
  double started_at_ = 0;
};

}  // namespace wendral::phone
