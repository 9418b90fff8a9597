#include "phone/marquee_label.h"

#include <algorithm>

namespace wendral::phone {
namespace {

constexpr int TICK_MS = 40;
constexpr double TEXT_MARGIN = 2;

}  // namespace

MarqueeLabel::MarqueeLabel(tk::Interp& interp, std::string path, std::string text,
                           MarqueeOptions options)
    : interp_(&interp),
      interp_alive_(interp.lifetime()),
      canvas_(tk::Canvas::create(interp, std::move(path),
                                 {"-width", options.width, "-height", options.height,
                                  "-highlightthickness", 0, "-borderwidth", 0, "-background",
                                  options.background, "-takefocus", 0, "-cursor", "hand2"})),
      text_(std::move(text)),
      speed_(options.speed),
      pause_(options.pause),
      clock_(options.clock) {
  item_ = canvas_.create_item(tk::ItemKind::text, {TEXT_MARGIN, options.height / 2.0},
                              {"-anchor", "w", "-fill", options.foreground, "-font",
                               tk::font_value(interp, options.font), "-text", text_});
  const std::optional<tk::BBox> box = canvas_.bbox(item_);
  const double right = box ? box->x2 : 0;
  overflow_ = std::max(0.0, right - options.width + TEXT_MARGIN);
  last_tick_ = clock_->monotonic_seconds();
  resume_at_ = last_tick_ + pause_;

  if (options.on_click) {
    canvas_.bind("<Button-1>", std::move(options.on_click));
    canvas_.bind("<ButtonRelease-1>", [] { return tk::Flow::stop; });
  }
  // Destroyed with an ancestor, the label stops for good.
  canvas_.bind("<Destroy>", [this] { cancel(); });
  if (overflow_ != 0) job_ = interp_->after(TICK_MS, [this] { tick(); });
}

MarqueeLabel::~MarqueeLabel() {
  if (interp_alive_.expired()) return;
  cancel();
  if (canvas_.exists()) canvas_.destroy();
}

void MarqueeLabel::cancel() {
  if (job_) interp_->after_cancel(*job_);
  job_.reset();
}

void MarqueeLabel::tick() {
  // A label whose text fits, or whose canvas is gone, has stopped for good.
  if (!scrolling()) return;
  cancel();
  const double now = clock_->monotonic_seconds();
  if (now >= resume_at_) {
    // Counted from the later of the previous tick and the end of the wait, so scrolling starts
    // exactly when a wait ends.
    const double elapsed = std::max(0.0, now - std::max(last_tick_, resume_at_));
    offset_ = std::clamp(offset_ + direction_ * speed_ * elapsed, 0.0, overflow_);
    const double height = canvas_.cget("-height").to_double();
    canvas_.set_coords(item_, {TEXT_MARGIN - offset_, height / 2});
    if (offset_ == 0 || offset_ == overflow_) {
      direction_ = -direction_;
      resume_at_ = now + pause_;
    }
  }
  last_tick_ = now;
  job_ = interp_->after(TICK_MS, [this] { tick(); });
}

}  // namespace wendral::phone
