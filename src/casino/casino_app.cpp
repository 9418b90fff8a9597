/*
 * Runs the blackjack screen inside the phone canvas, from the lobby through the table list to the
 * table, plus a practice account page. Button and timer callbacks change the game, the round timer
 * or the current page; refresh then updates the widgets of the built page, while open_page asks
 * the host to render so that show can build another. Both canvas pages remember a key of what they
 * last drew and skip drawing when it is unchanged. At the timed table a polling timer moves the
 * round on, and a leave requested during a hand waits until that hand is over.
 */
#include "casino/casino_app.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "casino/casino_felt.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "tk/fonts.h"
#include "tk/interp.h"

namespace wendral::casino {

namespace {

using casino_blackjack::BlackjackTable;

// The page names open_page accepts; it refuses others before changing anything.
constexpr std::array<std::string_view, 4> PAGES = {"lobby", "tables", "table", "account"};
// The order here is also the column order of the table buttons, and the captions come from these
// names. After a turn has run out, action refuses exactly these names, so an entry added here gets
// a button and that refusal as well.
constexpr std::array<std::string_view, 4> TURN_ACTIONS = {"hit", "stand", "double", "split"};

// Text made up only of whitespace comes back empty, which also keeps the substr below from running
// on npos.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// Zero counts as a gain and gets a plus sign. The value is made positive before grouping, so the
// sign comes from the prefix alone.
std::string signed_grouped(std::int64_t value) {
  return (value < 0 ? "-" : "+") + core::group_digits(value < 0 ? -value : value);
}

// Indexed by guest seat. The length also caps how many guests the table draws and how many guest
// badges it looks for; refresh spells the same names out separately for its turn message, so the
// two must agree.
constexpr std::array<std::string_view, 2> GUEST_NAMES = {"Mara", "Jax"};

std::string total(const casino_blackjack::Hand& hand) {
  return std::to_string(casino_blackjack::hand_value(hand).total);
}

// A hand the table shows: whose it is (the dealer's, demo seat `index`'s or the player's hand
// `index`), its cards and title, and where it lies.
struct Seat {
  // Owner and index together identify a hand, and the index restarts at 0 for each owner. The
  // result badges find their hand by this pair.
  enum class Owner { dealer, guest, player };
  Owner owner = Owner::dealer;
  std::size_t index = 0;
  // Points into the game's own hands, so a Seat is valid only while the game is neither changed
  // nor replaced. draw_table builds and uses its seats within one call.
  const casino_blackjack::Hand* cards = nullptr;
  std::string title;
  // True for the dealer alone, while the player or the guests are still to act; passed on to
  // draw_hand.
  bool hidden = false;
  // Left empty by table_seats and filled in by table_layout.
  HandPlace place;
};

// The hands the table shows, the dealer's first, with their titles; not yet placed.
std::vector<Seat> table_seats(const BlackjackTable& game, bool expanded, bool sitting_out) {
  using Owner = Seat::Owner;
  std::vector<Seat> seats;
  // While this holds, the title withholds the dealer's total too, since the number would give the
  // hidden card away. From the dealer's own turn on, the total is shown.
  const bool hidden = game.phase == "player" || game.phase == "guests";
  std::string dealer_title = "Dealer";
  if (hidden) {
    dealer_title = "Dealer \u00b7 ?";
  } else if (!game.dealer.empty()) {
    dealer_title += " \u00b7 " + total(game.dealer);
  }
  // The dealer has to be the first entry: table_layout takes the front seat as the dealer's and
  // treats the rest as the bottom rows.
  seats.push_back({Owner::dealer, 0, &game.dealer, dealer_title, hidden, {}});
  const auto guest = [&](std::size_t i, std::string title) {
    seats.push_back({Owner::guest, i, &game.guests[i], std::move(title), false, {}});
  };
  // Every guest index below stays under this count, so it is valid for both the game's guests and
  // the names.
  const std::size_t guests = std::min<std::size_t>(game.guests.size(), GUEST_NAMES.size());
  // The unfolded board shows the guests even before cards are dealt, hence the check for an empty
  // hand before a total is added.
  if (expanded) {
    for (std::size_t i = 0; i < guests; ++i) {
      std::string title = std::string(GUEST_NAMES[i]) + " \u00b7 DEMO";
      if (!game.guests[i].empty()) title += " \u00b7 " + total(game.guests[i]);
      guest(i, std::move(title));
    }
  } else if (sitting_out && game.phase == "settled") {
    // Folded, there is room for the guests only when the player sits out. Once the round is
    // settled both appear side by side, so each can carry its result badge.
    for (std::size_t i = 0; i < guests; ++i) {
      guest(i, std::string(GUEST_NAMES[i]) + " \u00b7 " + total(game.guests[i]));
    }
  } else if (sitting_out && guests > 0) {
    // Before settlement the folded board shows one guest, the one whose turn it is. The clamp
    // keeps the last guest on show if the turn counter has gone past the end: with two guests, a
    // turn of 2 gives index 1.
    const std::size_t i = std::min(game.guest_turn, guests - 1);
    guest(i, std::string(GUEST_NAMES[i]) + " \u00b7 DEMO \u00b7 " + total(game.guests[i]));
  }
  // A split round shows each of the player's hands as its own seat, numbered from 1, and marks the
  // active one only while the player is still to act.
  if (game.split_round) {
    for (std::size_t i = 0; i < game.player_hands.size(); ++i) {
      const auto& hand = game.player_hands[i];
      std::string title = i == game.active_hand && game.phase == "player" ? "\u25b6 " : "";
      title += "H" + std::to_string(i + 1) + " \u00b7 " + total(hand);
      seats.push_back({Owner::player, i, &hand, std::move(title), false, {}});
    }
  } else if (!sitting_out) {
    // A player who sits out gets no seat at all, so a badge for the player finds nothing to cover
    // in that round.
    std::string title = "You";
    if (!game.player().empty()) title += " \u00b7 " + total(game.player());
    seats.push_back({Owner::player, 0, &game.player(), std::move(title), false, {}});
  }
  return seats;
}

// Where the practice table's hands go on a board `W` by `H`: the card height, the footer's
// middle, and every hand on the felt, the dealer's first.
struct TableLayout {
  double size = 0;
  double footer_y = 0;
  std::vector<Seat> seats;
};

// The smallest cards the table shrinks to where larger ones do not fit the felt.
constexpr double SMALLEST_CARD = 24;

// Measures the titles once, then tries card sizes from the largest downwards until the felt
// accepts every hand. The seats returned still point into the game.
TableLayout table_layout(tk::Interp& interp, const BlackjackTable& game, double W, double H,
                         bool expanded, bool sitting_out, std::string_view footer) {
  const FeltEdge felt(W, H);
  const tk::Obj title_font = casino_font(interp, 12, true);
  const double title_line = tk::font_linespace(interp, title_font);
  std::vector<Seat> seats = table_seats(game, expanded, sitting_out);
  // Titles do not change with the card size, so they are measured before the search instead of on
  // each pass.
  for (Seat& seat : seats) {
    seat.place.cards = seat.cards->size();
    seat.place.title_width = tk::font_measure(interp, title_font, seat.title);
    // The room needed above the cards: 15 pixels plus half a title line, the same offset used
    // below when the dealer's hand is moved down.
    seat.place.title_room = 15 + title_line / 2;
  }
  // Unfolded, the footer rises as far as it must to lie on the felt, and the player's cards end
  // above it however wide the board is.
  double footer_y = H - 12;
  // Folded, two rows of cards share the height left after 52 pixels, held between 24 and 64. A
  // board 140 high starts at (140 - 52) / 2 = 44, and one 80 high gives 14 and so starts at 24.
  double largest = std::min(64.0, std::max(SMALLEST_CARD, (H - 52) / 2));
  if (expanded) {
    const tk::Obj footer_font = casino_font(interp, 10, true);
    const double footer_half = tk::font_measure(interp, footer_font, footer) / 2.0;
    const double footer_line = tk::font_linespace(interp, footer_font);
    // The felt is an oval, so a wider footer has to sit higher. Half a line is taken off because
    // footer_y is the middle of the text.
    footer_y = std::min(
        footer_y, felt.bottom_for(W / 2 - footer_half, W / 2 + footer_half) - footer_line / 2);
    // The player's cards start at 0.74 of the height and must end 4 pixels above the footer's
    // upper edge. With H 600, the footer at 560 and a line of 16, that leaves 560 - 8 - 4 - 444 =
    // 104, which is below both 0.23 * 600 = 138 and the cap of 110.
    largest = std::min(
        110.0, std::max(30.0, std::min(0.23 * H, footer_y - footer_line / 2 - 4 - 0.74 * H)));
  }
  // The left and right ends of a hand's cards at its current size and lane. It reads x, size and
  // available, so place must set those before calling it.
  const auto span = [](const HandPlace& hand) {
    const double half = hand_width(hand.cards, hand.available, hand.size) / 2;
    return std::pair{hand.x - half, hand.x + half};
  };
  // The hands for cards `S` high. Unfolded, each row lies at its share of the board. Folded,
  // the dealer's hand comes down, and the bottom row goes up, as far as their titles and cards
  // need to lie on the felt, clear of its rim; the bottom row's title stays below the dealer's
  // cards.
  const auto place = [&](double S) {
    // The number of hands besides the dealer's; folded, they all share the bottom row.
    const std::size_t row = seats.size() - 1;
    for (Seat& seat : seats) {
      HandPlace& hand = seat.place;
      const double i = static_cast<double>(seat.index);
      hand.size = S;
      if (seat.owner == Seat::Owner::dealer) {
        // Rebuilds the whole place, carrying over the measured card count and title sizes. This
        // also puts top back to its starting value on each pass; otherwise the push downwards made
        // for larger cards would stay in force for smaller ones.
        hand = {W / 2, expanded ? 0.12 * H + 10 : 22, S, 0.8 * W, hand.cards, hand.title_width,
                hand.title_room};
      } else if (!expanded) {
        // Two hands sit at a quarter and three quarters of the width. On a board 400 wide the
        // centres are 100 and 300 and the lanes 172 wide, so they span 14 to 186 and 214 to 386
        // without touching. A single hand takes the middle and a wider lane.
        hand.x = row > 1 ? (0.25 + 0.5 * i) * W : W / 2;
        hand.available = row > 1 ? 0.43 * W : 0.86 * W;
      } else if (seat.owner == Seat::Owner::guest) {
        // Guests sit near the two sides, higher up than the player and with cards at 0.8 of the
        // size, because the oval narrows towards the bottom.
        hand.x = (0.19 + 0.62 * i) * W;
        hand.top = 0.6 * H;
        hand.size = 0.8 * S;
        hand.available = 0.29 * W;
      } else {
        // Split hands have centres at 0.38 and 0.62 of the width and lanes of 0.22, which leaves
        // 0.02 of the width between them.
        hand.x = game.split_round ? (0.38 + 0.24 * i) * W : W / 2;
        hand.top = 0.74 * H;
        hand.available = (game.split_round ? 0.22 : 0.45) * W;
      }
    }
    // Unfolded rows keep their fixed shares of the height, so a poor fit there is answered by
    // smaller cards and not by moving rows.
    if (expanded) return;
    HandPlace& dealer = seats.front().place;
    // The title is taken to be no wider than the dealer's lane, so a long one does not push the
    // hand down further than that lane requires.
    const double title_half = std::min(0.8 * W, dealer.title_width) / 2;
    const auto [left, right] = span(dealer);
    // Takes the lowest of three tops: the default, the one that brings the title under the rim,
    // and the one that brings the corners of the cards under it.
    dealer.top = std::max(
        {dealer.top, felt.top_for(W / 2 - title_half, W / 2 + title_half) + 15 + title_line / 2,
         felt.top_for(left, right)});
    // The bottom row shares one top, so the hand with the least felt beneath it decides for all of
    // them.
    double top = H - S - 5;
    for (std::size_t i = 1; i < seats.size(); ++i) {
      const auto [left_x, right_x] = span(seats[i].place);
      top = std::min(top, felt.bottom_for(left_x, right_x) - S);
    }
    // Clearing the dealer's cards comes before the felt limit above. With the dealer at 30, cards
    // of 50 and a title line of 16, the row starts no higher than 30 + 50 + 15 + 16 + 4 = 115.
    // Should that push the row off the felt, the search goes on with smaller cards.
    top = std::max(top, dealer.top + S + 15 + title_line + 4);
    for (std::size_t i = 1; i < seats.size(); ++i) seats[i].place.top = top;
  };
  // The largest cards, up to `largest`, with which every hand lies on the felt.
  for (double S = largest;; S -= 1) {
    place(S);
    std::vector<HandPlace> hands;
    for (const Seat& seat : seats) hands.push_back(seat.place);
    FeltHands fitted = felt.hands(std::move(hands));
    // The search also ends when another step would go below the smallest card. The table is then
    // drawn with the last attempt, even if it does not fit.
    if (fitted.fit || S - 1 < SMALLEST_CARD) {
      // Takes the places handed back by the felt, not the ones passed in, so that cards and badges
      // use the same fitted positions.
      for (std::size_t i = 0; i < seats.size(); ++i) seats[i].place = fitted.hands[i];
      return {S, footer_y, std::move(seats)};
    }
  }
}

// Uses "grid remove" and not "grid forget", because Tk then remembers the widget's row, column and
// other options for grid_show. A widget without a geometry manager is left alone.
void grid_remove(const tk::Widget& widget) {
  if (!tk::winfo(widget.interp(), "manager", widget.path()).to_string().empty()) {
    widget.interp().call({"grid", "remove", widget.path()});
  }
}

// The bare "grid" call brings back the options Tk remembered, so the widget must have been gridded
// with its options once, as build_table_controls does. Widgets already shown are skipped, which
// spares a new layout on every tick.
void grid_show(const tk::Widget& widget) {
  if (tk::winfo(widget.interp(), "manager", widget.path()).to_string().empty()) {
    widget.interp().call({"grid", widget.path()});
  }
}

// Gives each CasinoApp its own Tcl variable for the bet, so two instances on one interpreter do
// not overwrite each other's text.
std::uint64_t next_variable_number() {
  static std::uint64_t next = 0;
  return ++next;
}

}  // namespace

// The callbacks hold a reference to the host, so the host must outlive this object.
CasinoApp::CasinoApp(host::Host& host, std::function<bool()> boot_active, const core::Clock& clock)
    : CasinoApp(CasinoHost{&host.interp(), [&host] { host.render(); },
                           [&host] { host.phone_home(); }, [&host] { return host.map_available(); },
                           [&host] { return host.full_mode(); }, std::move(boot_active)},
                clock) {}

// Keeps a pointer to the clock and hands the same clock to games created later, so it must outlive
// this object too. The first game has no guests.
CasinoApp::CasinoApp(CasinoHost host, const core::Clock& clock)
    : host_(std::move(host)),
      clock_(&clock),
      game_(std::make_unique<BlackjackTable>(casino_blackjack::shuffled_shoe, 0, clock)),
      timing_(clock),
      bet_var_("::wendral_casino_bet" + std::to_string(next_variable_number())) {
  // Set before any entry is linked to the variable, so the first table shown already offers a bet
  // of 50.
  host_.interp->set_var(bet_var_, "50");
}

// The widgets go first: a Tk entry still linked to a variable sets it again when it is unset.
// Nothing may escape a destructor, hence the catch for everything.
CasinoApp::~CasinoApp() {
  try {
    close();
    host_.interp->unset_var(bet_var_);
  } catch (...) {
    // The interpreter may already be going away; nothing is left to undo.
  }
}

// A variable without a value reads as empty text.
std::string CasinoApp::bet_text() const {
  const auto value = host_.interp->get_var(bet_var_);
  return value ? value->to_string() : std::string();
}

// The bet entry is linked to this variable, so its text on screen follows without touching the
// widget.
void CasinoApp::set_bet_text(std::string_view text) { host_.interp->set_var(bet_var_, text); }

std::optional<tk::Canvas> CasinoApp::board() const { return board_; }

// A new game can have the same revision number as the one it replaces. The generation is part of
// both draw keys, so the board is still drawn again.
void CasinoApp::replace_game(std::unique_ptr<BlackjackTable> game) {
  game_ = std::move(game);
  ++game_generation_;
}

// Needs a board, so call it only between show and hide. The width is that of the whole casino
// area, not of the board inside its padding.
CasinoView CasinoApp::view() const { return CasinoView{*board_, width_}; }

// --- lifecycle --------------------------------------------------------------------------------

void CasinoApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  // A missing account keys as empty values, so the first call always resets.
  const std::pair<std::string, std::string> pair =
      identity ? std::make_pair(identity->discord_id, identity->steam_id)
               : std::make_pair(std::string(), std::string());
  // The same account reported again leaves the round in progress, the seat and the chips
  // untouched.
  if (pair == identity_) return;
  identity_ = pair;
  // From here on everything tied to the previous account is dropped. The timer stops before the
  // game is replaced, so no tick can act on a half-reset table.
  stop_clock();
  mode_ = "solo";
  table_notice_.clear();
  seated_ = false;
  leave_pending_ = false;
  // A game without guests goes with the solo mode set above; choose_mode relies on that match when
  // it skips configuring the guests.
  replace_game(std::make_unique<BlackjackTable>(casino_blackjack::shuffled_shoe, 0, *clock_));
  page_ = "lobby";
  error_.clear();
  hide();
}

// Takes down the widgets but leaves the game, the seat and the round timer alone, so a timed round
// keeps running while the casino is off screen. It can be called repeatedly, and the exists checks
// cover widgets Tk has already destroyed.
void CasinoApp::hide() {
  if (window_ && canvas_ && canvas_->exists()) canvas_->delete_items(*window_);
  // Released while the frame that contains it still exists.
  shoe_status_.reset();
  if (frame_ && frame_->exists()) frame_->destroy();
  frame_.reset();
  window_.reset();
  board_.reset();
  // Without a key the next show builds everything again, and the draw key cleared below makes the
  // new, empty board get drawn even when the game has not changed.
  key_.reset();
  leave_button_.reset();
  visible_ = false;
  buttons_.clear();
  wager_buttons_.clear();
  draw_key_.reset();
}

// Final for this object: closed_ is set before the timer stops, and the clock, the timer tick and
// the player's actions all check it.
void CasinoApp::close() {
  closed_ = true;
  stop_clock();
  hide();
}

// The requested page is ignored: a seated player returns to the table, anyone else starts in the
// lobby.
void CasinoApp::on_open(std::string_view /*page*/) {
  page_ = seated_ ? "table" : "lobby";
  key_.reset();
}

// Every press is handled here, so the result is always true. During a hand at the table, a press
// only requests the leave, and the page stays.
bool CasinoApp::back() {
  if (seated_) {
    leave_table();
  } else if (page_ == "lobby") {
    host_.phone_home();
  } else {
    open_page("lobby");
  }
  return true;
}

// --- round clock ------------------------------------------------------------------------------

void CasinoApp::stop_clock() {
  // Stops both the phase deadline and the Tk callback that polls it. The callback holds this
  // object, so one left pending would run after the object is gone.
  timing_.stop();
  if (timer_job_) {
    try {
      host_.interp->after_cancel(*timer_job_);
    } catch (const std::exception&) {
      // A timer Tk already dropped needs no cancelling.
    }
    timer_job_.reset();
  }
}

// Can be called at any time: it starts a phase only when the timer is idle and a callback only
// when none is pending. Solo play never gets a clock.
void CasinoApp::ensure_clock() {
  if (!seated_ || mode_ != "table" || closed_) return;
  if (timing_.phase() == "idle") {
    // An idle timer takes its phase from the game, so a table opened in the middle of a round
    // resumes with the matching countdown; any other game phase opens betting.
    const std::string& phase = game_->phase;
    if (phase == "player") {
      timing_.start("turn", TURN_SECONDS);
    } else if (phase == "guests" || phase == "dealer") {
      timing_.start("demo", DEMO_SECONDS);
    } else if (phase == "settled") {
      timing_.start("results", RESULT_SECONDS);
    } else {
      timing_.start("betting", BET_SECONDS);
    }
  }
  // Polls every 100 ms and is scheduled once per tick, so the countdown and the expiry check
  // follow the clock and not the number of ticks.
  if (!timer_job_) timer_job_ = host_.interp->after(100, [this] { timer_tick(); });
}

// Carries out the one step that is due when the current phase has expired, and otherwise does
// nothing. Both the tick and action call it, so a late button press sees the table as it stands
// after the deadline.
void CasinoApp::advance_timer() {
  if (!seated_ || mode_ != "table" || !timing_.expired()) return;
  // A copy, because the start calls below change the timer's phase.
  const std::string phase = timing_.phase();
  if (phase == "turn") {
    if (game_->phase == "player") {
      game_->act("stand");
      table_notice_ = "Time up \u00b7 Hand automatically stood.";
    }
    // Still the player's phase after a stand means another split hand is waiting, and it gets a
    // full turn of its own.
    if (game_->phase == "player") {
      timing_.start("turn", TURN_SECONDS);
    } else {
      timing_.start("results", RESULT_SECONDS);
    }
  } else if (phase == "betting") {
    // No bet was placed in time, so the round is played without the player, one demo step per
    // countdown.
    error_.clear();
    game_->sit_out();
    timing_.start("demo", DEMO_SECONDS);
  } else if (phase == "demo") {
    game_->demo_step();
    if (game_->phase == "settled") {
      timing_.start("results", RESULT_SECONDS);
    } else {
      timing_.start("demo", DEMO_SECONDS);
    }
  } else {
    // The results have been on show long enough. Only the timer changes here: the settled game
    // stays as it is, so the last hands remain on the board during betting.
    table_notice_.clear();
    error_.clear();
    timing_.start("betting", BET_SECONDS);
  }
  // Carries out a leave requested during the hand, once the timer has ended that hand.
  if (leave_pending_ && game_->phase != "player") leave_now();
}

void CasinoApp::timer_tick() {
  // This callback has fired, so its handle is spent. Clearing it first lets ensure_clock schedule
  // the next tick.
  timer_job_.reset();
  if (closed_ || !seated_ || mode_ != "table") return;
  advance_timer();
  // The step may have left the table, which stops the clock and renders another page; there is
  // then nothing to refresh or reschedule.
  if (timing_.phase() == "idle") return;
  refresh();
  ensure_clock();
}

// --- controller -------------------------------------------------------------------------------

bool CasinoApp::choose_mode(std::string_view mode) {
  if (mode != "solo" && mode != "table") return false;
  // A seated player may reopen the current table but not switch; a switch would change the guests
  // under a running round.
  if (seated_) {
    if (mode != mode_) {
      error_ = "Leave this table before choosing another.";
      refresh();
      return false;
    }
    return open_page("table");
  }
  // Choosing the mode already set keeps the game as it is.
  if (mode != mode_) {
    try {
      // Solo has no guests and the practice table two. The game may refuse, so mode_ changes only
      // afterwards and a refusal leaves the mode and seat as they were.
      game_->configure_guests(mode == "solo" ? 0 : 2);
    } catch (const core::ValueError& refusal) {
      error_ = refusal.what();
      refresh();
      return false;
    }
    stop_clock();
    mode_ = std::string(mode);
    table_notice_.clear();
  }
  // Has to come before open_page, which sends anyone without a seat to the table list instead.
  seated_ = true;
  return open_page("table");
}

// Returns false, with the page unchanged, for an unknown name or for a seated player who asks for
// anything but the table.
bool CasinoApp::open_page(std::string_view page) {
  if (std::find(PAGES.begin(), PAGES.end(), page) == PAGES.end()) return false;
  if (seated_ && page != "table") {
    error_ = "Leave this table before browsing the casino.";
    refresh();
    return false;
  }
  page_ = page == "table" && !seated_ ? "tables" : std::string(page);
  error_.clear();
  // Clearing the key makes the show that follows from the render build the page anew, even when
  // the page and size are the same.
  key_.reset();
  host_.render();
  return true;
}

// During a hand this only records the wish, so the wager is still played out. The leave then
// happens in action or in advance_timer, whichever ends the hand.
bool CasinoApp::leave_table() {
  if (closed_) return false;
  if (game_->phase == "player") {
    leave_pending_ = true;
    error_.clear();
    refresh();
    return true;
  }
  leave_now();
  return true;
}

// Callers make sure the player has no hand in progress.
void CasinoApp::leave_now() {
  stop_clock();
  leave_pending_ = false;
  // The seat must be given up before open_page, which refuses to leave the table while seated.
  seated_ = false;
  table_notice_.clear();
  // Configures the same number of guests again, so the game still matches mode_ when the player
  // sits down at this kind of table next time.
  game_->configure_guests(game_->guest_count);
  open_page("tables");
}

// One button serves as Bet between hands and as Stand during one; the game's phase decides which,
// matching the caption set in refresh.
bool CasinoApp::primary_action() {
  return action(game_->phase == "player" ? "stand" : "deal");
}

bool CasinoApp::adjust_bet(std::int64_t delta) {
  if (closed_ || !seated_ || !host_.map_available() || (host_.boot_active && host_.boot_active()) ||
      game_->phase == "player") {
    return false;
  }
  // The balance is rounded down to a multiple of 10 and capped at 5000: 1237 chips allow 1230.
  const std::int64_t maximum = std::min<std::int64_t>(5000, game_->balance / 10 * 10);
  if (maximum < 10) {
    error_ = "Not enough play chips for the minimum bet.";
    refresh();
    return false;
  }
  // Text that is not a whole number counts as 10, so a step of +50 on it gives 60.
  const std::int64_t amount = core::parse_whole_number(trimmed(bet_text())).value_or(10);
  const std::int64_t sum = amount + delta;
  // Down to a multiple of 10, also below zero.
  const std::int64_t floored = sum >= 0 ? sum / 10 * 10 : -((-sum + 9) / 10 * 10);
  set_bet_text(std::to_string(std::clamp<std::int64_t>(floored, 10, maximum)));
  error_.clear();
  refresh();
  return true;
}

// The single way in for deal, reset and the turn actions. True means the action was carried out; a
// ValueError from here or from the game becomes the status message and false.
bool CasinoApp::action(std::string_view name) {
  if (closed_ || !host_.map_available() || (host_.boot_active && host_.boot_active())) return false;
  // Reset is offered on the account page, so it alone works without a seat.
  if (!seated_ && name != "reset") return false;
  try {
    // Recorded before advance_timer, which stands the hand and starts another phase; afterwards
    // the expiry could no longer be seen.
    const bool ran_out = mode_ == "table" && timing_.phase() == "turn" && timing_.expired();
    advance_timer();
    // A press that comes after the deadline was meant for the hand that has just been stood.
    // Without this refusal it could land on the second hand of a split.
    if (ran_out &&
        std::find(TURN_ACTIONS.begin(), TURN_ACTIONS.end(), name) != TURN_ACTIONS.end()) {
      throw core::ValueError("Time up \u00b7 That hand automatically stood.");
    }
    if (name == "deal") {
      // At the timed table a deal is accepted during betting, or while no countdown runs, but not
      // during results or demo turns.
      if (mode_ == "table" && timing_.phase() != "idle" && timing_.phase() != "betting") {
        throw core::ValueError("Wait for betting to open.");
      }
      const auto wager = core::parse_whole_number(trimmed(bet_text()));
      if (!wager) throw core::ValueError("Enter a whole play-chip wager.");
      game_->deal(*wager);
    } else if (name == "reset") {
      game_->reset();
    } else {
      game_->act(name);
    }
    error_.clear();
    table_notice_.clear();
    // Covers a hand ended by the player's own action, the only route in solo play, where no timer
    // runs.
    if (leave_pending_ && game_->phase != "player") {
      leave_now();
      return true;
    }
    // Each accepted action starts a fresh countdown, so a hit gives the full turn time again.
    // After a reset neither phase matches, and betting opens.
    if (seated_ && mode_ == "table") {
      if (game_->phase == "player") {
        timing_.start("turn", TURN_SECONDS);
      } else if (game_->phase == "settled") {
        timing_.start("results", RESULT_SECONDS);
      } else {
        timing_.start("betting", BET_SECONDS);
      }
      ensure_clock();
    }
    refresh();
    return true;
  } catch (const core::ValueError& refusal) {
    error_ = refusal.what();
    refresh();
    return false;
  }
}

// --- screen -----------------------------------------------------------------------------------

bool CasinoApp::show(const tk::Canvas& canvas, int width, int height) {
  // While size, page and full mode are the same, the existing widgets are refreshed and keep their
  // state; a change in any of them builds everything again.
  const auto key = std::make_tuple(width, height, page_, host_.full_mode());
  if (visible_ && key_ == key) {
    refresh();
    return true;
  }
  // The old frame must be gone first, because the new one takes the same Tk path name. This also
  // clears key_ and visible_, so both are set afterwards.
  hide();
  canvas_ = canvas;
  width_ = width;
  height_ = height;
  key_ = key;
  visible_ = true;
  // Remembers which page the widgets belong to. page_ can change before the next show, and refresh
  // and the draw methods compare the two so as not to touch widgets of another page.
  built_page_ = page_;
  tk::Interp& interp = canvas.interp();
  const tk::Widget frame =
      tk::create_widget(interp, tk::WidgetKind::frame, canvas.path() + ".casino", {"-bg", BG});
  frame_ = frame;
  window_ = canvas.create_item(tk::ItemKind::window, {0, 0},
                               {"-window", frame.path(), "-anchor", "nw", "-width", width,
                                "-height", height, "-tags", "phone_casino"});
  const bool table = page_ == "table";
  // A small table view drops the subtitle and some padding to leave more height for the board.
  const bool compact = table && width < 400 && height < 450;
  const CasinoView header_view{canvas, width};

  const tk::Widget header = tk::create_widget(interp, tk::WidgetKind::frame, frame.path() + ".header",
                                              {"-bg", BG, "-padx", 10, "-pady", compact ? 4 : 7});
  tk::pack(header, {"-fill", "x"});
  const tk::Widget heading =
      tk::create_widget(interp, tk::WidgetKind::frame, header.path() + ".heading", {"-bg", BG});
  tk::pack(heading, {"-fill", "x"});
  if (table) {
    // Packed before the title, because Tk hands out space in packing order; on a narrow phone the
    // title is cut short and the button stays whole.
    const tk::Widget leave = button(heading, "Leave table", [this] { leave_table(); });
    leave.configure({"-pady", 4, "-padx", 6, "-font", casino_font(interp, 10, true)});
    tk::pack(leave, {"-side", "right", "-padx", std::vector<double>{4, 0}});
    leave_button_ = leave;
  }
  tk::pack(label(header_view, heading, "VUV IZEVO", width >= 600 ? 20 : 16, GOLD),
           {"-side", "left", "-fill", "x", "-expand", 1});
  balance_label_ = label(header_view, header, "", 11);
  tk::pack(*balance_label_, {"-fill", "x"});
  if (!compact) {
    std::string subtitle;
    if (table) {
      subtitle = mode_ == "solo" ? "PRACTICE \u00b7 Solo \u00b7 No timers"
                                 : "PRACTICE \u00b7 Table \u00b7 Demo seats";
    } else {
      subtitle = page_ == "lobby" ? "Games" : page_ == "tables" ? "Blackjack \u00b7 Tables" : "Account";
    }
    tk::pack(label(header_view, header, subtitle, 10, MUTED), {"-fill", "x"});
  }
  if (!table) {
    const tk::Widget nav = tk::create_widget(interp, tk::WidgetKind::frame, frame.path() + ".nav",
                                             {"-bg", BG, "-padx", 8});
    tk::pack(nav, {"-fill", "x"});
    tk::pack(button(nav, "Games", [this] { open_page("lobby"); }, page_ == "lobby"),
             {"-side", "left", "-expand", 1, "-fill", "x", "-padx", 2});
    tk::pack(button(nav, "Account", [this] { open_page("account"); }, page_ == "account"),
             {"-side", "left", "-expand", 1, "-fill", "x", "-padx", 2});
  }
  // Asks for one pixel each way, so the canvas's default size does not push the other widgets out;
  // fill and expand then give it the space left over.
  const tk::Canvas board = tk::Canvas::create(interp, frame.path() + ".board",
                                              {"-bg", BG, "-highlightthickness", 0, "-width", 1,
                                               "-height", 1});
  board_ = board;
  if (table) {
    // The controls are packed before the board and so keep their full height when space is short.
    build_table_controls(frame, width);
    tk::pack(board, {"-fill", "both", "-expand", 1, "-padx", 6, "-pady", 5});
    shoe_status_ = std::make_unique<ShoeStatus>(frame, BG, MUTED, GOLD);
    // Placed ahead of the board in the packing order, so its strip is set aside before the board
    // takes the rest.
    tk::pack(shoe_status_->frame(), {"-side", "bottom", "-fill", "x", "-before", board.path()});
    // The real size is known only once Tk has laid the board out, so drawing follows this event. A
    // repeat at the same size ends at the draw key.
    board.bind("<Configure>", [this] { draw_table(); });
    ensure_clock();
  } else {
    tk::pack(board, {"-fill", "both", "-expand", 1, "-padx", 10, "-pady", 8});
    board.bind("<Configure>", [this] { draw_page(); });
  }
  refresh();
  return true;
}

void CasinoApp::build_table_controls(const tk::Widget& frame, int width) {
  tk::Interp& interp = frame.interp();
  const CasinoView header_view{*canvas_, width};
  const tk::Widget outer = tk::create_widget(interp, tk::WidgetKind::frame, frame.path() + ".controls",
                                             {"-bg", BG, "-padx", 8, "-pady", 5});
  tk::pack(outer, {"-side", "bottom", "-fill", "x"});
  const tk::Widget controls =
      tk::create_widget(interp, tk::WidgetKind::frame, outer.path() + ".panel",
                        {"-bg", PANEL, "-padx", 4, "-pady", 5, "-highlightbackground", "#344c40",
                         "-highlightcolor", "#344c40", "-highlightthickness", 1});
  tk::pack(controls);
  // Four equal columns within at most 520 pixels: a width of 390 gives (374 - 10) / 4 = 91. The
  // lower bound keeps the result positive on a tiny view.
  const int column_width = std::max(1, (std::min(width - 16, 520) - 10) / 4);
  for (int column = 0; column < 4; ++column) {
    interp.call({"grid", "columnconfigure", controls.path(), column, "-weight", 1, "-uniform",
                 "actions", "-minsize", column_width});
  }
  status_label_ = label(header_view, controls, "", 11);
  // Wraps long messages within the three columns left of the timer: 91 * 3 - 4 = 269 pixels.
  status_label_->configure({"-wraplength", std::max(100, column_width * 3 - 4)});
  tk::grid(*status_label_, {"-row", 0, "-column", 0, "-columnspan", 3, "-sticky", "w", "-pady",
                            std::vector<double>{0, 4}});
  // Created in both modes but gridded only at the timed table, where refresh updates it.
  timer_label_ = tk::create_widget(interp, tk::WidgetKind::label, controls.path() + ".timer",
                                   {"-text", "", "-bg", PANEL, "-fg", GOLD, "-font",
                                    casino_font(interp, 19, true)});
  if (mode_ == "table") {
    tk::grid(*timer_label_, {"-row", 0, "-column", 3, "-sticky", "e", "-pady",
                             std::vector<double>{0, 4}});
  }
  bet_row_ = tk::create_widget(interp, tk::WidgetKind::frame, controls.path() + ".bet", {"-bg", PANEL});
  tk::grid(*bet_row_, {"-row", 1, "-column", 0, "-columnspan", 4, "-pady", std::vector<double>{0, 6}});
  tk::pack(tk::create_widget(interp, tk::WidgetKind::label, bet_row_->path() + ".caption",
                             {"-text", "Your Bet:", "-bg", PANEL, "-fg", TEXT, "-font",
                              casino_font(interp, 12, true)}),
           {"-side", "left", "-padx", std::vector<double>{0, 8}});
  // Linked to the app's own variable, so a typed bet survives the rebuilding of the widgets.
  bet_entry_ = tk::create_widget(
      interp, tk::WidgetKind::entry, bet_row_->path() + ".entry",
      {"-textvariable", bet_var_, "-width", 6, "-bg", BG, "-fg", GOLD, "-disabledbackground", BG,
       "-disabledforeground", MUTED, "-insertbackground", GOLD, "-bd", 0, "-justify", "center",
       "-font", casino_font(interp, 16, true), "-highlightthickness", 0});
  tk::pack(*bet_entry_, {"-side", "left", "-ipady", 4});
  chip_row_ = tk::create_widget(interp, tk::WidgetKind::frame, controls.path() + ".chips", {"-bg", PANEL});
  tk::grid(*chip_row_, {"-row", 2, "-column", 0, "-columnspan", 4, "-pady", std::vector<double>{0, 6}});
  const std::vector<std::int64_t> steps =
      width >= 600 ? std::vector<std::int64_t>{10, 50, 100, 500, 1000}
                   : std::vector<std::int64_t>{10, 50, 100};
  for (const std::int64_t step : steps) {
    const tk::Widget pair = tk::create_widget(
        interp, tk::WidgetKind::frame, chip_row_->path() + ".p" + std::to_string(step),
        {"-bg", BG, "-highlightbackground", "#344c40", "-highlightcolor", "#344c40",
         "-highlightthickness", 1});
    tk::pack(pair, {"-side", "left", "-padx", width < 400 ? 1 : 2});
    for (const int sign : {-1, 1}) {
      const std::int64_t delta = step * sign;
      const tk::Widget stepper =
          button(pair, sign < 0 ? "\u2212" : "+", [this, delta] { adjust_bet(delta); });
      stepper.configure({"-bg", BG, "-padx", width < 400 ? 2 : 4, "-pady", 4, "-font",
                         casino_font(interp, 12, true)});
      // Keyed by the signed amount, so the minus and plus buttons of one step are separate
      // entries.
      wager_buttons_.emplace(delta, stepper);
      if (sign < 0) {
        tk::pack(stepper, {"-side", "left"});
        tk::pack(tk::create_widget(interp, tk::WidgetKind::label,
                                   pair.path() + ".step",
                                   {"-text", core::group_digits(step), "-bg", BG, "-fg", MUTED,
                                    "-font", casino_font(interp, 10, true)}),
                 {"-side", "left"});
      } else {
        tk::pack(stepper, {"-side", "left"});
      }
    }
  }
  int column = 0;
  for (const std::string_view name : TURN_ACTIONS) {
    std::string caption(name);
    // Works because the action names are lower-case ASCII: 'h' - 'a' + 'A' is 'H'.
    caption[0] = static_cast<char>(caption[0] - 'a' + 'A');
    const std::string action_name(name);
    // Stand goes through primary_action because the same button places the bet between hands; the
    // others name their action directly.
    const tk::Widget widget =
        name == "stand" ? button(controls, caption, [this] { primary_action(); }, true)
                        : button(controls, caption, [this, action_name] { action(action_name); });
    if (width < 400) widget.configure({"-padx", 3, "-font", casino_font(interp, 11, true)});
    tk::grid(widget, {"-row", 3, "-column", column++, "-sticky", "ew", "-padx", 2});
    // refresh looks the buttons up by action name, not by caption, since the caption of stand
    // changes.
    buttons_.emplace_back(action_name, widget);
  }
}

// Brings the built page in line with the game, the timer and the messages. It runs on each tick,
// so it changes existing widgets and creates none of the controls.
void CasinoApp::refresh() {
  // A page change waits for the next show, which builds its widgets.
  if (!visible_ || built_page_ != page_) return;
  const BlackjackTable& game = *game_;
  std::string balance = core::group_digits(game.balance) + " play chips";
  if (game.phase == "player") balance += "   \u2022   Bet " + core::group_digits(game.wager);
  balance_label_->configure({"-text", balance});
  if (page_ != "table") {
    draw_page();
    return;
  }
  if (leave_button_) {
    leave_button_->configure({"-text", leave_pending_ ? "Leaving\u2026" : "Leave table", "-state",
                              leave_pending_ ? "disabled" : "normal"});
  }
  const std::string& clock_phase = timing_.phase();
  // An error comes before a notice, and a notice before the text for the current phase.
  std::string message = !error_.empty() ? error_ : table_notice_;
  if (message.empty()) {
    if (mode_ == "table") {
      message = clock_phase == "betting" ? "Place your bet"
                : clock_phase == "turn"  ? "Your turn"
                : clock_phase == "results" ? "Next betting round"
                                           : game.result;
    } else {
      message = game.result;
    }
  }
  // During demo turns this replaces a notice too, but not an error.
  if (clock_phase == "demo" && error_.empty()) {
    const std::string turn =
        game.phase == "guests" ? (game.guest_turn == 0 ? "Mara" : "Jax") : "Dealer";
    message = "Sitting out \u00b7 " + turn + "'s turn";
  }
  // Prefixes are added to whatever message was chosen, for example "Hand 1 of 2" before "Your
  // turn"; errors are shown bare.
  if (error_.empty() && game.phase == "player" && game.split_round) {
    message = "Hand " + std::to_string(game.active_hand + 1) + " of 2 \u00b7 " + message;
  }
  if (leave_pending_ && error_.empty()) message = "Leaving after hand \u00b7 " + message;
  status_label_->configure({"-text", message, "-fg", error_.empty() ? GOLD : ERROR_TEXT});
  if (mode_ == "table") {
    // The last five seconds turn the countdown to the error colour, but only in phases where the
    // player has to act.
    const bool urgent = (clock_phase == "betting" || clock_phase == "turn") && timing_.remaining() <= 5;
    timer_label_->configure({"-text", std::to_string(timing_.remaining()) + "s", "-fg",
                             urgent ? ERROR_TEXT : GOLD});
  }
  const bool playing = game.phase == "player";
  for (const auto& [name, widget] : buttons_) {
    bool allowed = true;
    if (name == "hit") allowed = playing;
    if (name == "double") allowed = game.can_double();
    if (name == "split") allowed = game.can_split();
    // Outside a hand this button places the bet, so at the timed table it works only while betting
    // is open.
    if (name == "stand" && mode_ == "table" && !playing) allowed = clock_phase == "betting";
    widget.configure({"-state", allowed ? "normal" : "disabled"});
    if (name == "stand") {
      widget.configure({"-text", playing ? "Stand" : "Bet"});
      grid_show(widget);
      // As Stand the button takes column 1 beside the others; as Bet it spans all four columns,
      // which the hidden buttons have left free.
      widget.interp().call({"grid", "configure", widget.path(), "-column", playing ? 1 : 0,
                            "-columnspan", playing ? 1 : 4});
    } else if (playing) {
      grid_show(widget);
    } else {
      grid_remove(widget);
    }
  }
  bet_entry_->configure({"-state", playing ? "disabled" : "normal"});
  // The bet can be changed only between rounds, and at the timed table only during betting, so
  // both rows give their height to the board at other times.
  const bool rows_hidden = playing || game.phase == "guests" || game.phase == "dealer" ||
                           (mode_ == "table" && clock_phase != "betting");
  for (const tk::Widget& row : {*chip_row_, *bet_row_}) {
    if (rows_hidden) {
      grid_remove(row);
    } else {
      grid_show(row);
    }
  }
  draw_table();
}

// --- canvas pages -----------------------------------------------------------------------------

void CasinoApp::draw_page() {
  if (!board_ || built_page_ != page_ || page_ == "table") return;
  const tk::Canvas& board = *board_;
  const double width = static_cast<double>(tk::winfo(board.interp(), "width", board.path()).to_int());
  const double height = static_cast<double>(tk::winfo(board.interp(), "height", board.path()).to_int());
  // Lists what the drawing depends on: page, size, game and its revision, and the error. Anything
  // new drawn from other state has to be added, or the page will not change with it.
  const std::string key = page_ + "|" + std::to_string(width) + "|" + std::to_string(height) + "|" +
                          std::to_string(game_generation_) + "|" +
                          std::to_string(game_->revision) + "|" + error_;
  if (draw_key_ == key) return;
  draw_key_ = key;
  board.delete_items("all");
  const CasinoView page_view = view();
  const auto footer = [&] {
    text(page_view, width / 2, height - 10, "Local play chips \u00b7 No server calls", 9, MUTED);
  };
  if (page_ == "lobby") {
    const struct {
      std::string title, detail, tag;
      // The two games without a command get tiles that say they are not available.
      std::function<void()> command;
    } games[] = {
        {"\u2660 Blackjack", "Choose a table", "game_blackjack", [this] { open_page("tables"); }},
        {"Slots", "Not available yet", "game_slots", nullptr},
        {"Roulette", "Not available yet", "game_roulette", nullptr},
    };
    const bool wide = width >= 600;
    for (std::size_t i = 0; i < 3; ++i) {
      const double index = static_cast<double>(i);
      TileOptions options;
      options.command = games[i].command;
      options.tag = games[i].tag;
      double top = 4;
      if (wide) {
        options.height = std::clamp(0.65 * height, 110.0, 220.0);
        // Three tiles with 12 pixels between them and 4 at the sides: a width of 632 gives 200
        // each, at 4, 216 and 428.
        options.width = (width - 32) / 3;
        options.left = 4 + index * (*options.width + 12);
      } else {
        // Stacked tiles share the height with 8 pixels between them and room for the footer: a
        // height of 340 gives 100 each, at 4, 112 and 220.
        options.height = std::clamp((height - 40) / 3, 48.0, 110.0);
        top = 4 + index * (options.height + 8);
      }
      tile(page_view, top, games[i].title, games[i].detail, options);
    }
    footer();
  } else if (page_ == "tables") {
    // The second tile starts 8 pixels below the first, and the error line lies under both. A
    // height of 240 gives tiles of 84, the second at 96 and the error at 206.
    const double t = std::clamp((height - 72) / 2, 66.0, 110.0);
    TileOptions solo;
    solo.height = t;
    solo.tag = "table_solo";
    solo.command = [this] { choose_mode("solo"); };
    tile(page_view, 4, "Solo blackjack", "No timers \u00b7 Just you and the dealer", solo);
    TileOptions practice = solo;
    practice.tag = "table_practice";
    practice.command = [this] { choose_mode("table"); };
    tile(page_view, 12 + t, "Practice table", "Timed turns \u00b7 Two demo seats", practice);
    if (!error_.empty()) text(page_view, width / 2, 38 + 2 * t, error_, 11, ERROR_TEXT);
    footer();
  } else {
    // Shrinks the vertical spacing on boards lower than 260 pixels, down to 0.65.
    const double s = std::clamp(height / 260, 0.65, 1.0);
    const std::int64_t net = game_->balance - casino_blackjack::STARTING_CHIPS;
    text(page_view, width / 2, 24 * s, "Practice account", 19, GOLD);
    text(page_view, width / 2, 61 * s, core::group_digits(game_->balance) + " play chips",
         std::clamp(static_cast<int>(width / 12), 15, 24), TEXT);
    text(page_view, width / 2, 97 * s,
         "Rounds " + std::to_string(game_->hands) + " \u00b7 Wins " + std::to_string(game_->wins) +
             "\nSession net " + signed_grouped(net),
         11, MUTED);
    if (!error_.empty()) {
      text(page_view, width / 2, 136 * s, error_, 11, ERROR_TEXT);
    } else {
      text(page_view, width / 2, 136 * s, "Session only \u00b7 Nothing saved or transferred", 10,
           MUTED);
    }
    TileOptions reset;
    reset.height = 75 * s;
    reset.command = [this] { action("reset"); };
    tile(page_view, 165 * s, "Reset play chips",
         game_->phase == "player" ? "Finish your current hand first" : "Return to 10,000", reset);
    // History rows start at 280 and take 28 pixels each, so they appear only on tall boards. A
    // height of 400 has room for (400 - 280) / 28 = 4 rows, with at most 8 on any board.
    if (height > 350) {
      const std::size_t count = std::min<std::size_t>(
          {8, game_->history.size(), static_cast<std::size_t>((height - 280) / 28)});
      for (std::size_t i = 0; i < count; ++i) {
        const auto& entry = game_->history[i];
        text(page_view, width / 2, 280 + 28 * static_cast<double>(i),
             "Hand " + std::to_string(entry.round_id) + " \u00b7 " + entry.result + " \u00b7 " +
                 signed_grouped(entry.profit),
             12, MUTED);
      }
    }
  }
}

// --- the table --------------------------------------------------------------------------------

void CasinoApp::draw_table() {
  // Comes before the early returns, so the shoe display is updated even when the board itself
  // needs no new drawing.
  if (shoe_status_ && shoe_status_->exists()) shoe_status_->update_shoe(game_->shoe_info());
  if (!board_ || built_page_ != "table" || page_ != "table") return;
  const tk::Canvas& board = *board_;
  const double W = static_cast<double>(tk::winfo(board.interp(), "width", board.path()).to_int());
  const double H = static_cast<double>(tk::winfo(board.interp(), "height", board.path()).to_int());
  const bool expanded = host_.full_mode();
  // Clock ticks refresh the table many times per second. The key leaves the countdown out, so the
  // cards are drawn again only for a new size, game, revision or view.
  const std::string key = "table|" + std::to_string(W) + "|" + std::to_string(H) + "|" +
                          std::to_string(game_generation_) + "|" +
                          std::to_string(game_->revision) + "|" + (expanded ? "1" : "0");
  if (draw_key_ == key) return;
  draw_key_ = key;
  board.delete_items("all");
  // Before its first layout the board is about one pixel in size; the Configure event with the
  // real size changes the key and draws it.
  if (W < 20 || H < 20) return;
  const CasinoView table_view = view();
  const BlackjackTable& game = *game_;
  board.create_item(tk::ItemKind::oval, {1, 3, W - 1, H - 3},
                    {"-fill", FELT, "-outline", GOLD, "-width", 2, "-tags", "casino_felt"});
  // Folded and before the first deal there are no hands to lay out, so the prompt takes the
  // middle. Unfolded, the table and its empty seats are drawn anyway.
  if (game.dealer.empty() && !expanded) {
    text(table_view, W / 2, H / 2, "Place your bet", 13, GOLD);
    return;
  }
  // Cards on the table without a wager mean the round runs without the player.
  const bool sitting_out = !game.dealer.empty() && game.wager == 0;
  const std::string footer =
      mode_ == "solo" ? "SOLO \u00b7 NO TIMERS" : "TABLE 01 \u00b7 LOCAL PRACTICE";
  const TableLayout layout =
      table_layout(board.interp(), game, W, H, expanded, sitting_out, footer);
  if (expanded) {
    text(table_view, W / 2, 0.43 * H, "BLACKJACK PAYS 3:2",
         std::max(13, std::min(22, static_cast<int>(0.026 * W))), GOLD);
    text(table_view, W / 2, 0.48 * H, "Dealer stands on soft 17 \u00b7 Split once \u00b7 No insurance",
         12, MUTED);
    if (sitting_out) {
      text(table_view, W / 2, 0.82 * H, "Sitting out this round \u00b7 No chips wagered", 14, MUTED);
    }
    text(table_view, W / 2, layout.footer_y, footer, 10, MUTED);
  }
  for (const Seat& seat : layout.seats) {
    const HandPlace& hand = seat.place;
    draw_hand(table_view, hand.x, hand.top, *seat.cards, seat.title, hand.available, hand.size,
              seat.hidden);
  }

  // Each badge covers its hand's cards, on their rows and in the hand's lane: inside the rim,
  // and clear of the others as the hands are.
  const FeltEdge felt(W, H);
  const auto badge = [&](Seat::Owner owner, std::size_t index, double width, double height,
                         std::string_view result, std::int64_t profit,
                         const std::string& label = "") {
    // Uses the seats that were just laid out, so a badge follows the size and place of its hand's
    // cards.
    const auto seat = std::ranges::find_if(layout.seats, [&](const Seat& shown) {
      return shown.owner == owner && shown.index == index;
    });
    // Results can exist for hands this view does not show, such as those of a player sitting out;
    // they get no badge.
    if (seat == layout.seats.end()) return;
    const BadgeBox box = felt.badge(width, height, seat->place);
    result_badge(table_view, box.x, box.y, result, profit, box.width, box.height,
                 owner == Seat::Owner::dealer ? &game.dealer : nullptr, label);
  };
  const double hand_badge_width = std::min(210.0, (expanded ? 0.22 : 0.43) * W);
  const double hand_badge_height = expanded ? 78 : std::min(60.0, 0.43 * H);
  const auto split_label = [&](std::size_t i) {
    return expanded ? std::string() : "H" + std::to_string(i + 1);
  };
  // A split hand that has gone over 21 is marked at once, with its whole wager as the loss, while
  // the other hand is still being played.
  if (game.split_round && game.phase == "player") {
    for (std::size_t i = 0; i < game.player_hands.size(); ++i) {
      if (casino_blackjack::hand_value(game.player_hands[i]).total > 21) {
        badge(Seat::Owner::player, i, hand_badge_width, hand_badge_height, "Bust",
              -game.hand_wagers[i], split_label(i));
      }
    }
  }
  // The badges below show final results, so they wait until the round is settled and its seat
  // results are in.
  if (game.phase != "settled" || game.seat_results.empty()) return;
  for (std::size_t i = 0; i < game.player_results.size(); ++i) {
    const auto& outcome = game.player_results[i];
    badge(Seat::Owner::player, i,
          game.split_round ? hand_badge_width : std::min(210.0, (expanded ? 0.42 : 0.86) * W),
          hand_badge_height, outcome.result, outcome.profit,
          game.split_round ? split_label(i) : "");
  }
  // Guest i has entry i + 1 in seat_results; the first entry is passed over here, and the player's
  // hands take their badges from player_results above. Folded, guests have seats only when the
  // player sits out.
  for (std::size_t i = 0; i + 1 < game.seat_results.size() && i < GUEST_NAMES.size(); ++i) {
    const auto& seat = game.seat_results[i + 1];
    if (expanded) {
      badge(Seat::Owner::guest, i, std::min(190.0, 0.28 * W), 70, seat.result, seat.profit);
    } else if (sitting_out) {
      badge(Seat::Owner::guest, i, 0.43 * W, std::min(60.0, 0.43 * H), seat.result, seat.profit,
            std::string(GUEST_NAMES[i]));
    }
  }
  // The dealer's badge reports the house's profit for the round and is the only one given the
  // dealer's hand as well.
  badge(Seat::Owner::dealer, 0, std::min(230.0, 0.82 * W), expanded ? 70 : std::min(44.0, 0.3 * H),
        "House", game.house_profit);
}

}  // namespace wendral::casino
