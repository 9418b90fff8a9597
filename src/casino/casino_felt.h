// Where the practice table's hands and result badges lie on its felt, the oval drawn inside the
// board with a 2-pixel gold rim. Geometry only: the callers measure their texts.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "casino/casino_draw.h"

namespace wendral::casino {

// Where a badge is drawn: its centre and size.
struct BadgeBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A hand on the felt: its cards' middle, their top and height, the width they may spread over,
// how many there are, the room its title takes (its width, and how far it reaches above the
// cards), and its lane across the board.
struct HandPlace {
  double x = 0;
  double top = 0;
  double size = 0;
  double available = 0;
  std::size_t cards = 0;
  double title_width = 0;
  double title_room = 0;
  double lane_left = 0;
  double lane_right = 0;
};

// The hands of a table moved onto its felt, and whether each of them lies on it whole.
struct FeltHands {
  std::vector<HandPlace> hands;
  bool fit = true;
};

// The felt's inner edge, less its rim and a little room. Each hand keeps to its lane: the board
// across, cut halfway to every other hand on its rows, so that no two hands, and no two badges
// over them, cover each other.
class FeltEdge {
 public:
  FeltEdge(double width, double height);

  // The highest top, and the lowest bottom, of a box from `left` to `right`.
  double top_for(double left, double right) const;
  double bottom_for(double left, double right) const;

  // Each hand with its lane, moved in and its cards closed up as far as the felt there must have
  // them at its rows. `fit` is false where a hand closed up, or its title, is still wider.
  FeltHands hands(std::vector<HandPlace> hands) const;

  // A badge `width` by `height` over the cards of `hand` (placed by `hands`), leaving its title
  // in sight: centred on the cards and no taller than they are, in the hand's lane, as wide as
  // asked where the felt holds that, else as wide as the felt is at its farther row.
  BadgeBox badge(double width, double height, const HandPlace& hand) const;

 private:
  struct Rows {
    double x, top, bottom;
  };
  // The lane of each of `rows`, from the board's left edge to its right one, cut halfway to every
  // other one on the same rows in another column.
  std::vector<std::pair<double, double>> lanes(const std::vector<Rows>& rows) const;
  // The part of the lane from `left` to `right` that the felt holds at every row from `top` to
  // `bottom`.
  std::pair<double, double> lane_at(double top, double bottom, double left, double right) const;
  // How far from the middle column the felt reaches at `offset` from the middle row.
  double across(double offset) const;
  double reach(double left, double right) const;

  double middle_x_, middle_y_, half_width_, half_height_;
};

}  // namespace wendral::casino
