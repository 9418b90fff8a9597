/*
 * Fits hands and badges into an oval felt by plain ellipse arithmetic, drawing nothing. hands()
 * first gives each hand a lane from the positions it was handed, then narrows and moves the hand
 * inside the part of that lane the oval covers at its rows. badge() reuses the lane stored in the
 * hand, so it has to be given a hand that came out of hands(). The object holds just the oval's
 * middle and half axes and is never changed after construction.
 */
#include "casino/casino_felt.h"

#include <algorithm>
#include <cmath>

namespace wendral::casino {

namespace {

// Room kept inside the rim's middle line: half the rim's outline, the outline of what lies on
// the felt and the pixel its edge rounds out to, and one to spare.
constexpr double ROOM = 4;
// Room kept on either side of the line halfway between two lanes.
constexpr double GAP = 2;

// Half the oval's chord at `offset` from its middle along the semi-axis `along`, measured along
// the other semi-axis `other`.
double half_chord(double offset, double along, double other) {
  // The ellipse equation solved for the other axis: offset 60 along a semi-axis of 100, with the
  // other 50, gives 50 * sqrt(1 - 0.36) = 40. An offset past the end counts as the end and gives
  // 0, which also keeps the root's argument from going negative.
  const double ratio = std::min(1.0, offset / std::max(1.0, along));
  return std::max(0.0, other) * std::sqrt(1 - ratio * ratio);
}

}  // namespace

FeltEdge::FeltEdge(double width, double height)
    : middle_x_(width / 2),
      middle_y_(height / 2),
      half_width_((width - 2) / 2 - ROOM),
      half_height_((height - 6) / 2 - ROOM) {}

// A box from 63 to 237 on a 300 by 200 board has corners 87 from the middle. 87 / 145 = 0.6, so
// the oval reaches 93 * 0.8 = 74.4 up and the top is 25.6.
double FeltEdge::top_for(double left, double right) const { return middle_y_ - reach(left, right); }

double FeltEdge::bottom_for(double left, double right) const {
  return middle_y_ + reach(left, right);
}

FeltHands FeltEdge::hands(std::vector<HandPlace> hands) const {
  std::vector<Rows> rows;
  rows.reserve(hands.size());
  for (const HandPlace& hand : hands) {
    // The title belongs to the rows a hand takes up, so the lane and the oval are tested at the
    // title's top edge too.
    rows.push_back({hand.x, hand.top - hand.title_room, hand.top + hand.size});
  }
  const auto lane = lanes(rows);
  bool fit = true;
  for (std::size_t i = 0; i < hands.size(); ++i) {
    HandPlace& hand = hands[i];
    hand.lane_left = lane[i].first;
    hand.lane_right = lane[i].second;
    const auto [left, right] = lane_at(rows[i].top, rows[i].bottom, lane[i].first, lane[i].second);
    const double room = std::max(0.0, right - left);
    hand.available = std::min(hand.available, room);
    const double half =
        std::max(hand_width(hand.cards, hand.available, hand.size), hand.title_width) / 2;
    // The inner max keeps the bounds in the order std::clamp demands; a hand wider than its room
    // then starts at the left end of it.
    hand.x = std::clamp(hand.x, left + half, std::max(left + half, right - half));
    // Measuring with 0 available gives the tightest spread, 4 pixels a step: five cards 90 high
    // need 60.3 + 16 = 76.3.
    fit = fit && std::max(hand_width(hand.cards, 0, hand.size), hand.title_width) <= room;
  }
  return {std::move(hands), fit};
}

BadgeBox FeltEdge::badge(double width, double height, const HandPlace& hand) const {
  // A badge no taller than the cards cannot rise over the title above them.
  BadgeBox box{hand.x, hand.top + hand.size / 2, width, std::min(height, hand.size)};
  const auto [low, high] =
      lane_at(box.y - box.height / 2, box.y + box.height / 2, hand.lane_left, hand.lane_right);
  box.width = std::max(0.0, std::min(box.width, high - low));
  box.x = std::clamp(box.x, low + box.width / 2, std::max(low, high - box.width / 2));
  return box;
}

std::vector<std::pair<double, double>> FeltEdge::lanes(const std::vector<Rows>& rows) const {
  std::vector<std::pair<double, double>> lane(rows.size(), {0.0, 2 * middle_x_});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      // Rows that merely touch do not count as shared.
      const bool same_rows = rows[i].top < rows[j].bottom && rows[j].top < rows[i].bottom;
      if (std::abs(rows[i].x - rows[j].x) < 1 || !same_rows) {
        continue;
      }
      const double halfway = (rows[i].x + rows[j].x) / 2;
      const std::size_t left = rows[i].x < rows[j].x ? i : j;
      const std::size_t right = left == i ? j : i;
      // Hands at 80 and 200 meet at 140, so one lane ends at 138 and the other starts at 142. The
      // min and max keep the nearest neighbour's cut when there are several.
      lane[left].second = std::min(lane[left].second, halfway - GAP);
      lane[right].first = std::max(lane[right].first, halfway + GAP);
    }
  }
  return lane;
}

std::pair<double, double> FeltEdge::lane_at(double top, double bottom, double left,
                                            double right) const {
  // An oval narrows away from its middle row, so what fits at the farther of the two rows fits at
  // all rows between them.
  const double spread = across(std::max(std::abs(top - middle_y_), std::abs(bottom - middle_y_)));
  return {std::max(left, middle_x_ - spread), std::min(right, middle_x_ + spread)};
}

double FeltEdge::across(double offset) const {
  return half_chord(offset, half_height_, half_width_);
}

double FeltEdge::reach(double left, double right) const {
  return half_chord(std::max(std::abs(left - middle_x_), std::abs(right - middle_x_)), half_width_,
                    half_height_);
}

}  // namespace wendral::casino
