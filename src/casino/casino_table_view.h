// The live blackjack table page of the online casino: the rules behind its controls (chip steps,
// status line, title) and its drawing (draw key, seat places, name fitting). The page itself is
// built, refreshed and painted by OnlineCasinoApp::build_table, update_table and draw_table
// (casino_table_view.cpp). Tk thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casino/shoe_status_view.h"
#include "core/json_text.h"
#include "tk/widgets.h"

namespace wendral::casino::table_view {

// The actions of the four action buttons, left to right.
inline constexpr std::array<std::string_view, 4> ACTIONS = {"hit", "stand", "double", "split"};

struct ChipStep {
  std::int64_t step;
  std::string label;
};
// The four chip buttons of a table, left to right: ±5k/±1k at high-roller tables, else ±100/±10.
std::array<ChipStep, 4> chip_steps(bool high_roller);

// The bet text after a chip press of `step` within [low, high]: an integer text (blanks and a
// sign allowed) moves by the step and floors to a multiple of 10; anything else becomes `low`.
std::string chip_press(std::string_view bet, std::int64_t step, std::int64_t low,
                       std::int64_t high);

// The page title: "HIGH ROLLER BJ" on a narrow high-roller table, else the table's name in capitals.
std::string table_title(const core::Json& table, int width);

// The status line for a table record.
std::string table_status(const core::Json& table, bool busy);

// The record's "you", or an empty object.
core::Json you_of(const core::Json& table);

// What a drawing of the board depends on.
core::Json draw_key(int width, int height, const core::Json& table);

struct Point {
  double x;
  double y;
};
// The centre of the top edge of a seat's cards: on the arc when wide, else centred; pulled up so
// the name and stack line stay on the board.
Point seat_place(std::int64_t seat, double width, double height, bool wide, double dealer_size,
                 double card_size);

// Width of a text in the names' font, in pixels.
using Measure = std::function<int(const std::string& text)>;
// Drops two characters and adds "…" per pass while the label is wider than `limit` and longer
// than one character.
std::string fit_name(std::string label, double limit, const Measure& measure);

// The widgets of a mounted table page.
struct TableWidgets {
  tk::Widget leave;
  tk::Widget balance;
  std::unique_ptr<ShoeStatus> shoe;  // its resize binding holds its address
  tk::Widget error;
  tk::Widget timer;
  tk::Widget status;
  tk::Widget bet_row;
  tk::Widget bet_entry;
  tk::Widget chips;
  std::vector<tk::Widget> chip_buttons;
  tk::Widget actions;
  std::vector<std::pair<std::string, tk::Widget>> controls;  // hit, stand, double, split
  // What each action button sends now ("bet" for the stand button while bets are open).
  std::array<std::string, 4> effective{"hit", "stand", "double", "split"};
  // What the last refresh gave Tk: option values by "<path> <option>", the shoe, the packing.
  std::map<std::string, std::string> applied{};
  std::optional<core::Json> shoe_shown{};
  std::optional<bool> error_shown{};
  std::optional<bool> betting_shown{};
};

}  // namespace wendral::casino::table_view
