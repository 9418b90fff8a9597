// Compact, approximate shoe display for live and practice blackjack: six deck bars that fill in
// half-deck steps beside the shoe's short label; on narrow parents the bars hide and the text
// shortens. Never an exact card count. Tk thread only.
#pragma once

#include <optional>
#include <string>

#include "core/json_text.h"
#include "tk/widgets.h"

namespace wendral::casino {

class ShoeStatus {
 public:
  // A frame in `parent` (the caller places `frame()`) with the 56 x 22 bars and the label.
  ShoeStatus(const tk::Widget& parent, std::string_view bg, std::string_view fg,
             std::string_view accent);
  // Shows a shoe view (practice or live); null or empty: no shoe yet.
  void update_shoe(const core::Json& shoe);
  // Adapts to the frame's width (bound to its resizes).
  void layout();
  const tk::Widget& frame() const { return frame_; }
  bool exists() const { return frame_.exists(); }

 private:
  tk::Widget frame_;
  std::string accent_;
  std::optional<double> deck_key_;
  core::Json shoe_;
  tk::Canvas graphic_;
  tk::Widget label_;
};

}  // namespace wendral::casino
