/*
 * Draws tiles, hands of cards and result badges on the casino's canvas, and builds its labels,
 * buttons and chip texts. No state is kept between calls: what a helper needs comes from its
 * arguments and from the board's size at that moment. Canvas text goes through text(), apart from
 * the rank in a card's corner, which is not centred. Items are only added and tagged here, never
 * deleted, so a caller that draws again has to clear the board or the tags first. hand_width and
 * draw_hand share card_step, which keeps a measured hand and a drawn one equally wide.
 */
#include "casino/casino_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "casino/receipt_values.h"
#include "core/colour_contrast.h"
#include "core/numbers.h"
#include "tk/fonts.h"

namespace wendral::casino {

namespace {

// How far apart draw_hand sets the left edges of `n` cards `width` wide in `available`.
double card_step(double n, double width, double available) {
  // Cards stand at most 7 pixels apart and overlap once `available` is short. With a width of 67
  // and 300 available, three cards get min(74, 116.5) = 74, while six get 233 / 5 = 46.6 and fill
  // the 300 exactly. The floor of 4 keeps every card's edge in sight, so a hand can come out wider
  // than `available`. The inner max spares a single card the division by zero.
  return std::min(width + 7, std::max(4.0, (available - width) / std::max(1.0, n - 1)));
}

// Tk reports 1 for a widget not laid out yet, so sizes taken from the board mean something only
// once it is on screen.
double board_width(const tk::Canvas& board) {
  return static_cast<double>(tk::winfo(board.interp(), "width", board.path()).to_int());
}

double board_height(const tk::Canvas& board) {
  return static_cast<double>(tk::winfo(board.interp(), "height", board.path()).to_int());
}

// The largest size from `largest` down to 6 pixels at which `line`, bold, is at most `room` wide
// and a line of it at most `line_room` high.
int fitting_size(tk::Interp& interp, std::string_view line, int largest, double room,
                 double line_room) {
  int size = std::max(6, largest);
  // The loop stops at 6 without measuring there, so a line can still be too wide or too high at
  // the size returned.
  for (; size > 6; --size) {
    const tk::Obj font = casino_font(interp, size, true);
    if (tk::font_measure(interp, font, line) <= room &&
        tk::font_linespace(interp, font) <= line_room) {
      break;
    }
  }
  return size;
}

std::string_view suit_symbol(char suit) {
  for (const auto& [letter, symbol] : SUITS) {
    if (letter == suit) return symbol;
  }
  // Reached for any letter not in SUITS, including the '?' that draw_hand passes for an empty
  // card.
  throw std::invalid_argument("card without a suit");
}

}  // namespace

tk::Obj casino_font(tk::Interp& interp, int size, bool bold) {
  // Tk reads a negative font size as pixels and a positive one as points, hence the minus.
  return tk::font_value(interp, tk::FontSpec{"Segoe UI", -size, bold});
}

bool casino_account_read(const core::Json& account) {
  return account.is_object() && !account.empty();
}

std::string casino_balance_text(const core::Json& account) {
  if (!casino_account_read(account)) return std::string(BALANCE_UNAVAILABLE);
  return core::group_digits(
      receipt_values::integer(receipt_values::member(account, "balance")).value_or(0));
}

std::string signed_chips(std::int64_t profit) {
  const std::string digits = core::group_digits(profit < 0 ? -profit : profit);
  // Zero counts as a gain here and reads "+0 CHIPS"; result_badge replaces that text for a push.
  return (profit < 0 ? "-" : "+") + digits + " CHIPS";
}

tk::Widget label(const CasinoView& view, const tk::Widget& parent, std::string_view content,
                 int size, std::string_view color) {
  tk::Interp& interp = parent.interp();
  const std::string path = child_path(parent, "l");
  return tk::create_widget(interp, tk::WidgetKind::label, path,
                           {"-text", content, "-fg", color, "-bg", parent.cget("-background"),
                            "-anchor", "w", "-justify", "left", "-wraplength",
                            std::max(120, view.width - 28), "-font",
                            casino_font(interp, size, false)});
}

tk::Widget button(const tk::Widget& parent, std::string_view content,
                  std::function<void()> command, bool primary) {
  tk::Interp& interp = parent.interp();
  const std::string path = child_path(parent, "b");
  tk::Widget widget = tk::create_widget(
      interp, tk::WidgetKind::button, path,
      {"-text", content, "-bg", primary ? GOLD : PANEL, "-fg", primary ? BG : TEXT, "-bd", 0,
       "-relief", "flat", "-padx", 6, "-pady", 8, "-activebackground", PRESSED,
       "-activeforeground", BG, "-cursor", "hand2", "-font", casino_font(interp, 12, true),
       "-highlightthickness", 0});
  // The disabled text colour is worked out from the same background and text pair as the button's
  // own, so a change to one pair has to be made in both places.
  widget.configure({"-disabledforeground",
                    primary ? core::disabled_label(GOLD, BG) : core::disabled_label(PANEL, TEXT)});
  // An empty command is accepted: the button then does nothing when clicked, where calling an
  // empty std::function would throw.
  widget.set_callback("-command", [command = std::move(command)] {
    if (command) command();
  });
  return widget;
}

tk::ItemId text(const CasinoView& view, double x, double y, std::string_view content, int size,
                std::string_view color, std::optional<double> width,
                const std::vector<std::string>& tags) {
  // A width of 0 counts as none given, since Tk takes 0 as "do not wrap". The fallback is never
  // under 90, even on a tiny board.
  const double wrap = width && *width != 0 ? *width : std::max(90.0, board_width(view.board) - 28);
  tk::Args options = {"-text", content, "-fill", color, "-font",
                      casino_font(view.board.interp(), size, true), "-width", wrap};
  if (!tags.empty()) {
    options.push_back("-tags");
    options.push_back(tags);
  }
  return view.board.create_item(tk::ItemKind::text, {x, y}, options);
}

void tile(const CasinoView& view, double y, std::string_view title, std::string_view detail,
          const TileOptions& options) {
  const double width = options.width ? *options.width : board_width(view.board) - 2;
  std::string tag = options.tag;
  // Tiles without a tag of their own are told apart by y alone. Two of them side by side at one y
  // would share the tag and with it the mouse bindings, so such tiles need tags from the caller.
  if (tag.empty()) {
    // A whole y is written as an integer ("tile_4"), any other in its shortest form.
    const bool whole = std::trunc(y) == y && std::abs(y) < 9.0e15;
    tag = "tile_" +
          core::json_text_form(whole ? core::Json(static_cast<std::int64_t>(y)) : core::Json(y));
  }
  const double left = options.left;
  const double height = options.height;
  view.board.create_item(tk::ItemKind::rectangle, {left, y, left + width, y + height},
                         {"-fill", PANEL, "-outline", TILE_OUTLINE, "-tags", tag});
  // A quarter of the height within 12 to 19: the default height of 90 gives 22 and is cut to 19, a
  // height of 60 gives 15.
  const int title_size = std::clamp(static_cast<int>(0.25 * height), 12, 19);
  text(view, left + width / 2, y + 0.3 * height, title, title_size, GOLD, width - 16, {tag});
  text(view, left + width / 2, y + 0.72 * height, detail, 11, MUTED, width - 16, {tag});
  if (options.command) {
    // The handlers run long after this call has returned, so they hold their own copy of the
    // canvas and not the reference to the view.
    tk::Canvas board = view.board;
    // Binding the tag and not one item lets a click on either text count as a click on the tile.
    view.board.bind_item(tag, "<Button-1>", [command = options.command] {
      command();
      return tk::Flow::stop;
    });
    view.board.bind_item(tag, "<Enter>", [board] { board.configure({"-cursor", "hand2"}); });
    view.board.bind_item(tag, "<Leave>", [board] { board.configure({"-cursor", ""}); });
  }
}

// Repeats draw_hand's card width (0.67 of the height) and its step, so the two must change
// together. Five cards 90 high in 200: 60.3 wide each, steps of 34.925, 200 in all.
double hand_width(std::size_t cards, double available, double size) {
  if (cards == 0) return 0;
  const double n = static_cast<double>(cards);
  const double cw = size * 0.67;
  return cw + card_step(n, cw, available) * (n - 1);
}

void draw_hand(const CasinoView& view, double x, double y, const casino_blackjack::Hand& cards,
               std::string_view title, double available, double size, bool hidden) {
  text(view, x, y - 15, title, 12, GOLD, available);
  if (cards.empty()) {
    text(view, x, y + size / 2, "Place your bet", 11, MUTED, available);
    return;
  }
  const double n = static_cast<double>(cards.size());
  const double cw = size * 0.67;
  const double step = card_step(n, cw, available);
  // Half the spread hand lies on either side of x. Two cards 100 high with 200 available are 67
  // wide and 74 apart, so they start at x - 70.5 and x + 3.5 and end at x + 70.5.
  const double left = x - (cw + step * (n - 1)) / 2;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const double px = left + static_cast<double>(i) * step;
    // Only the second card can be face down; the rest of the hand is drawn openly even when
    // `hidden` is set.
    const bool back = hidden && i == 1;
    const std::string tag = back ? "hole_card" : "playing_card";
    view.board.create_item(tk::ItemKind::rectangle, {px, y, px + cw, y + size},
                           {"-width", 1, "-fill", back ? "#203c47" : "#f4eee0", "-outline",
                            back ? GOLD : std::string_view("#ded3b7"), "-tags", tag});
    if (back) {
      text(view, px + cw / 2, y + size / 2, "\u25c6", std::max(14, static_cast<int>(size * 0.35)),
           GOLD, cw, {tag});
      // Leaving here keeps the hidden card's rank and suit off the canvas altogether.
      continue;
    }
    const std::string& card = cards[i];
    // The last character is the suit and all before it the rank, so "10H" splits into "10" and
    // 'H'.
    const char suit = card.empty() ? '?' : card.back();
    const std::string_view color = suit == 'H' || suit == 'D' ? "#b93843" : "#152c2a";
    // The rank sits in the top left corner because later cards are stacked over earlier ones: in a
    // tight hand the left strip is what stays visible.
    view.board.create_item(
        tk::ItemKind::text, {px + 5, y + 5},
        {"-anchor", "nw", "-text", card.substr(0, card.size() - 1), "-fill", color, "-font",
         casino_font(view.board.interp(), std::max(10, static_cast<int>(size * 0.23)), true),
         "-tags", tag});
    text(view, px + cw / 2, y + size * 0.65, suit_symbol(suit),
         std::max(14, static_cast<int>(size * 0.36)), color, cw, {tag});
  }
}

void result_badge(const CasinoView& view, double x, double y, std::string_view result,
                  std::int64_t profit, double width, double height,
                  const casino_blackjack::Hand* dealer_hand, std::string_view hand_label) {
  std::string title;
  if (dealer_hand) {
    // A dealer hand makes `result` irrelevant: the title comes from the cards, and the profit only
    // sets the colour and the amount.
    title = casino_blackjack::hand_value(*dealer_hand).total > 21 ? "DEALER BUST"
            : casino_blackjack::blackjack(*dealer_hand)         ? "DEALER BLACKJACK"
                                                                 : "HOUSE NET";
  } else {
    title = result.starts_with("Blackjack") ? "BLACKJACK"
            : result == "Bust"              ? "BUST"
            : profit == 0                   ? "PUSH"
            : profit > 0                    ? "WIN"
                                            : "LOSS";
  }
  if (!hand_label.empty()) title = std::string(hand_label) + " " + title;
  // The colour follows the sign of the profit and not the title, so "DEALER BUST" over a net loss
  // still gets the loss colour.
  const std::string_view color = profit > 0 ? "#9be0b5" : profit < 0 ? ERROR_TEXT : GOLD;
  const double canvas_height = board_height(view.board);
  // At most 0.43 of the board, but that cap never drops below 30: a board 200 high allows 86, one
  // 50 high allows 30 and not 21.5.
  height = std::min(height, std::max(30.0, 0.43 * canvas_height));
  // Keeps the frame 2 pixels inside the board. With a board of 200 and a badge of 86, a y of 190
  // becomes 155. On a board too low for both margins the outer max wins and the top edge stays in
  // view.
  y = std::max(height / 2 + 2, std::min(canvas_height - height / 2 - 2, y));
  const std::string tag = dealer_hand ? "result_dealer" : "result_badge";
  view.board.create_item(tk::ItemKind::rectangle,
                         {x - width / 2, y - height / 2, x + width / 2, y + height / 2},
                         {"-fill", "#102a24", "-outline", color, "-width", 2, "-tags", tag});
  // Both lines shrink with a narrow or low badge, so neither wraps past its frame nor reaches
  // the other (their middles lie 0.42 of the height apart, 0.31 and 0.27 of it from the edges);
  // a push reads "BET RETURNED" where that fits at the smallest size of the line.
  tk::Interp& interp = view.board.interp();
  // Never 0, because text() would take that as no width given and wrap at the board's width.
  const double room = std::max(1.0, width - 8);
  const double line_room = 0.42 * height;
  text(view, x, y - height * 0.19, title,
       fitting_size(interp, title, std::max(11, std::min(21, static_cast<int>(height * 0.3))), room,
                    line_room),
       color, room, {tag});
  constexpr int AMOUNT_SMALLEST = 10;
  std::string amount = signed_chips(profit);
  // A push of a player's hand has its own wording. The house's net of 0 keeps "+0 CHIPS".
  if (profit == 0 && !dealer_hand) {
    const std::string returned = "0 \u00b7 BET RETURNED";
    const bool fits = tk::font_measure(interp, casino_font(interp, AMOUNT_SMALLEST, true),
                                       returned) <= room;
    amount = fits ? returned : "0 CHIPS";
  }
  text(view, x, y + height * 0.23, amount,
       fitting_size(interp, amount,
                    std::max(AMOUNT_SMALLEST, std::min(19, static_cast<int>(height * 0.26))), room,
                    line_room),
       TEXT, room, {tag});
}

}  // namespace wendral::casino
