// The compact shoe meter of a blackjack table: a small gauge of the decks left and the shoe's
// short label. Tk thread only.
#pragma once

#include <string>

#include "core/json_text.h"
#include "tk/widgets.h"

namespace wendral::casino {

class ShoeStatus {
 public:
  // A frame in `parent` holding a 56 x 22 meter and a label; the caller packs `frame()`.
  ShoeStatus(const tk::Widget& parent, std::string_view bg, std::string_view fg,
             std::string_view accent);
  // Shows a shoe view (practice or live); null shows a full six-deck shoe.
  void update_shoe(const core::Json& shoe);
  const tk::Widget& frame() const { return frame_; }
  bool exists() const { return frame_.exists(); }

 private:
  tk::Widget frame_;
  tk::Canvas meter_;
  tk::Widget label_;
  std::string accent_;
  std::string fg_;
  std::string shown_;
};

}  // namespace wendral::casino
