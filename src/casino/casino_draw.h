// The casino's palette and drawing helpers. Free functions over a small view (the canvas to draw
// on and the screen width), so the practice casino and the online casino's slot, roulette and
// table views draw alike. Tk thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casino/casino_blackjack.h"
#include "core/json_text.h"
#include "tk/widgets.h"

namespace wendral::casino {

inline constexpr std::string_view BG = "#101716";
inline constexpr std::string_view PANEL = "#1b2925";
inline constexpr std::string_view FELT = "#154e40";
inline constexpr std::string_view GOLD = "#d6b975";
inline constexpr std::string_view TEXT = "#f5f1e6";
inline constexpr std::string_view MUTED = "#a7b9ae";
inline constexpr std::string_view VELVET = "#652538";
inline constexpr std::string_view PRESSED = "#ead39b";
inline constexpr std::string_view TILE_OUTLINE = "#4d5947";
inline constexpr std::string_view ERROR_TEXT = "#ffab94";

// Suit letter and the symbol shown for it.
inline constexpr std::array<std::pair<char, std::string_view>, 4> SUITS = {
    {{'C', "\u2663"}, {'D', "\u2666"}, {'H', "\u2665"}, {'S', "\u2660"}}};

// Round clock lengths of the timed practice table, in seconds.
inline constexpr int BET_SECONDS = 15;
inline constexpr int TURN_SECONDS = 20;
inline constexpr int RESULT_SECONDS = 8;
inline constexpr int DEMO_SECONDS = 2;

// What the helpers read of the view that draws: its canvas and the phone screen's width.
struct CasinoView {
  tk::Canvas board;
  int width = 0;
};

// "Segoe UI" at `size` pixels.
tk::Obj casino_font(tk::Interp& interp, int size, bool bold);

// A label in the casino's style, not yet placed; wraps at max(120, view width - 28).
tk::Widget label(const CasinoView& view, const tk::Widget& parent, std::string_view text, int size,
                 std::string_view color = TEXT);
// A button in the casino's style (gold when primary), not yet placed.
tk::Widget button(const tk::Widget& parent, std::string_view text, std::function<void()> command,
                  bool primary = false);
// A bold centred text item on the board; wraps at `width` (when not 0) or the board's width - 28.
tk::ItemId text(const CasinoView& view, double x, double y, std::string_view content, int size,
                std::string_view color = TEXT, std::optional<double> width = std::nullopt,
                const std::vector<std::string>& tags = {});

struct TileOptions {
  std::function<void()> command;  // none: the tile does not react to the mouse
  double height = 90;
  double left = 1;
  std::optional<double> width;  // none: the board's width - 2
  std::string tag;              // empty: "tile_<y>"
};
// A card with a gold title and a muted detail line; all its items share one tag.
void tile(const CasinoView& view, double y, std::string_view title, std::string_view detail,
          const TileOptions& options = {});

// The width of `cards` cards of height `size` as draw_hand spreads them over `available`.
double hand_width(std::size_t cards, double available, double size);

// One titled hand centred on `x`, its cards' top at `y`, squeezed into `available`; `hidden`
// turns the second card face down.
void draw_hand(const CasinoView& view, double x, double y,
               const casino_blackjack::Hand& cards, std::string_view title, double available,
               double size, bool hidden = false);

// A framed outcome badge centred near (x, y): a hand's result, or with `dealer_hand` the house's
// net for the round (titled by the dealer's cards).
void result_badge(const CasinoView& view, double x, double y, std::string_view result,
                  std::int64_t profit, double width, double height,
                  const casino_blackjack::Hand* dealer_hand = nullptr,
                  std::string_view hand_label = "");

// "+1,500 CHIPS", "-20 CHIPS".
std::string signed_chips(std::int64_t profit);

// Whether `account`, the account record the live reads keep, was read: until then it is empty.
bool casino_account_read(const core::Json& account);
// The casino balance of that record as the pages show it: its whole coins grouped ("12,500"), 0
// for a record without them, and BALANCE_UNAVAILABLE while no record was read, so that no
// amount is claimed that was never read.
inline constexpr std::string_view BALANCE_UNAVAILABLE = "Balance unavailable";
std::string casino_balance_text(const core::Json& account);

}  // namespace wendral::casino
