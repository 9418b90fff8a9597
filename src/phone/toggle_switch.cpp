/*
 * Draws a sliding on/off control on a Tk canvas and keeps it in step with a Tcl variable. Clicks
 * and keys reach invoke(), which writes the variable; the write trace then runs changed() and
 * step(), so a write made elsewhere slides the knob the same way. step() moves position_ and
 * redraws on a timer until the knob meets its target. draw() lays out the canvas items and
 * render_picture() paints track and knob. Teardown ends in release(), after which alive() is false
 * and late callbacks return early.
 */
#include "phone/toggle_switch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>

#include "core/numbers.h"
#include "map/lanczos_resample.h"

namespace wendral::phone {
namespace {

constexpr int SUPERSAMPLE = 3;
// Share of the full travel covered per frame. From 0 the knob passes 0.17, 0.34, 0.51, 0.68 and
// 0.85, then snaps to 1: six frames, the last five on timers.
constexpr double SLIDE_STEP = 0.17;
constexpr int FRAME_MS = 16;

// "#rrggbb" as an opaque RGBA pixel.
cv::Vec4b parse_color(std::string_view hex) {
  // Reads the two hex digits at an offset, so "#46c8f3" gives 70, 200 and 243. The accent passes
  // through here as well as to Tk, so it must be in this form: a colour name such as "red" makes
  // std::stoi throw.
  const auto channel = [hex](std::size_t at) {
    return static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
  };
  return {channel(1), channel(3), channel(5), 255};
}

}  // namespace

TrackSize toggle_track_size(int linespace) {
  // A line spacing of 27 gives scale 1.5 and a 63 x 36 track.
  const double scale = std::clamp(linespace / 18.0, 1.0, 2.0);
  return {static_cast<int>(core::round_half_even(42 * scale)),
          static_cast<int>(core::round_half_even(24 * scale))};
}

ToggleSwitch::ToggleSwitch(tk::Interp& interp, std::string path, ToggleSwitchOptions options)
    : interp_(&interp),
      interp_alive_(interp.lifetime()),
      canvas_(tk::Canvas::create(
          interp, std::move(path),
          {"-background", options.bg, "-width", 1, "-height", 36, "-highlightthickness", 0,
           "-borderwidth", 0, "-takefocus", 1, "-state", options.state, "-cursor", "hand2"})),
      variable_(std::move(options.variable)),
      command_(std::move(options.command)),
      fg_(std::move(options.fg)),
      accent_(std::move(options.accent)),
      font_(interp.unique_name("wendral_toggle_font")) {
  // The switch's own copy of the font: its line spacing sets the scale.
  tk::Args actual;
  for (const tk::Obj& word :
       interp.call({"font", "actual", tk::font_value(interp, options.font)}).to_list()) {
    actual.emplace_back(word);
  }
  tk::font_create(interp, font_, actual);
  // Set before the first draw, so a switch created while its variable is on appears on without
  // sliding.
  position_ = value() ? 1.0 : 0.0;

  label_ = canvas_.create_item(tk::ItemKind::text, {5, 0},
                               {"-text", options.text, "-font", font_, "-anchor", "w"});
  image_ = canvas_.create_item(tk::ItemKind::image, {0, 0}, {"-anchor", "e"});
  focus_ = canvas_.create_item(tk::ItemKind::rectangle, {0, 0, 0, 0},
                               {"-outline", accent_, "-width", 1, "-state", "hidden"});
  trace_.emplace(interp.trace_writes(variable_, [this](const tk::Obj&) { changed(); }));

  canvas_.bind("<Configure>", [this] { draw(); });
  canvas_.bind("<Button-1>", [this] { return click(); });
  canvas_.bind("<space>", [this] { return key(); });
  canvas_.bind("<Return>", [this] { return key(); });
  canvas_.bind("<FocusIn>", [this] { focus_changed(true); });
  canvas_.bind("<FocusOut>", [this] { focus_changed(false); });
  // Destroyed with an ancestor, the switch lets go of everything it holds.
  canvas_.bind("<Destroy>", [this] { release(); });
  draw();
}

// Once the interpreter's lifetime token has expired, interp_ must not be used, so this test comes
// before any call through it.
bool ToggleSwitch::alive() const { return !destroyed_ && !interp_alive_.expired(); }

bool ToggleSwitch::disabled() const { return canvas_.cget("-state").to_string() == "disabled"; }

bool ToggleSwitch::value() const {
  // An unset variable counts as off.
  const std::optional<tk::Obj> current = interp_->get_var(variable_);
  return current && current->to_bool();
}

TrackSize ToggleSwitch::track_size() const {
  return toggle_track_size(
      static_cast<int>(interp_->call({"font", "metrics", font_, "-linespace"}).to_int()));
}

bool ToggleSwitch::invoke() {
  if (!alive() || disabled()) return false;
  // The write trace starts the slide (and draws its first frame) inside this write.
  interp_->set_var(variable_, value() ? 0 : 1);
  // Runs after the write, so the command already sees the new value.
  if (command_) command_();
  return true;
}

void ToggleSwitch::configure(const tk::Args& options) {
  canvas_.configure(options);
  const bool state_given = std::any_of(options.begin(), options.end(), [](const tk::Arg& word) {
    return word.obj().to_string() == "-state";
  });
  // Colours, cursor and Tab behaviour are derived from the canvas state in draw(), so a changed
  // state needs a redraw.
  if (state_given) draw();
}

void ToggleSwitch::destroy() {
  // Makes repeated calls harmless, including the destructor's call after an explicit destroy().
  if (!alive()) return;
  // The canvas's <Destroy> binding releases the rest.
  if (canvas_.exists()) canvas_.destroy();
  release();
}

void ToggleSwitch::release() {
  if (!alive()) return;
  // Set first, so a callback set off by the steps below finds alive() false and does nothing.
  destroyed_ = true;
  if (job_) interp_->after_cancel(*job_);
  job_.reset();
  trace_.reset();
  photo_.reset();
  interp_->call({"font", "delete", font_});
}

tk::Flow ToggleSwitch::click() {
  if (!disabled()) {
    tk::focus(canvas_);
    invoke();
  }
  return tk::Flow::stop;
}

tk::Flow ToggleSwitch::key() {
  invoke();
  // Also while disabled: the keys never reach a dialog's own bindings.
  return tk::Flow::stop;
}

void ToggleSwitch::focus_changed(bool focused) {
  focused_ = focused;
  draw();
}

void ToggleSwitch::changed() {
  if (!alive()) return;
  // Drops the pending frame so that two timer chains never move the knob at once. position_ is
  // kept, so a toggle in mid-slide turns back from where the knob stands.
  if (job_) interp_->after_cancel(*job_);
  job_.reset();
  // While the canvas is unmapped the knob jumps to its end; step() then finds no distance left,
  // draws once and sets no timer.
  if (tk::winfo(*interp_, "ismapped", canvas_.path()).to_int() == 0) {
    position_ = value() ? 1.0 : 0.0;
  }
  step();
}

void ToggleSwitch::step() {
  job_.reset();
  if (!alive()) return;
  const double target = value() ? 1.0 : 0.0;
  const double delta = target - position_;
  // Snapping assigns the exact target, which the inequality test below relies on to end the slide;
  // repeated additions of 0.17 would never land on 1.
  if (std::abs(delta) < SLIDE_STEP) {
    position_ = target;
  } else {
    position_ += delta > 0 ? SLIDE_STEP : -SLIDE_STEP;
  }
  draw();
  if (position_ != target) job_ = interp_->after(FRAME_MS, [this] { step(); });
}

void ToggleSwitch::draw() {
  if (!alive()) return;
  const bool off_limits = disabled();
  const TrackSize track = track_size();
  const int width = std::max(
      track.width + 35, static_cast<int>(tk::winfo(*interp_, "width", canvas_.path()).to_int()));
  // The label wraps in what the track leaves: a 200 px canvas with a 42 px track gives it 136 px.
  canvas_.itemconfigure(label_, {"-width", std::max(25, width - track.width - 22), "-fill",
                                 off_limits ? std::string("#647789") : fg_});
  const std::optional<tk::BBox> box = canvas_.bbox(label_);
  const int text_height = box ? box->y2 - box->y1 : 0;
  const int height = std::max(track.height, text_height) + 12;
  // The guard ends the loop of resize, <Configure> and redraw: the second pass finds the height
  // already right.
  if (canvas_.cget("-height").to_int() != height) {
    // Through the canvas itself: its <Configure> redraws once more with the new height.
    canvas_.configure({"-height", height});
  }
  canvas_.set_coords(label_, {5, height / 2.0});
  canvas_.set_coords(image_, {width - 5.0, height / 2.0});
  render_picture(track, off_limits);
  // Leaves 3 px around the picture. With width 200 and a 42 px track, the picture spans 153 to 195
  // and the ring 150 to 198.
  canvas_.set_coords(focus_, {width - track.width - 8.0, (height - track.height) / 2.0 - 3,
                              width - 2.0, (height + track.height) / 2.0 + 3});
  canvas_.itemconfigure(focus_, {"-state", focused_ && !off_limits ? "normal" : "hidden"});
  canvas_.configure({"-cursor", off_limits ? "" : "hand2", "-takefocus", off_limits ? 0 : 1});
}

void ToggleSwitch::render_picture(TrackSize track, bool off_limits) {
  // Drawn at three times the size and shrunk with a Lanczos filter, for smooth edges.
  const int big_width = SUPERSAMPLE * track.width;
  const int big_height = SUPERSAMPLE * track.height;
  // The track follows the variable, the knob its own position: on a toggle the track takes its
  // new colour in the first frame.
  const cv::Vec4b track_color =
      parse_color(off_limits ? "#263340" : (value() ? accent_ : std::string("#344759")));
  const cv::Vec4b knob_color = parse_color(off_limits ? "#8395a4" : "#f4f9fc");

  // For a 72-row bitmap this is 35.5, half the distance between the first and last pixel. A larger
  // radius would put the lower bound of the clamps below above their upper one, which std::clamp
  // forbids.
  const double radius = std::min(big_height / 2.0, (big_height - 1) / 2.0);
  const double inset = 9;
  const double diameter = big_height - 18.0;
  // With a 42 x 24 track the bitmap is 126 x 72 and the knob 54 wide; its left edge runs from 9 to
  // 63, leaving the same margin of 9 at either end.
  const double knob_x = inset + SUPERSAMPLE * (track.width - track.height) * position_;
  const double knob_cx = knob_x + diameter / 2;
  const double knob_cy = inset + diameter / 2;

  cv::Mat big(big_height, big_width, CV_8UC4, cv::Scalar::all(0));
  for (int y = 0; y < big_height; ++y) {
    auto* row = big.ptr<cv::Vec4b>(y);
    for (int x = 0; x < big_width; ++x) {
      // Pixel (x, y) against the shapes' inclusive boxes.
      const double cx = std::clamp<double>(x, radius, big_width - 1 - radius);
      const double cy = std::clamp<double>(y, radius, big_height - 1 - radius);
      const bool in_track = std::hypot(x - cx, y - cy) <= radius;
      const bool in_knob = std::hypot(x - knob_cx, y - knob_cy) <= diameter / 2;
      // The knob is tested first because it lies over the track; pixels in neither stay
      // transparent.
      if (in_knob) {
        row[x] = knob_color;
      } else if (in_track) {
        row[x] = track_color;
      }
    }
  }
  const cv::Mat small = map::lanczos_resize(big, {track.width, track.height});

  tk::Photo photo(*interp_, track.width, track.height);
  photo.put(tk::PixelFormat::rgba, {small.data, small.total() * small.elemSize()}, small.cols,
            small.rows, static_cast<int>(small.step));
  canvas_.itemconfigure(image_, {"-image", photo.name()});
  photo_ = std::move(photo);  // the previous picture goes once the item shows the new one
}

}  // namespace wendral::phone
