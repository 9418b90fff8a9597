// The live blackjack table page: its rules (chips, status, title, draw key, seat places, name
// fitting) and the app's build_table, update_table and draw_table over them.
#include "casino/casino_table_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "casino/casino_blackjack.h"
#include "casino/casino_draw.h"
#include "casino/casino_online.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "phone/phone_text_size.h"
#include "core/unicode_text.h"
#include "tk/fonts.h"

namespace wendral::casino {

namespace {

using core::Json;

// Turns the table JSON into the live blackjack page. build_table creates the widgets and ends in
// update_table, which sends changed texts and states to Tk and ends in draw_table, which repaints
// the canvas when its draw key has changed. The table_view functions work out bets, texts and
// positions from their arguments alone, without touching the app. The methods share table_,
// table_widgets_, board_ and table_draw_key_; update_table and draw_table return early until
// build_table has filled in the widgets and the board.
constexpr auto member = &core::json_member_or_null;

// Anything but an array reads as an empty one, so callers can loop without checks. The fallback is
// static because a reference is returned; otherwise the result points into the object passed in,
// which must stay alive while it is used.
const Json& list(const Json& object, std::string_view key) {
  static const Json empty = Json::array();
  const Json& value = member(object, key);
  return value.is_array() ? value : empty;
}

// Only JSON whole numbers count: 5 gives 5, while 5.5, "5" and null give nothing. Callers pick
// their own fallback, such as 0, a default limit or skipping the seat.
std::optional<std::int64_t> integer(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return core::json_text_form(value);
}

// Only a null name becomes "Player"; an empty string stays empty, and table_status tests for that.
std::string name_of(const Json& seat) {
  const Json& name = member(seat, "name");
  return name.is_null() ? "Player" : text_of(name);
}

// Compares whole strings with case. Entries that are not strings are passed over, since
// get<std::string> would throw on them.
bool contains(const Json& items, std::string_view wanted) {
  return std::ranges::any_of(items, [&](const Json& item) {
    return item.is_string() && item.get<std::string>() == wanted;
  });
}

casino_blackjack::Hand cards_of(const Json& cards) {
  casino_blackjack::Hand hand;
  for (const Json& card : cards) hand.push_back(card.is_string() ? card.get<std::string>() : "??");
  return hand;
}

// The hand's best total; "?" for a card the rules cannot read.
std::string total_text(const casino_blackjack::Hand& cards) {
  // Catching the error here means a card that cannot be read costs only the total, not the rest of
  // the drawing.
  try {
    return std::to_string(casino_blackjack::hand_value(cards).total);
  } catch (const core::ValueError&) {
    return "?";
  }
}

std::string grouped(const Json& value) { return core::group_digits(integer(value).value_or(0)); }

}  // namespace

namespace table_view {

// Steps run in the order of the buttons, left to right. They are multiples of 10, so the rounding
// in chip_press does not change the size of a step.
std::array<ChipStep, 4> chip_steps(bool high_roller) {
  if (high_roller) {
    return {{{-5000, "-5k"}, {-1000, "-1k"}, {1000, "+1k"}, {5000, "+5k"}}};
  }
  return {{{-100, "-100"}, {-10, "-10"}, {10, "+10"}, {100, "+100"}}};
}

// The bet is free text from the entry. Empty or non-numeric text gives low, without the step.
// Otherwise the step is added, the sum is rounded down to tens and then held within the limits:
// "57" with +10 is 67 and gives "60"; "4950" with +100 and a high of 5000 gives "5000". The limits
// come after the rounding, so a low of 25 is returned as 25.
std::string chip_press(std::string_view bet, std::int64_t step, std::int64_t low,
                       std::int64_t high) {
  // Needs a name of its own because digits is a view into it.
  const std::string text = core::strip(bet);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A sign with nothing after it also ends here, as digits is then empty.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::to_string(low);
  }
  // Past any limit a bet can have, the clamp below decides alone.
  constexpr std::int64_t CAP = 1'000'000'000'000'000;
  std::int64_t value = 0;
  // Capping after each digit keeps a very long entry from overflowing: value never exceeds CAP,
  // and ten times CAP plus 9 still fits in 64 bits.
  for (const char c : digits) value = std::min(CAP, value * 10 + (c - '0'));
  if (negative) value = -value;
  const std::int64_t moved = value + step;
  std::int64_t tens = moved / 10;
  // Integer division drops toward zero, so a bet of 3 with step -10 gives -7 / 10 = 0; the
  // correction makes it -1, which stands for -10.
  if (moved % 10 < 0) --tens;  // toward minus infinity
  return std::to_string(std::max(low, std::min(high, tens * 10)));
}

// Below a width of 300 a high roller table gets a fixed short title, whatever its name; other
// tables show their name at any width.
std::string table_title(const Json& table, int width) {
  if (core::json_truthy(member(member(table, "rules"), "high_roller")) && width < 300) {
    return "HIGH ROLLER BJ";
  }
  const Json& name = member(table, "name");
  return core::upper(name.is_null() ? "Blackjack" : text_of(name));
}

// Returns a copy, so references taken from it by list or member last only as long as the caller's
// variable. A value that is not an object becomes {}, and lookups in it then find nothing.
Json you_of(const Json& table) {
  const Json& you = member(table, "you");
  return you.is_object() ? you : Json::object();
}

// The order of the tests is the priority. Busy comes first because the allowed actions in the
// table may still be those from before the action being sent.
std::string table_status(const Json& table, bool busy) {
  const Json you = you_of(table);
  const Json& allowed = list(you, "allowed_actions");
  if (busy) return "Sending your action\u2026";
  if (contains(allowed, "bet")) return "Place your bet";
  if (contains(allowed, "hit")) return "Your turn";
  if (member(table, "phase") == Json("results")) return "Round complete";
  const Json& current = member(table, "current_seat");
  for (const Json& seat : list(table, "seats")) {
    // The null test comes first; without it a seat with no number would match a table with no
    // current seat.
    if (!current.is_null() && core::json_equal(member(seat, "seat"), current)) {
      const std::string name = name_of(seat);
      // Cuts by code points, so a character of several bytes is not split. An empty name leaves
      // the loop and falls to the general texts below.
      if (!name.empty()) return core::cut_code_points(name, 24) + "\u2019s turn";
      break;
    }
  }
  if (core::json_truthy(member(you, "wager"))) return "Bet placed \u00b7 Waiting";
  return "Waiting for next round";
}

// While two keys are equal, draw_table leaves the board as it is, so a value newly drawn there
// needs a place in this array too. Of the player's own data only the seat counts, as it picks the
// seat marked as own; it is null when there is no such data.
Json draw_key(int width, int height, const Json& table) {
  const Json you = you_of(table);
  return Json::array({width, height, member(table, "dealer"), member(table, "seats"),
                      member(table, "results"), member(table, "current_seat"),
                      you.empty() ? Json() : member(you, "seat")});
}

// On a wide board the seats lie on an arc below the dealer, 30 degrees apart from left to right:
// seat 1 is at 165 degrees, seat 6 at 15. Canvas y grows downward, so the middle seats are lowest.
// Seat 1 on a board of 1000 by 600 lands near x 85, y 221.
Point seat_place(std::int64_t seat, double width, double height, bool wide, double dealer_size,
                 double card_size) {
  const double angle =
      (165.0 - 30.0 * static_cast<double>(seat - 1)) * std::numbers::pi / 180.0;
  // The narrow place is centred and ignores the seat number. The dealer's card size plus 66 is its
  // least y, which keeps it below the dealer's hand.
  Point place{width / 2, std::max(dealer_size + 66, 0.55 * height)};
  if (wide) {
    place = {width * (0.5 + 0.43 * std::cos(angle)), height * (0.28 + 0.34 * std::sin(angle))};
  }
  place.y = std::min(place.y, height - card_size - 49);
  return place;
}

// Stops at one code point even if that is still too wide, which is what ends the loop for a tiny
// limit.
std::string fit_name(std::string label, double limit, const Measure& measure) {
  while (measure(label) > limit && core::code_point_length(label) > 1) {
    // Takes off two code points and adds the ellipsis, so each pass is one shorter: "Walter"
    // becomes "Walt…", then "Wal…".
    label = core::cut_code_points(label, core::code_point_length(label) - 2) + "\u2026";
  }
  return label;
}

}  // namespace table_view

// ---- The page ---------------------------------------------------------------------------------

void OnlineCasinoApp::build_table() {
  // host_ and frame_ are used unchecked, so both must be set before this runs.
  tk::Interp& interp = host_->interp();
  const tk::Widget& frame = *frame_;
  const bool high_roller = core::json_truthy(member(member(table_, "rules"), "high_roller"));
  auto make = [&](tk::WidgetKind kind, const tk::Widget& parent, const tk::Args& options) {
    return tk::create_widget(interp, kind, child(parent), options);
  };

  const tk::Widget header = make(tk::WidgetKind::frame, frame, {"-bg", BG, "-padx", 8, "-pady", 4});
  tk::pack(header, {"-fill", "x"});
  const tk::Widget title_row = make(tk::WidgetKind::frame, header, {"-bg", BG});
  tk::pack(title_row, {"-fill", "x"});
  tk::pack(make(tk::WidgetKind::label, title_row,
                {"-text", table_view::table_title(table_, width_), "-fg", GOLD, "-bg", BG, "-font",
                 casino_font(interp, 12, true)}),
           {"-side", "left"});
  const tk::Widget leave = button(title_row, "Leave table", [this] { leave_table(); });
  leave.configure({"-padx", 4, "-pady", 3, "-font", casino_font(interp, 10, true)});
  tk::pack(leave, {"-side", "right"});
  const tk::Widget balance = balance_box(header);
  auto shoe = std::make_unique<ShoeStatus>(header, BG, MUTED, GOLD);
  tk::pack(shoe->frame(), {"-fill", "x"});
  // Created but not packed: update_table packs it while there is an error, so an empty message
  // takes no space.
  const tk::Widget error = make(tk::WidgetKind::label, header,
                                {"-bg", BG, "-fg", ERROR_TEXT, "-font", casino_font(interp, 10, false),
                                 "-justify", "left", "-anchor", "w", "-wraplength", width_ - 24});

  // Packed before the board, because the packer hands out space in order; the expanding canvas
  // then gets what the header and this panel leave.
  const tk::Widget panel =
      make(tk::WidgetKind::frame, frame, {"-bg", PANEL, "-padx", 8, "-pady", 6});
  tk::pack(panel, {"-side", "bottom", "-fill", "x"});
  const tk::Widget status_row = make(tk::WidgetKind::frame, panel, {"-bg", PANEL});
  tk::pack(status_row, {"-fill", "x"});
  const tk::Widget timer = make(tk::WidgetKind::label, status_row,
                                {"-text", "", "-bg", PANEL, "-fg", GOLD, "-font",
                                 casino_font(interp, 18, true), "-width", 3, "-anchor", "e"});
  tk::pack(timer, {"-side", "right"});
  const tk::Widget status = make(tk::WidgetKind::label, status_row,
                                 {"-bg", PANEL, "-fg", GOLD, "-font", casino_font(interp, 11, true),
                                  "-anchor", "w", "-justify", "left", "-wraplength", width_ - 76});
  tk::pack(status, {"-side", "left", "-fill", "x", "-expand", 1});

  const tk::Widget bet_row = make(tk::WidgetKind::frame, panel, {"-bg", PANEL});
  tk::pack(bet_row, {"-fill", "x", "-pady", 4});
  tk::pack(make(tk::WidgetKind::label, bet_row,
                {"-text", "Your bet:", "-fg", TEXT, "-bg", PANEL, "-font",
                 casino_font(interp, 11, true)}),
           {"-side", "left"});
  const tk::Widget entry = make(tk::WidgetKind::entry, bet_row,
                                {"-textvariable", bet_.name(), "-width", 8, "-bg", BG, "-fg", TEXT,
                                 "-insertbackground", TEXT, "-justify", "center", "-font",
                                 casino_font(interp, 12, false)});
  tk::pack(entry, {"-side", "right"});
  // Sends the same action as the Stand button does while it stands in for Bet.
  entry.bind("<Return>", [this] { action("bet"); });

  const tk::Widget chips = make(tk::WidgetKind::frame, panel, {"-bg", PANEL});
  tk::pack(chips, {"-fill", "x"});
  std::vector<tk::Widget> chip_buttons;
  for (const auto& [step, text] : table_view::chip_steps(high_roller)) {
    const tk::Widget chip = button(chips, text, [this, step] { press_chip(step); });
    chip.configure({"-pady", 3, "-font", casino_font(interp, 10, true)});
    tk::pack(chip, {"-side", "left", "-fill", "x", "-expand", 1, "-padx", 1});
    chip_buttons.push_back(chip);
  }

  const tk::Widget actions = make(tk::WidgetKind::frame, panel, {"-bg", PANEL});
  tk::pack(actions, {"-fill", "x", "-pady", std::vector<double>{5, 0}});
  std::vector<std::pair<std::string, tk::Widget>> controls;
  for (std::size_t column = 0; column < table_view::ACTIONS.size(); ++column) {
    const std::string name(table_view::ACTIONS[column]);
    const tk::Widget control =
        button(actions, core::title_case(name),
               [this, column] {
                 // The action is looked up at the click, not fixed when the button is made,
                 // because update_table turns Stand into Bet during betting.
                 if (table_widgets_) action(std::string(table_widgets_->effective[column]));
               },
               name == "stand");
    control.configure({"-padx", 2, "-pady", 7, "-font", casino_font(interp, 11, true)});
    tk::grid(control, {"-row", 0, "-column", static_cast<int>(column), "-sticky", "ew", "-padx", 1});
    interp.call({"grid", "columnconfigure", actions.path(), static_cast<int>(column), "-weight", 1,
                 "-uniform", "actions"});
    // A control's index here is also its grid column and its index in effective, so the order must
    // stay that of ACTIONS.
    controls.emplace_back(name, control);
  }

  // Asks for a single pixel so that the canvas does not push the page wider or taller; its real
  // size comes from fill and expand.
  const tk::Canvas board = tk::Canvas::create(
      interp, child(frame), {"-bg", BG, "-highlightthickness", 0, "-width", 1, "-height", 1});
  tk::pack(board, {"-fill", "both", "-expand", 1, "-padx", 5, "-pady", 4});
  board_ = board;
  // Members not named here start from their defaults, so the record of what was already sent to Tk
  // begins anew with the new widgets.
  table_widgets_ = table_view::TableWidgets{.leave = leave,
                                            .balance = balance,
                                            .shoe = std::move(shoe),
                                            .error = error,
                                            .timer = timer,
                                            .status = status,
                                            .bet_row = bet_row,
                                            .bet_entry = entry,
                                            .chips = chips,
                                            .chip_buttons = std::move(chip_buttons),
                                            .actions = actions,
                                            .controls = std::move(controls)};
  // The new canvas is empty, but the table may be the same as at the last drawing; a key left over
  // would then match and the board would stay blank.
  table_draw_key_.reset();
  // The canvas has no real size until Tk lays it out, so the first drawing usually comes from this
  // event, as does each one after a resize.
  board.bind("<Configure>", [this] { draw_table(); });
  update_table();
}

void OnlineCasinoApp::press_chip(std::int64_t step) {
  // Tests again what the button state already shows, since busy_ or table_ may have changed after
  // the last update_table.
  if (busy_ || !contains(list(table_view::you_of(table_), "allowed_actions"), "bet")) return;
  const auto [low, high] = blackjack_limits();
  // Changes only the text of the bet; nothing is sent until the bet action. Limits that are not
  // whole numbers fall back to 10 and 5000.
  bet_.set(table_view::chip_press(bet_.get(), step, integer(low).value_or(10),
                                  integer(high).value_or(5000)));
}

void OnlineCasinoApp::update_table() {
  if (!table_widgets_) return;
  table_view::TableWidgets& widgets = *table_widgets_;
  tk::Interp& interp = host_->interp();
  // Kept in a local because allowed and chips below are references into it.
  const Json you = table_view::you_of(table_);
  const Json& allowed = list(you, "allowed_actions");
  const bool betting = contains(allowed, "bet");
  auto state = [](bool enabled) -> std::string { return enabled ? "normal" : "disabled"; };
  // A refresh runs about once a second: only what changed reaches Tk.
  auto set = [&](const tk::Widget& widget, std::string_view option, std::string value) {
    // Remembers the last value sent for each widget and option. Options handled here must not be
    // configured elsewhere after the build, or the record goes stale and a needed change is
    // skipped. A new entry starts as "", so a first value of "" is not sent.
    std::string& shown = widgets.applied[widget.path() + " " + std::string(option)];
    if (shown == value) return;
    widget.configure({option, value});
    shown = std::move(value);
  };
  auto show_packed = [&](const tk::Widget& widget, bool wanted, const tk::Args& options) {
    // Asks Tk which manager holds the widget, so a row already in place is not packed again and
    // one already removed is not forgotten twice.
    const bool packed = interp.call({"winfo", "manager", widget.path()}).to_string() == "pack";
    if (wanted && !packed) {
      tk::pack(widget, options);
    } else if (!wanted && packed) {
      interp.call({"pack", "forget", widget.path()});
    }
  };

  const Json& shoe = member(table_, "shoe_info");
  // An empty shoe_shown forces the first update, even when the shoe data is null.
  if (!widgets.shoe_shown || !core::json_equal(*widgets.shoe_shown, shoe)) {
    widgets.shoe->update_shoe(shoe);
    widgets.shoe_shown = shoe;
  }
  // The chips held at the table take precedence; the account balance is shown only when there are
  // none in the data.
  const Json& chips = member(you, "chips");
  set(widgets.balance, "-text", chips.is_null() ? casino_balance_text(account_) : grouped(chips));
  const bool leaving = core::json_truthy(member(you, "leaving"));
  set(widgets.leave, "-text", leaving ? "Leaving\u2026" : "Leave table");
  set(widgets.leave, "-state", state(!busy_ && !leaving));
  set(widgets.error, "-text", phone::paths_kept_whole(widgets.error, error_));
  // Packing changes only when an error appears or goes away; a change of its text is handled by
  // set above. The -after option puts the label back below the shoe line.
  if (widgets.error_shown != !error_.empty()) {
    show_packed(widgets.error, !error_.empty(),
                {"-after", widgets.shoe->frame().path(), "-fill", "x", "-pady", 2});
    widgets.error_shown = !error_.empty();
  }
  set(widgets.status, "-text", table_view::table_status(table_, busy_));
  set(widgets.bet_entry, "-state", state(betting && !busy_));
  for (const tk::Widget& chip : widgets.chip_buttons) set(chip, "-state", state(betting && !busy_));
  // The rows come and go only when betting starts or ends. Without -before they would come back at
  // the bottom of the panel, under the action buttons.
  if (widgets.betting_shown != betting) {
    for (const tk::Widget* row : {&widgets.bet_row, &widgets.chips}) {
      show_packed(*row, betting, {"-before", widgets.actions.path(), "-fill", "x", "-pady", 3});
    }
  }
  for (std::size_t column = 0; column < widgets.controls.size(); ++column) {
    const auto& [name, control] = widgets.controls[column];
    const bool stand = name == "stand";
    // While betting, the Stand button acts as Bet: the other buttons leave the grid and it spans
    // four columns from column 0. Afterwards each returns to its own column with a span of 1.
    const std::string effective = stand && betting ? "bet" : name;
    set(control, "-text", core::title_case(effective));
    set(control, "-state", state(contains(allowed, effective) && !busy_));
    widgets.effective[column] = effective;
    if (widgets.betting_shown == betting) continue;
    if (betting && !stand) {
      interp.call({"grid", "remove", control.path()});
    } else {
      tk::grid(control, {"-row", 0, "-column", betting ? 0 : static_cast<int>(column),
                         "-columnspan", betting ? 4 : 1});
    }
  }
  // Set only after the loop, because both the rows and the buttons compare with the earlier value
  // to see whether the layout must change.
  widgets.betting_shown = betting;
  draw_table();
}

void OnlineCasinoApp::draw_table() {
  // board_ can outlast its widget, so the widget itself is asked whether it still exists.
  if (!board_ || !board_->exists()) return;
  tk::Interp& interp = host_->interp();
  const int width = tk::winfo(interp, "width", board_->path()).to_int();
  const int height = tk::winfo(interp, "height", board_->path()).to_int();
  // Returns before the key is stored, so the board is still drawn once it has a usable size.
  if (width < 20 || height < 20) return;
  Json key = table_view::draw_key(width, height, table_);
  if (table_draw_key_ && core::json_equal(*table_draw_key_, key)) return;
  table_draw_key_ = std::move(key);
  const tk::Canvas& board = *board_;
  // Everything is drawn afresh, and later items lie on top of earlier ones, so the felt has to
  // come first.
  board.delete_items("all");
  const CasinoView view{board, width_};
  const double w = width;
  const double h = height;

  const bool high_roller = core::json_truthy(member(member(table_, "rules"), "high_roller"));
  board.create_item(tk::ItemKind::oval, {8, 6, w - 8, h - 6},
                    {"-fill", high_roller ? VELVET : FELT, "-outline", "#947c45", "-width", 5,
                     "-tags", "table_felt"});
  board.create_item(tk::ItemKind::oval, {14, 12, w - 14, h - 12},
                    {"-outline", GOLD, "-width", 1, "-tags", "table_rail"});

  const Json& dealer_cards = list(member(table_, "dealer"), "cards");
  casino_blackjack::Hand shown;
  bool face_down = false;
  for (const Json& card : dealer_cards) {
    face_down = face_down || card.is_null();
    const bool blank = card.is_null() || (card.is_string() && card.get<std::string>().empty());
    shown.push_back(blank ? "??" : text_of(card));
  }
  // "?" stands for a hidden total and the dash for a dealer without cards, so an empty hand is not
  // shown as a number.
  const std::string dealer_total =
      face_down ? "?" : shown.empty() ? "\u2014" : total_text(cards_of(dealer_cards));
  // 22 percent of the height, held between 20 and 85: a height of 300 gives 66, while 500 would
  // give 110 and is cut to 85.
  const double dealer_size = std::max(20.0, std::min(85.0, 0.22 * h));
  draw_hand(view, w / 2, 32, shown, "Dealer \u00b7 " + dealer_total, 0.85 * w, dealer_size,
            face_down);

  const bool wide = width >= 600;
  const Json you = table_view::you_of(table_);
  // Null when the player has no seat; no seat is then marked as own, and a narrow board shows
  // none.
  const Json mine = you.empty() ? Json() : member(you, "seat");
  if (wide) {
    text(view, w / 2, 0.29 * h, "BLACKJACK PAYS 3:2",
         std::max(12, std::min(19, static_cast<int>(0.018 * w))), GOLD, 0.45 * w, {"table_rules"});
    text(view, w / 2, 0.29 * h + 22, "Dealer stands on soft 17", 11, "#8eb6a5", 0.45 * w,
         {"table_rules"});
  }
  // The width one seat may use for its name, stake and hands: 140 on a board 1000 wide, 252 on one
  // 300 wide, where a single seat has the board to itself.
  const double names = wide ? 0.14 * w : 0.84 * w;
  const double cards = wide ? std::max(20.0, std::min(78.0, 0.12 * h))
                            : std::max(20.0, std::min(64.0, 0.23 * h));
  const tk::Obj font = casino_font(interp, 11, true);
  // name_measure_, when set, replaces measuring with Tk. The lambda refers to locals, so it must
  // not be kept beyond this call.
  const table_view::Measure measure =
      name_measure_ ? name_measure_
                    : table_view::Measure([&interp, &font](const std::string& text) {
                        return tk::font_measure(interp, font, text);
                      });
  const Json& current = member(table_, "current_seat");
  const Json& results = list(table_, "results");

  for (const Json& seat : list(table_, "seats")) {
    const std::optional<std::int64_t> number = integer(member(seat, "seat"));
    if (!number) continue;  // the server always numbers its seats
    const bool own = !mine.is_null() && core::json_equal(member(seat, "seat"), mine);
    // A narrow board has one place for a seat, so the other players are left out.
    if (!wide && !own) continue;
    const auto [x, y] = table_view::seat_place(*number, w, h, wide, dealer_size, cards);
    const bool turn = !current.is_null() && core::json_equal(member(seat, "seat"), current);
    // The own-seat mark is added before fitting, so name and mark are measured together.
    const std::string label =
        table_view::fit_name(name_of(seat) + (own ? " \u00b7 You" : ""), names, measure);
    const double name_y = y + cards + 10;
    board.create_item(tk::ItemKind::text, {x, name_y},
                      {"-text", label, "-anchor", "n", "-font", font, "-fill",
                       turn ? std::string_view("#a7f0cf") : TEXT, "-tags",
                       std::vector<std::string>{"seat_name", "seat_name_" + std::to_string(*number)}});
    // With wallet_mode the line gives the seat's wager, otherwise its chips; an amount that is
    // missing reads as 0.
    const std::string stack = core::json_truthy(member(seat, "wallet_mode"))
                                  ? "Bet " + grouped(member(seat, "wager"))
                                  : grouped(member(seat, "chips")) + " coins";
    text(view, x, name_y + 22, stack, 10, "#a2c0b1", names, {"seat_wager"});
    if (turn) {
      // The underline is at most 90 wide and never wider than the seat. It sits between the name
      // and the stake line.
      const double half = std::min(45.0, names / 2);
      board.create_item(tk::ItemKind::line, {x - half, name_y + 16, x + half, name_y + 16},
                        {"-fill", "#83dfbd", "-width", 2, "-tags", "active_seat"});
    }
    const Json& hands = list(seat, "hands");
    if (hands.empty()) text(view, x, y + cards / 2, "Waiting for bet", 11, MUTED, names);
    const double count = static_cast<double>(hands.size());
    for (std::size_t i = 0; i < hands.size(); ++i) {
      const Json& hand = hands[i];
      // Spreads the hands evenly around the seat's centre. With names at 140, two hands lie 37.1
      // to either side, 74.2 apart, and each gets 67.2 of room, which leaves a gap of 7. A single
      // hand stays centred with the full width.
      const double hand_x = x + (static_cast<double>(i) - (count - 1) / 2) * 0.53 * names;
      const double room = count > 1 ? 0.48 * names : names;
      const casino_blackjack::Hand held = cards_of(list(hand, "cards"));
      draw_hand(view, hand_x, y, held, "Total " + total_text(held), room, cards);
      const Json& id = member(hand, "hand_id");
      // Results are matched by hand rather than seat, since a seat can hold several hands. A null
      // id matches nothing; otherwise a hand without an id would take the first result that also
      // lacks one.
      const auto found = std::ranges::find_if(results, [&](const Json& result) {
        return !id.is_null() && core::json_equal(member(result, "hand_id"), id);
      });
      if (found != results.end()) {
        // The badge is drawn after the hand so that it lies over the cards, and it is no wider
        // than the hand's room. An outcome that is not text becomes "", a missing profit 0.
        const Json& outcome = member(*found, "result");
        result_badge(view, hand_x, y + cards / 2, outcome.is_string() ? outcome.get<std::string>() : "",
                     integer(member(*found, "profit")).value_or(0), std::min(170.0, room),
                     std::min(48.0, cards));
      }
    }
  }
}

}  // namespace wendral::casino
