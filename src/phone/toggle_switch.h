// The on/off switch of the apps' settings rows: a label on the left and a pill-shaped track with a
// sliding knob on the right, bound to the owner's boolean Tcl variable. Keyboard accessible (focus
// ring, Space and Return); greyed out and out of Tab traversal while its canvas state is
// "disabled"; scales with its font.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tk/fonts.h"
#include "tk/photo.h"
#include "tk/widgets.h"

namespace wendral::phone {

// The track's size in pixels for a font of the given line spacing: 42 x 24 at 18 px or less,
// 84 x 48 at 36 px or more, in proportion between.
struct TrackSize {
  int width = 42;
  int height = 24;
  bool operator==(const TrackSize&) const = default;
};
TrackSize toggle_track_size(int linespace);

struct ToggleSwitchOptions {
  std::string text{};      // the label
  std::string variable{};  // name of the owner's global boolean variable; the owner keeps it
  std::function<void()> command{};  // after each toggle made through invoke()
  std::string bg = "#101923";
  std::string fg = "#edf4fa";
  std::string accent = "#46c8f3";  // the on-track and the focus ring
  tk::FontSpec font{.family = "Segoe UI", .size = 10};
  std::string state = "normal";
};

class ToggleSwitch {
 public:
  ToggleSwitch(tk::Interp& interp, std::string path, ToggleSwitchOptions options);
  ~ToggleSwitch() { destroy(); }
  ToggleSwitch(const ToggleSwitch&) = delete;
  ToggleSwitch& operator=(const ToggleSwitch&) = delete;

  const tk::Canvas& canvas() const { return canvas_; }

  // Flips the variable (the slide starts inside that write) and runs the command. A disabled
  // switch does nothing and returns false.
  bool invoke();
  // Canvas options; a new -state redraws at once.
  void configure(const tk::Args& options);
  // Stops the slide, lets go of the variable and destroys the canvas; the variable lives on.
  void destroy();

  double position() const { return position_; }  // 0 = off (left), 1 = on (right)
  bool sliding() const { return job_.has_value(); }
  TrackSize track_size() const;
  // The picture the switch shows now.
  const tk::Photo* picture() const { return photo_ ? &*photo_ : nullptr; }

 private:
  bool disabled() const;
  bool value() const;
  bool alive() const;
  void release();
  void draw();
  void changed();
  void step();
  tk::Flow click();
  tk::Flow key();
  void focus_changed(bool focused);
  void render_picture(TrackSize track, bool disabled);

  tk::Interp* interp_;
  std::weak_ptr<const bool> interp_alive_;
  tk::Canvas canvas_;
  std::string variable_;
  std::function<void()> command_;
  std::string fg_;
  std::string accent_;
  std::string font_;  // the switch's own named font
  double position_ = 0.0;
  std::optional<tk::TimerId> job_;
  std::optional<tk::Photo> photo_;
  bool focused_ = false;
  bool destroyed_ = false;
  tk::ItemId label_ = 0;
  tk::ItemId image_ = 0;
  tk::ItemId focus_ = 0;
  // In an optional: a default-constructed VarTrace needs the binding's private slot type.
  std::optional<tk::VarTrace> trace_;
};

}  // namespace wendral::phone
